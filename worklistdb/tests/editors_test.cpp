// The table structure's row operations and the record editor's reading and saving.
#include "common/clock.h"
#include "dicom/definition.h"
#include "intake/recordentry.h"
#include "worklistdb/database.h"
#include "worklistdb/recordeditor.h"
#include "worklistdb/recordvalues.h"
#include "worklistdb/structuretable.h"
#include "worklistdb/testing/worklistdbtest.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv;

namespace {

// Runs each test with the clock frozen at 2026-03-04 05:06:07.089, so identifiers and default
// dates built from the time can be compared with literals.
class Editors : public orv::testing::WorklistDatabaseTest {
protected:
    void SetUp() override {
        WorklistDatabaseTest::SetUp();
        // The 89 milliseconds show how the two identifiers pad: the WLID ends in 089, while the
        // Study Instance UID carries a plain 89.
        Clock::freeze(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)));
    }
    // The clock is reached through static calls, so a freeze outlives the fixture object. Without
    // the reset, later tests in the same process would still see the frozen time.
    void TearDown() override { Clock::reset(); }

    QStringList descriptions() {
        QStringList out;
        for (const StoredStructureRow& r : readStructureRows(db))
            out << r.row.Description;
        return out;
    }
    // The definition is written from the database's own structure, so fields read back from the
    // file match the table the records are saved to.
    QString writeDefinition() {
        const QString file = dir.filePath(QStringLiteral("dicom.sql"));
        writeDefinitionFile(file, db.readStructure());
        return file;
    }
};

TEST_F(Editors, moving_down_twice_and_up_twice_gives_back_the_order_and_values) {
    const QList<StoredStructureRow> before = readStructureRows(db);
    // A rowid marks a place in the order, not a field: a swap exchanges the contents of two rows
    // and leaves their rowids where they are. AccessionNumber starts at second; the first swap
    // puts it at third, the next at fourth, which leaves ReferringPhysician, PatientName,
    // AccessionNumber.
    const qint64 second = before[1].rowid, third = before[2].rowid, fourth = before[3].rowid;
    swapStructureRows(db, second, third);
    swapStructureRows(db, third, fourth);
    EXPECT_EQ(descriptions().mid(1, 3),
              (QStringList{"ReferringPhysician", "PatientName", "AccessionNumber"}));
    // The way back takes the pairs in reverse order. Repeating second/third first would end with
    // PatientName, AccessionNumber, ReferringPhysician instead of the original order.
    swapStructureRows(db, fourth, third);
    swapStructureRows(db, third, second);
    const QList<StoredStructureRow> after = readStructureRows(db);
    ASSERT_EQ(after.size(), before.size());
    for (int i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].rowid, before[i].rowid);
        EXPECT_EQ(after[i].row, before[i].row);
    }
    // The worklist fields everywhere follow the same order.
    EXPECT_EQ(db.readStructure().first(), before.first().row);
}

TEST_F(Editors, a_new_field_comes_after_the_existing_ones_and_a_deleted_one_is_gone_everywhere) {
    insertStructureRow(db, {"00400012", "PreMedication", 64, "SQL_C_CHAR", "DT_STR", "OBR.13"});
    EXPECT_EQ(descriptions().last(), "PreMedication");
    EXPECT_EQ(db.readStructure().last().HL7, "OBR.13");
    // The rowid is looked up again because the insert's result is not used here; the new row is
    // found by being last.
    deleteStructureRow(db, readStructureRows(db).last().rowid);
    EXPECT_EQ(descriptions().size(), defaultStructure().size());
}

TEST_F(Editors, the_field_list_skips_the_four_leading_lines_dashes_and_lines_without_a_name) {
    // The fourth line is a well-formed field with a name and still gives no record field. The
    // Study Instance UID is loaded and saved apart from the list of values.
    const QStringList onlyLeading = {
        "*WorkList*", "{", kWlidDefinitionLine,
        R"({ 0x0020, 0x000d, "StudyInstanceUID", 64, SQL_C_CHAR, DT_UI, "---" })"};
    EXPECT_TRUE(recordFieldsOf(onlyLeading).isEmpty());
    QStringList lines = onlyLeading;
    lines << R"({ 0x0010, 0x0010, "PatientName", 64, SQL_C_CHAR, DT_STR, "PID.5" },)"
          << R"({ 0x0040, 0x0100, "--------SchedProcStepSeq", 0, SQL_C_CHAR, DT_STARTSEQUENCE, "---" },)"
          // Sequence delimiters without dashes have no column either: a row for one would shift the
          // values saved by position.
          << R"({ 0x0040, 0x0100, "SchedProcStepSeq", 0, SQL_C_CHAR, DT_STARTSEQUENCE, "---" },)"
          << R"({ 0xfffe, 0xe0dd, "EndSchedProcStep", 0, SQL_C_CHAR, DT_ENDSEQUENCE, "---" },)"
          << R"({ 0x0008, 0x0061, "----Mods", 16, SQL_C_CHAR, DT_STR, "---" },)"
          << R"( { 0x0010, 0x0020, "NotFirst", 64, SQL_C_CHAR, DT_STR, "---" },)"
          << R"({ 0x0010, 0x0030, "", 8, SQL_C_CHAR, DT_DATE, "---" },)"
          << "{ 0x0010, 0x0040, \"Short"
          << R"({ 0x0008, 0x0060, "Modality", 16, SQL_C_CHAR, DT_STR, "OBR.24" })"
          << "}";
    // Two lines survive. "----Mods" is an ordinary DT_STR field, so its dashes alone drop it;
    // "NotFirst" has a space before its brace, the next line has an empty name, and "Short" breaks
    // off before the closing quote. Modality is read although no comma follows it.
    const QList<RecordField> fields = recordFieldsOf(lines);
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields[0].name, "PatientName");
    EXPECT_EQ(fields[0].maxLength, 64);
    EXPECT_EQ(fields[1].name, "Modality");
    EXPECT_EQ(fields[1].maxLength, 16);
}

TEST_F(Editors, an_added_row_gets_new_identifiers_its_values_by_name_and_today_for_no_start_date) {
    const QList<RecordField> fields = readRecordFields(writeDefinition());
    ASSERT_EQ(fields.size(), 27); // the 28 field columns less the Study UID; sequence lines have none
    // Values belong to fields by position: index 0 is the accession number, 1 the referring
    // physician, 2 the patient name. Entries left unset are null strings and must still be stored
    // as empty text.
    QStringList values(fields.size());
    // A quote and a semicolon would break a statement that had the value pasted in; the value must
    // come back unchanged.
    values[0] = "ACC\"1;";
    values[2] = "DOE^JOHN";
    const RecordSave save = addRecordEntry(db, fields, values, {});
    ASSERT_EQ(save.outcome, RecordSave::Outcome::Saved);
    // The WLID is the frozen time with each part padded: 2026 03 04 05 06 07 089.
    EXPECT_EQ(save.wlid, "20260304050607089");
    // Column names are the field names cut to ten characters, so AccessionNumber is stored in
    // AccessionN.
    const Rows rows = db.query("SELECT WLID, StudyInsta, AccessionN, PatientNam, PatientID, FetchCount, "
                               "LastFetchAE, StartDate, EntryVersion FROM DICOMWorkList;");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.value(0, 0), "20260304050607089");
    // After the prefix come year, month, day, milliseconds, hour, minute and second, without
    // padding, since DICOM forbids leading zeros in the parts of a UID.
    EXPECT_EQ(rows.value(0, 1), "1.2.256.2026.3.4.89.5.6.7");
    EXPECT_EQ(rows.value(0, 2), "ACC\"1;");
    EXPECT_EQ(rows.value(0, 3), "DOE^JOHN");
    EXPECT_EQ(rows.value(0, 4), ""); // empty text, not NULL
    EXPECT_EQ(db.query("SELECT count(*) FROM DICOMWorkList WHERE PatientID IS NULL;").value(0, 0), "0");
    EXPECT_EQ(rows.value(0, 5), "0");
    EXPECT_EQ(rows.value(0, 6), "");
    // A walk-in typed without a start date is today's, as an order without one is: never an entry the
    // old-row removal cannot date.
    EXPECT_EQ(rows.value(0, 7), "20260304");
    // The version starts at 1; an edit must hand back the version it read.
    EXPECT_EQ(rows.value(0, 8), "1");
}

TEST_F(Editors, an_edit_shows_the_stored_values_and_changes_the_row_in_place) {
    orv::testing::insertWorklistRow(db, {{"WLID", "w1"},
                                         {"StudyInsta", "1.2.3"},
                                         {"AccessionN", "A1"},
                                         {"PatientNam", "DOE^JOHN"},
                                         {"StartDate", "20260305"},
                                         {"ReqProcPri", "HIGH"}});
    // These columns are not among the record fields, so a save has to leave them as they are.
    db.exec("UPDATE DICOMWorkList SET FetchCount = 3, FirstFetch = 20260301080000, LastFetch = "
            "20260302090000, LastFetchAE = 'CT1';");
    const QString file = writeDefinition();
    EXPECT_EQ(studyUidFieldName(file), "StudyInstanceUID");
    const QList<RecordField> fields = readRecordFields(file);
    StoredRecord stored = loadRecord(db, "w1", fields, studyUidFieldName(file));
    ASSERT_TRUE(stored.found);
    QStringList values = stored.values;
    EXPECT_EQ(stored.studyUid, "1.2.3");
    EXPECT_EQ(stored.version, 1);
    EXPECT_EQ(values[0], "A1");
    EXPECT_EQ(values[2], "DOE^JOHN");
    EXPECT_EQ(values.last(), "HIGH");
    EXPECT_EQ(values[1], ""); // NULL shows as empty
    // In SQLite, joining NULL to text gives NULL, so losing any one of these columns would spoil
    // the whole string and fail the comparison.
    const char* identity =
        "SELECT WLID || '|' || StudyInsta || '|' || FetchCount || '|' || FirstFetch || '|' || "
        "LastFetch || '|' || LastFetchAE FROM DICOMWorkList;";
    const QString kept = "w1|1.2.3|3|20260301080000|20260302090000|CT1";

    // The cases build on each other: each saves over the row the previous one left. The identity
    // is a wildcard pattern for the whole joined string.
    struct Case {
        const char* name;
        QString studyUid;
        const char* patientName;
        QString identity;
    };
    // The typed " 1.2.4 " is stored without its spaces, and an empty UID is replaced by one made
    // from the clock. The WLID and the fetch columns stay the same in each case.
    const Case cases[] = {
        {"saved unchanged", "1.2.3", "DOE^JOHN", kept},
        {"a field changed", "1.2.3", "DOE^JANE", kept},
        {"the Study Instance UID changed by the operator", " 1.2.4 ", "DOE^JANE",
         "w1|1.2.4|3|20260301080000|20260302090000|CT1"},
        {"the Study Instance UID emptied gets a new one", "", "DOE^JANE",
         "w1|1.2.256.2026.3.4.*.5.6.7|3|20260301080000|20260302090000|CT1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        values[2] = c.patientName;
        // The version must be the one last read: 1 for the first case, then 2, 3 and 4. An older
        // one would be answered with Changed.
        const RecordSave save = saveRecordEntry(db, "w1", stored.version, c.studyUid, fields, values, {});
        ASSERT_EQ(save.outcome, RecordSave::Outcome::Saved) << save.reason.toStdString();
        const Rows rows = db.query(identity);
        ASSERT_EQ(rows.size(), 1);
        // "*": the milliseconds of the clock's stamp.
        EXPECT_TRUE(QRegularExpression::fromWildcard(c.identity).match(rows.value(0, 0)).hasMatch())
            << rows.value(0, 0).toStdString();
        const StoredRecord again = loadRecord(db, "w1", fields, studyUidFieldName(file));
        EXPECT_EQ(again.values, values);
        // Each save is a change the next writer must have seen.
        EXPECT_EQ(again.version, stored.version + 1);
        stored = again;
    }
}

TEST_F(Editors, an_edit_of_an_entry_changed_or_removed_since_it_was_read_writes_nothing) {
    orv::testing::insertWorklistRow(
        db, {{"WLID", "w1"}, {"StudyInsta", "1.2.3"}, {"PatientNam", "DOE^JOHN"}, {"StartDate", "20260305"}});
    const QString file = writeDefinition();
    const QList<RecordField> fields = readRecordFields(file);
    const StoredRecord read = loadRecord(db, "w1", fields, studyUidFieldName(file));
    QStringList typed = read.values;
    typed[2] = "TYPED^BY^OPERATOR";
    // Another writer changes the entry meanwhile (a new time from the RIS).
    db.exec("UPDATE DICOMWorkList SET StartDate = '20260306', EntryVersion = EntryVersion + 1;");
    // The operator read version 1 and the row is now at 2, so the save is refused as a whole,
    // including the name the other writer did not touch.
    EXPECT_EQ(saveRecordEntry(db, "w1", read.version, "1.2.3", fields, typed, {}).outcome,
              RecordSave::Outcome::Changed);
    EXPECT_EQ(db.query("SELECT PatientNam || StartDate FROM DICOMWorkList;").value(0, 0), "DOE^JOHN20260306");
    // Removed meanwhile (a cancel): it opens as gone, and a Save never brings it back.
    db.exec("DELETE FROM DICOMWorkList;");
    EXPECT_FALSE(loadRecord(db, "w1", fields, studyUidFieldName(file)).found);
    // A missing row is told apart from a version that moved on, so the caller can say which of the
    // two happened.
    EXPECT_EQ(saveRecordEntry(db, "w1", read.version, "1.2.3", fields, typed, {}).outcome,
              RecordSave::Outcome::Removed);
    EXPECT_EQ(db.query("SELECT count(*) FROM DICOMWorkList;").value(0, 0), "0");
}

TEST_F(Editors, an_edit_that_cannot_be_saved_keeps_the_old_row) {
    orv::testing::insertWorklistRow(db, {{"WLID", "w1"}, {"StudyInsta", "1.2.3"}, {"PatientNam", "KEEP^ME"}});
    const QList<RecordField> fields = readRecordFields(writeDefinition());
    // Version 1 is the row's current one, so the refusals below come from the values and not from
    // a version conflict.
    const QStringList fitting = loadRecord(db, "w1", fields, {}).values;
    // One value more than the editor has fields, and a Study Instance UID that is none.
    EXPECT_THROW(saveRecordEntry(db, "w1", 1, "1.2.3", fields, QStringList(fields.size() + 1), {}),
                 DatabaseError);
    EXPECT_THROW(saveRecordEntry(db, "w1", 1, "1.2.x", fields, fitting, {}), DatabaseError);
    // A DICOM UID has at most 64 characters; 65 is the first length that must be refused.
    EXPECT_THROW(saveRecordEntry(db, "w1", 1, QString(65, QLatin1Char('1')), fields, fitting, {}),
                 DatabaseError);
    EXPECT_EQ(db.query("SELECT PatientNam || StudyInsta FROM DICOMWorkList WHERE WLID = 'w1';").value(0, 0),
              "KEEP^ME1.2.3");
}

// Patient's Sex takes DICOM's terms only, as the HL7 intake and the REST API give it.
TEST(RecordValues, patients_sex_is_f_m_o_or_empty) {
    const orv::RecordField sex{"PatientSex", 16, "00100040", "DT_STR"};
    // Input is trimmed and put in upper case before the check, so " o " is stored as "O". Empty is
    // accepted as no value given.
    for (const auto& [typed, stored] : {std::pair<QString, QString>{"f", "F"}, {"M", "M"}, {" o ", "O"}, {"", ""}}) {
        const orv::CheckedValue v = orv::checkRecordValue(sex, typed);
        EXPECT_EQ(v.value, stored) << typed.toStdString();
        EXPECT_TRUE(v.problem.isEmpty()) << v.problem.toStdString();
    }
    // A longer word is refused, not shortened: "MALE" does not become "M".
    for (const QString typed : {"U", "A", "MALE"})
        EXPECT_TRUE(orv::checkRecordValue(sex, typed).problem.contains("is no sex: type F, M or O")) << typed.toStdString();
    EXPECT_EQ(orv::valueHint(sex), "F, M or O");
    // Another code string keeps what it takes.
    EXPECT_TRUE(orv::checkRecordValue({"Modality", 16, "00080060", "DT_STR"}, "XYZ").problem.isEmpty());
}

} // namespace
