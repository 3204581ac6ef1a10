/*
 * Checks the worklist rebuild at two levels. The statement tests hand small definitions to
 * rebuildStatements() and compare the SQL text or the error, with no database involved. The run
 * tests start the built program with -r in a temporary service folder whose SetUp leaves a
 * definition file and an old worklist, then read the resulting tables back with queries. The
 * failure tests reuse that same starting state, spoil one thing in it, and expect the old row to
 * survive.
 */
#include "common/testing/qtprint.h"
#include "odbcfixture.h"
#include "orvfind/rebuild.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

using orv::test::ServiceFolder;

// Builds one definition line. The tag becomes eight zero-padded hex digits in lower case, so group
// 0x0020 with element 0x000d gives "0020000d". The length, the C type and the HL7 source are the
// same for each row, as these tests vary the tag and the description.
orv::StructureRow field(quint16 group, quint16 element, const char* description,
                        const char* dicomType = "DT_STR") {
    return {QStringLiteral("%1%2").arg(group, 4, 16, QLatin1Char('0')).arg(element, 4, 16, QLatin1Char('0')),
            QString::fromUtf8(description),
            64,
            QStringLiteral("SQL_C_CHAR"),
            QString::fromLatin1(dicomType),
            QStringLiteral("---")};
}

orv::Definition definition(std::initializer_list<orv::StructureRow> fields) {
    orv::Definition d;
    d.fields = fields;
    return d;
}

// An embedded quote must be doubled, or it would end the identifier early and the rest would be
// read as SQL: a"; DROP has to stay one odd name, "a""; DROP". Non-ASCII letters pass through
// unchanged.
TEST(QuoteIdentifierTest, names_are_double_quoted_with_embedded_quotes_doubled) {
    const std::pair<const char*, const char*> cases[] = {
        {"StudyInsta", "\"StudyInsta\""},
        {"Pat\"Name", "\"Pat\"\"Name\""},
        {"a\"; DROP", "\"a\"\"; DROP\""},
        {"Größe", "\"Größe\""},
        {"", "\"\""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(orv::quoteIdentifier(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(RebuildStatementsTest, a_definition_without_the_wlid_line_still_gets_wlid_first) {
    const QStringList sql = orv::rebuildStatements(definition({field(0x0010, 0x0010, "PatientName")}));
    // The CREATE TABLE statement is looked for at index 1, so the size is asserted first: a
    // shorter list ends the test here instead of being indexed past its end.
    ASSERT_GE(sql.size(), 2);
    // Column names are the first ten characters of the description, so PatientName gives
    // PatientNam. The expected text stops after a comma because further columns follow the defined
    // ones.
    EXPECT_TRUE(sql[1].startsWith("CREATE TABLE \"DICOMWorkList\" (\"WLID\" TEXT, \"PatientNam\" TEXT, "))
        << sql[1].toStdString();
}

// SQLite compares column names without regard to case, so adding WLID beside wlid would make the
// CREATE TABLE fail. The spelling of the definition is kept and no second key column appears.
TEST(RebuildStatementsTest, a_wlid_line_in_another_case_is_taken_as_the_row_key) {
    const QStringList sql = orv::rebuildStatements(
        definition({field(0x0020, 0x2222, "wlid"), field(0x0010, 0x0010, "PatientName")}));
    ASSERT_GE(sql.size(), 2);
    EXPECT_TRUE(sql[1].startsWith("CREATE TABLE \"DICOMWorkList\" (\"wlid\" TEXT, \"PatientNam\" TEXT, "))
        << sql[1].toStdString();
}

// Clashes are judged on the shortened names. AccessionNumber and AccessionNo2 both shrink to
// AccessionN, and FetchCounter shrinks to FetchCount, which the SCP adds itself. WLID and wlid
// differ only in case, and a description of blanks leaves no name at all.
TEST(RebuildStatementsTest, columns_that_cannot_share_one_table_are_refused_naming_the_fields) {
    const orv::StructureRow wlid = field(0x0020, 0x2222, "WLID");
    struct Case {
        const char* name;
        orv::Definition def;
        const char* expected;
    };
    const Case cases[] = {
        {"same first ten characters",
         definition({wlid, field(0x0008, 0x0050, "AccessionNumber"), field(0x0008, 0x0051, "AccessionNo2")}),
         "\"AccessionNumber\" (0008,0050) and \"AccessionNo2\" (0008,0051) both give the column "
         "\"AccessionN\""},
        {"a second WLID in another case", definition({wlid, field(0x0020, 0x2222, "wlid")}), "\"WLID\""},
        {"a field named like an SCP column", definition({wlid, field(0x0010, 0x0010, "FetchCounter")}),
         "the SCP's own column"},
        {"a blank description", definition({wlid, field(0x0010, 0x0010, "   ")}), "empty column name"},
    };
    for (const Case& c : cases) {
        try {
            orv::rebuildStatements(c.def);
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::runtime_error& e) {
            // Only a part of the message is compared, so the wording around it may change as long
            // as the named fields or the reason stay.
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

// The columns to index are picked by tag: 0008,0050 is indexed as the accession number although it
// is described as StartDate here. The time field also stands before the date field in this
// definition, yet the index must list the date first.
TEST(RebuildStatementsTest, indexes_follow_the_tags_not_the_names) {
    const QStringList sql = orv::rebuildStatements(definition({
        field(0x0020, 0x2222, "WLID"), field(0x0020, 0x000d, "StudyUID"), field(0x0040, 0x0003, "StartTimeX"),
        field(0x0040, 0x0002, "StartDateX"), field(0x0010, 0x0020, "PatientID"),
        field(0x0008, 0x0050, "StartDate"), // a misleading name on the accession number
    }));
    // The second filter drops the indexes of other tables, such as PERFORMEDSTEPS. The list
    // comparison after it also fixes the order in which the indexes are made.
    const QStringList indexes = sql.filter("CREATE INDEX").filter("ON \"DICOMWorkList\"");
    EXPECT_EQ(indexes,
              QStringList({
                  R"(CREATE INDEX "DICOMWorkList_StudyUID" ON "DICOMWorkList" ("StudyUID"))",
                  R"(CREATE INDEX "DICOMWorkList_Start" ON "DICOMWorkList" ("StartDateX", "StartTimeX"))",
                  R"(CREATE INDEX "DICOMWorkList_PatientID" ON "DICOMWorkList" ("PatientID"))",
                  R"(CREATE INDEX "DICOMWorkList_Accession" ON "DICOMWorkList" ("StartDate"))",
              }));
}

// The built program against a real SQLite database through the DSN.
class RebuildRunTest : public ::testing::Test {
protected:
    ServiceFolder folder;
    // The order here is the column order the tests expect. Descriptions that begin with dashes
    // give no column, and Hidden shows that the dashes decide this, since its type is an ordinary
    // DT_STR. The two quotes in Pat""Prio are both part of the name, not an escape for one. There
    // is no WLID line, so the rebuild has to add that column.
    const QStringList kFields = {
        R"({ 0x0020, 0x000d, "StudyInstanceUID", 64, SQL_C_CHAR, DT_UI, "---" })",
        R"({ 0x0008, 0x0050, "AccessionNumber", 16, SQL_C_CHAR, DT_STR, "OBR.18" })",
        R"({ 0x0010, 0x0010, "PatientName", 64, SQL_C_CHAR, DT_STR, "PID.5" })",
        R"({ 0x0010, 0x0020, "PatientID", 64, SQL_C_CHAR, DT_STR, "PID.3.1" })",
        R"({ 0x0040, 0x0100, "--------SchedProcStepSeq", 0, SQL_C_CHAR, DT_STARTSEQUENCE, "---" })",
        R"({ 0x0008, 0x0060, "Modality", 16, SQL_C_CHAR, DT_STR, "OBR.24" })",
        R"({ 0x0040, 0x0001, "ScheduledAET", 16, SQL_C_CHAR, DT_STR, "---" })",
        R"({ 0x0040, 0x0002, "StartDate", 8, SQL_C_CHAR, DT_DATE, "OBR.7.DATE" })",
        R"({ 0x0040, 0x0003, "StartTime", 6, SQL_C_CHAR, DT_TIME, "OBR.7.TIME" })",
        R"({ 0x0040, 0x0007, "----Hidden", 64, SQL_C_CHAR, DT_STR, "---" })",
        R"({ 0xfffe, 0xe0dd, "--------EndSchedProcStep", 0, SQL_C_CHAR, DT_ENDSEQUENCE, "---" })",
        R"({ 0x0040, 0x1003, "Pat""Prio", 16, SQL_C_CHAR, DT_STR, "ORC.7.6" })",
    };

    // GoogleTest calls this before each test on a new fixture object. The old worklist has a
    // column Old that the definition does not have, which lets a test tell the old table from a
    // rebuilt one.
    void SetUp() override {
        folder.writeDefinition(kFields);
        // A database as the main program leaves it: the structure, an old worklist with a row.
        folder.exec(
            "CREATE TABLE Structure (DicomTag TEXT(8), Description TEXT(32), length INTEGER, "
            "FieldType TEXT(16), DicomType TEXT(16), HL7 TEXT(16));"
            "INSERT INTO Structure VALUES ('00100010', 'PatientName', 64, 'SQL_C_CHAR', 'DT_STR', 'PID.5');"
            "CREATE TABLE DICOMWorkList (WLID TEXT, StudyInsta TEXT, Old TEXT);"
            "INSERT INTO DICOMWorkList VALUES ('20240305090430007', '1.2.3', 'x');");
    }

    // Gives x only while the old table and its row are both still there, since a rebuilt worklist
    // has no column Old.
    QStringList oldRow() const { return folder.column("SELECT Old FROM DICOMWorkList"); }
};

TEST_F(RebuildRunTest, creates_the_worklist_empty_with_the_defined_columns_in_order) {
    const auto r = folder.run({"-r"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Fifteen columns: WLID, nine from the twelve definition lines (three start with dashes) and
    // the five the SCP adds. The cut to ten characters does not apply to the last group:
    // LastFetchAE and EntryVersion are longer.
    EXPECT_EQ(folder.columnsOf("DICOMWorkList"),
              QStringList({"WLID", "StudyInsta", "AccessionN", "PatientNam", "PatientID", "Modality",
                           "ScheduledA", "StartDate", "StartTime", "Pat\"\"Prio", "FetchCount", "FirstFetch",
                           "LastFetch", "LastFetchAE", "EntryVersion"}));
    EXPECT_EQ(folder.column("SELECT count(*) FROM DICOMWorkList"), QStringList{"0"});
    // Made as this version makes it, with the tables of the other programs.
    EXPECT_EQ(folder.column("PRAGMA user_version"), QStringList{QString::number(orv::kSchemaVersion)});
    // SetUp made only DICOMWorkList and Structure, the rest come from the run. SQLite sorts by
    // byte value here, so upper case goes before lower case and SUBMISSIONS stands ahead of
    // Structure.
    EXPECT_EQ(folder.column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              QStringList({"AppliedOrderFile", "DICOMWorkList", "HL7ORDERS", "PERFORMEDSTEPS", "SUBMISSIONS",
                           "Structure", "UIDMODS"}));
    EXPECT_EQ(folder.column("SELECT type FROM pragma_table_info('DICOMWorkList') WHERE name LIKE '%Fetch%'"),
              QStringList({"INTEGER", "INTEGER", "INTEGER", "TEXT"}));
}

TEST_F(RebuildRunTest, makes_the_scp_tables_and_indexes_and_leaves_structure_alone) {
    // These tables get the right names but wrong columns, each with one row. Finding the real
    // columns afterwards shows that the tables were dropped and made again, not just emptied.
    folder.exec("CREATE TABLE SUBMISSIONS (x); INSERT INTO SUBMISSIONS VALUES (1);"
                "CREATE TABLE UIDMODS (y); INSERT INTO UIDMODS VALUES (2);"
                "CREATE TABLE PERFORMEDSTEPS (z); INSERT INTO PERFORMEDSTEPS VALUES (3);");
    const auto r = folder.run({"-r"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The performed steps go with the worklist entries they were linked to.
    EXPECT_EQ(folder.column("SELECT count(*) FROM PERFORMEDSTEPS"), QStringList{"0"});
    // Only the first six columns are compared, so a column added behind them does not break this
    // test.
    EXPECT_EQ(folder.columnsOf("PERFORMEDSTEPS").mid(0, 6),
              QStringList({"SOPInstanceUID", "Item", "Status", "State", "StudyUID", "AccessionN"}));
    // SQLite creates the sqlite_autoindex entry by itself for a PRIMARY KEY or UNIQUE constraint,
    // so its presence shows that the table has one.
    EXPECT_EQ(folder.column("SELECT name FROM pragma_index_list('PERFORMEDSTEPS') ORDER BY name"),
              QStringList({"PERFORMEDSTEPS_AccessionOnly", "PERFORMEDSTEPS_AccessionStep",
                           "PERFORMEDSTEPS_StudyStep", "sqlite_autoindex_PERFORMEDSTEPS_1"}));
    EXPECT_EQ(folder.columnsOf("SUBMISSIONS"), QStringList({"QueryTime", "CallingAE", "Keys", "Matches"}));
    EXPECT_EQ(folder.columnsOf("UIDMODS"), QStringList({"OldUID", "NewUID", "ModTime"}));
    EXPECT_EQ(folder.column("SELECT count(*) FROM SUBMISSIONS"), QStringList{"0"});
    EXPECT_EQ(folder.column("SELECT count(*) FROM UIDMODS"), QStringList{"0"});
    EXPECT_EQ(folder.column("SELECT Description || '|' || HL7 FROM Structure"),
              QStringList{"PatientName|PID.5"});
    // Lists the indexed columns sorted by index name, then by position within the index. The
    // joined text does not show where one index ends and the next begins.
    EXPECT_EQ(folder.column(
                  "SELECT group_concat(name) FROM (SELECT i.name FROM pragma_index_list('DICOMWorkList') l "
                  "JOIN pragma_index_info(l.name) i ORDER BY l.name, i.seqno)"),
              QStringList{"AccessionN,PatientID,ScheduledA,StartDate,StartTime,StudyInsta"});
    // What the main program and the SCP write must fit: an insert with the defaults of the SCP columns.
    folder.exec("INSERT INTO DICOMWorkList (WLID, StudyInsta) VALUES ('1', '1.2')");
    // In SQL, joining with NULL gives NULL, so this text comes out only if all four columns have a
    // default that is not NULL: three zeros, then an empty title between the brackets.
    EXPECT_EQ(folder.column("SELECT FetchCount || FirstFetch || LastFetch || '[' || LastFetchAE || ']' "
                            "FROM DICOMWorkList"),
              QStringList{"000[]"});
}

TEST_F(RebuildRunTest, a_second_run_gives_the_same_empty_tables) {
    ASSERT_EQ(folder.run({"-r"}).exitCode, 0);
    // Rows added between the runs make the zero counts below the work of the second run, not a
    // leftover of the first.
    folder.exec(
        "INSERT INTO DICOMWorkList (WLID) VALUES ('1'); INSERT INTO SUBMISSIONS (Matches) VALUES (3)");
    const auto r = folder.run({"-r"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(folder.column("SELECT count(*) FROM DICOMWorkList"), QStringList{"0"});
    EXPECT_EQ(folder.column("SELECT count(*) FROM SUBMISSIONS"), QStringList{"0"});
}

TEST_F(RebuildRunTest, finds_the_definition_file_whatever_the_case_of_its_name) {
    ASSERT_TRUE(QFile::rename(folder.filePath("dicom.sql"), folder.filePath("DICOM.SQL")));
    const auto r = folder.run({"-r"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // value(1) gives an empty string when the list is too short, so a missing column shows up as a
    // failed comparison and not as an access out of range.
    EXPECT_EQ(folder.columnsOf("DICOMWorkList").value(1), "StudyInsta");
}

// The main program writes the same file: a rebuild started while it holds the write lock waits for
// it instead of failing with "database is locked".
TEST_F(RebuildRunTest, waits_for_a_writer_of_the_other_process_to_finish) {
    orv::test::SqliteDb writer = folder.open();
    // BEGIN IMMEDIATE takes the write lock at once, so it is held before the rebuild starts.
    ASSERT_EQ(sqlite3_exec(writer.get(), "BEGIN IMMEDIATE; INSERT INTO DICOMWorkList (WLID) VALUES ('2')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const std::unique_ptr<QProcess> rebuild = folder.start({"-r"});
    // False means the program was still running after a second, that is, waiting for the lock. Had
    // it given up, its error output would be shown here.
    EXPECT_FALSE(rebuild->waitForFinished(1000)) << rebuild->readAllStandardError().toStdString();
    // The commit must come before finish(), because the rebuild cannot end while this connection
    // holds the lock.
    ASSERT_EQ(sqlite3_exec(writer.get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto r = ServiceFolder::finish(*rebuild);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The committed row 2 is gone along with the old one, so the rebuild did its work after the
    // writer had finished.
    EXPECT_EQ(folder.column("SELECT count(*) FROM DICOMWorkList"), QStringList{"0"});
}

struct FailureCase {
    const char* name;
    // A plain function pointer, so the lambdas given for it cannot capture anything and must do
    // their work through the folder they receive.
    void (*arrange)(const ServiceFolder&);
    const char* reason; // part of what orvfind prints
};

// GoogleTest finds this by argument type and uses it to show the parameter. Without it a failure
// would print the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class RebuildFailureTest : public RebuildRunTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RebuildFailureTest, exits_non_zero_with_the_reason_and_leaves_the_database_as_it_was) {
    // Runs after SetUp, so each case starts from a valid definition and database and changes just
    // what it is about.
    GetParam().arrange(folder);
    const auto r = folder.run({"-r"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(GetParam().reason))) << r.err.toStdString();
    EXPECT_EQ(oldRow(), QStringList{"x"});
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RebuildFailureTest,
    ::testing::Values(
        FailureCase{"missing_definition_file",
                    [](const ServiceFolder& f) { QFile::remove(f.filePath("dicom.sql")); }, "dicom.sql"},
        FailureCase{"malformed_definition_file",
                    [](const ServiceFolder& f) {
                        // The row on the third line has its description without quotes, and the
                        // error has to name that line.
                        f.writeFile("dicom.sql",
                                    "*WorkList*\r\n{\r\n{ 0x0010, 0x0010, PatientName }\r\n}\r\n");
                    },
                    "line 3"},
        FailureCase{"no_data_source", [](const ServiceFolder& f) { f.writeOdbcIni(QString()); }, "ORVANDB"},
        FailureCase{"two_fields_of_one_column",
                    [](const ServiceFolder& f) {
                        f.writeDefinition(
                            {R"({ 0x0008, 0x0050, "AccessionNumber", 16, SQL_C_CHAR, DT_STR, "---" })",
                             R"({ 0x0008, 0x0051, "AccessionNo", 16, SQL_C_CHAR, DT_STR, "---" })"});
                    },
                    "AccessionN"},
        // A newer Orvane's tables are not this one's to make again.
        FailureCase{"database_of_a_newer_version",
                    [](const ServiceFolder& f) {
                        f.exec(QStringLiteral("PRAGMA user_version = %1").arg(orv::kSchemaVersion + 1));
                    },
                    "newer"},
        // A statement fails after the old worklist was dropped: the transaction must bring it back.
        FailureCase{"failure_half_way",
                    [](const ServiceFolder& f) {
                        // Index names are unique within a whole SQLite database. This index
                        // belongs to another table, so dropping the worklist does not remove it,
                        // and the later CREATE INDEX of the same name fails.
                        f.exec("CREATE TABLE Other (a); CREATE INDEX DICOMWorkList_Accession ON Other (a)");
                    },
                    "DICOMWorkList_Accession"}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
