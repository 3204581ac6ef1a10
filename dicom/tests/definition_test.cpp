/*
 * Pins down how a worklist definition becomes the rows that DICOMWorkList's columns are made from.
 * Single lines go through parseDefinitionLine, which answers with a bool and fills a row. Whole
 * files are written to a temporary folder and read by readDefinitionFile, which throws
 * std::runtime_error on bad input. The remaining tests cover which rows define a column and how
 * its name is cut from the description, rules that rebuildStatements relies on when it makes the
 * table.
 */
#include "common/testing/qtprint.h"
#include "dicom/definition.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// One input line and the row expected from it. The items after `ok` have defaults, so a refused
// case can stop at `false`.
struct LineCase {
    const char* name;
    const char* line;
    bool ok;
    quint16 group = 0, element = 0;
    const char* description = "";
    int length = 0;
    const char* fieldType = "";
    const char* dicomType = "";
    const char* hl7 = "";
};

// Most refused lines differ from a good one in a single item, so a failure points at one rule.
// Short hex numbers are accepted and filled up on the left (0x002 is group 0x0002), five digits
// are not. Quotes and commas within a quoted item belong to it: "Pat "X" Name" keeps its inner
// quotes without any escape.
const LineCase kLines[] = {
    {"as_written_with_comma", R"({ 0x0020, 0x000d, "StudyInstanceUID", 64, SQL_C_CHAR, DT_UI, "---" },)",
     true, 0x0020, 0x000d, "StudyInstanceUID", 64, "SQL_C_CHAR", "DT_UI", "---"},
    {"last_line_without_comma", R"({ 0x0040, 0x1003, "ReqProcPriority", 16, SQL_C_CHAR, DT_STR, "ORC.7.6" })",
     true, 0x0040, 0x1003, "ReqProcPriority", 16, "SQL_C_CHAR", "DT_STR", "ORC.7.6"},
    {"upper_case_hex_and_tight_spacing", R"({0xFFFE,0xE0DD,"--------End",0,SQL_C_CHAR,DT_ENDSEQUENCE,"---"})",
     true, 0xfffe, 0xe0dd, "--------End", 0, "SQL_C_CHAR", "DT_ENDSEQUENCE", "---"},
    {"extra_blanks_and_tabs",
     "  {  0x0010 ,\t0x0010 , \"PatientName\" , 64 , SQL_C_CHAR , DT_STR , \"PID.5\" } ,  ", true, 0x0010,
     0x0010, "PatientName", 64, "SQL_C_CHAR", "DT_STR", "PID.5"},
    {"comma_inside_description", R"({ 0x0010, 0x0010, "Name, full", 64, SQL_C_CHAR, DT_STR, "PID.5" },)",
     true, 0x0010, 0x0010, "Name, full", 64, "SQL_C_CHAR", "DT_STR", "PID.5"},
    {"quote_inside_description", R"({ 0x0010, 0x0010, "Pat "X" Name", 64, SQL_C_CHAR, DT_STR, "PID.5" },)",
     true, 0x0010, 0x0010, "Pat \"X\" Name", 64, "SQL_C_CHAR", "DT_STR", "PID.5"},
    {"comma_inside_hl7", R"({ 0x0010, 0x0010, "PatientName", 64, SQL_C_CHAR, DT_STR, "PID.5,x" },)", true,
     0x0010, 0x0010, "PatientName", 64, "SQL_C_CHAR", "DT_STR", "PID.5,x"},
    {"empty_description_and_hl7", R"({ 0x0010, 0x0010, "", 0, SQL_C_CHAR, DT_STR, "" })", true, 0x0010,
     0x0010, "", 0, "SQL_C_CHAR", "DT_STR", ""},
    {"short_group_from_a_short_tag", R"({ 0x002, 0x0d, "Short", 8, SQL_C_CHAR, DT_STR, "---" },)", true,
     0x0002, 0x000d, "Short", 8, "SQL_C_CHAR", "DT_STR", "---"},
    {"element_of_five_digits_is_refused", R"({ 0x0020, 0x000d9, "Long", 8, SQL_C_CHAR, DT_STR, "---" },)",
     false},
    {"missing_0x_is_refused", R"({ 0020, 0x000d, "S", 64, SQL_C_CHAR, DT_UI, "---" },)", false},
    {"non_hex_group_is_refused", R"({ 0x00g0, 0x000d, "S", 64, SQL_C_CHAR, DT_UI, "---" },)", false},
    {"unquoted_description_is_refused", R"({ 0x0020, 0x000d, S, 64, SQL_C_CHAR, DT_UI, "---" },)", false},
    {"negative_length_is_refused", R"({ 0x0020, 0x000d, "S", -1, SQL_C_CHAR, DT_UI, "---" },)", false},
    {"missing_dicom_type_is_refused", R"({ 0x0020, 0x000d, "S", 64, SQL_C_CHAR, "---" },)", false},
    {"empty_field_type_is_refused", R"({ 0x0020, 0x000d, "S", 64, , DT_UI, "---" },)", false},
    {"missing_closing_brace_is_refused", R"({ 0x0020, 0x000d, "S", 64, SQL_C_CHAR, DT_UI, "---" ,)", false},
    {"what_an_empty_structure_writes_is_refused", R"({ 0x, 0x, "", , , , "" })", false},
    {"unquoted_hl7_is_refused", R"({ 0x0020, 0x000d, "S", 64, SQL_C_CHAR, DT_UI, --- },)", false},
};

// GoogleTest finds this overload by the argument's type and prints the definition line for a
// failed case instead of the struct's raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.line;
}

class DefinitionLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(DefinitionLineTest, parses_the_items_of_a_definition_line_or_refuses_it) {
    const LineCase& c = GetParam();
    orv::StructureRow f;
    // ASSERT rather than EXPECT: after a wrong answer the row's items mean nothing, and comparing
    // them would bury the real failure.
    ASSERT_EQ(orv::parseDefinitionLine(QString::fromUtf8(c.line), f), c.ok) << c.line;
    // What a refused line leaves in the row is not part of the contract tested here.
    if (!c.ok) return;
    EXPECT_EQ(f.group(), c.group);
    EXPECT_EQ(f.element(), c.element);
    EXPECT_EQ(f.Description, QString::fromUtf8(c.description));
    EXPECT_EQ(f.length, c.length);
    EXPECT_EQ(f.FieldType, QString::fromUtf8(c.fieldType));
    EXPECT_EQ(f.DicomType, QString::fromUtf8(c.dicomType));
    EXPECT_EQ(f.HL7, QString::fromUtf8(c.hl7));
}

// The case names become part of the test names, so they must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, DefinitionLineTest, ::testing::ValuesIn(kLines),
                         [](const auto& p) { return std::string(p.param.name); });

// Sets the two items the column rules are tested with; the others keep their defaults.
orv::StructureRow field(const char* description, const char* dicomType) {
    orv::StructureRow f;
    f.Description = QString::fromUtf8(description);
    f.DicomType = QString::fromUtf8(dicomType);
    return f;
}

TEST(StructureRowTest, sequence_lines_and_dashed_descriptions_define_no_column) {
    EXPECT_TRUE(field("AccessionNumber", "DT_STR").definesColumn());
    // Three dashes are still a name; the fourth is what turns a description into a structural
    // line.
    EXPECT_TRUE(field("---Three", "DT_STR").definesColumn());
    EXPECT_FALSE(field("----Four", "DT_STR").definesColumn());
    EXPECT_FALSE(field("--------SchedProcStepSeq", "DT_STARTSEQUENCE").definesColumn());
    // Either sign is enough: here the sequence type without dashes, above it four dashes with the
    // plain type DT_STR.
    EXPECT_FALSE(field("SchedProcStepSeq", "DT_STARTSEQUENCE").definesColumn());
    EXPECT_FALSE(field("EndSeq", "DT_ENDSEQUENCE").definesColumn());
}

TEST(StructureRowTest, the_column_name_is_the_first_ten_characters_trimmed) {
    EXPECT_EQ(field("AccessionNumber", "DT_STR").columnName(), "AccessionN");
    // Exactly ten characters with its blanks, so the cut removes nothing and the trim alone gives
    // the name.
    EXPECT_EQ(field(" Modality ", "DT_STR").columnName(), "Modality");
}

class DefinitionFileTest : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture for each test, so a test starts with an empty folder, which
    // goes away with the fixture.
    QTemporaryDir dir;
    // Truncates, so a test may write twice and read the second text alone. The QFile closes on
    // return, which flushes the bytes before the reader opens the path.
    QString write(const QByteArray& bytes) {
        const QString path = dir.filePath("dicom.sql");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    // The error text of a file that must be refused.
    std::string refusal(const QByteArray& bytes) {
        try {
            orv::readDefinitionFile(write(bytes));
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        // Reached when nothing was thrown. The empty text returned then fails the caller's
        // searches too. An exception of another type is not caught and fails the test by itself.
        ADD_FAILURE() << "accepted: " << bytes.toStdString();
        return {};
    }
};

const QByteArray kWlid = R"({ 0x0020, 0x2222, "WLID", 32, SQL_C_CHAR, DT_STR, "---" },)";

TEST_F(DefinitionFileTest, reads_every_line_in_order_with_crlf_endings) {
    const QByteArray text =
        "*WorkList*\r\n{\r\n" + kWlid +
        "\r\n"
        R"({ 0x0020, 0x000d, "StudyInstanceUID", 64, SQL_C_CHAR, DT_UI, "---" },)"
        "\r\n"
        R"({ 0x0040, 0x0100, "--------SchedProcStepSeq", 0, SQL_C_CHAR, DT_STARTSEQUENCE, "---" },)"
        "\r\n"
        R"({ 0x0008, 0x0060, "Modality", 16, SQL_C_CHAR, DT_STR, "OBR.24" },)"
        "\r\n"
        R"({ 0xfffe, 0xe0dd, "--------EndSchedProcStep", 0, SQL_C_CHAR, DT_ENDSEQUENCE, "---" },)"
        "\r\n"
        R"({ 0x0008, 0x0050, "AccessionNumber", 16, SQL_C_CHAR, DT_STR, "OBR.18" })"
        "\r\n}\r\n";
    const orv::Definition def = orv::readDefinitionFile(write(text));
    // Guards the indexing below: a shorter list would be read out of bounds.
    ASSERT_EQ(def.fields.size(), 6);
    EXPECT_EQ(def.fields[0].Description, "WLID");
    EXPECT_EQ(def.fields[0].group(), 0x0020);
    EXPECT_EQ(def.fields[0].element(), 0x2222);
    EXPECT_EQ(def.fields[0].length, 32);
    EXPECT_EQ(def.fields[2].DicomType, "DT_STARTSEQUENCE");
    EXPECT_EQ(def.fields[5].HL7, "OBR.18");

    // Six fields give four columns: the sequence's start and end lines stay in `fields` but drop
    // out of columns(), while Modality between them becomes a column like those outside.
    QStringList names;
    for (const auto& c : def.columns())
        names << c.columnName();
    EXPECT_EQ(names, QStringList({"WLID", "StudyInsta", "Modality", "AccessionN"}));
}

TEST_F(DefinitionFileTest, reads_lf_endings_blank_lines_and_a_missing_final_line_break) {
    const QByteArray text = "*WorkList*\n\n{\n" + kWlid + "\n\n" +
                            R"({ 0x0010, 0x0010, "PatientName", 64, SQL_C_CHAR, DT_STR, "PID.5" })" + "\n}";
    const orv::Definition def = orv::readDefinitionFile(write(text));
    ASSERT_EQ(def.fields.size(), 2);
    EXPECT_EQ(def.fields[1].columnName(), "PatientNam");
}

TEST_F(DefinitionFileTest, reads_windows_1252_and_utf8_descriptions) {
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows: "\xDFe" would be one escape. The bytes F6 DF are not valid UTF-8, so they have to
    // be read as Windows-1252.
    const QByteArray latin = "*WorkList*\r\n{\r\n" + kWlid + "\r\n" +
                             "{ 0x0010, 0x0010, \"Gr\xF6\xDF"
                             "e\", 64, SQL_C_CHAR, DT_STR, \"---\" }\r\n}\r\n";
    EXPECT_EQ(orv::readDefinitionFile(write(latin)).fields[1].Description, QString::fromUtf8("Größe"));
    // Read as Windows-1252, these four bytes would give four characters instead of "öß", so the
    // reader must recognise UTF-8.
    const QByteArray utf8 = "*WorkList*\r\n{\r\n" + kWlid + "\r\n" +
                            "{ 0x0010, 0x0010, \"Gr\xC3\xB6\xC3\x9F"
                            "e\", 64, SQL_C_CHAR, DT_STR, \"---\" }\r\n}\r\n";
    EXPECT_EQ(orv::readDefinitionFile(write(utf8)).fields[1].Description, QString::fromUtf8("Größe"));
}

// A definition without fields is valid, unlike an empty file, which is refused below for its
// missing brace.
TEST_F(DefinitionFileTest, a_header_and_braces_alone_give_no_fields) {
    EXPECT_TRUE(orv::readDefinitionFile(write("*WorkList*\r\n{\r\n}\r\n")).fields.isEmpty());
}

struct BadFile {
    const char* name;
    QByteArray text;
    const char* expected; // part of the error text
};

void PrintTo(const BadFile& b, std::ostream* os) {
    *os << b.name;
}

// The fixture is already a ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class DefinitionFileRefusalTest : public DefinitionFileTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(DefinitionFileRefusalTest, a_malformed_file_is_refused_naming_file_and_line) {
    const std::string what = refusal(GetParam().text);
    EXPECT_NE(what.find("dicom.sql"), std::string::npos) << what;
    EXPECT_NE(what.find(GetParam().expected), std::string::npos) << what;
}

INSTANTIATE_TEST_SUITE_P(
    Files, DefinitionFileRefusalTest,
    ::testing::Values(
        BadFile{"empty_file", "", "closing \"}\" is missing"},
        BadFile{"no_header", "{\r\n" + kWlid + "\r\n}\r\n", "line 1:"},
        BadFile{"no_opening_brace", "*WorkList*\r\n" + kWlid + "\r\n}\r\n", "line 2:"},
        BadFile{"no_closing_brace", "*WorkList*\r\n{\r\n" + kWlid + "\r\n", "closing \"}\" is missing"},
        BadFile{"malformed_third_line",
                "*WorkList*\r\n{\r\n" + kWlid + "\r\n{ 0x0010, PatientName }\r\n}\r\n", "line 4:"},
        BadFile{"line_of_an_empty_structure",
                "*WorkList*\r\n{\r\n" + kWlid + "\r\n{ 0x, 0x, \"\", , , , \"\" }\r\n}\r\n", "line 4:"},
        BadFile{"text_after_the_closing_brace", "*WorkList*\r\n{\r\n" + kWlid + "\r\n}\r\n{\r\n", "line 5:"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DefinitionFileTest, a_missing_file_is_refused_naming_it) {
    try {
        // Nothing was written in this test, so the path does not exist.
        orv::readDefinitionFile(dir.filePath("dicom.sql"));
        FAIL() << "a missing file was read";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("dicom.sql"), std::string::npos) << e.what();
    }
}

} // namespace

#include "dicom/worklistnames.h"

TEST(ColumnNameTest, a_column_is_named_by_the_first_ten_characters_trimmed) {
    EXPECT_EQ(orv::columnNameOf("AccessionNumber"), "AccessionN");
    EXPECT_EQ(orv::columnNameOf("Modality"), "Modality");
    // Shows that the cut comes before the trim: the two leading blanks count among the ten
    // characters, leaving "PatientN"; trimming first would give "PatientNam".
    EXPECT_EQ(orv::columnNameOf("  PatientName"), "PatientN");
    EXPECT_EQ(orv::columnNameOf("StartDate \t"), "StartDate");
    // The name is cut without regard to the dashes: leaving such lines out is the work of
    // definesColumn().
    EXPECT_EQ(orv::columnNameOf("--------SchedProcStepSeq"), "--------Sc");
}
