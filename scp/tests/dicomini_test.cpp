// The worklist SCP's settings as the Preferences dialog reads and writes them: only its keys, each
// value after one blank, and AE titles DICOM can carry.
#include "common/inifile.h"
#include "scp/dicomini.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// `title` holds UTF-8 bytes and `accepted` tells whether aeTitleProblem must find nothing wrong
// with them.
struct AeCase {
    const char* title;
    bool accepted;
};

class AeTitleTest : public testing::TestWithParam<AeCase> {};

// No problem text means the title is accepted, so this one comparison checks both the titles let
// through and those refused.
TEST_P(AeTitleTest, an_ae_title_is_at_most_16_ascii_characters_without_backslash_or_control) {
    const AeCase c = GetParam();
    EXPECT_EQ(orv::aeTitleProblem(QString::fromUtf8(c.title)).isEmpty(), c.accepted) << c.title;
}

// An empty title passes. The limit counts what is left after trimming: the title with two blanks
// on each side is 20 characters long but keeps 16. The escape byte's literal is split in two
// because "\x1b1" would be read as one longer hex escape.
INSTANTIATE_TEST_SUITE_P(
    Typed, AeTitleTest,
    testing::Values(AeCase{"ORVANE", true}, AeCase{"", true}, AeCase{"CT_1 ROOM-2", true},
                    AeCase{"ABCDEFGHIJKLMNOP", true},     // 16
                    AeCase{"  ABCDEFGHIJKLMNOP  ", true}, // blanks around are not significant
                    AeCase{"ABCDEFGHIJKLMNOPQ", false},   // 17
                    AeCase{"CT\\1", false}, AeCase{"CT\t1", false},
                    AeCase{"CT\x1b"
                           "1",
                           false},
                    AeCase{"R\xC3\x96NTGEN", false})); // Ö is not in the default repertoire

class ScpDialogSettingsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path() const { return dir.path() + "/dicom.ini"; }
    // Raw bytes, without text mode, so the tests also compare the CR LF line ends. A file that
    // cannot be opened gives an empty array.
    QByteArray text() const {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void write(const QByteArray& t) {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(t);
    }
    QTemporaryDir dir;
};

TEST_F(ScpDialogSettingsTest, a_missing_file_reads_as_the_defaults) {
    const orv::ScpDialogSettings s = orv::readScpDialogSettings(orv::IniFile(path()));
    EXPECT_EQ(s.aeTitle, "");
    EXPECT_EQ(s.port, "");
    EXPECT_TRUE(s.isoIr100);
    EXPECT_TRUE(s.useScheduledAet);
}

TEST_F(ScpDialogSettingsTest, the_save_replaces_its_keys_in_place_and_the_converter_follows_the_switch) {
    // TCPPort stands in two sections and the keys use another spacing than the save writes, so the
    // comparison shows which lines the save touched.
    write("; the SCP's own comment\r\n[sscscp]\r\nMyACRNema = OLD\r\nMAGDevice0 = /srv/Portico/\r\n"
          "TCPPort = 104\r\nWorkListQueryConverter0 = set 0040,0001 to \"%U\"\r\nUseScheduledAET = 1\r\n"
          "FileNameSyntax = 3\r\n\r\n[other]\r\nTCPPort = 5\r\n");
    orv::IniFile ini(path());
    orv::writeScpDialogSettings(ini, {"NEWAE", "11112", false, false});
    // The AE title goes into both MyACRNema and PACSName. Keys the section lacked are added at its
    // end, before the blank line, and the converter line goes when the scheduled AET is off.
    EXPECT_EQ(text(),
              "; the SCP's own comment\r\n[sscscp]\r\nMyACRNema= NEWAE\r\nMAGDevice0 = /srv/Portico/\r\n"
              "TCPPort= 11112\r\nUseScheduledAET= 0\r\nFileNameSyntax = 3\r\nPACSName= NEWAE\r\n"
              "WorkListReturnsISO_IR_100= 0\r\n\r\n[other]\r\nTCPPort = 5\r\n");
    const orv::ScpDialogSettings back = orv::readScpDialogSettings(ini);
    EXPECT_EQ(back.aeTitle, "NEWAE");
    EXPECT_EQ(back.port, "11112");
    EXPECT_FALSE(back.isoIr100);
    EXPECT_FALSE(back.useScheduledAet);

    // Switched on again, the converter line removed by the first save must come back with the same
    // text.
    orv::writeScpDialogSettings(ini, {"", "11112", true, true});
    EXPECT_EQ(ini.readString("sscscp", "WorkListQueryConverter0", "missing"), "set 0040,0001 to \"%U\"");
    EXPECT_EQ(ini.readString("sscscp", "MyACRNema", "missing"), ""); // one blank reads back empty
    EXPECT_TRUE(text().contains("MyACRNema= \r\n"));
}

} // namespace
