#include "listener/received.h"

#include "testpeer.h"

#include <gtest/gtest.h>

namespace {

using Bytes = QByteArray;
const Bytes SB("\x0B");
const Bytes EB("\x1C\r");

Bytes header(const Bytes& controlId, const Bytes& charset = {}) {
    Bytes h = SB + "MSH|^~\\&|RIS|HOSP|ORV|SITE|20250101120000||ORM^O01|" + controlId + "|P|2.3";
    if (!charset.isEmpty()) h += "||||||" + charset; // MSH-13 to MSH-17 empty
    return h + "\r";
}

struct DecodeCase {
    const char* label;
    Bytes frame;
    QString text;
    std::optional<Bytes> controlId;
};
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.label;
}

class DecodeReceivedTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeReceivedTest, decodes_the_text_and_finds_the_control_id) {
    const DecodeCase& c = GetParam();
    const orv::ReceivedMessage m = orv::decodeReceived(c.frame);
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(m.controlId, c.controlId);
}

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

const QDateTime kNow(QDate(2025, 3, 4), QTime(5, 6, 7, 890));

TEST(AcknowledgementTest, accept_has_the_exact_bytes_senders_expect) {
    EXPECT_EQ(orv::acknowledgement(orv::AckCode::Accept, "CTRL42", kNow),
              Bytes("\x0BMSH|^~\\&|RECEIVER|Orvane|||||ACK|20250304050607|P|2.2\r"
                    "MSA|AA|CTRL42\r\x1C\r"));
}

TEST(AcknowledgementTest, error_and_reject_carry_the_code_control_id_and_reason) {
    EXPECT_EQ(orv::acknowledgement(orv::AckCode::Error, "C9", kNow, "Message not stored"),
              Bytes("\x0BMSH|^~\\&|RECEIVER|Orvane|||||ACK|20250304050607|P|2.2\r"
                    "MSA|AE|C9|Message not stored\r\x1C\r"));
    EXPECT_EQ(orv::acknowledgement(orv::AckCode::Reject, {}, kNow, "No message control ID"),
              Bytes("\x0BMSH|^~\\&|RECEIVER|Orvane|||||ACK|20250304050607|P|2.2\r"
                    "MSA|AR||No message control ID\r\x1C\r"));
}

} // namespace
