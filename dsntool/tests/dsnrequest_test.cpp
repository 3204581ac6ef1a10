// The tool's calls, seen through a stand-in installer library that records them.
#include "dsntool/dsnrequest.h"
#include "dsntool/odbcnames.h"
#include "testsupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace {
using namespace std::string_literals;

using namespace orv::dsn;

struct Call {
    std::string request, driver, attributes;
};

// Two digits make one byte: "410042" gives 'A', NUL, 'B'. The attribute list is logged in hex
// because its NULs, and any tab or line break in a value, would break the log's one line per call.
// An odd last digit is ignored.
std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

class ToolCallsTest : public testing::Test {
protected:
    void SetUp() override {
        qputenv("ORV_FAKE_ODBCINST_LOG", (dir.path() + "/calls.log").toUtf8());
        qunsetenv("ORV_FAKE_ODBCINST_ANSWERS");
        QDir(dir.path()).mkpath("data base");
    }
    void TearDown() override {
        qunsetenv("ORV_FAKE_ODBCINST_LOG");
        qunsetenv("ORV_FAKE_ODBCINST_ANSWERS");
    }
    // Runs the tool against the stand-in, which answers calls in turn ('1' success, '0' failure).
    int runTool(const std::string& path, const std::string& name, const char* answers = "11") {
        qputenv("ORV_FAKE_ODBCINST_ANSWERS", answers);
        return run(path, name, ORV_FAKE_INSTALLER, err);
    }
    std::vector<Call> calls() const {
        std::vector<Call> out;
        std::istringstream in(orv::test::readFile((dir.path() + "/calls.log").toStdString()));
        for (std::string line; std::getline(in, line);) {
            // In "4<TAB>Drv<TAB>44" the tabs stand at a = 1 and b = 5, so the driver is the b - a
            // - 1 = 3 characters from position 2.
            const auto a = line.find('\t'), b = line.find('\t', a + 1);
            out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), fromHex(line.substr(b + 1))});
        }
        return out;
    }
    std::string database() const { return (dir.path() + "/data base/Orvdb.mdb").toStdString(); }

    QTemporaryDir dir;
    std::ostringstream err;
};

TEST_F(ToolCallsTest, an_existing_database_is_registered_with_exactly_one_call) {
    orv::test::writeFile(database(), "x");
    EXPECT_EQ(runTool(database(), "ORVANDB"), kExitRegistered);
    const auto made = calls();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].request, "4");
    EXPECT_EQ(made[0].driver, orv::kOdbcDriverName);
    // The s suffix keeps the length of a literal with NULs inside; as a plain C string it would
    // end at the first one. The last two NULs close the Description entry and the list.
    EXPECT_EQ(made[0].attributes,
              "DSN=ORVANDB\0DBQ="s + database() + "\0Exclusive=0\0Description=DICOM ORVANDB\0\0"s);
    // This ties registrationAttributes to the literal text above, so the tests below can compare
    // with the function alone.
    EXPECT_EQ(made[0].attributes, registrationAttributes(database(), "ORVANDB"));
    EXPECT_EQ(err.str(), "");
}

TEST_F(ToolCallsTest, a_missing_database_is_created_by_a_second_call_with_the_quoted_path) {
    EXPECT_EQ(runTool(database(), "ORVANDB"), kExitRegistered);
    const auto made = calls();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].attributes, registrationAttributes(database(), "ORVANDB"));
    EXPECT_EQ(made[1].request, "4");
    EXPECT_EQ(made[1].driver, orv::kOdbcDriverName);
    // The creation repeats the whole registration and adds CREATE_DB as its last entry. The path
    // is quoted there, but not in DBQ.
    EXPECT_EQ(made[1].attributes, "DSN=ORVANDB\0DBQ="s + database() +
                                      "\0Exclusive=0\0Description=DICOM ORVANDB\0CREATE_DB=\""s + database() +
                                      "\"\0\0"s);
    EXPECT_EQ(err.str(), "");
}

TEST_F(ToolCallsTest, the_data_source_name_stands_in_the_name_and_in_the_description) {
    orv::test::writeFile(database(), "x");
    runTool(database(), "WLTEST");
    const auto made = calls();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].attributes.find("DSN=WLTEST\0"s), 0u);
    EXPECT_NE(made[0].attributes.find("\0Description=DICOM WLTEST\0\0"s), std::string::npos);
}

TEST_F(ToolCallsTest, a_failed_creation_is_reported_and_ends_with_a_failure_code) {
    // The registration succeeds and the creation fails: the creation decides the result.
    EXPECT_EQ(runTool(database(), "ORVANDB", "10"), kExitCreateFailed);
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_EQ(err.str(), "Create MDB (Database file) failed!\n");
}

// The registration's result counts only when the creation does not follow: the creation call
// registers the data source as well.
TEST_F(ToolCallsTest, a_failed_registration_of_an_existing_database_is_reported_with_a_failure_code) {
    orv::test::writeFile(database(), "x");
    // One answer is enough, because an existing file needs one call. A wrong second call would
    // find the answers used up and be told success.
    EXPECT_EQ(runTool(database(), "ORVANDB", "0"), kExitRegistrationFailed);
    EXPECT_EQ(err.str(), "Register ODBC data source failed!\n");
}

TEST_F(ToolCallsTest, a_failed_registration_of_a_missing_database_is_mended_by_the_creation) {
    EXPECT_EQ(runTool(database(), "ORVANDB", "01"), kExitRegistered);
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_EQ(err.str(), "");
}

TEST_F(ToolCallsTest, without_arguments_both_calls_carry_empty_values) {
    // Both calls fail, yet only the creation is reported. An empty path names no existing file, so
    // the creation is attempted.
    EXPECT_EQ(runTool("", "", "00"), kExitCreateFailed);
    const auto made = calls();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1].attributes, creationAttributes("", ""));
    EXPECT_EQ(err.str(), "Create MDB (Database file) failed!\n");
}

// Only a regular file counts as the database; anything else is created anew, which then fails
// without touching what is there.
TEST_F(ToolCallsTest, only_a_regular_file_counts_as_an_existing_database) {
    const std::string folder = (dir.path() + "/data base").toStdString();
    orv::test::writeFile(folder + "/.hidden.mdb", "x");
    EXPECT_TRUE(databaseFileExists(folder + "/.hidden.mdb"));
    EXPECT_TRUE(databaseFileExists(database()) == false);
    EXPECT_FALSE(databaseFileExists(folder));
    EXPECT_FALSE(databaseFileExists(""));
    // The target gone.mdb was never written, so this link dangles and does not count. The link
    // made next leads to a regular file and does count: links are followed.
    ASSERT_EQ(symlink((folder + "/gone.mdb").c_str(), (folder + "/link.mdb").c_str()), 0);
    EXPECT_FALSE(databaseFileExists(folder + "/link.mdb"));
    ASSERT_EQ(symlink((folder + "/.hidden.mdb").c_str(), (folder + "/good.mdb").c_str()), 0);
    EXPECT_TRUE(databaseFileExists(folder + "/good.mdb"));
}

TEST_F(ToolCallsTest, an_unloadable_installer_library_is_reported_and_nothing_is_called) {
    EXPECT_EQ(run(database(), "ORVANDB", "/nonexistent/libodbcinst.so.2", err), kExitNoInstaller);
    // rfind with position 0 matches at the start only, so this checks the first line and leaves
    // room for the detail that follows it.
    EXPECT_EQ(err.str().rfind("Unable to load ODBCCP32.DLL\n", 0), 0u) << err.str();
    EXPECT_NE(err.str().find("/nonexistent/libodbcinst.so.2"), std::string::npos) << err.str();
    EXPECT_FALSE(databaseFileExists(database()));
}

TEST_F(ToolCallsTest, a_library_without_the_entry_point_ends_silently_with_a_failure_code) {
    // This library loads but lacks SQLConfigDataSource, which has to give a different exit code
    // from a library that cannot be loaded.
    EXPECT_EQ(run(database(), "ORVANDB", ORV_FAKE_NOENTRY, err), kExitNoEntryPoint);
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(calls().empty());
}

// An empty path stands for the fixture's own database, whose temporary folder is not known yet
// when the cases are built.
struct ControlCase {
    const char* label;
    std::string path, name, message;
};
// GoogleTest finds this overload by the argument's type and prints the label in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const ControlCase& c, std::ostream* os) {
    *os << c.label;
}

class ControlCharacterTest : public ToolCallsTest, public testing::WithParamInterface<ControlCase> {};

// A line break would reach odbc.ini as a line of its own: "[EVIL]" there is a data source.
TEST_P(ControlCharacterTest, is_refused_before_the_installer_is_called) {
    const ControlCase& c = GetParam();
    // The database file does not exist here, so without the refusal both the registration and the
    // creation call would appear in the log.
    EXPECT_EQ(runTool(c.path.empty() ? database() : c.path, c.name), kExitBadArgument);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(err.str(), c.message + "\n");
}

// The labels become parts of test names, so they have to be unique and consist of letters, digits
// and underscores. The \x7f case covers the one ASCII control character that lies outside the
// range below the blank.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ControlCharacterTest,
    testing::Values(ControlCase{"line_feed_in_name", "", "ORVANDB\n[EVIL]", kBadNameMessage},
                    ControlCase{"carriage_return_in_name", "", "ORV\rANDB", kBadNameMessage},
                    ControlCase{"tab_in_name", "", "ORV\tANDB", kBadNameMessage},
                    ControlCase{"delete_in_name", "", "ORV\x7f", kBadNameMessage},
                    ControlCase{"line_feed_in_path", "/tmp/x.mdb\nDriver=/tmp/evil.so", "ORVANDB",
                                kBadPathMessage}),
    [](const testing::TestParamInfo<ControlCase>& p) { return std::string(p.param.label); });

} // namespace
