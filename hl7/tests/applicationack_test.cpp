// The application acknowledgement the sender of an order message gets once its orders were
// applied or refused.
#include "hl7/applicationack.h"

#include "common/testing/qtprint.h"

#include <gtest/gtest.h>

namespace {

// Gives the name generator the std::string it has to return. gtest accepts letters, digits and
// underscores in such names and wants them unique within the suite.
std::string named(const char* name) {
    return name;
}

// A fixed time lets the tests compare MSH-7 of the answer as text: 20261215120005.
const QDateTime kNow(QDate(2026, 12, 15), QTime(12, 0, 5));

// Builds a framed ORM^O01 with the given MSH-16. The end block follows the orders directly, so
// their last segment must bring its own carriage return.
QString orm(const QString& msh16, const QString& orders = "ORC|NW|ORD1|FIL1\rOBR|1|ORD1|FIL1|CT1^CT HEAD\r") {
    return "\x0BMSH|^~\\&|RIS|HOSP|ORVANE|SITE|20261215120000||ORM^O01|M1|P|2.3.1|||NE|" + msh16 +
           "\rPID|1||PAT1^^^HOSP^MR||DOE^JANE\r" + orders + "\x1C\r";
}

// The segments of a framed message.
QStringList segmentsOf(const QString& framed) {
    // Cuts the start byte in front and three characters at the end: the last segment's carriage
    // return, the end byte and the return after it. Leaving the first of these would make split
    // add an empty element and upset the size checks.
    return framed.mid(1).chopped(3).split('\r');
}

// One MSH-16 value with the outcome of the orders, and whether an answer is expected for that
// pair.
struct WantCase {
    const char* name;
    const char* msh16;
    bool applied;
    bool wanted;
};

class WantsApplicationAckTest : public testing::TestWithParam<WantCase> {};

TEST_P(WantsApplicationAckTest, answers_as_msh_16_asks) {
    EXPECT_EQ(orv::wantsApplicationAcknowledgement(orm(GetParam().msh16), GetParam().applied),
              GetParam().wanted);
}

// AL, ER and SU are tried with both outcomes. NE and an empty MSH-16 are tried with a refusal,
// which ER does answer, to show that they stay silent even then.
INSTANTIATE_TEST_SUITE_P(Cases, WantsApplicationAckTest,
                         testing::Values(WantCase{"always_applied", "AL", true, true},
                                         WantCase{"always_refused", "AL", false, true},
                                         WantCase{"never", "NE", false, false},
                                         WantCase{"errors_applied", "ER", true, false},
                                         WantCase{"errors_refused", "ER", false, true},
                                         WantCase{"success_applied", "SU", true, true},
                                         WantCase{"success_refused", "SU", false, false},
                                         // Original mode: the listener's acknowledgement was the answer.
                                         WantCase{"original_mode", "", false, false}),
                         [](const auto& p) { return named(p.param.name); });

TEST(ApplicationAckTest, an_applied_orm_is_answered_orr_o02_aa_with_its_order) {
    // The single outcome is left at its defaults, which stand for an order that was applied.
    const QStringList s =
        segmentsOf(orv::applicationAcknowledgement(orm("AL"), {{}}, "20261215110005000", kNow));
    ASSERT_EQ(s.size(), 4) << s.join('\n').toStdString();
    // Sender and receiver change places, and the given ID becomes MSH-10. The ID of the message
    // answered, M1, comes back in MSA-2, by which the sender finds its request.
    EXPECT_EQ(s[0],
              "MSH|^~\\&|ORVANE|SITE|RIS|HOSP|20261215120005||ORR^O02|20261215110005000|P|2.3.1|||AL|NE");
    EXPECT_EQ(s[1], "MSA|AA|M1");
    EXPECT_EQ(s[2], "ORC|OK|ORD1|FIL1");
    EXPECT_EQ(s[3], "OBR|1|ORD1|FIL1|CT1^CT HEAD");
}

TEST(ApplicationAckTest, a_refused_order_is_answered_ar_with_its_reason_and_error) {
    // The reason holds a bar and a tilde on purpose, to test the escaping below.
    const orv::OrderOutcome refused{
        false, "Order ORD1 / FIL1 was cancelled before, no entry made | ~", {207, {}}};
    const QStringList s = segmentsOf(orv::applicationAcknowledgement(
        orm("ER", "ORC|NW|ORD1|FIL1\rOBR|1|ORD1|FIL1|CT1\r"), {refused}, "A1", kNow));
    ASSERT_EQ(s.size(), 5) << s.join('\n').toStdString();
    // Unescaped, the bar would end MSA-3 and the tilde would start a repetition, so the sender
    // would read a broken reason.
    EXPECT_EQ(s[1], "MSA|AR|M1|Order ORD1 / FIL1 was cancelled before, no entry made \\F\\ \\R\\");
    // No location was given, so the first three components of the first field and the whole second
    // field are empty; the code still appears in both its old and its new place.
    EXPECT_EQ(s[2],
              "ERR|^^^207&Application internal error&HL70357||207^Application internal error^HL70357|E");
    EXPECT_EQ(s[3], "ORC|UA|ORD1|FIL1");
}

TEST(ApplicationAckTest, each_order_of_a_message_is_answered_by_its_own_code) {
    // Three different control codes, the last order with its ORC alone, so the response codes
    // cannot all come from one fixed pair.
    const QString orders = "ORC|CA|ORD1|FIL1\rOBR|1|ORD1|FIL1|CT1\rORC|XO|ORD2|FIL2\rOBR|1|ORD2|FIL2|MR2\r"
                           "ORC|DC|ORD3|FIL3\r";
    const orv::OrderOutcome refused{false, "Order ORD2 not found", {101, {"PID", 1, 3, 1}}};
    // Outcomes belong to orders by position: the refusal in the middle is that of ORD2.
    const QStringList s =
        segmentsOf(orv::applicationAcknowledgement(orm("AL", orders), {{}, refused, {}}, "A1", kNow));
    // One refusal turns the whole message into AR, and the text says which order it was. The ORCs
    // below still report CR and DR for the two that were applied.
    EXPECT_EQ(s.value(1), "MSA|AR|M1|Order ORD2 not found (order 2 of 3)");
    // The first field puts the error code behind segment, sequence and field; the second repeats
    // the location and carries its last number as well.
    EXPECT_EQ(s.value(2), "ERR|PID^1^3^101&Required field missing&HL70357|PID^1^3^1^1|101^Required field "
                          "missing^HL70357|E");
    EXPECT_EQ(s.mid(3), QStringList({"ORC|CR|ORD1|FIL1", "OBR|1|ORD1|FIL1|CT1", "ORC|UX|ORD2|FIL2",
                                     "OBR|1|ORD2|FIL2|MR2", "ORC|DR|ORD3|FIL3"}));
}

TEST(ApplicationAckTest, an_omi_is_answered_ori_o24_with_order_obr_and_ipc) {
    const QString omi = "\x0BMSH|^~\\&|RIS|HOSP|||20261215120000||OMI^O23^OMI_O23|M8|P|2.5.1|||AL|AL\r"
                        "PID|1||PAT8^^^HOSP^MR||DVO\u0158\u00C1K^ANTON\u00CDN\rORC|NW|ORD8|FIL8\r"
                        "TQ1|1||||||20261217083000\rOBR|1|ORD8|FIL8|MRKN^MR KNIE\rIPC|ACC8|RP8|1.2.3|SPS8\r"
                        "ORC|CA|ORD9|FIL9\r\x1C\r";
    const QStringList s = segmentsOf(orv::applicationAcknowledgement(omi, {{}, {}}, "A2", kNow));
    // Without MSH-5 and MSH-6 the answer comes from the listener's names.
    EXPECT_EQ(s.value(0),
              "MSH|^~\\&|RECEIVER|Orvane|RIS|HOSP|20261215120005||ORI^O24^ORI_O24|A2|P|2.5.1|||AL|NE");
    EXPECT_EQ(s.value(1), "MSA|AA|M8");
    // ORI's order group needs its OBR and IPC; an order of the ORC alone has none.
    EXPECT_EQ(s.mid(2),
              QStringList({"ORC|OK|ORD8|FIL8", "OBR|1|ORD8|FIL8|MRKN^MR KNIE", "IPC|ACC8|RP8|1.2.3|SPS8"}));
}

TEST(ApplicationAckTest, a_text_beyond_ascii_says_it_is_utf_8) {
    const orv::OrderOutcome refused{false, "Order of patient M\u00DCLLER refused", {207, {}}};
    const QString ack = orv::applicationAcknowledgement(orm("AL"), {refused}, "A3", kNow);
    // The character set stands in MSH-18, hence the empty MSH-17 before it. The plain ASCII
    // answers above end at MSH-16.
    EXPECT_TRUE(segmentsOf(ack).value(0).endsWith("|||AL|NE||UNICODE UTF-8")) << ack.toStdString();
    EXPECT_TRUE(ack.contains("M\u00DCLLER"));
}

TEST(ApplicationAckTest, an_order_without_orc_is_named_by_its_obr) {
    // The orders argument replaces the default ORC, so the answer has to build its ORC from OBR-2
    // and OBR-3.
    const QStringList s =
        segmentsOf(orv::applicationAcknowledgement(orm("AL", "OBR|1|ORD5|FIL5|CT1\r"), {{}}, "A4", kNow));
    EXPECT_EQ(s.mid(2), QStringList({"ORC|OK|ORD5|FIL5", "OBR|1|ORD5|FIL5|CT1"}));
}

TEST(AcknowledgementCodeTest, reads_msa_1_of_a_frame) {
    EXPECT_EQ(orv::acknowledgementCode("\x0BMSH|^~\\&|X\rMSA|CA|A1\r\x1C\r"), "CA");
    // Segments ended by line feeds are read too; a frame without MSA gives an empty code.
    EXPECT_EQ(orv::acknowledgementCode("\x0BMSH|^~\\&|X\nMSA|AR|A1|why\n\x1C\r"), "AR");
    EXPECT_EQ(orv::acknowledgementCode("\x0BMSH|^~\\&|X\r\x1C\r"), "");
}

} // namespace
