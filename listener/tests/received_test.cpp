/*
 * Checks how a received HL7 frame is decoded and how the acknowledgement to it is built. Table
 * rows feed parameterised tests: a frame goes through decodeReceived, the header it yields goes on
 * to acknowledgement or wantsAcknowledgement, and the answer is cut back into segments and fields
 * for comparison. The acknowledgement's time and control ID are passed in as fixed values, so its
 * bytes can be compared exactly. The last test freezes the shared clock and therefore resets it
 * before and after.
 */
#include "listener/received.h"

#include "common/clock.h"
#include "testpeer.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using Bytes = QByteArray;
// The byte that opens a frame; EB closes it with two, 0x1C and a carriage return. That last
// carriage return belongs to the framing and ends no segment, which segmentsOf has to allow for
// when it splits.
const Bytes SB("\x0B");
const Bytes EB("\x1C\r");

// Opens a frame with its MSH segment but leaves the frame unfinished: the caller appends further
// segments and EB.
Bytes header(const Bytes& controlId, const Bytes& charset = {}) {
    Bytes h = SB + "MSH|^~\\&|RIS|HOSP|ORV|SITE|20250101120000||ORM^O01|" + controlId + "|P|2.3";
    // The 2.3 above is MSH-12, so six separators put the charset in MSH-18. A field added above
    // changes that count.
    if (!charset.isEmpty()) h += "||||||" + charset; // MSH-13 to MSH-17 empty
    return h + "\r";
}

struct DecodeCase {
    // Becomes part of the test's name through the lambda at the end of the table, so it must be
    // unique within the table and consist of letters, digits and underscores.
    const char* label;
    Bytes frame;
    QString text;
    // No value means that the header is missing or ends before MSH-10; an empty value means that
    // the field is there with nothing in it.
    std::optional<Bytes> controlId;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DecodeCase. Without it a failure would dump the object's raw bytes instead of the label.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.label;
}

class DecodeReceivedTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeReceivedTest, decodes_the_text_and_finds_the_control_id) {
    const DecodeCase& c = GetParam();
    const orv::ReceivedMessage m = orv::decodeReceived(c.frame);
    // The text covers the whole frame: the expected strings contain the start byte and the end
    // block too.
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(m.header.controlId, c.controlId);
}

// Undeclared bytes are read as UTF-8 if they are valid UTF-8, else as Windows-1252, where 0x80 is
// the euro sign U+20AC. A declared 8859/1 is obeyed even against valid UTF-8: C3 A9 stays two
// characters, and 0x80 stays U+0080. Declared UTF-8 that is invalid, a lone E9 before a carriage
// return, falls back to Latin-1, which maps each byte to one character and so loses none. The
// control ID is compared as bytes, since the sender has to recognise its own value in the answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeReceivedTest,
    testing::Values(
        DecodeCase{"plain_ascii", header("C1") + "PID|1||9\r" + EB,
                   QString::fromLatin1(header("C1") + "PID|1||9\r" + EB), Bytes("C1")},
        DecodeCase{"utf8_without_declaration", header("C2") + "PID|1||9||M\xC3\xBCller\r" + EB,
                   QString::fromUtf8(header("C2") + "PID|1||9||M\xC3\xBCller\r" + EB), Bytes("C2")},
        DecodeCase{"windows_1252_without_declaration", header("C3") + "PID|1||9||M\xFCller \x80\r" + EB,
                   QString::fromLatin1(header("C3") + "PID|1||9||M") + QChar(0xFC) + QStringLiteral("ller ") +
                       QChar(0x20AC) + QStringLiteral("\r\x1C\r"),
                   Bytes("C3")},
        DecodeCase{"declared_latin1_wins_over_windows_1252", header("C4", "8859/1") + "PID|\x80\r" + EB,
                   QString::fromLatin1(header("C4", "8859/1") + "PID|\x80\r" + EB), Bytes("C4")},
        DecodeCase{"declared_latin1_wins_over_valid_utf8", header("C5", "8859/1") + "PID|\xC3\xA9\r" + EB,
                   QString::fromLatin1(header("C5", "8859/1") + "PID|\xC3\xA9\r" + EB), Bytes("C5")},
        DecodeCase{"declared_utf8", header("C6", "UNICODE UTF-8") + "PID|\xC3\xA9\r" + EB,
                   QString::fromUtf8(header("C6", "UNICODE UTF-8") + "PID|\xC3\xA9\r" + EB), Bytes("C6")},
        DecodeCase{"declared_utf8_but_invalid_keeps_every_byte",
                   header("C7", "UNICODE UTF-8") + "PID|\xE9\r" + EB,
                   QString::fromLatin1(header("C7", "UNICODE UTF-8") + "PID|\xE9\r" + EB), Bytes("C7")},
        DecodeCase{"control_id_keeps_the_senders_bytes", header("\xC3\xA9-1") + EB,
                   QString::fromUtf8(header("\xC3\xA9-1") + EB), Bytes("\xC3\xA9-1")},
        DecodeCase{"empty_control_id_is_still_a_control_id", header("") + EB,
                   QString::fromLatin1(header("") + EB), Bytes("")},
        DecodeCase{"header_ending_before_msh_10", SB + "MSH|^~\\&|RIS|HOSP|ORV|SITE|20250101||ORM^O01\r" + EB,
                   QString::fromLatin1(SB + "MSH|^~\\&|RIS|HOSP|ORV|SITE|20250101||ORM^O01\r" + EB),
                   std::nullopt},
        DecodeCase{"no_header", SB + "PID|1|2|3|4|5|6|7|8|9|10|11\r" + EB,
                   QString::fromLatin1(SB + "PID|1|2|3|4|5|6|7|8|9|10|11\r" + EB), std::nullopt}),
    [](const testing::TestParamInfo<DecodeCase>& p) { return std::string(p.param.label); });

// MSH-15 is AL and MSH-16 is NE, so reading the neighbouring field would show. As a plain TEST
// this runs under DecodeReceivedTest, while the table above runs under Cases/DecodeReceivedTest; a
// filter on the bare suite name leaves the table out.
TEST(DecodeReceivedTest, reads_the_header_fields_the_acknowledgement_answers_from) {
    const orv::MessageHeader h =
        orv::decodeReceived(SB + "MSH|^~\\&|RIS|HOSP|ORV|SITE|20250101120000||ORM^O01^ORM_O01|C1|T^A|2.5.1|||AL|NE\r" +
                            EB)
            .header;
    EXPECT_TRUE(h.found);
    EXPECT_TRUE(h.first);
    EXPECT_EQ(h.sendingApplication, "RIS");
    EXPECT_EQ(h.sendingFacility, "HOSP");
    EXPECT_EQ(h.messageType, "ORM^O01^ORM_O01");
    EXPECT_EQ(h.messageCode(), "ORM");
    EXPECT_EQ(h.triggerEvent(), "O01");
    EXPECT_EQ(h.processingId, "T^A");
    EXPECT_EQ(h.version, "2.5.1");
    EXPECT_EQ(h.acceptAckType, "AL");
    // An MSH behind another segment is still found, but first is false, which keeps a misplaced
    // header distinct from a missing one.
    const orv::MessageHeader late = orv::decodeReceived(SB + "PID|1\rMSH|^~\\&|RIS\r" + EB).header;
    EXPECT_TRUE(late.found);
    EXPECT_FALSE(late.first);
}

// Local time with milliseconds. MSH-7 is expected as 20250304050607, so the 890 is dropped and the
// hour is not converted. The control ID passed beside it has hour 04, which keeps the two values
// apart in a comparison.
const QDateTime kNow(QDate(2025, 3, 4), QTime(5, 6, 7, 890));

// Takes an MSH segment without its carriage return. The header comes from real decoding rather
// than being filled in by hand, so a change in decodeReceived can also fail the acknowledgement
// tests.
orv::MessageHeader headerOf(const Bytes& msh) {
    return orv::decodeReceived(SB + msh + "\r" + EB).header;
}

// The segments of an acknowledgement frame, without start byte and end block.
QList<Bytes> segmentsOf(const Bytes& ack) {
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value and
    // compile just in functions returning void.
    EXPECT_TRUE(ack.startsWith(SB)) << ack.toStdString();
    EXPECT_TRUE(ack.endsWith("\r" + EB)) << ack.toStdString();
    // Four bytes go: the start byte, the last segment's carriage return, 0x1C and the final
    // carriage return. Leaving the segment's own carriage return in would make split add an empty
    // segment at the end and upset the size check in the refusal test.
    return ack.mid(1, ack.size() - 4).split('\r');
}

struct HeaderCase {
    const char* label;
    Bytes received; // the message's MSH segment
    int field;      // MSH-n of the acknowledgement
    Bytes expected;
};
void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.label;
}

class AcknowledgementHeaderTest : public testing::TestWithParam<HeaderCase> {};

// MSH-n is piece n - 1 of the segment split at "|", since MSH-1 is the separator itself.
TEST_P(AcknowledgementHeaderTest, answers_the_sender_field_by_field) {
    const HeaderCase& c = GetParam();
    // The empty braces stand for the default answer, an acceptance: the exact-bytes test below
    // gets AA from the same argument.
    const Bytes ack = orv::acknowledgement(headerOf(c.received), {}, "20250304040607890", kNow);
    // value() gives an empty array past the end, where operator[] would be out of range, so a
    // missing segment fails the ASSERT below.
    const QList<Bytes> msh = segmentsOf(ack).value(0).split('|');
    ASSERT_EQ(msh.value(0), "MSH");
    // A field beyond the end of the segment also reads as empty, so a row expecting an empty value
    // passes whether the field is written empty or left out.
    EXPECT_EQ(msh.value(c.field - 1), c.expected) << ack.toStdString();
}

const Bytes kMsh = "MSH|^~\\&|RIS|HOSP|ORV|SITE|20250101120000||ORM^O01|C1|P|2.3";

// The sender's MSH-3 and MSH-4 come back as MSH-5 and MSH-6, components included, while its own
// MSH-5 and MSH-6 are not used for the answer's sender. The trigger is carried over, ADT^A08
// giving ACK^A08^ACK, and without one the type shrinks to ACK. In the last row the sender's name
// holds 0x1C and 0x0B; echoed, these framing bytes could make the answer's reader see a frame end
// or start inside MSH.
INSTANTIATE_TEST_SUITE_P(
    Fields, AcknowledgementHeaderTest,
    testing::Values(HeaderCase{"encoding_characters", kMsh, 2, "^~\\&"},
                    HeaderCase{"sending_application_is_receiver", kMsh, 3, "RECEIVER"},
                    HeaderCase{"sending_facility_is_orvane", kMsh, 4, "Orvane"},
                    HeaderCase{"receiving_application_is_the_senders_application", kMsh, 5, "RIS"},
                    HeaderCase{"receiving_facility_is_the_senders_facility", kMsh, 6, "HOSP"},
                    HeaderCase{"receiving_application_keeps_its_components",
                               "MSH|^~\\&|RIS^1.2.3^ISO|HOSP|ORV|SITE|2025||ORM^O01|C1|P|2.3", 5,
                               "RIS^1.2.3^ISO"},
                    HeaderCase{"message_time_is_now", kMsh, 7, "20250304050607"},
                    HeaderCase{"security_is_empty", kMsh, 8, ""},
                    HeaderCase{"message_type_answers_the_trigger", kMsh, 9, "ACK^O01^ACK"},
                    HeaderCase{"message_type_of_another_trigger",
                               "MSH|^~\\&|RIS|HOSP|ORV|SITE|2025||ADT^A08|C1|P|2.3", 9, "ACK^A08^ACK"},
                    HeaderCase{"message_type_without_trigger",
                               "MSH|^~\\&|RIS|HOSP|ORV|SITE|2025||ORM|C1|P|2.1", 9, "ACK"},
                    HeaderCase{"control_id_is_the_acknowledgements_own", kMsh, 10, "20250304040607890"},
                    HeaderCase{"processing_id_as_the_message_had_it",
                               "MSH|^~\\&|RIS|HOSP|ORV|SITE|2025||ORM^O01|C1|T|2.3", 11, "T"},
                    HeaderCase{"version_as_the_message_had_it",
                               "MSH|^~\\&|RIS|HOSP|ORV|SITE|2025||ORM^O01|C1|P|2.5.1", 12, "2.5.1"},
                    HeaderCase{"header_ending_early_leaves_them_empty", "MSH|^~\\&|RIS|HOSP", 12, ""},
                    HeaderCase{"control_characters_of_the_sender_are_not_echoed",
                               Bytes("MSH|^~\\&|R\x1C" "IS\x0B|HOSP|ORV|SITE|2025||ORM^O01|C1|P|2.3"), 5, "RIS"}),
    [](const testing::TestParamInfo<HeaderCase>& p) { return std::string(p.param.label); });

// Pins what the field tests do not: the segment order, the terminators, and that an acceptance has
// no ERR segment and no reason in MSA. The sender's control ID C1 belongs in MSA-2, the
// acknowledgement's own in MSH-10.
TEST(AcknowledgementTest, accept_has_the_exact_bytes_senders_expect) {
    EXPECT_EQ(orv::acknowledgement(headerOf(kMsh), {}, "20250304040607890", kNow),
              Bytes("\x0BMSH|^~\\&|RECEIVER|Orvane|RIS|HOSP|20250304050607||ACK^O01^ACK|20250304040607890|P|2.3\r"
                    "MSA|AA|C1\r\x1C\r"));
}

struct RefusalCase {
    const char* label;
    orv::Answer answer;
    Bytes msa;
    Bytes err;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.label;
}

class AcknowledgementRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(AcknowledgementRefusalTest, carries_the_code_the_reason_and_the_error) {
    const RefusalCase& c = GetParam();
    const QList<Bytes> segments = segmentsOf(orv::acknowledgement(headerOf(kMsh), c.answer, "1", kNow));
    // Fatal, because the two lines below index the list directly.
    ASSERT_EQ(segments.size(), 3);
    EXPECT_EQ(segments[1], c.msa);
    EXPECT_EQ(segments[2], c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AcknowledgementRefusalTest,
    testing::Values(
        RefusalCase{
            "required_field",
            {orv::AckCode::Reject, "No message control ID", orv::Hl7Error{101, {"MSH", 1, 10, 0}}},
            "MSA|AR|C1|No message control ID",
            "ERR|MSH^1^10^101&Required field missing&HL70357|MSH^1^10|101^Required field missing^HL70357|E"},
        RefusalCase{"component",
                    {orv::AckCode::Reject, "Not an order", orv::Hl7Error{201, {"MSH", 1, 9, 2}}},
                    "MSA|AR|C1|Not an order",
                    "ERR|MSH^1^9^201&Unsupported event code&HL70357|MSH^1^9^1^2|201^Unsupported event "
                    "code^HL70357|E"},
        RefusalCase{
            "segment",
            {orv::AckCode::Reject, "No patient", orv::Hl7Error{100, {"PID", 1, 0, 0}}},
            "MSA|AR|C1|No patient",
            "ERR|PID^1^^100&Segment sequence error&HL70357|PID^1|100^Segment sequence error^HL70357|E"},
        RefusalCase{
            "second_segment_of_a_kind",
            {orv::AckCode::Reject, "RU", orv::Hl7Error{103, {"ORC", 2, 1, 0}}},
            "MSA|AR|C1|RU",
            "ERR|ORC^2^1^103&Table value not found&HL70357|ORC^2^1|103^Table value not found^HL70357|E"},
        RefusalCase{"data_type_error_at_its_field",
                    {orv::AckCode::Reject, "Too long", orv::Hl7Error{102, {"OBR", 2, 18, 0}}},
                    "MSA|AR|C1|Too long",
                    "ERR|OBR^2^18^102&Data type error&HL70357|OBR^2^18|102^Data type error^HL70357|E"},
        RefusalCase{
            "nowhere_in_particular",
            {orv::AckCode::Error, "Message not stored", orv::Hl7Error{207, {}}},
            "MSA|AE|C1|Message not stored",
            "ERR|^^^207&Application internal error&HL70357||207^Application internal error^HL70357|E"},
        RefusalCase{
            "delimiters_in_the_reason_stay_text",
            {orv::AckCode::Reject, "Message type ADT^A08 | x\\y & z~", orv::Hl7Error{200, {"MSH", 1, 9, 1}}},
            "MSA|AR|C1|Message type ADT\\S\\A08 \\F\\ x\\E\\y \\T\\ z\\R\\",
            "ERR|MSH^1^9^200&Unsupported message type&HL70357|MSH^1^9^1^1|200^Unsupported message "
            "type^HL70357|E"}),
    [](const testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.label); });

struct ModeCase {
    const char* label;
    Bytes msh15;
    orv::AckCode code;
    bool sent;
    Bytes msa1;
    // Filled by default, so a row that does not set it is in enhanced mode and expects CA, CE or
    // CR instead of AA, AE or AR.
    Bytes msh16 = "AL";
};
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.label;
}

class AcknowledgementModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(AcknowledgementModeTest, answers_as_msh_15_asks) {
    const ModeCase& c = GetParam();
    const orv::MessageHeader h =
        headerOf("MSH|^~\\&|RIS|HOSP|ORV|SITE|2025||ORM^O01|C1|P|2.5|||" + c.msh15 + "|" + c.msh16);
    EXPECT_EQ(orv::wantsAcknowledgement(h, c.code), c.sent);
    const orv::Answer answer{c.code, c.code == orv::AckCode::Accept ? Bytes() : Bytes("why"), std::nullopt};
    // The frame is built even where sent is false: acknowledgement leaves the decision whether to
    // send to wantsAcknowledgement, so the code can be checked in each row.
    EXPECT_EQ(segmentsOf(orv::acknowledgement(h, answer, "1", kNow)).value(1).split('|').value(1), c.msa1);
}

// NE suppresses the answer, ER lets errors and rejections through, SU acceptances, and an unknown
// value such as XX acts like AL.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcknowledgementModeTest,
    testing::Values(ModeCase{"original_accept", "", orv::AckCode::Accept, true, "AA", ""},
                    ModeCase{"original_error", "", orv::AckCode::Error, true, "AE", ""},
                    ModeCase{"original_reject", "", orv::AckCode::Reject, true, "AR", ""},
                    // MSH-16 alone asks for enhanced mode too (HL7 v2.5 2.9.3): an empty MSH-15 is AL.
                    ModeCase{"application_ack_only_accept", "", orv::AckCode::Accept, true, "CA"},
                    ModeCase{"application_ack_only_reject", "", orv::AckCode::Reject, true, "CR"},
                    ModeCase{"never_with_application_ack_always", "NE", orv::AckCode::Accept, false, "CA"},
                    ModeCase{"always_accept", "AL", orv::AckCode::Accept, true, "CA"},
                    ModeCase{"always_error", "AL", orv::AckCode::Error, true, "CE"},
                    ModeCase{"always_reject", "AL", orv::AckCode::Reject, true, "CR"},
                    ModeCase{"never_accept", "NE", orv::AckCode::Accept, false, "CA"},
                    ModeCase{"never_reject", "NE", orv::AckCode::Reject, false, "CR"},
                    ModeCase{"errors_only_accept", "ER", orv::AckCode::Accept, false, "CA"},
                    ModeCase{"errors_only_error", "ER", orv::AckCode::Error, true, "CE"},
                    ModeCase{"errors_only_reject", "ER", orv::AckCode::Reject, true, "CR"},
                    ModeCase{"success_only_accept", "SU", orv::AckCode::Accept, true, "CA"},
                    ModeCase{"success_only_reject", "SU", orv::AckCode::Reject, false, "CR"},
                    ModeCase{"unknown_value_as_always", "XX", orv::AckCode::Reject, true, "CR"}),
    [](const testing::TestParamInfo<ModeCase>& p) { return std::string(p.param.label); });

TEST(AcknowledgementTest, control_ids_are_the_utc_time_and_differ_within_one_millisecond) {
    orv::Clock::reset();
    // On this date Berlin's clocks go back from 03:00 to 02:00, so 02:30 happens twice: at 00:30
    // UTC in summer time and at 01:30 UTC in winter time. Local time would not tell the two apart,
    // UTC does.
    orv::Clock::freeze(QDateTime(QDate(2025, 10, 26), QTime(2, 30, 0, 5), QTimeZone("Europe/Berlin")));
    const Bytes first = orv::acknowledgementControlId(orv::Clock::stamp());
    const Bytes second = orv::acknowledgementControlId(orv::Clock::stamp());
    orv::Clock::reset();
    EXPECT_EQ(first.size(), 17);
    EXPECT_NE(first, second);
    // Which of the two readings Qt picks is left open, so both are accepted. Seventeen digits are
    // fourteen for date and time and three for the milliseconds, here 005. The second ID is just
    // required to differ, not to have a given value.
    EXPECT_TRUE(first == "20251026003000005" || first == "20251026013000005") << first.toStdString();
}

} // namespace
