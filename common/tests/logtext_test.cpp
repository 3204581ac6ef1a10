/*
 * Checks orv::escapeControls on a QString and on raw bytes. The QString cases run through one
 * table, with the expected log text beside each input; the byte form has a test of its own.
 */
#include "common/logtext.h"

#include <gtest/gtest.h>

namespace {

struct EscapeCase {
    const char* label;
    QString text;
    QString logged;
};
// GoogleTest finds this by argument-dependent lookup and shows the label on failure instead of
// dumping the struct.
void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.label;
}

class EscapeControlsTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeControlsTest, writes_control_characters_as_escapes_and_leaves_the_rest) {
    const EscapeCase& c = GetParam();
    EXPECT_EQ(orv::escapeControls(c.text), c.logged);
    EXPECT_FALSE(orv::escapeControls(c.text).contains(QLatin1Char('\n')));
}

// The length 11 is passed because that text holds a NUL, where fromUtf16 would otherwise stop.
// Literals are split after \x85 and \x2028 since a hex escape swallows any hex digits that follow:
// \x85b would be one character.
INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeControlsTest,
    testing::Values(EscapeCase{"plain", QStringLiteral("a.txt"), QStringLiteral("a.txt")},
                    EscapeCase{"forged_line",
                               QStringLiteral("a.txt\r\n20240515 07:05:10 123 - Move file : x"),
                               QStringLiteral("a.txt\\x0D\\x0A20240515 07:05:10 123 - Move file : x")},
                    EscapeCase{"tab_nul_escape_del", QString::fromUtf16(u"a\tb\0c\x1B[2Jd\x7F", 11),
                               QStringLiteral("a\\x09b\\x00c\\x1B[2Jd\\x7F")},
                    EscapeCase{"c1_next_line",
                               QString::fromUtf16(u"a\x85"
                                                  "b"),
                               QStringLiteral("a\\x85b")},
                    EscapeCase{"unicode_separators",
                               QString::fromUtf16(u"a\x2028"
                                                  "b\x2029"),
                               QStringLiteral("a\\u2028b\\u2029")},
                    EscapeCase{"letters_and_backslash_stay", QString::fromUtf8("Müller^\\&~ Ærø €"),
                               QString::fromUtf8("Müller^\\&~ Ærø €")}),
    [](const testing::TestParamInfo<EscapeCase>& p) { return std::string(p.param.label); });

TEST(EscapeControlsBytesTest, escapes_c0_controls_and_del_and_keeps_utf8_bytes) {
    // CR, LF and DEL become escapes, while C3 BC, the two bytes of ü, pass unchanged.
    EXPECT_EQ(orv::escapeControls(QByteArrayView("ID\r\n1\x7F M\xC3\xBCller")),
              QByteArray("ID\\x0D\\x0A1\\x7F M\xC3\xBCller"));
}

} // namespace
