// Which order a message names: order numbers with their authorities and senders, and the
// procedures of one order.
#include "hl7/orderidentity.h"

#include "common/testing/qtprint.h"

#include <gtest/gtest.h>

namespace {

// Turns the table's C string into the std::string that GoogleTest wants from a name generator.
// Names must be unique within a suite, without blanks or punctuation other than underscores.
std::string named(const char* name) {
    return name;
}

// Components are trimmed, and the fourth one, the type of the universal ID, is dropped. The text
// form keeps an empty namespace between two carets when a universal ID follows, but drops carets
// at the end.
TEST(OrderNumberTest, an_entity_identifier_is_its_number_namespace_and_universal_id) {
    EXPECT_EQ(orv::OrderNumber::of("PZ1^RIS^1.2.3^ISO"), (orv::OrderNumber{"PZ1", "RIS", "1.2.3"}));
    EXPECT_EQ(orv::OrderNumber::of(" PZ1 ^ RIS "), (orv::OrderNumber{"PZ1", "RIS", ""}));
    EXPECT_EQ(orv::OrderNumber::of("PZ1^^1.2.3"), (orv::OrderNumber{"PZ1", "", "1.2.3"}));
    EXPECT_EQ(orv::OrderNumber::of("PZ1^^1.2.3^ISO").text(), "PZ1^^1.2.3");
    EXPECT_EQ(orv::OrderNumber::of("PZ1^^^").text(), "PZ1");
    EXPECT_TRUE(orv::OrderNumber::of("").isEmpty());
}

// ---------------------------------------------------------------- one order number

struct NumberCase {
    const char* name;
    const char* a;
    // The sending application and facility joined by a bar; empty means not known.
    const char* senderA;
    const char* b;
    const char* senderB;
    // Expected whichever of the two numbers is given first.
    bool same;
};

class SameOrderNumberTest : public testing::TestWithParam<NumberCase> {};

// Runs each case in both directions, since a comparison that treats one side as the reference
// could give different answers.
TEST_P(SameOrderNumberTest, is_one_number_of_one_authority) {
    const NumberCase& c = GetParam();
    const orv::OrderNumber a = orv::OrderNumber::of(c.a), b = orv::OrderNumber::of(c.b);
    EXPECT_EQ(orv::sameOrderNumber(a, c.senderA, b, c.senderB), c.same);
    EXPECT_EQ(orv::sameOrderNumber(b, c.senderB, a, c.senderA), c.same) << "either way round";
}

// The number itself must match exactly, then the authorities are compared part by part where both
// sides have the part. PZ1^RIS^1.2.3 and PZ1^RIS^1.2.4 differ despite the equal namespace and
// sender, while PZ1^RIS matches the first because it has no universal ID to contradict it. Senders
// are looked at only when no part can be compared, and an unknown sender contradicts nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SameOrderNumberTest,
    testing::Values(
        NumberCase{"same_number_same_sender", "6001", "RIS_A|HOSP", "6001", "RIS_A|HOSP", true},
        // Two systems that count alike: without a namespace, the sender tells their orders apart.
        NumberCase{"same_number_other_sender", "6001", "RIS_A|HOSP", "6001", "CARDIO|HOSP", false},
        NumberCase{"same_number_other_facility", "6001", "RIS|HOSP_A", "6001", "RIS|HOSP_B", false},
        NumberCase{"other_number", "6001", "RIS|HOSP", "6002", "RIS|HOSP", false},
        NumberCase{"letter_case_counts", "ab1", "RIS|HOSP", "AB1", "RIS|HOSP", false},
        // A namespace is the authority wherever the number comes from.
        NumberCase{"same_namespace_other_sender", "6001^RIS", "ENGINE|HOSP", "6001^RIS", "RIS|HOSP", true},
        NumberCase{"other_namespace_same_sender", "6001^RIS", "ENGINE|HOSP", "6001^CARDIO", "ENGINE|HOSP",
                   false},
        NumberCase{"a_namespace_finds_the_number_with_its_universal_id", "PZ1^RIS", "RIS|HOSP",
                   "PZ1^RIS^1.2.3^ISO", "RIS|HOSP", true},
        NumberCase{"other_universal_id", "PZ1^RIS^1.2.3^ISO", "RIS|HOSP", "PZ1^RIS^1.2.4^ISO", "RIS|HOSP",
                   false},
        NumberCase{"universal_ids_alone", "PZ1^^1.2.3^ISO", "A|X", "PZ1^^1.2.3^ISO", "B|Y", true},
        // Authorities the two cannot compare: the senders decide.
        NumberCase{"namespace_against_none_same_sender", "6001^RIS", "RIS|HOSP", "6001", "RIS|HOSP", true},
        NumberCase{"namespace_against_none_other_sender", "6001^RIS", "RIS|HOSP", "6001", "CARDIO|HOSP",
                   false},
        NumberCase{"namespace_against_universal_id_other_sender", "6001^RIS", "RIS|HOSP", "6001^^1.2.3",
                   "CARDIO|HOSP", false},
        // Orders kept by an earlier version and order files of other systems name no sender.
        NumberCase{"sender_not_known", "6001", "", "6001", "CARDIO|HOSP", true}),
    [](const auto& p) { return named(p.param.name); });

// ---------------------------------------------------------------- one order

orv::OrderIdentity identity(const char* placer, const char* filler, const char* sender = "RIS|HOSP") {
    // The last member, the procedure keys, stays empty; tests that need it set it afterwards.
    return {orv::OrderNumber::of(placer), orv::OrderNumber::of(filler), sender, {}};
}

// Two conditions hold together: at least one of placer and filler number is shared, and neither
// differs where both orders carry it. P1 / F1 against P1 / F2 therefore fails on the filler
// although the placer agrees.
TEST(SameOrderTest, shares_a_number_and_no_number_both_carry_differs) {
    EXPECT_TRUE(orv::sameOrder(identity("P1", "F1"), identity("P1", "F1")));
    EXPECT_TRUE(orv::sameOrder(identity("P1", ""), identity("P1", "F1"))) << "a filler number given later";
    EXPECT_TRUE(orv::sameOrder(identity("", "F1"), identity("P1", "F1")));
    EXPECT_FALSE(orv::sameOrder(identity("P1", "F1"), identity("P1", "F2"))) << "two placers may count alike";
    EXPECT_FALSE(orv::sameOrder(identity("P1", ""), identity("", "F1"))) << "no number shared";
    // Two empty numbers are not a match, otherwise all orders without numbers would be one order.
    EXPECT_FALSE(orv::sameOrder(identity("", ""), identity("", "")));
    // No namespaces here, so the different senders make both numbers different ones.
    EXPECT_FALSE(orv::sameOrder(identity("P1", "F1", "RIS_A|HOSP"), identity("P1", "F1", "CARDIO|HOSP")));
    // With a namespace on each number, the differing senders no longer matter.
    EXPECT_TRUE(
        orv::sameOrder(identity("P1^RIS", "F1^RIS", "RIS_A|HOSP"), identity("P1^RIS", "F1^RIS", "X|Y")));
}

TEST(OrderIdentityTextTest, names_numbers_sender_where_it_counts_and_the_strongest_procedure_key) {
    orv::OrderIdentity id = identity("P1", "");
    // The keys in order are the IDs, the procedure code, the accession number and the place of the
    // OBR, where 0 means no place.
    id.procedure = {"", "CT1", "ACC1", 2};
    // The missing filler number shows as a dash, and only the code is printed although accession
    // number and place are set too. The sender appears because P1 has no namespace.
    EXPECT_EQ(id.text(), "P1 / - from RIS|HOSP procedure OBR-4 CT1");
    id = identity("P1^RIS", "F1");
    id.procedure.ids = "RP1^SPS1";
    // The placer's namespace is enough to leave the sender out, even though F1 has none.
    EXPECT_EQ(id.text(), "P1^RIS / F1 procedure RP1^SPS1");
    EXPECT_EQ(orv::ProcedureKeys({"", "", "ACC1", 0}).text(), "accession ACC1");
    EXPECT_EQ(orv::ProcedureKeys({"", "", "", 3}).text(), "OBR 3");
}

// The older single text tells its kind by its start: "OBR^" is followed by a code, "OBR#" by a
// place, and anything else is taken as the IDs. Each text fills one key and leaves the others
// empty.
TEST(ProcedureKeyTest, the_one_text_of_earlier_versions_is_read_into_its_keys) {
    EXPECT_EQ(orv::ProcedureKeys::ofProcedureKey("RP1^SPS1"), (orv::ProcedureKeys{"RP1^SPS1", "", "", 0}));
    EXPECT_EQ(orv::ProcedureKeys::ofProcedureKey("OBR^CTHEAD"), (orv::ProcedureKeys{"", "CTHEAD", "", 0}));
    EXPECT_EQ(orv::ProcedureKeys::ofProcedureKey("OBR#2"), (orv::ProcedureKeys{"", "", "", 2}));
    EXPECT_TRUE(orv::ProcedureKeys::ofProcedureKey("").isEmpty());
}

// ---------------------------------------------------------------- the procedures of one order

struct ProcedureCase {
    const char* name;
    // The procedures already held for the order; results are positions in this list.
    QList<orv::ProcedureKeys> kept;
    // The keys the message gives. When all are empty, the whole order is meant.
    orv::ProcedureKeys named;
    // Zero-based positions in ascending order; an empty list means that no procedure was found,
    // which is not the same as naming none.
    QList<int> expected;
};

class NamedProceduresTest : public testing::TestWithParam<ProcedureCase> {};

TEST_P(NamedProceduresTest, names_the_procedures_the_message_means) {
    EXPECT_EQ(orv::namedProcedures(GetParam().kept, GetParam().named), GetParam().expected);
}

using Keys = orv::ProcedureKeys;
// These two differ in every key, so any single key is enough to pick one of them.
const Keys kCtA{"", "CT1", "ACC1", 1};
const Keys kMrB{"", "MR2", "ACC2", 2};

// The keys work from strong to weak: IDs, code, accession number, place. In the case of CT1 twice,
// the code leaves positions 0 and 1, and ACC2 narrows them to 1. ACC9 matches neither, so it is
// passed over and both stay. IDs decide on their own where both sides have them: RP1^SPS1 picks 0
// although the code MR2 belongs to 1, and RP9^SPS9 finds nothing although the code agrees. A kept
// procedure without IDs can still be found by its code.
INSTANTIATE_TEST_SUITE_P(
    Cases, NamedProceduresTest,
    testing::Values(
        ProcedureCase{"no_procedure_named_is_every_procedure", {kCtA, kMrB}, {}, {0, 1}},
        // Two OBRs without IDs under one ORC: a cancel naming one by its code and accession number.
        ProcedureCase{"by_code_and_accession", {kCtA, kMrB}, {"", "MR2", "ACC2", 0}, {1}},
        ProcedureCase{"by_code_alone", {kCtA, kMrB}, {"", "CT1", "", 0}, {0}},
        ProcedureCase{"by_accession_alone", {kCtA, kMrB}, {"", "", "ACC2", 0}, {1}},
        ProcedureCase{"by_place_alone", {kCtA, kMrB}, {"", "", "", 2}, {1}},
        ProcedureCase{"a_code_the_order_does_not_have", {kCtA, kMrB}, {"", "US3", "", 0}, {}},
        ProcedureCase{"by_ids",
                      {{"RP1^SPS1", "CT1", "", 0}, {"RP2^SPS2", "CT1", "", 0}},
                      {"RP2^SPS2", "CT1", "", 0},
                      {1}},
        // Found by its IDs, its code changed since: still that procedure, not the one of the code.
        ProcedureCase{"ids_outweigh_a_changed_code",
                      {{"RP1^SPS1", "CT1", "", 0}, {"RP2^SPS2", "MR2", "", 0}},
                      {"RP1^SPS1", "MR2", "", 0},
                      {0}},
        ProcedureCase{
            "other_ids_and_the_same_code", {{"RP1^SPS1", "CT1", "", 0}}, {"RP9^SPS9", "CT1", "", 0}, {}},
        // The same code twice: the accession number tells them apart.
        ProcedureCase{"a_weaker_key_tells_apart_what_a_stronger_could_not",
                      {{"", "CT1", "ACC1", 1}, {"", "CT1", "ACC2", 2}},
                      {"", "CT1", "ACC2", 0},
                      {1}},
        ProcedureCase{"a_weaker_key_that_matches_none_leaves_both",
                      {{"", "CT1", "ACC1", 1}, {"", "CT1", "ACC2", 2}},
                      {"", "CT1", "ACC9", 0},
                      {0, 1}},
        // A procedure by IDs and one kept without them (by an earlier version).
        ProcedureCase{
            "mixed_keys", {{"RP1^SPS1", "CT1", "", 0}, {"", "MR2", "", 0}}, {"RP2^SPS2", "MR2", "", 0}, {1}},
        // A whole order kept by an earlier version, or a cancel that came without OBR: named where no
        // other procedure is.
        ProcedureCase{"a_procedure_without_keys", {{}}, {"RP1^SPS1", "CT1", "ACC1", 0}, {0}},
        ProcedureCase{"a_procedure_without_keys_beside_a_named_one",
                      {{}, {"", "CT1", "", 0}},
                      {"", "CT1", "", 0},
                      {1}}),
    [](const auto& p) { return named(p.param.name); });

} // namespace
