#include "common/inifile.h"
#include "common/settingskeys.h"
#include "common/sqlite.h"
#include "common/testing/qtprint.h"
#include "common/testing/stagingdir.h"
#include "dicom/definition.h"
#include "dicom/schemaversion.h"
#include "net/accesssettings.h"

#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

const QString kService = orv::test::staged("/Portico");

// Every row of a query with its columns joined by "|"; read-only, so the build's files stay as they are.
QStringList rows(const QString& file, const char* sql) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    orv::SqliteHandle db(raw);
    QStringList out;
    if (rc != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << file.toStdString();
        return out;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(raw, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(raw) << " -- " << sql;
        return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        QStringList values;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i)
            values << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
        out << values.join('|');
    }
    sqlite3_finalize(stmt);
    return out;
}

QStringList expectedStructure() {
    QStringList out;
    for (const orv::StructureRow& r : orv::defaultStructure())
        out << QStringList{r.DicomTag,  r.Description, QString::number(r.length),
                           r.FieldType, r.DicomType,   r.HL7}
                   .join('|');
    return out;
}

QStringList expectedWorklistColumns() {
    QStringList out{"WLID"};
    for (const orv::StructureRow& r : orv::defaultStructure())
        if (!r.Description.startsWith("----")) out << r.Description.left(10);
    out << QStringList{"FetchCount", "FirstFetch", "LastFetch", "LastFetchAE", "EntryVersion"};
    return out;
}

class DeliveredDatabaseTest : public ::testing::TestWithParam<const char*> {
protected:
    QString file() const { return kService + "/database/" + GetParam(); }
};

TEST_P(DeliveredDatabaseTest, holds_the_default_structure_in_stored_order_and_the_worklist_table) {
    EXPECT_EQ(rows(file(), "SELECT * FROM Structure"), expectedStructure());
    EXPECT_EQ(rows(file(), "SELECT name FROM pragma_table_info('DICOMWorkList') ORDER BY cid"),
              expectedWorklistColumns());
    EXPECT_EQ(rows(file(), "SELECT name FROM pragma_table_info('Structure') ORDER BY cid"),
              QStringList({"DicomTag", "Description", "length", "FieldType", "DicomType", "HL7"}));
}

// Sites keep their database across versions: the tables and indexes it is delivered with stay, and
// it says which version they are of.
TEST_P(DeliveredDatabaseTest, holds_the_tables_and_indexes_sites_have) {
    EXPECT_EQ(rows(file(), "PRAGMA user_version"), QStringList{QString::number(orv::kSchemaVersion)});
    EXPECT_EQ(rows(file(), "SELECT type, name, tbl_name FROM sqlite_master ORDER BY type, name"),
              QStringList({"index|DICOMWorkList_Accession|DICOMWorkList",
                           "index|DICOMWorkList_PatientID|DICOMWorkList",
                           "index|DICOMWorkList_ScheduledAE|DICOMWorkList",
                           "index|DICOMWorkList_Start|DICOMWorkList",
                           "index|DICOMWorkList_StudyUID|DICOMWorkList",
                           "index|HL7ORDERS_Entry|HL7ORDERS",
                           "index|HL7ORDERS_Filler|HL7ORDERS",
                           "index|HL7ORDERS_Placer|HL7ORDERS",
                           "index|PERFORMEDSTEPS_AccessionOnly|PERFORMEDSTEPS",
                           "index|PERFORMEDSTEPS_AccessionStep|PERFORMEDSTEPS",
                           "index|PERFORMEDSTEPS_StudyStep|PERFORMEDSTEPS",
                           "index|sqlite_autoindex_AppliedOrderFile_1|AppliedOrderFile",
                           "index|sqlite_autoindex_PERFORMEDSTEPS_1|PERFORMEDSTEPS",
                           "table|AppliedOrderFile|AppliedOrderFile",
                           "table|DICOMWorkList|DICOMWorkList",
                           "table|HL7ORDERS|HL7ORDERS",
                           "table|PERFORMEDSTEPS|PERFORMEDSTEPS",
                           "table|SUBMISSIONS|SUBMISSIONS",
                           "table|Structure|Structure",
                           "table|UIDMODS|UIDMODS"}));
}

TEST(DeliveredTemplateTest, the_template_has_no_worklist_rows) {
    EXPECT_EQ(rows(kService + "/database/empty.mdb", "SELECT count(*) FROM DICOMWorkList"), QStringList{"0"});
}

INSTANTIATE_TEST_SUITE_P(Files, DeliveredDatabaseTest, ::testing::Values("Orvdb.mdb", "empty.mdb"),
                         [](const auto& p) {
                             return std::string(p.param).substr(0, std::string(p.param).find('.'));
                         });

TEST(DeliveredFilesTest, the_definition_file_is_written_from_the_default_structure) {
    QFile f(kService + "/dicom.sql");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), orv::definitionFileText(orv::defaultStructure()));
    EXPECT_EQ(orv::readDefinitionFile(kService + "/dicom.sql").fields.size(),
              orv::defaultStructure().size() + 1);
}

TEST(DeliveredFilesTest, the_scp_settings_file_has_its_keys) {
    const orv::IniFile ini(kService + "/dicom.ini");
    EXPECT_EQ(ini.readString("sscscp", "MyACRNema", ""), "ORVANE");
    EXPECT_EQ(ini.readString("sscscp", "PACSName", ""), "ORVANE");
    EXPECT_EQ(ini.readInteger("sscscp", "TCPPort", 0), 11112);
    EXPECT_TRUE(ini.readBool("sscscp", "UseScheduledAET", false));
    EXPECT_TRUE(ini.readBool("sscscp", "WorkListReturnsISO_IR_100", false));
    EXPECT_EQ(ini.readString("sscscp", "WorkListQueryConverter0", ""), "set 0040,0001 to \"%U\"");
    EXPECT_TRUE(ini.readBool("sscscp", "HideFinishedSteps", false));
    // Delivered open, as before these keys existed: every peer, every address, no TLS port.
    for (const char* key : {"AllowedPeers", "MppsPeers", "BindAddress"}) {
        EXPECT_TRUE(ini.valueExists("sscscp", key)) << key;
        EXPECT_EQ(ini.readString("sscscp", key, "x"), "") << key;
    }
    EXPECT_FALSE(orv::readScpAccess(ini).tls.enabled());
}

// A key the programs do not know is a mistyped setting that silently does nothing at a site.
TEST(DeliveredFilesTest, the_scp_settings_file_holds_only_keys_the_programs_know) {
    QFile f(kService + "/dicom.ini");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList sections;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith('[')) sections << line;
    }
    EXPECT_EQ(sections, QStringList{"[" + orv::sectionOf(orv::SettingsFile::Dicom) + "]"});
    const orv::IniFile ini(kService + "/dicom.ini");
    const QStringList keys = ini.readSection(orv::sectionOf(orv::SettingsFile::Dicom));
    EXPECT_GE(keys.size(), 10);
    for (const QString& key : keys)
        EXPECT_TRUE(orv::isKnownSetting(orv::SettingsFile::Dicom, key)) << key.toStdString();
}

} // namespace
