// docs/conformance-statement.md stays true: its table of keys lists every field of the delivered
// dicom.sql, at its level and with the matching the SCP gives it, and its configuration table every
// key of the delivered dicom.ini.
#include "common/inifile.h"
#include "common/testing/qtprint.h"
#include "common/testing/stagingdir.h"
#include "dicom/definition.h"
#include "worklistfixture.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctag.h"

using namespace orv;

namespace {

QStringList statementLines() {
    QFile file(test::sourcePath(QStringLiteral("/docs/conformance-statement.md")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

// The cells of a table row, without the outer bars.
QStringList cells(const QString& line) {
    QStringList out = line.trimmed().split(QLatin1Char('|'));
    if (out.size() >= 2) out = out.mid(1, out.size() - 2);
    for (QString& c : out)
        c = c.trimmed();
    return out;
}

QString tagText(quint16 g, quint16 e) {
    return QStringLiteral("(%1,%2)")
        .arg(g, 4, 16, QLatin1Char('0'))
        .arg(e, 4, 16, QLatin1Char('0'))
        .toUpper();
}

// The matching the SCP gives a field (orvfind/serving.md): by its VR, else its dicom.sql type.
QString matchingOf(const StructureRow& f) {
    const DcmTag tag(f.group(), f.element());
    const QString vr = tag.getEVR() == EVR_UNKNOWN ? QString() : QString::fromLatin1(tag.getVRName());
    const QString type = f.DicomType.trimmed().toUpper();
    if (vr == QLatin1String("PN")) return QStringLiteral("S, W, U, no case");
    if (vr == QLatin1String("DA") || vr == QLatin1String("TM") || type == QLatin1String("DT_DATE") ||
        type == QLatin1String("DT_TIME"))
        return QStringLiteral("S, R, U");
    if (vr == QLatin1String("UI") || type == QLatin1String("DT_UI")) return QStringLiteral("S, L, U");
    return QStringLiteral("S, W, U");
}

TEST(ConformanceStatement, ItsTableOfKeysFollowsTheDeliveredDicomSql) {
    // Tag, level, field and matching of each row of the annex's table of keys.
    QStringList documented;
    static const QRegularExpression tagCell(QStringLiteral(R"(^\([0-9A-F]{4},[0-9A-F]{4}\)$)"));
    bool annex = false;
    for (const QString& line : statementLines()) {
        if (line.startsWith(QLatin1String("## ")))
            annex = line.contains(QLatin1String("matching and return keys"));
        const QStringList c = cells(line);
        if (annex && c.size() == 6 && tagCell.match(c[1]).hasMatch() && !c[3].isEmpty()) {
            documented << QStringList{c[1], c[2], c[3], c[4]}.join(QLatin1String(" | "));
            // The return key type of PS3.4 Table K.6-1 (none for Orvane's own key).
            EXPECT_TRUE(QStringList({"1", "1C", "2", "2C", "3"}).contains(c[5]) ||
                        c[5].startsWith(QStringLiteral("–")))
                << line.toStdString();
        }
    }
    // The delivered file: what the program folder's Portico/dicom.sql holds.
    const Definition delivered = parseDefinitionText(test::defaultDicomSql(), QStringLiteral("dicom.sql"));
    QStringList expected;
    QStringList sequences; // the sequences the line stands in, outermost first
    for (const StructureRow& f : delivered.fields) {
        const QString type = f.DicomType.trimmed().toUpper();
        if (type == QLatin1String("DT_STARTSEQUENCE")) sequences << tagText(f.group(), f.element());
        if (type == QLatin1String("DT_ENDSEQUENCE") && !sequences.isEmpty()) sequences.removeLast();
        if (!f.definesColumn()) continue;
        const QString level = sequences.isEmpty() ? QStringLiteral("top")
                                                  : sequences.join(QLatin1String(" > ")) + QStringLiteral(" item");
        // A sequence inside an item is returned, its values not matched.
        const QString matching = sequences.size() > 1 ? QStringLiteral("returned only") : matchingOf(f);
        expected << QStringList{tagText(f.group(), f.element()), level, f.Description, matching}.join(
            QLatin1String(" | "));
    }
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(documented, expected);
}

TEST(ConformanceStatement, ItsConfigurationTableNamesEveryDeliveredSettingsKey) {
    QStringList documented;
    static const QRegularExpression keyCell(QStringLiteral(R"(^`([A-Za-z_0-9]+)`)"));
    for (const QString& line : statementLines()) {
        const QStringList c = cells(line);
        const auto m = keyCell.match(c.value(0));
        if (c.size() == 3 && m.hasMatch()) documented << m.captured(1);
    }
    const IniFile delivered(test::sourcePath(QStringLiteral("/scp/dicom.ini")));
    const QStringList keys = delivered.readSection(QStringLiteral("sscscp"));
    ASSERT_FALSE(keys.isEmpty());
    for (const QString& key : keys) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_TRUE(documented.contains(key)) << "not in the configuration table of the statement";
    }
}

} // namespace
