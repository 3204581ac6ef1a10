/*
 * Checks how dicom.ini becomes ScpSettings, and how a query converter directive is parsed. The
 * settings tests write a small file through ini(), read it with readScpSettings() and compare the
 * fields. What cannot be read does not stop the reading: a default takes its place or the entry is
 * dropped, and badConverters and badLimits collect what is to be reported.
 */
#include "orvfind/scpsettings.h"
#include "worklistfixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv;

namespace {

struct ConverterCase {
    const char* text;
    bool ok;
    quint16 group = 0, element = 0;
    const char* value = "";
};

// The keyword may be in either case and extra spaces are allowed, but the value needs its quotes
// and each half of the tag needs four digits, so 40,1 is refused. The tag is read as hex.
const ConverterCase kConverters[] = {
    {R"(set 0040,0001 to "%U")", true, 0x0040, 0x0001, "%U"},
    {R"(  SET 0040 , 0001   TO "CT_%U" )", true, 0x0040, 0x0001, "CT_%U"},
    {R"(set 0008,0060 to "")", true, 0x0008, 0x0060, ""},
    {R"(set 0040,0001 to %U)", false},
    {R"(set 40,1 to "%U")", false},
    {R"(copy 0040,0001 to "%U")", false},
    {"", false},
};

TEST(QueryConverter, ReadsSetDirectives) {
    for (const ConverterCase& c : kConverters) {
        SCOPED_TRACE(c.text);
        QueryConverter out;
        ASSERT_EQ(parseQueryConverter(QString::fromUtf8(c.text), out), c.ok);
        // A refused directive has no result to compare; what the parser leaves in out is not
        // checked.
        if (!c.ok) continue;
        EXPECT_EQ(out.group, c.group);
        EXPECT_EQ(out.element, c.element);
        EXPECT_EQ(out.value, QString::fromUtf8(c.value));
    }
}

TEST(QueryConverter, PercentUBecomesTheCallingAeTitle) {
    QueryConverter c;
    ASSERT_TRUE(parseQueryConverter(QStringLiteral(R"(set 0040,0001 to "%U")"), c));
    EXPECT_EQ(c.valueFor(QStringLiteral("CT_ROOM1")), QStringLiteral("CT_ROOM1"));
}

class ScpSettingsTest : public ::testing::Test {
protected:
    // Each call overwrites the same file, so a test has to read the settings before it calls this
    // again.
    QString ini(const QByteArray& text) {
        const QString path = dir_.filePath(QStringLiteral("dicom.ini"));
        test::writeFile(path, text);
        return path;
    }
    QTemporaryDir dir_;
};

TEST_F(ScpSettingsTest, MissingFileGivesDefaults) {
    const ScpSettings s = readScpSettings(dir_.filePath(QStringLiteral("none.ini")));
    EXPECT_EQ(s.port, 1024);
    EXPECT_TRUE(s.aeTitle.isEmpty());
    EXPECT_TRUE(s.returnsIsoIr100);
    EXPECT_TRUE(s.useScheduledAet);
    EXPECT_TRUE(s.hideFinishedSteps);
    EXPECT_TRUE(s.offerStepsWithoutStation);
    EXPECT_TRUE(s.converters.isEmpty());
}

TEST_F(ScpSettingsTest, ReadsTheKeysAsTheSettingsDialogWritesThem) {
    // Written with CRLF line ends and a blank after the equals sign, and once with a blank before
    // it as well. None of that may end up in the values.
    const ScpSettings s = readScpSettings(ini("[sscscp]\r\nMyACRNema= ORV_WL\r\nPACSName= ORV_WL\r\n"
                                              "TCPPort= 5678\r\nUseScheduledAET= 1\r\n"
                                              "WorkListQueryConverter0 = set 0040,0001 to \"%U\"\r\n"
                                              "WorkListReturnsISO_IR_100= 0\r\n"
                                              "MAGDevice0 = /srv/Portico/\r\n"));
    EXPECT_EQ(s.port, 5678);
    EXPECT_EQ(s.aeTitle, QStringLiteral("ORV_WL"));
    EXPECT_FALSE(s.returnsIsoIr100);
    EXPECT_TRUE(s.hideFinishedSteps); // not written by the dialog: on
    ASSERT_EQ(s.converters.size(), 1);
    EXPECT_EQ(s.converters[0].group, 0x0040);
    EXPECT_EQ(s.converters[0].element, 0x0001);
}

// Switching the key off removes the converter for 0040,0001 only. The one for 0008,0060 stays and
// moves up to index 0.
TEST_F(ScpSettingsTest, ScheduledAeSwitchOffDropsTheStationConverter) {
    const ScpSettings s = readScpSettings(ini("[sscscp]\nUseScheduledAET= 0\n"
                                              "WorkListQueryConverter0= set 0040,0001 to \"%U\"\n"
                                              "WorkListQueryConverter1= set 0008,0060 to \"CT\"\n"));
    ASSERT_EQ(s.converters.size(), 1);
    EXPECT_EQ(s.converters[0].group, 0x0008);
}

TEST_F(ScpSettingsTest, FinishedStepsAreOfferedAgainOnlyWithTheSwitchOff) {
    EXPECT_FALSE(readScpSettings(ini("[sscscp]\nHideFinishedSteps= 0\n")).hideFinishedSteps);
    EXPECT_TRUE(readScpSettings(ini("[sscscp]\nHideFinishedSteps= 1\n")).hideFinishedSteps);
    EXPECT_TRUE(
        readScpSettings(ini("[sscscp]\nHideFinishedSteps= yes\n")).hideFinishedSteps); // unreadable: default
}

TEST_F(ScpSettingsTest, StepsWithoutStationAreOfferedToEveryStationUnlessSwitchedOff) {
    EXPECT_FALSE(readScpSettings(ini("[sscscp]\nOfferStepsWithoutStation= 0\n")).offerStepsWithoutStation);
    EXPECT_TRUE(readScpSettings(ini("[sscscp]\nOfferStepsWithoutStation= 1\n")).offerStepsWithoutStation);
    EXPECT_TRUE(readScpSettings(ini("[sscscp]\nMyACRNema= X\n")).offerStepsWithoutStation);
}

TEST_F(ScpSettingsTest, UnreadableConverterIsReportedAndSkipped) {
    const ScpSettings s = readScpSettings(ini("[sscscp]\nWorkListQueryConverter0= set it to something\n"
                                              "WorkListQueryConverter1= set 0040,0001 to \"%U\"\n"));
    // The bad line at number 0 does not end the reading, and the directive at number 1 still
    // counts.
    EXPECT_EQ(s.converters.size(), 1);
    EXPECT_EQ(s.badConverters.size(), 1);
}

TEST_F(ScpSettingsTest, AssociationLimitsAreReadWithinTheirRangesElseTheDefaultIsNoted) {
    struct Case {
        const char* text;
        int maxAssociations, requestTimeout, idleTimeout;
        int noted;
        // Only the last three rows are about the busy timeout. The others leave it out and so
        // expect the default of 5000 ms.
        int busyTimeoutMs = 5000;
    };
    // The rows test both sides of the limits: 500 associations are taken and 501 are not, likewise
    // 86400 and 86401 seconds of idle time. A refused value gives the default and one note per
    // key, so three bad keys give three notes. A key that is absent is not noted, but one with
    // nothing after the equals sign is.
    const Case cases[] = {
        {"", 40, 10, 60, 0},
        {"MaxAssociations= 8\nRequestTimeout= 3\nIdleTimeout= 600\n", 8, 3, 600, 0},
        {"MaxAssociations= 0\nRequestTimeout= -1\nIdleTimeout= 0\n", 40, 10, 60, 3},
        {"MaxAssociations= 501\nRequestTimeout= 601\nIdleTimeout= 86401\n", 40, 10, 60, 3},
        {"MaxAssociations= many\nRequestTimeout=\n", 40, 10, 60, 2},
        {"MaxAssociations= 500\nRequestTimeout= 1\nIdleTimeout= 86400\n", 500, 1, 86400, 0},
        {"DatabaseBusyTimeout= 250\n", 40, 10, 60, 0, 250},
        {"DatabaseBusyTimeout= 99\n", 40, 10, 60, 1},
        {"DatabaseBusyTimeout= 60001\n", 40, 10, 60, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ScpSettings s = readScpSettings(ini(QByteArray("[sscscp]\n") + c.text));
        EXPECT_EQ(s.maxAssociations, c.maxAssociations);
        EXPECT_EQ(s.requestTimeout, c.requestTimeout);
        EXPECT_EQ(s.idleTimeout, c.idleTimeout);
        EXPECT_EQ(s.busyTimeoutMs, c.busyTimeoutMs);
        EXPECT_EQ(s.badLimits.size(), c.noted) << s.badLimits.join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(ScpSettingsTest, AssociationsPerPeerDefaultToAQuarterOfAllAtLeastTwo) {
    struct Case {
        const char* text;
        int perPeer;
        int noted;
    };
    // The division rounds down and the result is raised to two: 40 gives 10, 12 gives 3, 7 gives 1
    // and so 2. The floor belongs to the default only, since a written 1 is accepted. With
    // MaxAssociations at 1 the default per peer is still 2, more than the total.
    const Case cases[] = {
        {"", 10, 0},
        {"MaxAssociations= 12\n", 3, 0},
        {"MaxAssociations= 8\n", 2, 0},
        {"MaxAssociations= 1\n", 2, 0},
        {"MaxAssociations= 7\n", 2, 0},
        {"MaxAssociationsPerPeer= 5\n", 5, 0},
        {"MaxAssociations= 4\nMaxAssociationsPerPeer= 1\n", 1, 0},
        // Out of range: the default for the MaxAssociations read, and a line at start.
        {"MaxAssociations= 100\nMaxAssociationsPerPeer= 0\n", 25, 1},
        {"MaxAssociationsPerPeer= 501\n", 10, 1},
        {"MaxAssociationsPerPeer= two\n", 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ScpSettings s = readScpSettings(ini(QByteArray("[sscscp]\n") + c.text));
        EXPECT_EQ(s.maxAssociationsPerPeer, c.perPeer);
        EXPECT_EQ(s.badLimits.size(), c.noted) << s.badLimits.join(QLatin1Char('|')).toStdString();
    }
    // The note names the key, the value found, the range and the number used instead, here 10 as a
    // quarter of the default 40. value(0) gives an empty string if nothing was noted, so the check
    // then fails cleanly.
    EXPECT_TRUE(readScpSettings(ini("[sscscp]\nMaxAssociationsPerPeer= 0\n"))
                    .badLimits.value(0)
                    .startsWith(QLatin1String("MaxAssociationsPerPeer=0 (1 to 500; 10 used)")));
}

} // namespace
