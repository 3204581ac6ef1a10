/*
 * Pins down the text form of a table structure and what is expected of the built-in one. The tests
 * go from small to large: a row becomes one line, the lines become a whole file with header,
 * braces and a leading WLID line, and that file is written to disk and read back. Expected text is
 * spelled out byte by byte in the format tests, while the file tests compare against the formatter
 * or the original rows. The last tests check the default rows themselves, whose tags and shortened
 * descriptions serve as keys elsewhere.
 */
#include "common/testing/qtprint.h"
#include "dicom/definition.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The defaults make a plain 64-character text field with "---" as its HL7 reference, so a test
// spells out only what it is about. The C type is fixed to SQL_C_CHAR.
orv::StructureRow row(const char* tag, const char* description, int length = 64,
                      const char* dicomType = "DT_STR", const char* hl7 = "---") {
    return {QString::fromUtf8(tag),       QString::fromUtf8(description), length,
            QStringLiteral("SQL_C_CHAR"), QString::fromUtf8(dicomType),   QString::fromUtf8(hl7)};
}

TEST(DefinitionLineFormatTest, a_line_is_built_from_the_stored_values) {
    struct Case {
        orv::StructureRow row;
        bool last;
        const char* expected;
    };
    // The first four characters of the tag become the group and the next ones the element, with
    // their case kept: "FFFEE0DD" gives 0xFFFE, 0xE0DD. Only the last row of a structure goes
    // without the trailing comma.
    const Case cases[] = {
        {row("0020000d", "StudyInstanceUID", 64, "DT_UI"), false,
         R"({ 0x0020, 0x000d, "StudyInstanceUID", 64, SQL_C_CHAR, DT_UI, "---" },)"},
        {row("00401003", "ReqProcPriority", 16, "DT_STR", "ORC.7.6"), true,
         R"({ 0x0040, 0x1003, "ReqProcPriority", 16, SQL_C_CHAR, DT_STR, "ORC.7.6" })"},
        {row("FFFEE0DD", "--------End", 0, "DT_ENDSEQUENCE"), false,
         R"({ 0xFFFE, 0xE0DD, "--------End", 0, SQL_C_CHAR, DT_ENDSEQUENCE, "---" },)"},
        // A short tag gives a short element: the fixed-width readers then see that it is wrong.
        {row("0020000", "Short"), false, R"({ 0x0020, 0x000, "Short", 64, SQL_C_CHAR, DT_STR, "---" },)"},
        // Characters 5 to 12 of a long tag.
        {row("0020000d12345", "Long"), false,
         R"({ 0x0020, 0x000d1234, "Long", 64, SQL_C_CHAR, DT_STR, "---" },)"},
        {row("00100010", "Name, \"full\"", 64, "DT_STR", "PID.5"), true,
         R"({ 0x0010, 0x0010, "Name, "full"", 64, SQL_C_CHAR, DT_STR, "PID.5" })"},
        {orv::StructureRow{}, true, R"({ 0x, 0x, "", 0, , , "" })"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(orv::definitionLine(c.row, c.last), QString::fromUtf8(c.expected));
}

// The WLID line is not among the rows passed in; the formatter adds it. It keeps its comma even
// here, because a row always follows it.
TEST(DefinitionFileTextTest, a_structure_of_one_row_gives_header_braces_wlid_and_its_line_without_comma) {
    EXPECT_EQ(orv::definitionFileText({row("00100010", "PatientName", 64, "DT_STR", "PID.5")}),
              QByteArray("*WorkList*\r\n"
                         "{\r\n"
                         "{ 0x0020, 0x2222, \"WLID\", 32, SQL_C_CHAR, DT_STR, \"---\" },\r\n"
                         "{ 0x0010, 0x0010, \"PatientName\", 64, SQL_C_CHAR, DT_STR, \"PID.5\" }\r\n"
                         "}\r\n"));
}

TEST(DefinitionFileTextTest, wlid_comes_first_and_a_row_with_its_tag_is_a_line_of_its_own) {
    // Splitting at the line feed leaves the carriage return on each line, hence the "\r" in the
    // expectations below.
    const QList<QByteArray> lines =
        orv::definitionFileText({row("00100020", "PatientID"), row("00202222", "WLID2", 32)}).split('\n');
    ASSERT_EQ(lines.size(), 7); // six lines and the empty rest after the last line break
    EXPECT_EQ(lines[2], QByteArray(orv::kWlidDefinitionLine) + "\r");
    EXPECT_EQ(lines[3], "{ 0x0010, 0x0020, \"PatientID\", 64, SQL_C_CHAR, DT_STR, \"---\" },\r");
    EXPECT_EQ(lines[4], "{ 0x0020, 0x2222, \"WLID2\", 32, SQL_C_CHAR, DT_STR, \"---\" }\r");
    EXPECT_EQ(lines[5], "}\r");
}

TEST(DefinitionFileTextTest, text_is_written_as_utf8) {
    // The literal is split before the "e" because a hex escape takes every hex digit that follows:
    // "\x9Fe" would be read as one escape.
    EXPECT_TRUE(orv::definitionFileText({row("00100010", "Größe")})
                    .contains("\"Gr\xC3\xB6\xC3\x9F"
                              "e\""));
}

TEST(DefinitionFileTextTest, an_empty_structure_is_refused) {
    EXPECT_THROW(orv::definitionFileText({}), std::runtime_error);
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder of its
// own and no dicom.sql in it.
class WriteDefinitionFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath("dicom.sql"); }
    // The marker keeps a file that cannot be opened apart from one that is empty.
    QByteArray contents() const {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

TEST_F(WriteDefinitionFileTest, what_is_written_reads_back_field_for_field) {
    const QList<orv::StructureRow> rows = orv::defaultStructure();
    orv::writeDefinitionFile(path(), rows);
    const orv::Definition def = orv::readDefinitionFile(path());
    // One more than the rows, for the added WLID line. The assertion stops the test before the
    // loop reads def.fields[i + 1] past the end.
    ASSERT_EQ(def.fields.size(), rows.size() + 1);
    EXPECT_EQ(def.fields[0].columnName(), "WLID");
    EXPECT_EQ(def.fields[0].length, 32);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(def.fields[i + 1], rows[i]) << rows[i].Description.toStdString();
    }
    QStringList columns;
    for (const auto& c : def.columns())
        columns << c.columnName();
    // With the 34 default rows this is 34 + 1 - 6 = 29 columns.
    EXPECT_EQ(columns.size(), rows.size() + 1 - 6); // the lines of three sequences define no column
    EXPECT_EQ(columns.mid(0, 3), QStringList({"WLID", "StudyInsta", "AccessionN"}));
}

TEST_F(WriteDefinitionFileTest, replaces_an_existing_file) {
    orv::writeDefinitionFile(path(), {row("00100010", "A"), row("00100020", "B")});
    // The second text is shorter than the first, so remains of the old file would show up in the
    // comparison.
    orv::writeDefinitionFile(path(), {row("00100010", "PatientName")});
    EXPECT_EQ(contents(), orv::definitionFileText({row("00100010", "PatientName")}));
}

TEST_F(WriteDefinitionFileTest, a_failed_write_names_the_file_and_an_empty_structure_writes_nothing) {
    // The parent folders do not exist, so opening fails whatever rights the user running the test
    // has.
    const QString unwritable = dir.filePath("no/such/folder/dicom.sql");
    try {
        orv::writeDefinitionFile(unwritable, orv::defaultStructure());
        FAIL() << "wrote into a missing folder";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(unwritable.toStdString()), std::string::npos) << e.what();
    }
    orv::writeDefinitionFile(path(), {row("00100010", "PatientName")});
    // The refusal has to come before the file is touched: the row written just above must still be
    // there afterwards.
    EXPECT_THROW(orv::writeDefinitionFile(path(), {}), std::runtime_error);
    EXPECT_EQ(contents(), orv::definitionFileText({row("00100010", "PatientName")}));
}

TEST(DefaultStructureTest, starts_with_the_study_instance_uid_and_names_every_column_once) {
    const QList<orv::StructureRow> rows = orv::defaultStructure();
    ASSERT_EQ(rows.size(), 34);
    EXPECT_EQ(rows[0].DicomTag, "0020000d");
    EXPECT_TRUE(rows[0].Description.startsWith("StudyInsta"));
    QStringList names;
    for (const auto& r : rows) {
        EXPECT_EQ(r.DicomTag.size(), 8) << r.Description.toStdString();
        EXPECT_EQ(r.DicomTag, r.DicomTag.toLower());
        // Ten characters, because a column takes its name from that much of the description; two
        // rows alike up to there would claim the same column.
        names << r.Description.left(10);
    }
    names.removeDuplicates();
    EXPECT_EQ(names.size(), rows.size());
    // Every reference list fits the table structure editor's HL7 field (SQLite keeps the structure
    // table's text whole whatever length its column names).
    for (const auto& r : rows)
        EXPECT_LE(r.HL7.size(), 128) << r.HL7.toStdString();
}

// The Code Value of the Requested Procedure Code Sequence and that of the Scheduled Protocol Code
// Sequence share a tag: order files and the mapping name each with its sequence.
TEST(DefaultStructureTest, a_tag_held_in_two_sequences_is_keyed_with_its_sequence) {
    const QList<orv::StructureRow> rows = orv::defaultStructure();
    const QStringList keys = orv::orderKeysOf(rows);
    // Keys and rows are matched by index below, so both lists must have the same length.
    ASSERT_EQ(keys.size(), rows.size());
    QStringList codeKeys;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // The prefix catches 00080100, 00080102 and 00080104. Any other row must keep its bare tag
        // as its key.
        if (rows[i].DicomTag.startsWith("0008010")) codeKeys << keys[i];
        else EXPECT_EQ(keys[i], rows[i].DicomTag);
    }
    // A key is the sequence's tag, a dot and the item's own tag, in row order, so 00080100 appears
    // once under 00321064 and once under 00400008.
    EXPECT_EQ(codeKeys, QStringList({"00321064.00080100", "00321064.00080102", "00321064.00080104",
                                     "00400008.00080100", "00400008.00080102", "00400008.00080104"}));
}

} // namespace

