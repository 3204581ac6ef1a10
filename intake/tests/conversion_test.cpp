#include "common/clock.h"
#include "common/hl7.h"
#include "common/inifile.h"
#include "common/messagefile.h"
#include "intake/hl7order.h"
#include "intake/orderloop.h"
#include "intake/tests/ormmessage.h"
#include "intake/tests/testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv::testing;

namespace {

// ---------------------------------------------------------------- ParseDefinitionLine

struct LineCase {
    const char* label;
    QString line;
    orv::THL7ARRAY expected;
};
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.label;
}

class ParseDefinitionLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ParseDefinitionLineTest, takes_the_tag_from_fixed_places_and_the_reference_after_the_sixth_comma) {
    EXPECT_EQ(orv::ParseDefinitionLine(GetParam().line), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseDefinitionLineTest,
    testing::Values(LineCase{"patient_name",
                             R"({ 0x0010, 0x0010, "PatientName", 64, SQL_C_CHAR, DT_STR, "PID.5" },)",
                             {"PID.5", "00100010"}},
                    LineCase{"last_line_without_comma",
                             R"({ 0x0040, 0x0003, "StartTime", 6, SQL_C_CHAR, DT_TIME, "OBR.7.TIME" })",
                             {"OBR.7.TIME", "00400003"}},
                    LineCase{"wlid_line",
                             R"({ 0x0020, 0x2222, "WLID", 32, SQL_C_CHAR, DT_STR, "---" },)",
                             {"---", "00202222"}},
                    LineCase{"empty_reference",
                             R"({ 0x0010, 0x0010, "PatientName", 64, SQL_C_CHAR, DT_STR, "" },)",
                             {"", "00100010"}},
                    LineCase{"comma_in_description_shifts_the_count",
                             R"({ 0x0010, 0x0010, "Name, full", 64, SQL_C_CHAR, DT_STR, "PID.5" },)",
                             {"", "00100010"}},
                    LineCase{"no_quotes_after_the_sixth_comma",
                             R"({ 0x0010, 0x0010, "PatientName", 64, SQL_C_CHAR, DT_STR, PID.5 })",
                             {"", "00100010"}},
                    LineCase{"comma_inside_the_reference",
                             R"({ 0x0010, 0x0010, "PatientName", 64, SQL_C_CHAR, DT_STR, "PID,5" })",
                             {"", "00100010"}},
                    LineCase{"short_line", "{ 0x0010", {"", "0010"}}));

// ---------------------------------------------------------------- BuildHL7Mapping

class MappingTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const char* name) const { return dir.path() + "/" + name; }
    QTemporaryDir dir;
};

TEST_F(MappingTest, every_definition_line_with_a_reference_becomes_an_entry_in_file_order) {
    writeAll(path("dicom.sql"), definitionFile());
    orv::BuildHL7Mapping(path("dicom.sql"), path("HL7.ini"));
    const auto entries = orv::IniFile(path("HL7.ini")).readSectionValues("HL7");
    ASSERT_EQ(entries.size(), 17);
    EXPECT_EQ(entries[0], std::make_pair(QString("00202222"), QString("---")));
    EXPECT_EQ(entries[1], std::make_pair(QString("0020000d"), QString("---")));
    EXPECT_EQ(entries[4], std::make_pair(QString("00100010"), QString("PID.5")));
    EXPECT_EQ(entries[16], std::make_pair(QString("00401003"), QString("ORC.7.6")));
    EXPECT_TRUE(readAll(path("HL7.ini")).startsWith("[HL7]\r\n00202222=---\r\n"));
}

TEST_F(MappingTest, existing_entries_stay_and_change_in_place_and_an_empty_reference_changes_nothing) {
    writeAll(path("HL7.ini"), "[HL7]\r\n00100010=PID.9\r\n00080050=OBR.3\r\n99999999=ZZZ.1\r\n");
    writeAll(path("dicom.sql"),
             "*WorkList*\r\n{\r\n"
             "{ 0x0008, 0x0050, \"AccessionNumber\", 16, SQL_C_CHAR, DT_STR, \"\" },\r\n"
             "{ 0x0010, 0x0010, \"PatientName\", 64, SQL_C_CHAR, DT_STR, \"PID.5\" },\r\n"
             "{ 0x0010, 0x0020, \"PatientID\", 64, SQL_C_CHAR, DT_STR, \"PID.3\" }\r\n}\r\n");
    orv::BuildHL7Mapping(path("dicom.sql"), path("HL7.ini"));
    EXPECT_EQ(readAll(path("HL7.ini")),
              "[HL7]\r\n00100010=PID.5\r\n00080050=OBR.3\r\n99999999=ZZZ.1\r\n00100020=PID.3\r\n");
}

TEST_F(MappingTest, a_missing_definition_file_is_an_error) {
    EXPECT_THROW(orv::BuildHL7Mapping(path("dicom.sql"), path("HL7.ini")), std::runtime_error);
    EXPECT_FALSE(QFile::exists(path("HL7.ini")));
}

// ---------------------------------------------------------------- HL7ToOrderFile

class ConversionTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath("job");
        QDir(dir.path()).mkpath("hl7");
        files = {path("HL7.ini"), path("tmp.dat"), path("job/")};
        orv::Clock::freeze(QDateTime(QDate(2024, 5, 15), QTime(7, 5, 10, 123)));
    }
    void TearDown() override { orv::Clock::reset(); }

    QString path(const QString& name) const { return dir.path() + "/" + name; }
    void mapping(const QByteArray& lines) { writeAll(path("HL7.ini"), "[HL7]\r\n" + lines); }
    QString message(const QString& text, const QString& name = "20240515_070509_000.hl7") {
        const QString p = path("hl7/" + name);
        orv::writeMessageFile(p, text);
        return p;
    }
    QByteArray convert(const QString& text) {
        return readAll(orv::HL7ToOrderFile(message(text), files).value(0).path);
    }

    QTemporaryDir dir;
    orv::ConversionFiles files;
};

const QString kPid = QStringLiteral("\x0BPID|1||12345||DOE^JOHN\r\x1C\r");

TEST_F(ConversionTest, writes_header_action_and_mapped_keys_in_mapping_order_with_a_generated_uid) {
    mapping("00100010=PID.5\r\n0020000d=---\r\n");
    const QList<orv::ConvertedOrder> orders = orv::HL7ToOrderFile(message(kPid), files);
    ASSERT_EQ(orders.size(), 1);
    const QString order = orders[0].path;
    EXPECT_EQ(order, path("job/20240515070510123.txt"));
    EXPECT_EQ(readAll(order), "[Worklist]\r\nAction=NEW\r\n00100010=DOE^JOHN\r\n"
                              "0020000d=1.254.54.5.2024.5.15.7.5.10.123\r\n");
    EXPECT_FALSE(QFile::exists(path("tmp.dat")));
}

struct GeneratedCase {
    const char* label;
    QByteArray mappingLine;
    QByteArray expectedLine; // empty: the key is not written
};
void PrintTo(const GeneratedCase& c, std::ostream* os) {
    *os << c.label;
}

class GeneratedValueTest : public ConversionTest, public testing::WithParamInterface<GeneratedCase> {};

TEST_P(GeneratedValueTest, a_tag_without_hl7_source_gets_a_made_value_only_when_its_key_matches_exactly) {
    mapping(GetParam().mappingLine + "\r\n");
    const QByteArray order = convert(kPid);
    EXPECT_EQ(order, "[Worklist]\r\nAction=NEW\r\n" + GetParam().expectedLine);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, GeneratedValueTest,
    testing::Values(
        GeneratedCase{"study_uid", "0020000d=---", "0020000d=1.254.54.5.2024.5.15.7.5.10.123\r\n"},
        GeneratedCase{"upper_case_study_uid_key", "0020000D=---", ""},
        GeneratedCase{"accession_number", "00080050=---", "00080050=20240515070510\r\n"},
        GeneratedCase{"other_tag", "00100020=---", ""},
        GeneratedCase{"missing_segment_writes_an_empty_value", "00100020=OBR.3", "00100020=\r\n"},
        GeneratedCase{"missing_component_writes_an_empty_value", "00100020=PID.5.7", "00100020=\r\n"}));

TEST_F(ConversionTest, two_messages_within_one_second_share_the_accession_number_but_not_the_file) {
    mapping("00080050=---\r\n");
    const QString first = orv::HL7ToOrderFile(message(kPid, "a.hl7"), files).value(0).path;
    const QString second = orv::HL7ToOrderFile(message(kPid, "b.hl7"), files).value(0).path;
    EXPECT_NE(first, second);
    EXPECT_EQ(second, path("job/20240515070510123_1.txt"));
    EXPECT_EQ(readAll(first), readAll(second));
    EXPECT_LT(QFileInfo(first).fileName(), QFileInfo(second).fileName()); // name order is creation order
}

TEST_F(ConversionTest, a_real_order_message_fills_every_mapped_tag) {
    writeAll(path("dicom.sql"), definitionFile());
    orv::BuildHL7Mapping(path("dicom.sql"), path("HL7.ini"));
    const QHash<QString, QString> order =
        orv::readOrderFile(orv::HL7ToOrderFile(message(ormMessage()), files).value(0).path);
    const QHash<QString, QString> expected{
        {"action", "NEW"},
        {"0020000d", "1.254.54.5.2024.5.15.7.5.10.123"},
        {"00080050", "ACC778899"},
        {"00080090", "REFER^ANNA"},
        {"00100010", "MUSTERMANN^ERIKA^M"},
        {"00100020", "PAT123"},
        {"00100030", "19650812"},
        {"00100040", "F"},
        {"00101000", "OLD77"},
        {"00321060", "CT HEAD WITHOUT CONTRAST"},
        {"00080060", "CT"},
        {"00400002", "20240516"},
        {"00400003", "093000"},
        {"00400009", "SPS1001"},
        {"00401003", "ROUTINE"},
    };
    EXPECT_EQ(order, expected);
}

struct FailureCase {
    const char* label;
    QByteArray mapping;
    QByteArray messageBytes; // empty: a sound message
    bool referenceError;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.label;
}

class ConversionFailureTest : public ConversionTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(ConversionFailureTest, makes_no_order_file_and_leaves_no_scratch_behind) {
    mapping(GetParam().mapping);
    QString source;
    if (GetParam().messageBytes.isEmpty()) {
        source = message(kPid);
    } else {
        source = path("hl7/bad.hl7");
        writeAll(source, GetParam().messageBytes);
    }
    if (GetParam().referenceError)
        EXPECT_THROW(orv::HL7ToOrderFile(source, files), orv::Hl7ReferenceError);
    else
        EXPECT_THROW(orv::HL7ToOrderFile(source, files), orv::MessageFileError);
    EXPECT_TRUE(filesIn(path("job")).isEmpty());
    EXPECT_FALSE(QFile::exists(path("tmp.dat")));
    EXPECT_TRUE(QFile::exists(source)); // what to do with it is the loop's business
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ConversionFailureTest,
    testing::Values(
        FailureCase{"field_number_not_a_number", "00100010=PID.x\r\n", {}, true},
        FailureCase{"component_number_not_a_number", "00100010=PID.5.b\r\n", {}, true},
        FailureCase{"reference_without_field_number", "00100010=PID\r\n", {}, true},
        FailureCase{"empty_reference", "00100010=\r\n", {}, true},
        FailureCase{"message_cut_short", "00100010=PID.5\r\n", QByteArray("\x14P\0I\0", 5), false},
        FailureCase{"prefix_over_five_bytes", "00100010=PID.5\r\n", QByteArray(6, '\x80'), false}));

TEST_F(ConversionTest, a_missing_message_file_is_an_unreadable_one) {
    mapping("00100010=PID.5\r\n");
    EXPECT_THROW(orv::HL7ToOrderFile(path("hl7/none.hl7"), files), orv::MessageFileError);
}

TEST_F(ConversionTest, keys_left_in_the_scratch_file_by_an_earlier_failure_never_reach_the_next_order) {
    writeAll(path("tmp.dat"), "[Worklist]\r\nAction=NEW\r\n00100010=LEFT^OVER\r\n00100020=STALE\r\n");
    mapping("00100010=PID.5\r\n");
    EXPECT_EQ(convert(kPid), "[Worklist]\r\nAction=NEW\r\n00100010=DOE^JOHN\r\n");
}

TEST_F(ConversionTest, a_mapping_without_section_gives_an_order_with_the_action_only) {
    EXPECT_EQ(convert(kPid), "[Worklist]\r\nAction=NEW\r\n");
}

TEST_F(ConversionTest, an_output_folder_that_cannot_take_the_order_is_a_write_error) {
    mapping("00100010=PID.5\r\n");
    files.outputFolder = path("missing/");
    EXPECT_THROW(orv::HL7ToOrderFile(message(kPid), files), orv::OrderFileWriteError);
    EXPECT_FALSE(QFile::exists(path("tmp.dat")));
}

// A line break ends the segment, so no value can carry one into the order file as a key of its own.
TEST_F(ConversionTest, a_line_break_inside_a_field_ends_the_segment_and_adds_no_key) {
    mapping("00100010=PID.5\r\n");
    EXPECT_EQ(convert("\x0BPID|1||||DOE\nEVIL=1^JOHN\r"), "[Worklist]\r\nAction=NEW\r\n00100010=DOE\r\n");
}

// Files and some senders end segments with LF or CR LF: the order is the same as with CR.
TEST_F(ConversionTest, line_feed_and_cr_lf_segment_ends_give_the_same_order_as_carriage_returns) {
    writeAll(path("dicom.sql"), definitionFile());
    orv::BuildHL7Mapping(path("dicom.sql"), path("HL7.ini"));
    const QByteArray withCr = convert(ormMessage());
    for (const char* end : {"\n", "\r\n"}) {
        QString text = ormMessage();
        text.replace("\r", end);
        EXPECT_EQ(convert(text), withCr) << end;
    }
    EXPECT_TRUE(withCr.contains("00100010=MUSTERMANN^ERIKA^M\r\n"));
    EXPECT_TRUE(withCr.contains("00080050=ACC778899\r\n"));
}

// One order with two procedures: each OBR is an order of its own, with the patient shared.
TEST_F(ConversionTest, each_orc_obr_group_becomes_an_order_file_of_its_own) {
    writeAll(path("dicom.sql"), definitionFile());
    orv::BuildHL7Mapping(path("dicom.sql"), path("HL7.ini"));
    QString text = ormMessage();
    text.chop(2); // "\x1C\r"
    text += "NTE|1||first procedure\r";
    text += segment("ORC", {"NW", "ORD1002", "FIL2003", "", "SC", "", "^^^20240517100000^^S"});
    text += "OBR|1|ORD1002|FIL2003|MRKNEE^MR KNEE|||20240517100000|||||||||||ACC990011||SPS1002||||MR\r";
    text += "\x1C\r";
    const QList<orv::ConvertedOrder> orders = orv::HL7ToOrderFile(
        message(text), files, {"20240515_070509_000.hl7", "20240515_070509_000.hl7:10:20"});
    ASSERT_EQ(orders.size(), 2);
    EXPECT_EQ(orders[0].path, path("job/20240515070510123.txt"));
    EXPECT_EQ(orders[1].path, path("job/20240515070510123_1.txt"));
    const auto first = orv::readOrderFile(orders[0].path);
    const auto second = orv::readOrderFile(orders[1].path);
    EXPECT_EQ(first.value("0020000d"), "1.254.54.5.2024.5.15.7.5.10.123");
    EXPECT_EQ(second.value("0020000d"), "1.254.54.5.2024.5.15.7.5.10.123.2");
    EXPECT_EQ(first.value("00080050"), "ACC778899");
    EXPECT_EQ(second.value("00080050"), "ACC990011");
    EXPECT_EQ(first.value("00321060"), "CT HEAD WITHOUT CONTRAST");
    EXPECT_EQ(second.value("00321060"), "MR KNEE");
    EXPECT_EQ(second.value("00080060"), "MR");
    EXPECT_EQ(second.value("00400002"), "20240517");
    EXPECT_EQ(second.value("00401003"), "STAT");
    for (const auto& order : {first, second}) {
        EXPECT_EQ(order.value("00100010"), "MUSTERMANN^ERIKA^M");
        EXPECT_EQ(order.value("00100020"), "PAT123");
        EXPECT_EQ(order.value("00080090"), "REFER^ANNA");
        EXPECT_EQ(order.value("messagefile"), "20240515_070509_000.hl7");
        EXPECT_EQ(order.value("messageid"), "20240515_070509_000.hl7:10:20");
    }
    EXPECT_EQ(first.value("messagepart"), "1/2");
    EXPECT_EQ(second.value("messagepart"), "2/2");
}

// ---------------------------------------------------------------- order control codes

enum class Accession { Mapped, MadeByTheConversion, NotInTheMapping };

struct ControlCase {
    const char* label;
    const char* control;
    bool withObr;
    QString accession;
    Accession mapping;
    const char* action; // "": the message is refused
    bool findByAccession;
};
void PrintTo(const ControlCase& c, std::ostream* os) {
    *os << c.label;
}

class OrderControlTest : public ConversionTest, public testing::WithParamInterface<ControlCase> {};

TEST_P(OrderControlTest, sets_the_action_of_the_order_file_or_refuses_the_message) {
    const ControlCase& c = GetParam();
    writeAll(path("dicom.sql"), definitionFile());
    orv::BuildHL7Mapping(path("dicom.sql"), path("HL7.ini"));
    QByteArray mappingText = readAll(path("HL7.ini"));
    ASSERT_TRUE(mappingText.contains("00080050=OBR.18\r\n"));
    if (c.mapping == Accession::MadeByTheConversion) mappingText.replace("00080050=OBR.18", "00080050=---");
    if (c.mapping == Accession::NotInTheMapping) mappingText.replace("00080050=OBR.18\r\n", "");
    writeAll(path("HL7.ini"), mappingText);

    const QString source = message(orderMessage(c.control, c.withObr, c.accession));
    if (QByteArray(c.action).isEmpty()) {
        try {
            orv::HL7ToOrderFile(source, files);
            ADD_FAILURE() << "no OrderControlError";
        } catch (const orv::OrderControlError& e) {
            EXPECT_TRUE(QString(e.what()).startsWith(QString("Order control ") + c.control + " "))
                << e.what();
        }
        EXPECT_TRUE(filesIn(path("job")).isEmpty());
        EXPECT_FALSE(QFile::exists(path("tmp.dat")));
        return;
    }
    const QList<orv::ConvertedOrder> orders = orv::HL7ToOrderFile(source, files);
    ASSERT_EQ(orders.size(), 1);
    EXPECT_EQ(orders[0].decision.control, c.control ? c.control : "");
    EXPECT_EQ(orders[0].decision.action, c.action);
    EXPECT_EQ(orders[0].decision.byAccession, c.findByAccession);
    const QByteArray text = readAll(orders[0].path);
    EXPECT_TRUE(text.startsWith("[Worklist]\r\nAction=" + QByteArray(c.action) +
                                (c.findByAccession ? "\r\nFindBy=00080050\r\n" : "\r\n0020000d=")))
        << text.constData();
    // The order carries the mapped fields whatever its action: an UPDATE that finds no entry is
    // inserted as NEW, and every order needs its patient name.
    const auto order = orv::readOrderFile(orders[0].path);
    EXPECT_EQ(order.value("00100010"), "MUSTERMANN^ERIKA^M");
    EXPECT_TRUE(order.value("0020000d").startsWith("1.254.54.5."));
    if (c.mapping == Accession::Mapped) {
        EXPECT_EQ(order.value("00080050"), c.withObr ? c.accession : "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, OrderControlTest,
    testing::Values(
        ControlCase{"new_order", "NW", true, "ACC778899", Accession::Mapped, "NEW", false},
        ControlCase{"empty_control", "", true, "ACC778899", Accession::Mapped, "NEW", false},
        ControlCase{"no_orc_segment", nullptr, true, "ACC778899", Accession::Mapped, "NEW", false},
        ControlCase{"changed_order", "XO", true, "ACC778899", Accession::Mapped, "UPDATE", true},
        ControlCase{"status_changed", "SC", true, "ACC778899", Accession::Mapped, "UPDATE", true},
        ControlCase{"changed_as_requested", "XX", true, "ACC778899", Accession::Mapped, "UPDATE", true},
        ControlCase{"replacement_order", "RO", true, "ACC778899", Accession::Mapped, "UPDATE", true},
        ControlCase{"cancelled", "CA", true, "ACC778899", Accession::Mapped, "DELETE", true},
        ControlCase{"discontinued", "DC", true, "ACC778899", Accession::Mapped, "DELETE", true},
        ControlCase{"cancelled_as_requested", "OC", true, "ACC778899", Accession::Mapped, "DELETE", true},
        ControlCase{"discontinued_as_requested", "OD", true, "ACC778899", Accession::Mapped, "DELETE", true},
        ControlCase{"result", "RE", true, "ACC778899", Accession::Mapped, "", false},
        ControlCase{"reply_ok", "OK", true, "ACC778899", Accession::Mapped, "", false},
        ControlCase{"reply_unable_to_accept", "UA", true, "ACC778899", Accession::Mapped, "", false},
        ControlCase{"lower_case_code", "ca", true, "ACC778899", Accession::Mapped, "", false},
        // Without its OBR a change would empty the procedure, its time and its modality.
        ControlCase{"change_without_obr", "XO", false, "ACC778899", Accession::Mapped, "", false},
        ControlCase{"replacement_without_obr", "RO", false, "ACC778899", Accession::Mapped, "", false},
        // A cancel needs no order details; without OBR it has no accession number and so finds
        // no entry.
        ControlCase{"cancel_without_obr", "CA", false, "ACC778899", Accession::Mapped, "DELETE", true},
        // An order without accession number still names its entry by accession number: none is
        // found, so a change becomes NEW and a cancel deletes nothing.
        ControlCase{"new_without_accession_number", "NW", true, "", Accession::Mapped, "NEW", false},
        ControlCase{"change_without_accession_number", "XO", true, "", Accession::Mapped, "UPDATE", true},
        ControlCase{"cancel_without_accession_number", "CA", true, "", Accession::Mapped, "DELETE", true},
        // Where the accession number does not come from the message, no order can be found again:
        // every worklist order is NEW; what is no worklist order is still refused.
        ControlCase{"change_with_made_accession_number", "XO", true, "ACC778899",
                    Accession::MadeByTheConversion, "NEW", false},
        ControlCase{"cancel_with_made_accession_number", "CA", true, "ACC778899",
                    Accession::MadeByTheConversion, "NEW", false},
        ControlCase{"cancel_without_mapped_accession_number", "CA", true, "ACC778899",
                    Accession::NotInTheMapping, "NEW", false},
        ControlCase{"result_without_mapped_accession_number", "RE", true, "ACC778899",
                    Accession::NotInTheMapping, "", false}),
    [](const testing::TestParamInfo<ControlCase>& p) { return std::string(p.param.label); });

// One message, two orders: each order's own control code decides its file; an order that is no
// worklist order keeps every order of the message out.
TEST_F(ConversionTest, each_order_of_a_message_follows_its_own_control_code) {
    writeAll(path("dicom.sql"), definitionFile());
    orv::BuildHL7Mapping(path("dicom.sql"), path("HL7.ini"));
    QString one = orderMessage("NW");
    one.chop(2); // "\x1C\r"
    const QString two = one + "ORC|CA|ORD0999\rOBR|1|ORD0999||||||||||||||||ACC000111\r\x1C\r";
    const QList<orv::ConvertedOrder> orders = orv::HL7ToOrderFile(message(two, "a.hl7"), files);
    ASSERT_EQ(orders.size(), 2);
    EXPECT_EQ(orv::readOrderFile(orders[0].path).value("action"), "NEW");
    EXPECT_EQ(orv::readOrderFile(orders[1].path).value("action"), "DELETE");
    EXPECT_EQ(orv::readOrderFile(orders[1].path).value("00080050"), "ACC000111");

    const QString withResult = one + "ORC|RE|ORD0999\rOBR|1|ORD0999\r\x1C\r";
    EXPECT_THROW(orv::HL7ToOrderFile(message(withResult, "b.hl7"), files), orv::OrderControlError);
    EXPECT_EQ(filesIn(path("job")).size(), 2);
}

struct SplitCase {
    const char* label;
    QString message;
    QStringList expected;
};
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.label;
}

class OrderTextsTest : public testing::TestWithParam<SplitCase> {};

TEST_P(OrderTextsTest, gives_one_text_per_obr_group) {
    EXPECT_EQ(orv::orderTexts(GetParam().message), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, OrderTextsTest,
    testing::Values(
        SplitCase{"one_obr_is_the_message_unchanged",
                  "\x0BMSH|x\rPID|1\rORC|NW\rOBR|1\r\x1C\r",
                  {"\x0BMSH|x\rPID|1\rORC|NW\rOBR|1\r\x1C\r"}},
        SplitCase{"no_obr_is_the_message_unchanged", "\x0BMSH|x\rPID|1\r", {"\x0BMSH|x\rPID|1\r"}},
        SplitCase{"two_orc_obr_groups",
                  "\x0BMSH|x\rPID|1\rORC|A\rOBR|1\rNTE|a\rORC|B\rOBR|2\r\x1C\r",
                  {"\x0BMSH|x\rPID|1\rORC|A\rOBR|1\rNTE|a\r", "\x0BMSH|x\rPID|1\rORC|B\rOBR|2\r"}},
        SplitCase{"obr_groups_without_orc",
                  "\x0BMSH|x\nPID|1\nORC|A\nOBR|1\nOBR|2\n",
                  {"\x0BMSH|x\rPID|1\rORC|A\rOBR|1\r", "\x0BMSH|x\rPID|1\rOBR|2\r"}},
        SplitCase{"an_orc_without_obr_gives_no_order",
                  "\x0BMSH|x\rORC|A\rOBR|1\rORC|B\rORC|C\rOBR|3\r",
                  {"\x0BMSH|x\rORC|A\rOBR|1\r", "\x0BMSH|x\rORC|C\rOBR|3\r"}}),
    [](const testing::TestParamInfo<SplitCase>& p) { return std::string(p.param.label); });

} // namespace
