/*
 * Checks the way from the field definitions in dicom.sql to the order files made of an HL7
 * message. ParseDefinitionLine takes tag and HL7 reference from a definition line, BuildHL7Mapping
 * collects them in HL7.ini, and HL7ToOrderFile reads a message through that mapping and writes a
 * file for each order in it. The steps in between are tested on plain text: orderTexts, which
 * splits a message into its orders, and orderIdentityOf, which names an order. Conversion tests
 * share a temporary folder and a frozen clock, as file names, made UIDs and made accession numbers
 * come from the time.
 */
#include "common/clock.h"
#include "common/inifile.h"
#include "common/testing/qtprint.h"
#include "hl7/hl7.h"
#include "hl7/messagefile.h"
#include "intake/hl7order.h"
#include "intake/jobfiles.h"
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
    // The reference comes first and the tag second, the reverse of their order in the line.
    orv::THL7ARRAY expected;
};
// GoogleTest calls this to show the parameter of a failed case; the label says more than the bytes
// of the struct.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.label;
}

class ParseDefinitionLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ParseDefinitionLineTest, takes_the_tag_from_fixed_places_and_the_reference_after_the_sixth_comma) {
    EXPECT_EQ(orv::ParseDefinitionLine(GetParam().line), GetParam().expected);
}

// The tag is taken by position: characters 4 to 7 and 12 to 15, counted from 0, so a short line
// gives the half it has. The reference is the quoted text between the sixth comma and the next. In
// "Name, full" the extra comma makes DT_STR the piece after the sixth, which has no quotes, so the
// reference is empty. "PID,5" is cut before its closing quote and is empty too.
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
    // The "---" entries count as well: they name no HL7 field, but the conversion needs them to
    // know which values it has to make itself.
    ASSERT_EQ(entries.size(), 17);
    EXPECT_EQ(entries[0], std::make_pair(QString("00202222"), QString("---")));
    EXPECT_EQ(entries[1], std::make_pair(QString("0020000d"), QString("---")));
    EXPECT_EQ(entries[4], std::make_pair(QString("00100010"), QString("PID.5")));
    EXPECT_EQ(entries[16], std::make_pair(QString("00401003"), QString("ORC.7.6")));
    // Compares the raw bytes too: section line first, CR LF line ends and no blanks around the
    // equals sign.
    EXPECT_TRUE(readAll(path("HL7.ini")).startsWith("[HL7]\r\n00202222=---\r\n"));
}

TEST_F(MappingTest, existing_entries_stay_and_change_in_place_and_an_empty_reference_changes_nothing) {
    // Three fates in one file: 00100010 is changed from PID.9 to PID.5 where it stands, 00080050
    // keeps OBR.3 because its definition has an empty reference, and 99999999 stays although no
    // definition names it. 00100020 is new and goes to the end.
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
    // The definitions are read before anything is written, so the failure leaves no empty mapping
    // behind.
    EXPECT_FALSE(QFile::exists(path("HL7.ini")));
}

// ---------------------------------------------------------------- HL7ToOrderFile

class ConversionTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath("job");
        QDir(dir.path()).mkpath("hl7");
        // The mapping, the scratch file in which an order is put together, and the folder the
        // finished order goes to.
        files = {path("HL7.ini"), path("tmp.dat"), path("job/")};
        // The 123 milliseconds return in the order file's name and in the made UID, but not in the
        // made accession number, which ends at the seconds.
        orv::Clock::freeze(QDateTime(QDate(2024, 5, 15), QTime(7, 5, 10, 123)));
    }
    void TearDown() override { orv::Clock::reset(); }

    QString path(const QString& name) const { return dir.path() + "/" + name; }
    // Replaces the whole HL7.ini, so a second call in a test drops the entries of the first.
    void mapping(const QByteArray& lines) { writeAll(path("HL7.ini"), "[HL7]\r\n" + lines); }
    // A message written under the default name takes the place of the one before it. Tests that
    // need two message files at once pass names of their own.
    QString message(const QString& text, const QString& name = "20240515_070509_000.hl7") {
        const QString p = path("hl7/" + name);
        orv::writeMessageFile(p, text);
        return p;
    }
    // Returns the bytes of the first order alone; tests of messages with several orders call
    // HL7ToOrderFile themselves.
    QByteArray convert(const QString& text) {
        return readAll(orv::HL7ToOrderFile(message(text), files).value(0).path);
    }

    QTemporaryDir dir;
    orv::ConversionFiles files;
};

// A patient segment without MSH, ORC or OBR. With no order numbers, sender or procedure in it, the
// order file holds the action and the mapped keys, which lets tests compare it as a whole.
const QString kPid = QStringLiteral("\x0BPID|1||12345||DOE^JOHN\r\x1C\r");

// The n-th order file a conversion names at the stopped clock: its local time and arrival sequence.
QString orderName(int n) {
    // The sequence is the clock's time in milliseconds since 1970 plus n, with n counted from 0.
    // It is computed here because the local time stands for a different number in each time zone.
    const QDateTime now(QDate(2024, 5, 15), QTime(7, 5, 10, 123));
    return QStringLiteral("20240515070510123_%1.txt").arg(now.toMSecsSinceEpoch() + n);
}

TEST_F(ConversionTest, writes_header_action_and_mapped_keys_in_mapping_order_with_a_generated_uid) {
    // The name stands before the UID in the mapping, against the order of the tags, so the result
    // shows that the mapping's order is kept.
    mapping("00100010=PID.5\r\n0020000d=---\r\n");
    const QList<orv::ConvertedOrder> orders = orv::HL7ToOrderFile(message(kPid), files);
    ASSERT_EQ(orders.size(), 1);
    const QString order = orders[0].path;
    EXPECT_EQ(order, path("job/" + orderName(0)));
    // The UID is a fixed root followed by the date and time parts without leading zeros:
    // 07:05:10.123 gives 7.5.10.123.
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

// A value is made for two keys: 0020000d, in lower case as written, and 00080050. Another key with
// "---" gets no line at all, whereas a key whose reference finds nothing in the message gets a
// line with an empty value. The difference matters to whoever reads the order: one key is absent,
// the other is present and empty.
INSTANTIATE_TEST_SUITE_P(
    Keys, GeneratedValueTest,
    testing::Values(
        GeneratedCase{"study_uid", "0020000d=---", "0020000d=1.254.54.5.2024.5.15.7.5.10.123\r\n"},
        GeneratedCase{"upper_case_study_uid_key", "0020000D=---", ""},
        GeneratedCase{"accession_number", "00080050=---", "00080050=20240515070510\r\n"},
        GeneratedCase{"other_tag", "00100020=---", ""},
        GeneratedCase{"missing_segment_writes_an_empty_value", "00101000=OBR.3", "00101000=\r\n"},
        GeneratedCase{"missing_component_writes_an_empty_value", "00101000=PID.5.7", "00101000=\r\n"}));

TEST_F(ConversionTest, two_messages_within_one_second_share_the_accession_number_but_not_the_file) {
    mapping("00080050=---\r\n");
    const QString first = orv::HL7ToOrderFile(message(kPid, "a.hl7"), files).value(0).path;
    // The clock has not moved, so the time part of the name is the same; the sequence is one
    // higher because the first order file still waits in the folder.
    const QString second = orv::HL7ToOrderFile(message(kPid, "b.hl7"), files).value(0).path;
    EXPECT_NE(first, second);
    EXPECT_EQ(second, path("job/" + orderName(1))); // after the first, which still waits
    EXPECT_EQ(readAll(first), readAll(second));
    // Arrival order has to survive into the names, since the order loop takes files in name order.
    EXPECT_TRUE(orv::takenBefore(QFileInfo(first).fileName(), QFileInfo(second).fileName()));
}

TEST_F(ConversionTest, a_real_order_message_fills_every_mapped_tag) {
    writeAll(path("dicom.sql"), definitionFile());
    orv::BuildHL7Mapping(path("dicom.sql"), path("HL7.ini"));
    const QHash<QString, QString> order =
        orv::readOrderFile(orv::HL7ToOrderFile(message(ormMessage()), files).value(0).path);
    // The comparison covers the whole hash, so a key too many fails it just as a missing one does.
    // Keys are in lower case because readOrderFile folds them. There is no "messagefile" or
    // "messagepart", as this call names no source for the message.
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
        // The order's identity: ORC-2, ORC-3, and its procedure's IDs (OBR-19 where the mapping
        // has no 00401001, 00400009 as mapped).
        {"placerorder", "ORD1001"},
        {"fillerorder", "FIL2002"},
        {"orderprocedure", "RP1001^SPS1001"},
        {"ordercontrol", "NW"},
        // … its sender, its procedure's code and accession number, and how many procedures of the
        // order the message names; the message's time and control ID.
        {"ordersender", "RIS|HOSP"},
        {"orderservice", "CTHEAD"},
        {"orderaccession", "ACC778899"},
        {"orderprocedures", "1"},
        {"messagetime", "20240515070000"},
        {"messagecontrolid", "MSG00001"},
    };
    EXPECT_EQ(order, expected);
}

// A conversion that must fail. `referenceError` tells whose fault it is: true for a reference in
// the mapping that cannot be read, false for a message file that cannot.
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
        // Written as raw bytes, since writeMessageFile would produce a sound file.
        writeAll(source, GetParam().messageBytes);
    }
    if (GetParam().referenceError)
        EXPECT_THROW(orv::HL7ToOrderFile(source, files), orv::Hl7ReferenceError);
    else
        EXPECT_THROW(orv::HL7ToOrderFile(source, files), orv::MessageFileError);
    // A failed conversion leaves no order, no scratch file and the message where it was, so the
    // caller can still set the message aside or try it again.
    EXPECT_TRUE(filesIn(path("job")).isEmpty());
    EXPECT_FALSE(QFile::exists(path("tmp.dat")));
    EXPECT_TRUE(QFile::exists(source)); // what to do with it is the loop's business
}

// In message_cut_short the first byte is 0x14, or 20, but four bytes follow it. The size 5 is
// passed because the data contains zero bytes, at which a plain string would end.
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
    // The same exception as for a damaged file, so a caller needs one handler for both.
    EXPECT_THROW(orv::HL7ToOrderFile(path("hl7/none.hl7"), files), orv::MessageFileError);
}

TEST_F(ConversionTest, keys_left_in_the_scratch_file_by_an_earlier_failure_never_reach_the_next_order) {
    // Stands for a run that ended before it removed its scratch file. The old name would be
    // overwritten anyway; 00100020 is not in the mapping, so it would stay if the scratch file
    // were not started afresh.
    writeAll(path("tmp.dat"), "[Worklist]\r\nAction=NEW\r\n00100010=LEFT^OVER\r\n00100020=STALE\r\n");
    mapping("00100010=PID.5\r\n");
    EXPECT_EQ(convert(kPid), "[Worklist]\r\nAction=NEW\r\n00100010=DOE^JOHN\r\n");
}

TEST_F(ConversionTest, a_mapping_without_section_gives_an_order_with_the_action_only) {
    // There is no mapping() call here, so HL7.ini does not exist. That is no error: the order has
    // its action and nothing else.
    EXPECT_EQ(convert(kPid), "[Worklist]\r\nAction=NEW\r\n");
}

TEST_F(ConversionTest, an_output_folder_that_cannot_take_the_order_is_a_write_error) {
    mapping("00100010=PID.5\r\n");
    // This folder is never made. The error has a type of its own because neither message nor
    // mapping is at fault, so the message must not be treated as a bad one.
    files.outputFolder = path("missing/");
    EXPECT_THROW(orv::HL7ToOrderFile(message(kPid), files), orv::OrderFileWriteError);
    EXPECT_FALSE(QFile::exists(path("tmp.dat")));
}

// A line break ends the segment, so no value can carry one into the order file as a key of its own.
TEST_F(ConversionTest, a_line_break_inside_a_field_ends_the_segment_and_adds_no_key) {
    mapping("00100010=PID.5\r\n");
    // The name ends at the line feed, and "EVIL=1^JOHN" becomes a segment that no reference asks
    // for. Were the break kept, the order file would get a line "EVIL=1^JOHN", which reads as a
    // key with a value.
    EXPECT_EQ(convert("\x0BPID|1||||DOE\nEVIL=1^JOHN\r"), "[Worklist]\r\nAction=NEW\r\n00100010=DOE\r\n");
}

// Files and some senders end segments with LF or CR LF: the order is the same as with CR.
TEST_F(ConversionTest, line_feed_and_cr_lf_segment_ends_give_the_same_order_as_carriage_returns) {
    writeAll(path("dicom.sql"), definitionFile());
    orv::BuildHL7Mapping(path("dicom.sql"), path("HL7.ini"));
    // All three conversions run at the same frozen time, so the made UID is equal as well and
    // whole files can be compared.
    const QByteArray withCr = convert(ormMessage());
    for (const char* end : {"\n", "\r\n"}) {
        QString text = ormMessage();
        text.replace("\r", end);
        EXPECT_EQ(convert(text), withCr) << end;
    }
    // Guards the comparison above: three equally empty orders would pass it too.
    EXPECT_TRUE(withCr.contains("00100010=MUSTERMANN^ERIKA^M\r\n"));
    EXPECT_TRUE(withCr.contains("00080050=ACC778899\r\n"));
}

// One order with two procedures: each OBR is an order of its own, with the patient shared.
TEST_F(ConversionTest, each_orc_obr_group_becomes_an_order_file_of_its_own) {
    writeAll(path("dicom.sql"), definitionFile());
    orv::BuildHL7Mapping(path("dicom.sql"), path("HL7.ini"));
    QString text = ormMessage();
    // Takes off the end of the frame, so that the segments added below still belong to the
    // message.
    text.chop(2); // "\x1C\r"
    text += "NTE|1||first procedure\r";
    // ORC-7 carries the priority in its sixth component; the S given here comes out as STAT in
    // 00401003 below.
    text += segment("ORC", {"NW", "ORD1002", "FIL2003", "", "SC", "", "^^^20240517100000^^S"});
    // Eleven separators after OBR-7 lead to OBR-18, the accession number. OBR-19 stays empty,
    // OBR-20 is SPS1002 and OBR-24 the modality MR.
    text += "OBR|1|ORD1002|FIL2003|MRKNEE^MR KNEE|||20240517100000|||||||||||ACC990011||SPS1002||||MR\r";
    text += "\x1C\r";
    // The third argument names the message that the orders come from. Both orders carry it as
    // "messagefile" and "messageid", with a "messagepart" of their own, such as 2/2 for the
    // second, so that the message can be traced from any of them.
    const QList<orv::ConvertedOrder> orders = orv::HL7ToOrderFile(
        message(text), files, {"20240515_070509_000.hl7", "20240515_070509_000.hl7:10:20"});
    ASSERT_EQ(orders.size(), 2);
    EXPECT_EQ(orders[0].path, path("job/" + orderName(0)));
    EXPECT_EQ(orders[1].path, path("job/" + orderName(1)));
    const auto first = orv::readOrderFile(orders[0].path);
    const auto second = orv::readOrderFile(orders[1].path);
    EXPECT_EQ(first.value("0020000d"), "1.254.54.5.2024.5.15.7.5.10.123");
    // Both UIDs are made in the same millisecond; the suffix .2 keeps the second procedure from
    // sharing the first one's study.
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
// How the order file names the entries its action acts on.
enum class FoundBy { Nothing, Order, AccessionNumber };

// One control code in one setting, and the order file it must lead to. A null `control` means a
// message without ORC, an empty one an ORC whose first field is empty.
struct ControlCase {
    const char* label;
    const char* control;
    bool withObr;
    QString accession;
    Accession mapping;
    const char* action; // "": the message is refused
    FoundBy by;
    bool orderNumbers = true;     // ORC-2/3 and OBR-2/3 carry the order's numbers
    const char* orderStatus = ""; // ORC-5; "": as the message has it (SC)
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
    // Without this check a changed definition would make the replacements below do nothing, and
    // the cases for other mappings would quietly test the normal one.
    ASSERT_TRUE(mappingText.contains("00080050=OBR.18\r\n"));
    if (c.mapping == Accession::MadeByTheConversion) mappingText.replace("00080050=OBR.18", "00080050=---");
    if (c.mapping == Accession::NotInTheMapping) mappingText.replace("00080050=OBR.18\r\n", "");
    writeAll(path("HL7.ini"), mappingText);

    // The message is changed in steps: the order numbers are removed from ORC and OBR first, then
    // ORC-5 is set where the case gives a status.
    QString text = orderMessage(c.control, c.withObr, c.accession);
    if (!c.orderNumbers) text = withoutOrderNumbers(text);
    if (*c.orderStatus) text = withField(text, "ORC", 5, c.orderStatus);
    const QString source = message(text);
    if (QByteArray(c.action).isEmpty()) {
        // Caught by hand instead of with EXPECT_THROW, because the text is checked too: it has to
        // name the control code that was refused.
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
    // A message without ORC reports an empty control code, the same as an ORC with an empty first
    // field.
    EXPECT_EQ(orders[0].decision.control, c.control ? c.control : "");
    EXPECT_EQ(orders[0].decision.action, c.action);
    EXPECT_EQ(orders[0].decision.byAccession, c.by == FoundBy::AccessionNumber);
    const auto order = orv::readOrderFile(orders[0].path);
    EXPECT_EQ(order.value("action"), c.action);
    // "findby" holds the tag to search by and is absent when the order's own numbers do the job.
    // The two ways exclude each other: with "findby" set, the placer and filler numbers are empty.
    EXPECT_EQ(order.value("findby"), c.by == FoundBy::AccessionNumber ? "00080050" : "");
    EXPECT_EQ(order.value("placerorder"), c.by == FoundBy::Order ? "ORD1001" : "");
    EXPECT_EQ(order.value("fillerorder"), c.by == FoundBy::Order ? "FIL2002" : "");
    // Tested with contains() because an empty ORC-1 still writes the key, with an empty value,
    // when the order has numbers.
    EXPECT_EQ(order.contains("ordercontrol"), c.by == FoundBy::Order);
    EXPECT_EQ(order.value("orderstatus"), QString(c.action) == "STATUS" ? c.orderStatus : "");
    // The order carries the mapped fields whatever its action: an UPDATE that finds no entry is
    // inserted as NEW, and every order needs its patient name.
    EXPECT_EQ(order.value("00100010"), "MUSTERMANN^ERIKA^M");
    EXPECT_TRUE(order.value("0020000d").startsWith("1.254.54.5."));
    if (c.mapping == Accession::Mapped) {
        // The accession number is mapped from OBR-18, so an order without OBR has none, whatever
        // the case names.
        EXPECT_EQ(order.value("00080050"), c.withObr ? c.accession : "");
    }
}

// As an example, change_without_order_numbers sends XO with the numbers taken out: the action is
// UPDATE, "findby" is 00080050, and no identity keys are written. With the accession number made
// by the conversion as well, the same XO becomes NEW, since a made number matches no earlier
// entry. The labels become part of the test names, so they have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Codes, OrderControlTest,
    testing::Values(
        ControlCase{"new_order", "NW", true, "ACC778899", Accession::Mapped, "NEW", FoundBy::Order},
        ControlCase{"empty_control", "", true, "ACC778899", Accession::Mapped, "NEW", FoundBy::Order},
        // Without ORC the OBR's own numbers (OBR-2, OBR-3) name the order.
        ControlCase{"no_orc_segment", nullptr, true, "ACC778899", Accession::Mapped, "NEW", FoundBy::Order},
        ControlCase{"changed_order", "XO", true, "ACC778899", Accession::Mapped, "UPDATE", FoundBy::Order},
        ControlCase{"status_changed", "SC", true, "ACC778899", Accession::Mapped, "UPDATE", FoundBy::Order},
        ControlCase{"changed_as_requested", "XX", true, "ACC778899", Accession::Mapped, "UPDATE",
                    FoundBy::Order},
        ControlCase{"replacement_order", "RO", true, "ACC778899", Accession::Mapped, "UPDATE",
                    FoundBy::Order},
        ControlCase{"cancelled", "CA", true, "ACC778899", Accession::Mapped, "DELETE", FoundBy::Order},
        ControlCase{"discontinued", "DC", true, "ACC778899", Accession::Mapped, "DELETE", FoundBy::Order},
        ControlCase{"cancelled_as_requested", "OC", true, "ACC778899", Accession::Mapped, "DELETE",
                    FoundBy::Order},
        ControlCase{"discontinued_as_requested", "OD", true, "ACC778899", Accession::Mapped, "DELETE",
                    FoundBy::Order},
        ControlCase{"result", "RE", true, "ACC778899", Accession::Mapped, "", FoundBy::Nothing},
        ControlCase{"reply_ok", "OK", true, "ACC778899", Accession::Mapped, "", FoundBy::Nothing},
        ControlCase{"reply_unable_to_accept", "UA", true, "ACC778899", Accession::Mapped, "",
                    FoundBy::Nothing},
        ControlCase{"lower_case_code", "ca", true, "ACC778899", Accession::Mapped, "", FoundBy::Nothing},
        // Without its OBR a change would empty the procedure, its time and its modality.
        ControlCase{"change_without_obr", "XO", false, "ACC778899", Accession::Mapped, "", FoundBy::Nothing},
        ControlCase{"replacement_without_obr", "RO", false, "ACC778899", Accession::Mapped, "",
                    FoundBy::Nothing},
        // A cancel needs no order details: the ORC's numbers name the order.
        ControlCase{"cancel_without_obr", "CA", false, "ACC778899", Accession::Mapped, "DELETE",
                    FoundBy::Order},
        // The order status of a status change: one that ends the order cancels it, one that tells
        // its progress marks the entry (also without OBR), any other changes the order's details.
        ControlCase{"status_completed", "SC", true, "ACC778899", Accession::Mapped, "STATUS", FoundBy::Order,
                    true, "CM"},
        ControlCase{"status_in_process", "SC", true, "ACC778899", Accession::Mapped, "STATUS", FoundBy::Order,
                    true, "IP"},
        ControlCase{"status_completed_without_obr", "SC", false, "ACC778899", Accession::Mapped, "STATUS",
                    FoundBy::Order, true, "CM"},
        ControlCase{"status_cancelled", "SC", true, "ACC778899", Accession::Mapped, "DELETE", FoundBy::Order,
                    true, "CA"},
        ControlCase{"status_discontinued", "SC", false, "ACC778899", Accession::Mapped, "DELETE",
                    FoundBy::Order, true, "DC"},
        ControlCase{"status_on_hold", "SC", true, "ACC778899", Accession::Mapped, "UPDATE", FoundBy::Order,
                    true, "HD"},
        // The order's numbers name it whatever the mapping does with the accession number.
        ControlCase{"change_with_made_accession_number", "XO", true, "ACC778899",
                    Accession::MadeByTheConversion, "UPDATE", FoundBy::Order},
        ControlCase{"cancel_without_mapped_accession_number", "CA", true, "ACC778899",
                    Accession::NotInTheMapping, "DELETE", FoundBy::Order},
        // Without placer and filler number an order is found by its accession number ...
        ControlCase{"new_without_order_numbers", "NW", true, "ACC778899", Accession::Mapped, "NEW",
                    FoundBy::Nothing, false},
        ControlCase{"change_without_order_numbers", "XO", true, "ACC778899", Accession::Mapped, "UPDATE",
                    FoundBy::AccessionNumber, false},
        ControlCase{"cancel_without_order_numbers", "CA", true, "ACC778899", Accession::Mapped, "DELETE",
                    FoundBy::AccessionNumber, false},
        ControlCase{"status_without_order_numbers", "SC", true, "ACC778899", Accession::Mapped, "STATUS",
                    FoundBy::AccessionNumber, false, "CM"},
        // ... also when it has none: none is found, so a change becomes NEW and a cancel deletes
        // nothing.
        ControlCase{"change_without_any_number", "XO", true, "", Accession::Mapped, "UPDATE",
                    FoundBy::AccessionNumber, false},
        ControlCase{"cancel_without_any_number", "CA", true, "", Accession::Mapped, "DELETE",
                    FoundBy::AccessionNumber, false},
        // Where neither order numbers nor the accession number come from the message, no order
        // can be found again: every worklist order is NEW, a status names nothing and is refused,
        // and what is no worklist order is still refused.
        ControlCase{"change_with_nothing_to_find_it_by", "XO", true, "ACC778899",
                    Accession::MadeByTheConversion, "NEW", FoundBy::Nothing, false},
        ControlCase{"cancel_with_nothing_to_find_it_by", "CA", true, "ACC778899", Accession::NotInTheMapping,
                    "NEW", FoundBy::Nothing, false},
        ControlCase{"status_with_nothing_to_find_it_by", "SC", true, "ACC778899", Accession::NotInTheMapping,
                    "", FoundBy::Nothing, false, "CM"},
        ControlCase{"result_with_nothing_to_find_it_by", "RE", true, "ACC778899", Accession::NotInTheMapping,
                    "", FoundBy::Nothing, false}),
    [](const testing::TestParamInfo<ControlCase>& p) { return std::string(p.param.label); });

// The keys of an order's identity follow its action, where people read them first.
TEST_F(ConversionTest, the_order_identity_follows_the_action_in_the_order_file) {
    writeAll(path("dicom.sql"), definitionFile());
    orv::BuildHL7Mapping(path("dicom.sql"), path("HL7.ini"));
    const QByteArray text = readAll(
        orv::HL7ToOrderFile(message(withField(orderMessage("SC"), "ORC", 5, "CM")), files).value(0).path);
    // The text compared runs up to the first mapped key. That is 0020000d although 00202222 stands
    // before it in the mapping: its "---" gives no value, so it leaves no line.
    EXPECT_TRUE(text.startsWith(
        "[Worklist]\r\nAction=STATUS\r\nPlacerOrder=ORD1001\r\nFillerOrder=FIL2002\r\n"
        "OrderSender=RIS|HOSP\r\nOrderProcedure=RP1001^SPS1001\r\nOrderService=CTHEAD\r\n"
        "OrderAccession=ACC778899\r\nOrderProcedures=1\r\nOrderControl=SC\r\n"
        "MessageTime=20240515070000\r\nMessageControlId=SC093000\r\nOrderStatus=CM\r\n0020000d="))
        << text.constData();
}

// One message, two orders: each order's own control code decides its file; an order that is no
// worklist order keeps every order of the message out.
TEST_F(ConversionTest, each_order_of_a_message_follows_its_own_control_code) {
    writeAll(path("dicom.sql"), definitionFile());
    orv::BuildHL7Mapping(path("dicom.sql"), path("HL7.ini"));
    QString one = orderMessage("NW");
    one.chop(2); // "\x1C\r"
    // The sixteen separators after OBR-2 put ACC000111 into OBR-18, so the cancel carries its own
    // accession number and not that of the new order before it.
    const QString two = one + "ORC|CA|ORD0999\rOBR|1|ORD0999||||||||||||||||ACC000111\r\x1C\r";
    const QList<orv::ConvertedOrder> orders = orv::HL7ToOrderFile(message(two, "a.hl7"), files);
    ASSERT_EQ(orders.size(), 2);
    EXPECT_EQ(orv::readOrderFile(orders[0].path).value("action"), "NEW");
    EXPECT_EQ(orv::readOrderFile(orders[1].path).value("action"), "DELETE");
    EXPECT_EQ(orv::readOrderFile(orders[1].path).value("00080050"), "ACC000111");

    // A cancel without OBR beside a new order is an order of its own, not lost.
    const QList<orv::ConvertedOrder> cancelAlone =
        orv::HL7ToOrderFile(message(one + "ORC|CA|ORD0998\r\x1C\r", "c.hl7"), files);
    ASSERT_EQ(cancelAlone.size(), 2);
    EXPECT_EQ(orv::readOrderFile(cancelAlone[0].path).value("action"), "NEW");
    EXPECT_EQ(orv::readOrderFile(cancelAlone[1].path).value("action"), "DELETE");
    EXPECT_EQ(orv::readOrderFile(cancelAlone[1].path).value("placerorder"), "ORD0998");

    const QString withResult = one + "ORC|RE|ORD0999\rOBR|1|ORD0999\r\x1C\r";
    EXPECT_THROW(orv::HL7ToOrderFile(message(withResult, "b.hl7"), files), orv::OrderControlError);
    // Two files from each of the two conversions before. The refused message added none, not even
    // for its first order, which was a valid NW: orders are written when all of them have passed.
    EXPECT_EQ(filesIn(path("job")).size(), 4);
}

// A message and the texts it must be split into, one for each order, each complete with the
// segments it shares with the others.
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

// A message of one order comes back unchanged, frame end included. A split one is rebuilt:
// segments end with a carriage return whatever the input had, and the closing "\x1C\r" is gone.
// Segments stay with what they follow: in an_orc_over_two_obrs the NTE after the first OBR is
// missing from the second text, while in three_ipcs_under_one_obr the NTE stands before the first
// IPC, belongs to the OBR and is repeated in all three.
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
        // An OBR without ORC of its own stands under the ORC before it: its control code and
        // numbers hold for it too.
        SplitCase{"an_orc_over_two_obrs",
                  "\x0BMSH|x\nPID|1\nORC|A\nOBR|1\nNTE|a\nOBR|2\n",
                  {"\x0BMSH|x\rPID|1\rORC|A\rOBR|1\rNTE|a\r", "\x0BMSH|x\rPID|1\rORC|A\rOBR|2\r"}},
        SplitCase{"obrs_without_any_orc",
                  "\x0BMSH|x\rPID|1\rOBR|1\rOBR|2\r",
                  {"\x0BMSH|x\rPID|1\rOBR|1\r", "\x0BMSH|x\rPID|1\rOBR|2\r"}},
        // An ORC alone (a cancel, a status change) is an order of its own, also before an OBR.
        SplitCase{"an_orc_without_obr_is_an_order_of_its_own",
                  "\x0BMSH|x\rORC|A\rOBR|1\rORC|B\rORC|C\rOBR|3\r",
                  {"\x0BMSH|x\rORC|A\rOBR|1\r", "\x0BMSH|x\rORC|B\r", "\x0BMSH|x\rORC|C\rOBR|3\r"}},
        SplitCase{"two_orcs_without_obr",
                  "\x0BMSH|x\rPID|1\rORC|CA|P1\rORC|CA|P2\r\x1C\r",
                  {"\x0BMSH|x\rPID|1\rORC|CA|P1\r", "\x0BMSH|x\rPID|1\rORC|CA|P2\r"}},
        SplitCase{"an_orc_alone_before_an_orc_with_its_obr",
                  "\x0BMSH|x\rORC|CA|P1\rORC|NW|P2\rOBR|1\r",
                  {"\x0BMSH|x\rORC|CA|P1\r", "\x0BMSH|x\rORC|NW|P2\rOBR|1\r"}},
        SplitCase{"one_ipc_is_the_message_unchanged",
                  "\x0BMSH|x\rPID|1\rORC|NW\rTQ1|1\rOBR|1\rIPC|A1\r\x1C\r",
                  {"\x0BMSH|x\rPID|1\rORC|NW\rTQ1|1\rOBR|1\rIPC|A1\r\x1C\r"}},
        // Each scheduled step of an OBR is an order of its own, with the OBR, its ORC and TQ1.
        SplitCase{"three_ipcs_under_one_obr",
                  "\x0BMSH|x\rPID|1\rORC|NW\rTQ1|1\rOBR|1\rNTE|n\rIPC|A1\rIPC|A2\rIPC|A3\r\x1C\r",
                  {"\x0BMSH|x\rPID|1\rORC|NW\rTQ1|1\rOBR|1\rNTE|n\rIPC|A1\r",
                   "\x0BMSH|x\rPID|1\rORC|NW\rTQ1|1\rOBR|1\rNTE|n\rIPC|A2\r",
                   "\x0BMSH|x\rPID|1\rORC|NW\rTQ1|1\rOBR|1\rNTE|n\rIPC|A3\r"}},
        SplitCase{"two_orders_the_second_with_two_ipcs",
                  "\x0BMSH|x\rORC|A\rOBR|1\rIPC|A1\rORC|B\rOBR|2\rIPC|B1\rIPC|B2\r",
                  {"\x0BMSH|x\rORC|A\rOBR|1\rIPC|A1\r", "\x0BMSH|x\rORC|B\rOBR|2\rIPC|B1\r",
                   "\x0BMSH|x\rORC|B\rOBR|2\rIPC|B2\r"}}),
    [](const testing::TestParamInfo<SplitCase>& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------- several messages in one file

// Two patients' orders in one file: each order is read against its own message, so the second
// order never takes the first patient's name, ID or visit.
TEST_F(ConversionTest, each_message_of_a_file_gives_its_orders_with_its_own_patient) {
    writeAll(path("dicom.sql"), definitionFile());
    orv::BuildHL7Mapping(path("dicom.sql"), path("HL7.ini"));
    QString second =
        withField(orderMessage("NW", true, "ACC2", "20240517100000", "SECOND^SAM"), "PID", 3, "PAT2");
    // Numbers of its own in both ORC-2 and OBR-2, so that a mix-up with the first message's order
    // would show in "placerorder".
    second = withField(withField(second, "ORC", 2, "ORD2"), "OBR", 2, "ORD2");
    second = withField(second, "PV1", 8, "9999^OTHER^DOC");
    QString first = orderMessage("NW");
    first.chop(2); // "\x1C\r": the second message follows in the same frame
    const QList<orv::ConvertedOrder> orders =
        orv::HL7ToOrderFile(message(first + second.mid(1)), files, {"m.hl7", "m.hl7:1:2"});
    ASSERT_EQ(orders.size(), 2);
    const auto a = orv::readOrderFile(orders[0].path);
    const auto b = orv::readOrderFile(orders[1].path);
    EXPECT_EQ(a.value("00100010"), "MUSTERMANN^ERIKA^M");
    EXPECT_EQ(a.value("00100020"), "PAT123");
    EXPECT_EQ(a.value("00080050"), "ACC778899");
    EXPECT_EQ(a.value("00080090"), "REFER^ANNA"); // the XCN's ID is no name
    EXPECT_EQ(b.value("00100010"), "SECOND^SAM");
    EXPECT_EQ(b.value("00100020"), "PAT2");
    EXPECT_EQ(b.value("00080050"), "ACC2");
    EXPECT_EQ(b.value("00080090"), "OTHER^DOC");
    EXPECT_EQ(b.value("placerorder"), "ORD2");
    // Parts are counted over the whole file and not within a message: each message has one order,
    // yet they are 1/2 and 2/2.
    EXPECT_EQ(a.value("messagepart"), "1/2");
    EXPECT_EQ(b.value("messagepart"), "2/2");
    // Both are made at the same frozen time; equal UIDs would put two patients into one study.
    EXPECT_NE(a.value("0020000d"), b.value("0020000d"));
}

// ---------------------------------------------------------------- an order's identity

struct IdentityCase {
    const char* label;
    QString message; // MSH, PID and the order segments
    // Counted from 0, so 1 is the second order.
    int part;        // which order of the message
    // What the mapping gave for this order: requested procedure ID, scheduled step ID and
    // accession number.
    orv::ProcedureValues values;
    const char* placer;
    const char* filler;
    // The two procedure IDs joined by "^", the service code, the accession number, and the OBR's
    // place under a shared ORC. The place is 0 where the OBR needs none to be told apart.
    orv::ProcedureKeys procedure;
};
void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.label;
}

class OrderIdentityTest : public testing::TestWithParam<IdentityCase> {};

TEST_P(OrderIdentityTest, names_the_order_by_its_numbers_its_sender_and_its_procedure) {
    const IdentityCase& c = GetParam();
    const QList<orv::OrderGroup> groups = orv::orderGroups(c.message);
    // Stops the test before the index below could run past the end of the list.
    ASSERT_GT(groups.size(), c.part);
    const orv::OrderIdentity id = orv::orderIdentityOf(groups[c.part], c.values);
    EXPECT_EQ(id.placer.text(), c.placer);
    EXPECT_EQ(id.filler.text(), c.filler);
    // The same for all cases, as they share the MSH of kHead. Its MSH-4 is "HOSP^^"; the empty
    // components at the end are dropped, so both spellings name one sender.
    EXPECT_EQ(id.sender, "RIS|HOSP");
    EXPECT_EQ(id.procedure, c.procedure);
}

const QString kHead = QStringLiteral("\x0BMSH|^~\\&|RIS|HOSP^^\rPID|1||P1||DOE^JANE\r");

// Some cases traced: ORD1 in the ORC and ORD1^RIS^1.2.3^ISO in the OBR are the same number, so the
// fuller one is used, without its fourth component. RP2 without a step ID gives "RP2^", where the
// separator shows which of the two is missing. A second IPC without IPC-4 gives "RP1^IPC#2" and
// not the mapped SPS-OBR: that value comes from the OBR, would be equal for both steps and could
// not tell them apart.
INSTANTIATE_TEST_SUITE_P(
    Orders, OrderIdentityTest,
    testing::Values(
        IdentityCase{"numbers_of_the_orc",
                     kHead + "ORC|NW|ORD1^RIS|FIL1^PACS\rOBR|1|||CT1\r",
                     0,
                     {},
                     "ORD1^RIS",
                     "FIL1^PACS",
                     {"", "CT1", "", 0}},
        IdentityCase{"the_orcs_numbers_with_the_authority_the_obr_names",
                     kHead + "ORC|NW|ORD1|FIL1\rOBR|1|ORD1^RIS^1.2.3^ISO|FIL1|CT1\r",
                     0,
                     {},
                     "ORD1^RIS^1.2.3",
                     "FIL1",
                     {"", "CT1", "", 0}},
        IdentityCase{"numbers_of_the_obr_where_the_orc_has_none",
                     kHead + "ORC|NW\rOBR|1|ORD1|FIL1|CT1\r",
                     0,
                     {},
                     "ORD1",
                     "FIL1",
                     {"", "CT1", "", 0}},
        IdentityCase{"no_orc", kHead + "OBR|1|ORD1||CT1\r", 0, {}, "ORD1", "", {"", "CT1", "", 0}},
        IdentityCase{"empty_components_at_the_end_are_no_part_of_it",
                     kHead + "ORC|NW|ORD1^^|FIL1^\rOBR|1\r",
                     0,
                     {},
                     "ORD1",
                     "FIL1",
                     {}},
        IdentityCase{"no_numbers_at_all",
                     kHead + "ORC|NW\rOBR|1\r",
                     0,
                     {"RP1", "SPS1", ""},
                     "",
                     "",
                     {"RP1^SPS1", "", "", 0}},
        IdentityCase{"procedure_ids_code_and_accession_of_a_lone_obr",
                     kHead + "ORC|NW|ORD1\rOBR|1|||CT1\r",
                     0,
                     {"RP1", "SPS1", "ACC1"},
                     "ORD1",
                     "",
                     {"RP1^SPS1", "CT1", "ACC1", 0}},
        IdentityCase{"second_obr_under_one_orc_with_ids",
                     kHead + "ORC|NW|ORD1\rOBR|1|||CT1\rOBR|2|||MR2\r",
                     1,
                     {"RP2", "", ""},
                     "ORD1",
                     "",
                     {"RP2^", "MR2", "", 2}},
        IdentityCase{"second_obr_under_one_orc_without_ids",
                     kHead + "ORC|NW|ORD1\rOBR|1|||CT1^CT HEAD\rOBR|2|||MR2^MR KNEE\r",
                     1,
                     {},
                     "ORD1",
                     "",
                     {"", "MR2", "", 2}},
        IdentityCase{"second_obr_under_one_orc_without_ids_or_service",
                     kHead + "ORC|NW|ORD1\rOBR|1\rOBR|2\r",
                     1,
                     {},
                     "ORD1",
                     "",
                     {"", "", "", 2}},
        IdentityCase{"two_orcs_each_with_its_obr",
                     kHead + "ORC|NW|ORD1\rOBR|1|||CT1\rORC|NW|ORD2\rOBR|1|||MR2\r",
                     1,
                     {},
                     "ORD2",
                     "",
                     {"", "MR2", "", 0}},
        // A cancel of two orders under one ORC: each OBR is named by its own numbers.
        IdentityCase{"an_obr_with_numbers_of_its_own_under_a_shared_orc",
                     kHead + "ORC|CA|ORD1|FIL1\rOBR|1|ORD1|FIL1|CT1\rOBR|2|ORD2|FIL2|MR2\r",
                     1,
                     {},
                     "ORD2",
                     "FIL2",
                     {"", "MR2", "", 0}},
        IdentityCase{"an_obr_that_repeats_the_orcs_numbers_is_a_procedure_of_its_order",
                     kHead + "ORC|CA|ORD1|FIL1\rOBR|1|ORD1|FIL1|CT1\rOBR|2|ORD1|FIL1|MR2\r",
                     1,
                     {},
                     "ORD1",
                     "FIL1",
                     {"", "MR2", "", 2}},
        // The steps of one OBR: each its own IPC-4, else its place.
        IdentityCase{"second_ipc_of_an_obr_by_its_step_id",
                     kHead + "ORC|NW|ORD1|FIL1\rOBR|1\rIPC|ACC1|RP1||SPS1\rIPC|ACC2|RP1||SPS2\r",
                     1,
                     {"RP1", "SPS2", "ACC2"},
                     "ORD1",
                     "FIL1",
                     {"RP1^SPS2", "", "ACC2", 0}},
        IdentityCase{"second_ipc_of_an_obr_without_step_id",
                     kHead +
                         "ORC|NW|ORD1|FIL1\rOBR|1|||||||||||||||||||SPS-OBR\rIPC|ACC1|RP1\rIPC|ACC1|RP1\r",
                     1,
                     {"RP1", "SPS-OBR", ""}, // what a mapping that falls back to OBR-20 gives every step
                     "ORD1",
                     "FIL1",
                     {"RP1^IPC#2", "", "", 0}},
        IdentityCase{"a_lone_ipc_names_its_step_by_the_mapped_ids",
                     kHead + "ORC|CA|ORD1|FIL1\rOBR|1\rIPC|ACC1|RP1||SPS2\r",
                     0,
                     {"RP1", "SPS2", ""},
                     "ORD1",
                     "FIL1",
                     {"RP1^SPS2", "", "", 0}}),
    [](const testing::TestParamInfo<IdentityCase>& p) { return std::string(p.param.label); });

// One ORC over two OBRs: both are orders of its control code, with its numbers, told apart by
// their procedures.
TEST_F(ConversionTest, the_obrs_under_one_orc_take_its_control_code_and_numbers) {
    writeAll(path("dicom.sql"), definitionFile());
    orv::BuildHL7Mapping(path("dicom.sql"), path("HL7.ini"));
    QString text = orderMessage("CA");
    text.chop(2);
    // This OBR has no numbers in OBR-2 and OBR-3 and repeats the first one's accession number, so
    // the procedure IDs RP1002 and SPS1002 are what sets its cancel apart from the first.
    text += "OBR|2|||MRKNEE^MR KNEE|||20240517100000|||||||||||ACC778899|RP1002|SPS1002||||MR\r\x1C\r";
    const QList<orv::ConvertedOrder> orders = orv::HL7ToOrderFile(message(text), files);
    ASSERT_EQ(orders.size(), 2);
    for (int i : {0, 1}) {
        const auto order = orv::readOrderFile(orders[i].path);
        EXPECT_EQ(order.value("action"), "DELETE") << i;
        EXPECT_EQ(order.value("ordercontrol"), "CA") << i;
        EXPECT_EQ(order.value("placerorder"), "ORD1001") << i;
        EXPECT_EQ(order.value("fillerorder"), "FIL2002") << i;
        EXPECT_EQ(order.value("00401003"), "ROUTINE") << i; // ORC-7's priority holds for both
    }
    // With equal action, numbers and accession number, this key decides which of the order's
    // entries each DELETE is meant for.
    EXPECT_EQ(orv::readOrderFile(orders[0].path).value("orderprocedure"), "RP1001^SPS1001");
    EXPECT_EQ(orv::readOrderFile(orders[1].path).value("orderprocedure"), "RP1002^SPS1002");
}

} // namespace
