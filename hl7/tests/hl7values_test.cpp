/*
 * Checks the conversions that work on a single piece of HL7 text: escape sequences, the character
 * set named in MSH, time stamps, person names and priorities. They are called directly, with the
 * character set, site zone or name type passed in, so no mapping and no complete message is
 * needed. Larger sets of cases stand in tables that feed one parameterized test each, smaller ones
 * in plain tests.
 */
#include "hl7/hl7values.h"

#include <gtest/gtest.h>

namespace {

std::string named(const char* name) {
    return name;
}

// ---------------------------------------------------------------- decodeHl7Escapes

struct EscapeCase {
    const char* name;
    QString text;
    // Matters for the hex escapes only; the other sequences decode alike in each set.
    orv::Hl7Charset charset;
    QString expected;
};

class EscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, decodes_the_escapes_hl7_defines_and_keeps_what_is_none) {
    EXPECT_EQ(orv::decodeHl7Escapes(GetParam().text, GetParam().charset), GetParam().expected);
}

using C = orv::Hl7Charset;
INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeTest,
    testing::Values(
        EscapeCase{"subcomponent_separator", R"(CT KOPF \T\ HALS)", C::Unnamed, "CT KOPF & HALS"},
        EscapeCase{"component_separator", R"(O\S\BRIEN)", C::Unnamed, "O^BRIEN"},
        EscapeCase{"field_repetition_and_escape", R"(A\F\B\R\C\E\D)", C::Unnamed, R"(A|B~C\D)"},
        EscapeCase{"line_break_is_a_blank", R"(LINE ONE\.br\LINE TWO)", C::Unnamed, "LINE ONE LINE TWO"},
        EscapeCase{"vertical_space_is_a_blank", R"(A\.sp 2\B)", C::Unnamed, "A B"},
        EscapeCase{"highlighting_is_dropped", R"(\H\URGENT\N\ today)", C::Unnamed, "URGENT today"},
        EscapeCase{"indent_and_centre_are_dropped", R"(\.in +4\\.ce\TITLE\.fi\)", C::Unnamed, "TITLE"},
        EscapeCase{"hex_in_utf8", R"(M\XC39C\LLER)", C::Utf8, "M\u00DCLLER"},
        EscapeCase{"hex_in_latin1", R"(M\XDC\LLER)", C::Latin1, "M\u00DCLLER"},
        EscapeCase{"hex_unnamed_valid_utf8", R"(J\XC396\RG)", C::Unnamed, "J\u00D6RG"},
        EscapeCase{"hex_unnamed_windows_1252", R"(J\XD6\RG)", C::Unnamed, "J\u00D6RG"},
        EscapeCase{"character_set_switches_are_dropped", R"(\C2842\ABC\M2442\)", C::Unnamed, "ABC"},
        EscapeCase{"local_escape_is_dropped", R"(A\Zmine\B)", C::Unnamed, "AB"},
        EscapeCase{"lone_backslash_stays", R"(C:\TEMP)", C::Unnamed, R"(C:\TEMP)"},
        EscapeCase{"unknown_sequence_stays", R"(A\Q\B)", C::Unnamed, R"(A\Q\B)"},
        EscapeCase{"odd_hex_stays", R"(A\X4\B)", C::Unnamed, R"(A\X4\B)"},
        EscapeCase{"backslash_then_a_sequence", R"(A\\S\B)", C::Unnamed, R"(A\^B)"},
        EscapeCase{"plain_text", "PLAIN TEXT", C::Unnamed, "PLAIN TEXT"}),
    [](const auto& p) { return named(p.param.name); });

TEST(MessageCharsetTest, msh18_names_the_set_of_hex_escapes) {
    // Ends right before MSH-18: the separator after MSH counts as field 1 and 2.3.1 is field 12,
    // so six more separators lead to 18 and each check appends its set there.
    const QString head = "\x0BMSH|^~\\&|RIS|H|ORVANE|S|20261216||ORM^O01|1|P|2.3.1||||||";
    EXPECT_EQ(orv::messageCharset(head + "8859/1\r"), C::Latin1);
    // Only the first repetition counts.
    EXPECT_EQ(orv::messageCharset(head + "UNICODE UTF-8~8859/1\r"), C::Utf8);
    // ASCII says nothing about bytes above 7F, so it is treated like no name at all.
    EXPECT_EQ(orv::messageCharset(head + "ASCII\r"), C::Unnamed);
    // A header that ends before field 18 is no error.
    EXPECT_EQ(orv::messageCharset("\x0BMSH|^~\\&|RIS\r"), C::Unnamed);
}

// ---------------------------------------------------------------- dicomDateTimeOf

struct StampCase {
    const char* name;
    QString stamp;
    // False where the stamp is refused altogether. A stamp without a day is still accepted, with
    // date and time empty.
    bool ok;
    QString date;
    QString time;
};

class StampTest : public testing::TestWithParam<StampCase> {};

// The site an hour ahead of UTC all year, so the cases read the same wherever the test runs.
TEST_P(StampTest, gives_date_and_time_in_the_sites_time_as_precise_as_the_stamp) {
    const StampCase& c = GetParam();
    const auto dt = orv::dicomDateTimeOf(c.stamp, QTimeZone(3600));
    // Has to be an ASSERT: if a good stamp gave nothing, the checks below would read an empty
    // optional.
    ASSERT_EQ(dt.has_value(), c.ok);
    if (!c.ok) return;
    EXPECT_EQ(dt->date, c.date);
    EXPECT_EQ(dt->time, c.time);
}

// The offset is applied first, then the site's hour: 23:30-0500 on the 16th is 04:30 UTC on the
// 17th, so 0530 of that day, and 00:30+0200 goes back to 23:30 on the 15th. The time keeps the
// digits it came with, so 1000 does not grow to 100000. A fraction is dropped, and without seconds
// before it the stamp is refused, as is an offset of 75 minutes.
INSTANTIATE_TEST_SUITE_P(
    Stamps, StampTest,
    testing::Values(StampCase{"date_only_gives_no_time", "20261216", true, "20261216", ""},
                    StampCase{"minutes_stay_hhmm", "202612161000", true, "20261216", "1000"},
                    StampCase{"seconds", "20261216100005", true, "20261216", "100005"},
                    StampCase{"fraction_left_out", "20261216100005.1234", true, "20261216", "100005"},
                    StampCase{"hour_only", "2026121610", true, "20261216", "10"},
                    StampCase{"offset_of_the_site_is_removed", "202612161000+0100", true, "20261216", "1000"},
                    StampCase{"utc_becomes_site_time", "202612161000+0000", true, "20261216", "1100"},
                    StampCase{"offset_that_changes_the_day", "202612162330-0500", true, "20261217", "0530"},
                    StampCase{"offset_with_seconds", "20261216003000+0200", true, "20261215", "233000"},
                    StampCase{"offset_without_time_is_ignored", "20261216+0200", true, "20261216", ""},
                    StampCase{"year_only_has_no_day", "2026", true, "", ""},
                    StampCase{"month_only_has_no_day", "202612", true, "", ""},
                    StampCase{"blanks_around", " 20261216 ", true, "20261216", ""},
                    StampCase{"no_such_day", "20260230", false, "", ""},
                    StampCase{"no_such_hour", "2026121625", false, "", ""},
                    StampCase{"fraction_without_seconds", "202612161000.5", false, "", ""},
                    StampCase{"odd_digits", "2026121", false, "", ""},
                    StampCase{"bad_offset", "202612161000+0175", false, "", ""},
                    StampCase{"other_form", "16.12.2026", false, "", ""},
                    StampCase{"empty", "", false, "", ""}),
    [](const auto& p) { return named(p.param.name); });

TEST(StampZoneTest, summer_time_of_a_named_zone_is_applied) {
    const QTimeZone berlin("Europe/Berlin");
    // Named zones need the system's time zone data, which a lean machine may lack.
    if (!berlin.isValid()) GTEST_SKIP() << "no time zone data";
    // Berlin is two hours ahead of UTC in July and one in January, so the offset has to be looked
    // up for the date of the stamp.
    EXPECT_EQ(orv::dicomDateTimeOf("202607011000+0000", berlin)->time, "1200");
    EXPECT_EQ(orv::dicomDateTimeOf("202601151000+0000", berlin)->time, "1100");
}

// ---------------------------------------------------------------- personNameComponents

struct NameCase {
    const char* name;
    QString hl7;
    // Xcn has the person's ID in front, which moves each name part back by one component.
    orv::NameType type;
    // In DICOM order, without trailing empty parts. An empty part in the middle stays as "" to
    // keep the later ones in place.
    QStringList expected;
};

class NameTest : public testing::TestWithParam<NameCase> {};

TEST_P(NameTest, reorders_an_hl7_name_into_dicom_components) {
    EXPECT_EQ(orv::personNameComponents(GetParam().hl7, GetParam().type), GetParam().expected);
}

using N = orv::NameType;
// Suffix and prefix change places, and a degree after them is dropped: SMITH^JOHN^^III^DR^PHD
// gives DR before III and no PHD. In BERG&VAN DER the second subcomponent is the family name's own
// prefix and goes in front. An ID without a name gives an empty list, not a person called 1234.
INSTANTIATE_TEST_SUITE_P(
    Names, NameTest,
    testing::Values(
        NameCase{
            "five_components", "MUELLER^JOERG^KARL^JR^DR", N::Xpn, {"MUELLER", "JOERG", "KARL", "DR", "JR"}},
        NameCase{"degree_dropped", "SMITH^JOHN^^III^DR^PHD", N::Xpn, {"SMITH", "JOHN", "", "DR", "III"}},
        NameCase{"two_components", "DOE^JOHN", N::Xpn, {"DOE", "JOHN"}},
        NameCase{"prefix_only", "DOE^JANE^^^MRS", N::Xpn, {"DOE", "JANE", "", "MRS"}},
        NameCase{"family_name_with_own_prefix", "BERG&VAN DER^ANNA", N::Xpn, {"VAN DER BERG", "ANNA"}},
        NameCase{"doctor_with_id", "1234^SMITH^JOHN^^^DR", N::Xcn, {"SMITH", "JOHN", "", "DR"}},
        NameCase{"doctor_with_suffix_and_degree",
                 "77^GREY^MEREDITH^A^JR^DR^MD",
                 N::Xcn,
                 {"GREY", "MEREDITH", "A", "DR", "JR"}},
        NameCase{"doctor_id_only", "1234", N::Xcn, {}}, NameCase{"empty", "", N::Xpn, {}}),
    [](const auto& p) { return named(p.param.name); });

// The choice matters, since a provider field read as Xpn would give the ID as the family name.
TEST(NameTypeTest, provider_fields_are_xcn_and_others_xpn) {
    EXPECT_EQ(orv::nameTypeOf("PV1", 8), N::Xcn);
    EXPECT_EQ(orv::nameTypeOf("OBR", 16), N::Xcn);
    EXPECT_EQ(orv::nameTypeOf("ORC", 12), N::Xcn);
    EXPECT_EQ(orv::nameTypeOf("PID", 5), N::Xpn);
    EXPECT_EQ(orv::nameTypeOf("NK1", 2), N::Xpn);
}

// ---------------------------------------------------------------- dicomPriority

TEST(PriorityTest, hl7_priorities_become_dicom_terms) {
    // Case and surrounding blanks do not count, and DICOM's own terms pass through. P, C, T and
    // PRN have no counterpart of their own and share MEDIUM; an empty priority stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"S", "STAT"},          {"A", "HIGH"},        {"R", "ROUTINE"},   {"P", "MEDIUM"},  {"C", "MEDIUM"},
        {"T", "MEDIUM"},        {"PRN", "MEDIUM"},    {"s", "STAT"},      {"STAT", "STAT"}, {"low", "LOW"},
        {"Routine", "ROUTINE"}, {"MEDIUM", "MEDIUM"}, {" HIGH ", "HIGH"}, {"", ""}};
    // All pairs run in one test, so the HL7 value is printed to show which of them failed.
    for (const auto& [hl7, dicom] : cases)
        EXPECT_EQ(orv::dicomPriority(hl7), dicom) << hl7;
}

} // namespace
