#include "common/cmdline.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    const char* parameters; // UTF-8
    QStringList expected;
};

TEST(SplitCommandLine, splits_parameter_strings_as_the_system_programs_read_them) {
    const SplitCase cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"a b  c", {"a", "b", "c"}},
        {" \ta\r\nb\x01"
         "c\x7f"
         "d ",
         {"a", "b", "c", "d"}},
        // The listener's parameters: a port and a quoted folder path ending in a backslash.
        {R"(8901 "/opt/my prog/hl7\")", {"8901", "/opt/my prog/hl7\\"}},
        {R"("/x/Portico/database/Orvdb.mdb" ORVANDB)", {"/x/Portico/database/Orvdb.mdb", "ORVANDB"}},
        {R"(C:\dir\ x\"y)", {"C:\\dir\\", "x\\y"}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"(-^"/var/log dir/x.log")", {"-^/var/log dir/x.log"}},
        {R"(a "" b)", {"a", "", "b"}},
        {R"("")", {""}},
        {R"("tab	inside" x)", {"tab\tinside", "x"}},
        {R"("unclosed stretch)", {"unclosed stretch"}},
        {"\xc3\xa9t\xc3\xa9 \xc3\xbc", {"\u00e9t\u00e9", "\u00fc"}},
        // Only blanks and control characters separate, not other white space.
        {"a\xc2\xa0"
         "b",
         {"a\u00a0b"}},
    };
    for (const SplitCase& c : cases) {
        const QString parameters = QString::fromUtf8(c.parameters);
        EXPECT_EQ(orv::splitCommandLine(parameters), c.expected) << qPrintable(parameters);
    }
}

} // namespace
