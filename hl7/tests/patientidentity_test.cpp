// Whose patient an order is: the repetition of PID-3 that is the Patient ID, the repetition of
// PID-5 that is the patient's name.
#include "hl7/patientidentity.h"

#include "common/inifile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

std::string named(const char* name) {
    return name;
}

struct IdCase {
    const char* name;
    // The whole field as sent, with repetitions separated by tildes.
    const char* pid3;
    // Authority first, then the accepted types in order of preference. An empty authority accepts
    // any, and an empty type list accepts any type.
    orv::PatientIdRule rule;
    // Zero-based, counting empty repetitions too; -1 when no repetition will do.
    int expected;
};

class PatientIdRepetitionTest : public testing::TestWithParam<IdCase> {};

TEST_P(PatientIdRepetitionTest, takes_the_identifier_the_site_names) {
    // Splitting an empty field still gives one empty repetition, so the function must reject it by
    // content and not by count.
    EXPECT_EQ(orv::patientIdRepetition(QString(GetParam().pid3).split('~'), GetParam().rule),
              GetParam().expected);
}

const orv::PatientIdRule kDefault;

// A wanted type beats an identifier without type, which beats nothing: in
// "123-45-6789^^^SSA^SS~PAT1" the second is taken, but an identifier of another type is never a
// fallback. The order of the types outweighs the order in the message, so with MR before PI the
// later M1 wins over I1. The authority filters untyped identifiers as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatientIdRepetitionTest,
    testing::Values(
        IdCase{"medical_record_number_alone", "PAT1^^^HOSP^MR", kDefault, 0},
        IdCase{"medical_record_number_after_a_social_security_number", "123-45-6789^^^SSA^SS~PAT1^^^HOSP^MR",
               kDefault, 1},
        IdCase{"without_type_where_none_is_of_the_type", "123-45-6789^^^SSA^SS~PAT1", kDefault, 1},
        IdCase{"of_the_type_before_one_without", "PAT0~PAT1^^^HOSP^MR", kDefault, 1},
        IdCase{"type_in_any_letter_case", "PAT1^^^HOSP^mr", kDefault, 0},
        IdCase{"only_other_types", "123-45-6789^^^SSA^SS~A77^^^HOSP^AN", kDefault, -1},
        IdCase{"empty", "", kDefault, -1},
        IdCase{"empty_first_repetition_then_one", "~PAT1^^^HOSP^MR", kDefault, 1},
        IdCase{"hl7_null", "\"\"", kDefault, -1}, IdCase{"blanks_only", "  ^^^HOSP^MR", kDefault, -1},
        IdCase{"types_in_order_of_preference", "I1^^^HOSP^PI~M1^^^HOSP^MR", {"", {"MR", "PI"}}, 1},
        IdCase{"a_later_type_where_the_first_has_none", "I1^^^HOSP^PI~S1^^^SSA^SS", {"", {"MR", "PI"}}, 0},
        IdCase{"any_type", "123-45-6789^^^SSA^SS~PAT1^^^HOSP^MR", {"", {}}, 0},
        // The authority is CX-4, a namespace ID or a universal ID.
        IdCase{"of_the_authority", "PAT1^^^OTHER^MR~PAT2^^^HOSP^MR", {"HOSP", {"MR"}}, 1},
        IdCase{
            "of_the_authority_by_universal_id", "PAT1^^^OTHER^MR~PAT2^^^&1.2.3&ISO^MR", {"1.2.3", {"MR"}}, 1},
        IdCase{"of_the_authority_in_any_letter_case", "PAT1^^^Hosp^MR", {"HOSP", {"MR"}}, 0},
        IdCase{"none_of_the_authority", "PAT1^^^OTHER^MR", {"HOSP", {"MR"}}, -1},
        IdCase{"without_type_of_the_authority", "PAT1^^^OTHER~PAT2^^^HOSP", {"HOSP", {"MR"}}, 1}),
    [](const auto& p) { return named(p.param.name); });

struct NameCase {
    const char* name;
    const char* pid5;
    // Zero-based position of the chosen name, or -1 when no repetition holds a name.
    int expected;
};

class PatientNameRepetitionTest : public testing::TestWithParam<NameCase> {};

TEST_P(PatientNameRepetitionTest, takes_the_legal_name_else_the_first_with_a_family_name) {
    EXPECT_EQ(orv::patientNameRepetition(QString(GetParam().pid5).split('~')), GetParam().expected);
}

// Type L wins even without a family name, as in "^MADONNA^^^^^L" after an alias, but only when it
// holds some name: in "DOE^JANE~^^^^^^L" the first is taken. A given name alone is the last
// resort, so "^ONLYGIVEN" loses to DOE yet "^MADONNA" by itself is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatientNameRepetitionTest,
    testing::Values(NameCase{"one_name", "DOE^JANE", 0},
                    NameCase{"legal_after_an_alias", "ALIAS^AL^^^^^A~DOE^JANE^^^^^L", 1},
                    NameCase{"legal_after_an_empty_repetition", "~YORK^YARA^^^^^L", 1},
                    NameCase{"first_with_a_family_name", "^ONLYGIVEN~DOE^JANE", 1},
                    NameCase{"no_type_no_legal_the_first", "DOE^JANE~ROE^JOHN", 0},
                    NameCase{"a_legal_name_without_family_name", "ALIAS^AL~^MADONNA^^^^^L", 1},
                    NameCase{"a_legal_type_without_a_name", "DOE^JANE~^^^^^^L", 0},
                    NameCase{"given_name_only", "^MADONNA", 0},
                    NameCase{"family_name_prefix_only_as_subcomponents", "&VAN DER^JAN", 0},
                    NameCase{"empty", "", -1}, NameCase{"separators_only", "^^^~^", -1},
                    NameCase{"hl7_null", "\"\"", -1},
                    NameCase{"a_degree_and_a_type_are_no_name", "^^^^^MD^L", -1}),
    [](const auto& p) { return named(p.param.name); });

TEST(PatientIdRuleTest, is_read_from_the_settings_file_with_the_medical_record_number_by_default) {
    QTemporaryDir dir;
    orv::IniFile config(dir.filePath("config.ini"));
    // Nothing has been written yet, so both settings are absent and the defaults apply.
    EXPECT_EQ(orv::patientIdRuleOf(config), orv::PatientIdRule());
    EXPECT_EQ(orv::PatientIdRule().types, QStringList{"MR"});
    // Blanks around the items and the empty item after the last comma must disappear.
    config.writeString("main", "HL7PatientIDType", " PI , MR ,");
    config.writeString("main", "HL7PatientIDAuthority", " HOSP ");
    EXPECT_EQ(orv::patientIdRuleOf(config), (orv::PatientIdRule{"HOSP", {"PI", "MR"}}));
    // A setting that is present but empty is not the same as an absent one: it gives no types,
    // meaning any type, and not the default MR.
    config.writeString("main", "HL7PatientIDType", "");
    EXPECT_EQ(orv::patientIdRuleOf(config).types, QStringList());
    EXPECT_EQ(orv::PatientIdRule({"HOSP", {"MR", "PI"}}).text(),
              "of type MR, PI or without type, of authority HOSP");
}

} // namespace
