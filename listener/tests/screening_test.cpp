/*
 * Checks the verdict that screenMessage reaches on a decoded message before it is acknowledged:
 * accept, refuse, training or no answer. Rows hold bare segments; the tests add the framing, run
 * decodeReceived and compare the verdict and, for a refusal, the error code and its location. The
 * first tables call screenMessage with the message alone, the identifier test adds a mapping, and
 * the Patient ID test adds a rule as well, so each argument switches on further checks.
 */
#include "listener/screening.h"

#include <gtest/gtest.h>

namespace {

using Bytes = QByteArray;
const Bytes SB("\x0B");
const Bytes EB("\x1C\r");

// Returns an MSH segment with its carriage return but no framing. An empty argument leaves its
// field in place but empty, so the later fields keep their numbers; a header that really ends
// early has to be written out by hand, as the no_control_id row does.
Bytes msh(const Bytes& type, const Bytes& controlId = "C1", const Bytes& processing = "P") {
    return "MSH|^~\\&|RIS|HOSP|ORV|SITE|20250101120000||" + type + "|" + controlId + "|" + processing + "|2.3\r";
}
// Passes the patient checks, with an ID in PID-3 and a name in PID-5, so a row that uses it fails
// for the reason it is about.
const Bytes kPid = "PID|1||P1^^^HOSP||DOE^JOHN||19700101|M\r";
// One new order with an order number but no accession number, which the identifier test below
// relies on for its inoffensive first order.
const Bytes kOrder = "ORC|NW|A1\rOBR|1|A1||CT^CT HEAD\r";

struct ScreenCase {
    const char* label;
    Bytes message; // without start byte and end block
    // The error and location that follow are compared for Refuse alone; in other rows their
    // defaults mean nothing.
    orv::Verdict verdict;
    int error = 0; // HL7 table 0357, for a refusal
    orv::ErrorLocation location{};
    // Null skips the check. A prefix is enough, so the wording behind it can change without
    // touching the table.
    const char* reason = nullptr; // the start of the reason, where it matters
};
void PrintTo(const ScreenCase& c, std::ostream* os) {
    *os << c.label;
}

class ScreenMessageTest : public testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenMessageTest, decides_before_the_acknowledgement) {
    const ScreenCase& c = GetParam();
    const orv::Screening s = orv::screenMessage(orv::decodeReceived(SB + c.message + EB));
    EXPECT_EQ(int(s.verdict), int(c.verdict)) << s.reason.toStdString();
    if (c.verdict == orv::Verdict::Refuse) {
        // Fatal, since the lines below dereference the error. It also ends the test before the
        // reason is compared.
        ASSERT_TRUE(s.error.has_value());
        EXPECT_EQ(s.error->code, c.error);
        EXPECT_EQ(s.error->location.segment, c.location.segment);
        EXPECT_EQ(s.error->location.sequence, c.location.sequence);
        // Zero means that the error lies at no particular field, and likewise for the component: a
        // missing segment has both at zero.
        EXPECT_EQ(s.error->location.field, c.location.field);
        EXPECT_EQ(s.error->location.component, c.location.component);
    }
    if (c.reason) {
        EXPECT_TRUE(s.reason.startsWith(c.reason)) << s.reason.toStdString();
    }
}

using orv::Verdict;

// ORM passes with O01 or without a trigger, OMI needs its O23. A wrong message code is error 200
// at component 1 of MSH-9, a wrong trigger 201 at component 2, and an empty field 101 with no
// component. The ACK row without a control ID shows an order of checks: it gets no answer, not a
// refusal for MSH-10. Answering an acknowledgement with another could keep two systems replying to
// each other without end.
INSTANTIATE_TEST_SUITE_P(
    MessageTypes, ScreenMessageTest,
    testing::Values(
        ScreenCase{"orm_o01_is_an_order", msh("ORM^O01") + kPid + kOrder, Verdict::Accept},
        ScreenCase{"orm_o01_with_structure_is_an_order", msh("ORM^O01^ORM_O01") + kPid + kOrder, Verdict::Accept},
        ScreenCase{"omi_o23_is_an_order", msh("OMI^O23^OMI_O23") + kPid + kOrder, Verdict::Accept},
        ScreenCase{"orm_without_trigger_is_an_order", msh("ORM") + kPid + kOrder, Verdict::Accept},
        ScreenCase{"an_ack_gets_no_answer", msh("ACK^O01^ACK") + "MSA|AA|X1\r", Verdict::NoAnswer},
        ScreenCase{"an_ack_without_control_id_gets_no_answer", msh("ACK", ""), Verdict::NoAnswer},
        ScreenCase{"adt_is_no_order", msh("ADT^A08") + kPid, Verdict::Refuse, 200, {"MSH", 1, 9, 1},
                   "Message type ADT^A08 is not an order"},
        ScreenCase{"oru_is_no_order", msh("ORU^R01") + kPid + kOrder, Verdict::Refuse, 200, {"MSH", 1, 9, 1}},
        ScreenCase{"orr_reply_is_no_order", msh("ORR^O02") + kPid + kOrder, Verdict::Refuse, 200,
                   {"MSH", 1, 9, 1}},
        ScreenCase{"orm_of_another_trigger", msh("ORM^O02") + kPid + kOrder, Verdict::Refuse, 201,
                   {"MSH", 1, 9, 2}},
        ScreenCase{"omi_without_trigger", msh("OMI") + kPid + kOrder, Verdict::Refuse, 201, {"MSH", 1, 9, 2}},
        ScreenCase{"message_type_compares_exactly", msh("orm^o01") + kPid + kOrder, Verdict::Refuse, 200,
                   {"MSH", 1, 9, 1}},
        ScreenCase{"no_message_type", msh("") + kPid + kOrder, Verdict::Refuse, 101, {"MSH", 1, 9, 0}}),
    [](const testing::TestParamInfo<ScreenCase>& p) { return std::string(p.param.label); });

// A missing header has no location to name, a misplaced one is reported at MSH. A control ID of
// one space counts as missing. The first component of MSH-11 decides, so T^A is training just like
// T; an empty field passes as production and X is error 202. The last row is marked as training
// and still refused for its type, so the training verdict must not be returned before the other
// checks have run.
INSTANTIATE_TEST_SUITE_P(
    Header, ScreenMessageTest,
    testing::Values(
        ScreenCase{"no_header", kPid + kOrder, Verdict::Refuse, 100, {}, "No message header"},
        ScreenCase{"segments_before_the_header", kPid + msh("ORM^O01") + kPid + kOrder, Verdict::Refuse, 100,
                   {"MSH", 1, 0, 0}},
        ScreenCase{"no_control_id", "MSH|^~\\&|RIS|HOSP|ORV|SITE|2025||ORM^O01\r" + kPid + kOrder,
                   Verdict::Refuse, 101, {"MSH", 1, 10, 0}, "No message control ID"},
        ScreenCase{"blank_control_id", msh("ORM^O01", " ") + kPid + kOrder, Verdict::Refuse, 101,
                   {"MSH", 1, 10, 0}},
        ScreenCase{"training", msh("ORM^O01", "C1", "T") + kPid + kOrder, Verdict::Training},
        ScreenCase{"debugging", msh("ORM^O01", "C1", "D") + kPid + kOrder, Verdict::Training},
        ScreenCase{"training_with_a_processing_mode", msh("ORM^O01", "C1", "T^A") + kPid + kOrder,
                   Verdict::Training},
        ScreenCase{"no_processing_id_is_production", msh("ORM^O01", "C1", "") + kPid + kOrder, Verdict::Accept},
        ScreenCase{"unknown_processing_id", msh("ORM^O01", "C1", "X") + kPid + kOrder, Verdict::Refuse, 202,
                   {"MSH", 1, 11, 0}},
        ScreenCase{"training_is_checked_like_any_message", msh("ADT^A08", "C1", "T") + kPid, Verdict::Refuse, 200,
                   {"MSH", 1, 9, 1}}),
    [](const testing::TestParamInfo<ScreenCase>& p) { return std::string(p.param.label); });

// A name needs something besides separators, spaces and the HL7 null, which is two quote
// characters; a given name alone will do. In ~YORK^YARA^^^^^L the first repetition is empty and
// the L in component 7 marks the legal name. Sequence counts segments of one kind: ORC RU is the
// second ORC, so it is reported at sequence 2 although an OBR stands between. In ORC|SC||||CM the
// status CM is ORC-5 and both order numbers are empty, so there is nothing to mark; with A1 in
// ORC-2 the same status passes, even without an OBR.
INSTANTIATE_TEST_SUITE_P(
    Content, ScreenMessageTest,
    testing::Values(
        ScreenCase{"no_pid_segment", msh("ORM^O01") + kOrder, Verdict::Refuse, 100, {"PID", 1, 0, 0}},
        ScreenCase{"no_patient_name",
                   msh("ORM^O01") + "PID|1||P1\r" + kOrder,
                   Verdict::Refuse,
                   101,
                   {"PID", 1, 5, 0},
                   "No patient name"},
        ScreenCase{"patient_name_of_separators_only",
                   msh("ORM^O01") + "PID|1||P1||^^~ ^\r" + kOrder,
                   Verdict::Refuse,
                   101,
                   {"PID", 1, 5, 0}},
        ScreenCase{"patient_name_as_explicit_null",
                   msh("ORM^O01") + "PID|1||P1||\"\"\r" + kOrder,
                   Verdict::Refuse,
                   101,
                   {"PID", 1, 5, 0}},
        ScreenCase{"given_name_alone_is_a_name", msh("ORM^O01") + "PID|1||P1||^JOHN\r" + kOrder,
                   Verdict::Accept},
        // The name the intake takes: the legal one, wherever it stands among the repetitions.
        ScreenCase{"legal_name_after_an_empty_repetition",
                   msh("ORM^O01") + "PID|1||P1||~YORK^YARA^^^^^L\r" + kOrder, Verdict::Accept},
        ScreenCase{"repetitions_without_any_name",
                   msh("ORM^O01") + "PID|1||P1||~^^^^^^L~\"\"\r" + kOrder,
                   Verdict::Refuse,
                   101,
                   {"PID", 1, 5, 0}},
        ScreenCase{"segments_ended_by_line_feeds",
                   msh("ORM^O01").replace('\r', '\n') + "PID|1||P1||DOE\nORC|NW\n", Verdict::Accept},
        ScreenCase{"no_orc_is_a_new_order", msh("ORM^O01") + kPid + "OBR|1|A1\r", Verdict::Accept},
        ScreenCase{"empty_order_control_is_a_new_order", msh("ORM^O01") + kPid + "ORC|\rOBR|1\r",
                   Verdict::Accept},
        ScreenCase{"every_known_order_control",
                   msh("ORM^O01") + kPid +
                       "ORC|NW\rORC|XO\rORC|SC\rORC|XX\rORC|RO\rORC|CA\rORC|DC\rORC|OC\rORC|OD\r",
                   Verdict::Accept},
        ScreenCase{"result_order_control",
                   msh("ORM^O01") + kPid + "ORC|RE\rOBR|1\r",
                   Verdict::Refuse,
                   103,
                   {"ORC", 1, 1, 0},
                   "Order control RE is not a worklist order"},
        ScreenCase{"replacement_pair_names_the_unknown_one",
                   msh("ORM^O01") + kPid + "ORC|RO|A1\rOBR|1\rORC|RU|A2\rOBR|2\r",
                   Verdict::Refuse,
                   103,
                   {"ORC", 2, 1, 0},
                   "Order control RU"},
        ScreenCase{"order_control_compares_exactly",
                   msh("ORM^O01") + kPid + "ORC|nw\rOBR|1\r",
                   Verdict::Refuse,
                   103,
                   {"ORC", 1, 1, 0}},
        // What the intake would set aside after the acknowledgement is refused before it.
        ScreenCase{"change_without_obr",
                   msh("ORM^O01") + kPid + "ORC|XO|A1\r",
                   Verdict::Refuse,
                   100,
                   {"OBR", 1, 0, 0},
                   "Order control XO without OBR has no order to change the entry with"},
        ScreenCase{"status_naming_no_order",
                   msh("ORM^O01") + kPid + "ORC|SC||||CM\rOBR|1\r",
                   Verdict::Refuse,
                   101,
                   {},
                   "Order control SC with order status CM names no order to mark"},
        ScreenCase{"status_with_an_order_number", msh("ORM^O01") + kPid + "ORC|SC|A1|||CM\r",
                   Verdict::Accept}),
    [](const testing::TestParamInfo<ScreenCase>& p) { return std::string(p.param.label); });

} // namespace

namespace {

// Under the mapping, an identifier that would have to be cut is refused before the acknowledgement.
TEST(ScreenIdentifiersTest, an_identifier_too_long_for_dicom_is_refused_naming_field_and_length) {
    // Keys are DICOM tags, values are HL7 fields. The accession number has two sources separated
    // by a semicolon: without an IPC segment it comes from OBR-18, with one from IPC-1.1, and the
    // refusal names the source the value came from.
    const orv::Hl7Mapping mapping{{"00100010", "PID.5"}, {"00080050", "IPC.1.1;OBR.18"}, {"00321060", "OBR.4.2"}};
    // OBR-4 is the last field written out, so fourteen separators lead to OBR-18. The number has 9
    // characters up to the second hyphen and 16 digits after it, 25 in all, against the 16 that a
    // DICOM accession number may have.
    const Bytes longAccession = "ORC|NW|A1\rOBR|1|A1||CT^CT HEAD" + Bytes(14, '|') + "ACC-2026-0000000000000001\r";
    const orv::Screening refused =
        orv::screenMessage(orv::decodeReceived(SB + msh("ORM^O01") + kPid + longAccession + EB), mapping);
    ASSERT_EQ(int(refused.verdict), int(orv::Verdict::Refuse));
    EXPECT_EQ(refused.reason, "Accession Number (0008,0050) is 25 characters long, at most 16 fit");
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_EQ(*refused.error, (orv::Hl7Error{102, {"OBR", 1, 18, 0}}));

    // In a later order of the message, or a later scheduled step of its OBR, as the intake splits it.
    const Bytes secondOrder = kOrder + longAccession;
    // One OBR with two scheduled steps counts as two orders, which is why the reason below says
    // order 2 of 2. The first step's ACC-OK fits, so the refusal has to come from the second.
    const Bytes secondStep = kOrder + "IPC|ACC-OK\rIPC|ACC-2026-0000000000000001\r";
    // The path OBR.18 names a whole field, so its component is 0, while IPC.1.1 gives component 1.
    // Sequence 2 means the second OBR in one message and the second IPC in the other.
    for (const auto& [orders, location] : {std::pair{secondOrder, orv::ErrorLocation{"OBR", 2, 18, 0}},
                                           std::pair{secondStep, orv::ErrorLocation{"IPC", 2, 1, 1}}}) {
        const orv::Screening later =
            orv::screenMessage(orv::decodeReceived(SB + msh("ORM^O01") + kPid + orders + EB), mapping);
        EXPECT_EQ(int(later.verdict), int(orv::Verdict::Refuse)) << orders.constData();
        // The order is named here because there are two; the single order above gets the same
        // sentence without the suffix.
        EXPECT_EQ(later.reason, "Accession Number (0008,0050) is 25 characters long, at most 16 fit (order 2 of 2)");
        ASSERT_TRUE(later.error.has_value());
        EXPECT_EQ(later.error->location, location);
    }

    // A long description is shortened by the conversion, and without a mapping nothing is checked.
    const Bytes longDescription = "ORC|NW|A1\rOBR|1|A1||CT^" + Bytes(300, 'D') + "\r";
    // The 300 characters land in OBR-4.2, which the mapping sends to 0032,1060. That is
    // descriptive text and not an identifier, so cutting it does not make the entry point to
    // something else.
    EXPECT_EQ(int(orv::screenMessage(orv::decodeReceived(SB + msh("ORM^O01") + kPid + longDescription + EB),
                                     mapping)
                      .verdict),
              int(orv::Verdict::Accept));
    // The same order that was refused at the top passes here, so the mapping is what brings in the
    // length check.
    EXPECT_EQ(int(orv::screenMessage(orv::decodeReceived(SB + msh("ORM^O01") + kPid + longAccession + EB)).verdict),
              int(orv::Verdict::Accept));
}

} // namespace

namespace {

// The Patient ID the intake would take: a message without one is refused, at PID-3.
struct PatientIdCase {
    const char* label;
    Bytes pid3;
    // Empty braces give the default rule; otherwise the members are the assigning authority and
    // the list of accepted identifier types.
    orv::PatientIdRule rule;
    bool accepted;
};
void PrintTo(const PatientIdCase& c, std::ostream* os) {
    *os << c.label;
}

class ScreenPatientIdTest : public testing::TestWithParam<PatientIdCase> {};

TEST_P(ScreenPatientIdTest, a_message_without_a_usable_patient_id_is_refused_at_pid_3) {
    const PatientIdCase& c = GetParam();
    // The Patient ID is mapped from component 1 of PID-3, which is the place that the refusal
    // below names.
    const orv::Hl7Mapping mapping{{"00100010", "PID.5"}, {"00100020", "PID.3.1"}};
    const orv::Screening s = orv::screenMessage(
        orv::decodeReceived(SB + msh("ORM^O01") + "PID|1||" + c.pid3 + "||DOE^JOHN\r" + kOrder + EB), mapping,
        c.rule);
    EXPECT_EQ(int(s.verdict), int(c.accepted ? orv::Verdict::Accept : orv::Verdict::Refuse))
        << s.reason.toStdString();
    if (!c.accepted) {
        ASSERT_TRUE(s.error.has_value());
        // One error covers a missing ID and one the rule turns down: code 101 at PID-3.1 in both
        // cases.
        EXPECT_EQ(*s.error, (orv::Hl7Error{101, {"PID", 1, 3, 1}}));
        EXPECT_TRUE(s.reason.startsWith("No Patient ID in PID-3")) << s.reason.toStdString();
    }
}

// Repetitions are searched, not just the first: 123-45-6789 of type SS is passed over and P1 of
// type MR behind it is taken, while the SS number alone is refused. Under the default rule an ID
// without a type is good enough. A rule can admit PI instead, and a rule for HOSP turns down P1
// from OTHER although its type MR matches, so authority and type must both fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenPatientIdTest,
    testing::Values(PatientIdCase{"medical_record_number", "P1^^^HOSP^MR", {}, true},
                    PatientIdCase{
                        "after_a_social_security_number", "123-45-6789^^^SSA^SS~P1^^^HOSP^MR", {}, true},
                    PatientIdCase{"without_type", "P1", {}, true}, PatientIdCase{"empty", "", {}, false},
                    PatientIdCase{"empty_first_repetition_only", "~", {}, false},
                    PatientIdCase{"hl7_null", "\"\"", {}, false},
                    PatientIdCase{"a_social_security_number_alone", "123-45-6789^^^SSA^SS", {}, false},
                    PatientIdCase{"of_the_type_the_site_names", "I1^^^HOSP^PI", {"", {"PI"}}, true},
                    PatientIdCase{"of_another_authority", "P1^^^OTHER^MR", {"HOSP", {"MR"}}, false}),
    [](const testing::TestParamInfo<PatientIdCase>& p) { return std::string(p.param.label); });

} // namespace
