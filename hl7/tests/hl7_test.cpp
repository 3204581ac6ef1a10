/*
 * Fixes how message text is cut into segments, fields and components, how a reference such as
 * PID.5.2 is resolved, and how a text with several messages is split. The constants supply the
 * messages; most tests run over tables in which each row holds an input and its exact result. The
 * reference tests go from the pieces of a reference to the value it names and then to the errors
 * for malformed numbers. The split tests run each row twice, as text and as bytes.
 */
#include "hl7/hl7.h"

#include <gtest/gtest.h>

namespace {

// Message texts as the listener stores them; kSB/kEB keep the start and end bytes out of the way
// of hex escapes that would swallow the letters after them.
const QString kSB = QStringLiteral("\x0B");
const QString kEB = QStringLiteral("\x1C\r");

// Has no end block, so the cases built on it rely on the start byte and the segment's carriage
// return alone.
const QString kPid = kSB + QStringLiteral("PID|1||12345||DOE^JOHN\r");

// Several cases depend on details here: the blanks around PID-7 test trimming, the second
// component of OBR-7 tests the order of cutting, and the two OBX segments show that the first one
// wins. Changing a field means checking the rows that use kOrder.
const QString kOrder =
    kSB +
    QStringLiteral("MSH|^~\\&|SENDAPP|SENDFAC|RECAPP|RECFAC|20250101120000||ORM^O01|CTRL123|P|2.3\r"
                   "PID|1||12345^^^HOSP||DOE^JOHN^A|| 19700101 \r"
                   "PV1|1|O\r"
                   "ORC|NW|A100\r"
                   "OBR|1|A100||CT^CT HEAD|||202501020830^ABC\r"
                   "OBX|1|ST|FIRST\r"
                   "OBX|2|ST|SECOND\r") +
    kEB;

// PID-7 is a full time of fourteen digits and PID-8 a year alone, for the DATE and TIME cuts on
// long and short values.
const QString kDated = kSB + QStringLiteral("PID|1||||||20250102083045|2025\r");

// ---------------------------------------------------------------- SegmentFields

struct SegmentCase {
    const char* label;
    QString name;
    QString text;
    // Begins with the segment name at index 0; an empty list means that the segment was not found.
    QStringList expected;
};
void PrintTo(const SegmentCase& c, std::ostream* os) {
    *os << c.label;
}

class SegmentFieldsTest : public testing::TestWithParam<SegmentCase> {};

TEST_P(SegmentFieldsTest, returns_the_identifier_and_fields_of_the_first_matching_segment) {
    const SegmentCase& c = GetParam();
    EXPECT_EQ(orv::SegmentFields(c.name, c.text), c.expected);
}

// The first character is skipped as the start byte, whatever it is, so a text without one begins
// with "SH". The separator after MSH is not counted, which puts the encoding characters at index 1
// and each later MSH field one below its HL7 number. A field is complete once a bar or a line end
// follows: in "PID|1|2|3" the "3" has neither and is lost. A name counts at the start of a segment
// and needs a bar behind it, so "PV1" alone is not found.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentFieldsTest,
    testing::Values(
        SegmentCase{"plain_segment", "PID", kPid, {"PID", "1", "", "12345", "", "DOE^JOHN"}},
        SegmentCase{"msh_after_start_byte_counts_encoding_characters_as_index_1",
                    "MSH",
                    kOrder,
                    {"MSH", "^~\\&", "SENDAPP", "SENDFAC", "RECAPP", "RECFAC", "20250101120000", "",
                     "ORM^O01", "CTRL123", "P", "2.3"}},
        SegmentCase{"segment_in_the_middle", "PV1", kOrder, {"PV1", "1", "O"}},
        SegmentCase{"only_the_first_of_two_segments_is_seen", "OBX", kOrder, {"OBX", "1", "ST", "FIRST"}},
        SegmentCase{"missing_segment_gives_nothing", "NTE", kOrder, {}},
        SegmentCase{"names_compare_case_sensitively", "pid", kPid, {}},
        SegmentCase{"text_without_start_byte_loses_the_first_letter", "MSH", "MSH|^~\\&|A|B\r", {}},
        SegmentCase{
            "text_without_start_byte_has_identifier_SH", "SH", "MSH|^~\\&|A|B\r", {"SH", "^~\\&", "A", "B"}},
        SegmentCase{"with_cr_lf_the_first_segment_is_found",
                    "MSH",
                    kSB + "MSH|^~\\&|A\r\nPID|1|X\r\n",
                    {"MSH", "^~\\&", "A"}},
        SegmentCase{"with_cr_lf_later_segments_are_found",
                    "PID",
                    kSB + "MSH|^~\\&|A\r\nPID|1|X\r\n",
                    {"PID", "1", "X"}},
        SegmentCase{"with_lf_alone_later_segments_are_found",
                    "PID",
                    kSB + "MSH|^~\\&|A\nPID|1|X\n",
                    {"PID", "1", "X"}},
        SegmentCase{
            "a_line_feed_ends_the_last_field", "MSH", kSB + "MSH|^~\\&|A\nPID|1\n", {"MSH", "^~\\&", "A"}},
        SegmentCase{"an_empty_line_between_segments_is_no_segment",
                    "PV1",
                    kSB + "PID|1\r\n\r\nPV1|O\r\n",
                    {"PV1", "O"}},
        SegmentCase{
            "a_field_equal_to_a_segment_name_does_not_start_capturing", "PID", kSB + "MSH|^~\\&|PID|X\r", {}},
        SegmentCase{"the_segment_after_such_a_field_is_found",
                    "PID",
                    kSB + "MSH|^~\\&|PID|X\rPID|7|Y\r",
                    {"PID", "7", "Y"}},
        SegmentCase{"a_segment_without_its_closing_return_loses_its_last_field",
                    "PID",
                    kSB + "PID|1|2|3",
                    {"PID", "1", "2"}},
        SegmentCase{"empty_fields_are_kept", "PID", kSB + "PID|||\r", {"PID", "", "", ""}},
        SegmentCase{"an_identifier_without_fields_is_not_a_segment", "PV1", kSB + "PV1\rPID|1\r", {}},
        SegmentCase{"empty_text", "MSH", "", {}}),
    [](const testing::TestParamInfo<SegmentCase>& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------- ComponentOf

struct ComponentCase {
    QString field;
    int n;
    QString expected;
};

TEST(ComponentOfTest, splits_at_carets_and_numbers_from_one) {
    // Numbers outside the field, 0 and -1 included, give an empty string and no error. Carets
    // alone split: "A~B^C" and "A&B^C" keep the tilde and the ampersand in their first component,
    // so a caller that wants one repetition must split the field first.
    const ComponentCase cases[] = {
        {"DOE^JOHN", 1, "DOE"}, {"DOE^JOHN", 2, "JOHN"}, {"DOE^JOHN", 3, ""}, {"DOE^JOHN", 0, ""},
        {"DOE^JOHN", -1, ""},   {"ABC", 1, "ABC"},       {"ABC", 2, ""},      {"", 1, ""},
        {"A^^C", 2, ""},        {"A^^C", 3, "C"},        {"A~B^C", 1, "A~B"}, {"A&B^C", 1, "A&B"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orv::ComponentOf(c.field, c.n), c.expected) << c.field.toStdString() << " " << c.n;
}

// ---------------------------------------------------------------- reference pieces

struct PiecesCase {
    // What follows the segment name and its separator: "5.2" for the reference "PID.5.2".
    QString rest;
    QString field;
    QString component;
};

TEST(ReferencePiecesTest, field_and_component_numbers_are_the_texts_between_dots) {
    // DATE and TIME are modifiers, not component numbers, and end the search: "7.TIME.1" has no
    // component, while "7.1.TIME" has component 1. The match is exact, so "DATEX" and "date" come
    // back as component texts. These functions do not check that a piece is a number, which is why
    // "x" passes as a field here and is refused by ReferenceValue below. A third number, as in
    // "5.2.9", is ignored.
    const PiecesCase cases[] = {
        {"5", "5", ""},          {"5.2", "5", "2"},      {"5.2.9", "5", "2"},   {"7.DATE", "7", ""},
        {"7.TIME", "7", ""},     {"7.1.TIME", "7", "1"}, {"7.TIME.1", "7", ""}, {"7.DATEX", "7", "DATEX"},
        {"7.date", "7", "date"}, {"", "", ""},           {"5.", "5", ""},       {".2", "", "2"},
        {"x", "x", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orv::FieldNumberOf(c.rest), c.field) << c.rest.toStdString();
        EXPECT_EQ(orv::ComponentNumberOf(c.rest), c.component) << c.rest.toStdString();
    }
}

// ---------------------------------------------------------------- ReferenceValue

struct ValueCase {
    const char* label;
    QString reference;
    QString text;
    QString expected;
};
void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.label;
}

class ReferenceValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(ReferenceValueTest, gives_the_named_value) {
    const ValueCase& c = GetParam();
    EXPECT_EQ(orv::ReferenceValue(c.reference, c.text), c.expected);
}

// Field numbers are the indexes of SegmentFields, so MSH.9 is the control ID that HL7 calls
// MSH-10. DATE takes characters 1 to 8 and TIME 9 to 14 of the whole field, before the component
// is chosen: OBR.7.1.TIME cuts "202501020830^ABC" to "0830^A", and component 1 of that is "0830".
// Missing segments, fields and components give an empty value. So do the components 0 and -1,
// since they are well-formed numbers; an empty component piece means the whole field.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReferenceValueTest,
    testing::Values(
        ValueCase{"component", "PID.5.2", kPid, "JOHN"}, ValueCase{"whole_field", "PID.5", kPid, "DOE^JOHN"},
        ValueCase{"missing_component", "PID.5.3", kPid, ""}, ValueCase{"missing_field", "PID.9", kPid, ""},
        ValueCase{"plain_field", "PID.3", kPid, "12345"},
        ValueCase{"field_zero_is_the_identifier", "PID.0", kPid, "PID"},
        ValueCase{"component_zero_is_empty", "PID.5.0", kPid, ""},
        ValueCase{"negative_component_is_empty", "PID.5.-1", kPid, ""},
        ValueCase{"empty_component_piece_means_whole_field", "PID.5.", kPid, "DOE^JOHN"},
        ValueCase{"fourth_character_is_skipped_whatever_it_is", "PID-5", kPid, "DOE^JOHN"},
        ValueCase{"missing_segment", "ZZZ.1", kPid, ""},
        ValueCase{"msh_index_9_is_the_control_id", "MSH.9", kOrder, "CTRL123"},
        ValueCase{"msh_component", "MSH.8.2", kOrder, "O01"},
        ValueCase{"value_is_trimmed", "PID.7", kOrder, "19700101"},
        ValueCase{"date_keeps_first_eight_characters", "PID.7.DATE", kDated, "20250102"},
        ValueCase{"time_keeps_characters_nine_to_fourteen", "PID.7.TIME", kDated, "083045"},
        ValueCase{"date_of_a_short_field_keeps_what_is_there", "PID.8.DATE", kDated, "2025"},
        ValueCase{"time_of_a_short_field_is_empty", "PID.8.TIME", kDated, ""},
        ValueCase{"time_cuts_the_whole_field_before_the_component", "OBR.7.1.TIME", kOrder, "0830"},
        ValueCase{"crlf_ends_segments_too", "PID.3", kSB + "MSH|^~\\&|A\r\nPID|1||9\r\n", "9"},
        ValueCase{"lf_ends_segments_too", "PID.3", kSB + "MSH|^~\\&|A\nPID|1||9\n", "9"}),
    [](const testing::TestParamInfo<ValueCase>& p) { return std::string(p.param.label); });

TEST(ReferenceValueErrorTest, a_malformed_number_aborts_with_a_text_naming_the_reference) {
    // Each row breaks a number in its own way: letters, nothing at all, a blank in front, a
    // hexadecimal form, trailing characters, or a value too large for an int. Compare the accepted
    // neighbours above: "PID.5." gives the whole field while "PID." is an error, and -1 is allowed
    // as a component but not as a field.
    const char* references[] = {
        "PID.x",           "PID",     "PID.",      "PID.-1", "PID.5.x", "PID.5.2x", "PID. 5", "PID.5.DATE2",
        "PID.99999999999", "PID.0x1", "PID.7.date"}; // modifiers are upper case only: "date" is a component
                                                     // number
    for (const char* reference : references) {
        try {
            orv::ReferenceValue(QString::fromLatin1(reference), kPid);
            // Reached when nothing was thrown. It records the failure without leaving the loop, so
            // the remaining references are still tried.
            ADD_FAILURE() << reference << ": no error";
        } catch (const orv::Hl7ReferenceError& e) {
            // The text must quote the complete reference, so that whoever reads the error can find
            // the faulty entry.
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + reference + "\""), std::string::npos)
                << e.what();
        }
    }
}

TEST(ReferenceValueErrorTest, a_malformed_reference_is_an_error_even_when_the_segment_is_missing) {
    // A well-formed ZZZ.1 gives an empty value on the same message, so a wrong number must be
    // noticed before the segment is looked up. Naming the base class shows that a handler for
    // std::runtime_error catches the error too.
    EXPECT_THROW(orv::ReferenceValue(QStringLiteral("ZZZ.x"), kPid), std::runtime_error);
}

// ---------------------------------------------------------------- splitMessages

const QString kMsh1 = QStringLiteral("MSH|^~\\&|RIS|H|ORV|S|2025||ORM^O01|M1|P|2.3\r");
// Differs from kMsh1 in its control ID alone, so a header that ends up in the wrong piece shows in
// the comparison.
const QString kMsh2 = QStringLiteral("MSH|^~\\&|RIS|H|ORV|S|2025||ORM^O01|M2|P|2.3\r");
// The bodies carry no frame and close each segment with a carriage return, so they can be joined
// before framed() wraps them.
const QString kBody1 = kMsh1 + QStringLiteral("PID|1||A||ONE^ANNA\rORC|NW|1\rOBR|1|1\r");
const QString kBody2 = kMsh2 + QStringLiteral("PID|1||B||TWO^BERT\rORC|NW|2\rOBR|1|2\r");

QString framed(const QString& body) {
    return kSB + body + kEB;
}

struct SplitCase {
    const char* label;
    QString text;
    QStringList expected;
};
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.label;
}

class SplitMessagesTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitMessagesTest, gives_each_message_framed_on_its_own) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(orv::splitMessages(c.text), c.expected);
    // Bytes split the same way: the separators are ASCII.
    QList<QByteArray> expectedBytes;
    // The texts of the table are plain ASCII, so the conversion to Latin-1 loses nothing.
    for (const QString& m : c.expected)
        expectedBytes << m.toLatin1();
    EXPECT_EQ(orv::splitMessages(c.text.toLatin1()), expectedBytes);
}

// A single message without an envelope comes back as it was, even without an end block. Otherwise
// each piece gets its own frame, and a last segment without a carriage return receives one. A new
// piece begins where MSH is the whole name of a segment, so "MSHX" and a field "MSH" split
// nothing. FHS, BHS, BTS and FTS are dropped, with or without fields. Other segments are kept even
// without a header: in front of the first message they join it, after the envelope they form a
// piece of their own. Line ends stay as sent, and blank lines alone give an empty list.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitMessagesTest,
    testing::Values(
        SplitCase{"one_message_is_unchanged", framed(kBody1), {framed(kBody1)}},
        SplitCase{"one_message_without_end_block_is_unchanged", kSB + kBody1, {kSB + kBody1}},
        SplitCase{"one_message_with_line_feeds_is_unchanged", framed(QString(kBody1).replace('\r', '\n')),
                  {framed(QString(kBody1).replace('\r', '\n'))}},
        SplitCase{"two_messages_one_after_another", framed(kBody1 + kBody2), {framed(kBody1), framed(kBody2)}},
        SplitCase{"two_messages_with_crlf", framed(QString(kBody1 + kBody2).replace("\r", "\r\n")),
                  {framed(QString(kBody1).replace("\r", "\r\n")), framed(QString(kBody2).replace("\r", "\r\n"))}},
        SplitCase{"a_batch_leaves_its_envelope_out",
                  framed("FHS|^~\\&|RIS\rBHS|^~\\&|RIS\r" + kBody1 + kBody2 + "BTS|2\rFTS|1\r"),
                  {framed(kBody1), framed(kBody2)}},
        SplitCase{"a_batch_of_one_is_the_message_alone", framed("BHS|^~\\&|RIS\r" + kBody1 + "BTS|1\r"),
                  {framed(kBody1)}},
        SplitCase{"envelope_segments_without_fields", framed("BHS\r" + kBody1 + "BTS\r"), {framed(kBody1)}},
        SplitCase{"the_last_segment_gets_its_carriage_return", framed(kBody1 + kMsh2 + "PID|1"),
                  {framed(kBody1), framed(kMsh2 + "PID|1\r")}},
        SplitCase{"segments_before_the_first_header_stay_in_front_of_it",
                  framed("PID|1||X||STRAY\r" + kBody1 + kBody2),
                  {framed("PID|1||X||STRAY\r" + kBody1), framed(kBody2)}},
        SplitCase{"segments_after_the_envelope_end_form_a_headerless_piece",
                  framed("BHS\r" + kBody1 + "BTS|1\rZZZ|1\r"), {framed(kBody1), framed("ZZZ|1\r")}},
        SplitCase{"blank_lines_between_messages_stay_with_the_first",
                  framed(kBody1 + "\r\r" + kBody2), {framed(kBody1 + "\r\r"), framed(kBody2)}},
        SplitCase{"blank_lines_alone_are_no_message", framed("\r\n \r"), {}},
        SplitCase{"an_empty_text_is_no_message", QString(), {}},
        SplitCase{"a_field_named_msh_splits_nothing", framed(kMsh1 + "NTE|1|MSH|x\rMSHX|1\r"),
                  {framed(kMsh1 + "NTE|1|MSH|x\rMSHX|1\r")}}),
    [](const testing::TestParamInfo<SplitCase>& p) { return std::string(p.param.label); });

} // namespace
