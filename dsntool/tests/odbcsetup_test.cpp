// The setup library's reading of the attributes and its creation of the database file.
#include "dsntool/odbcsetup.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace orv::odbcsetup;
using namespace std::string_literals;
using Settings = std::vector<Attribute>;

// Checks the setup library's logic in the order a request passes through it: the NUL-separated
// list is parsed into attributes, these are mapped to the settings of the SQLite driver, and an
// empty database file is created where asked for. The parsing and mapping tests work in memory,
// while the creation tests use a temporary folder. The last test calls configure and expects it to
// refuse control characters.
TEST(AttributeListTest, entries_are_read_up_to_the_empty_entry) {
    // The blanks around Exclusive have to be trimmed from the key. "After" stands behind the empty
    // entry that ends the list, so it must not be read.
    const std::string list = "DSN=ORVANDB\0DBQ=/a b/x.mdb\0 Exclusive =0\0Description=DICOM ORVANDB\0\0"
                             "After=ignored\0\0"s;
    const Settings expected{
        {"DSN", "ORVANDB"}, {"DBQ", "/a b/x.mdb"}, {"Exclusive", "0"}, {"Description", "DICOM ORVANDB"}};
    EXPECT_EQ(parseAttributeList(list.c_str()), expected);
}

TEST(AttributeListTest, malformed_entries_are_skipped) {
    // "novalue" has no "=" and "=nokey" has no key, so both are dropped. "A=b=c" is split at its
    // first "=" into A and "b=c", and "B=" stays as a key with an empty value.
    const std::string list = "novalue\0=nokey\0A=b=c\0B=\0\0"s;
    const Settings expected{{"A", "b=c"}, {"B", ""}};
    EXPECT_EQ(parseAttributeList(list.c_str()), expected);
    EXPECT_TRUE(parseAttributeList(nullptr).empty());
    // The first entry is already the empty one, so the list ends at once.
    EXPECT_TRUE(parseAttributeList("\0\0").empty());
}

// The settings are compared as an ordered list, so their order is part of what each case expects.
struct MappingCase {
    const char* what;
    Settings attributes;
    std::string name;
    Settings settings;
    std::string createPath;
};
void PrintTo(const MappingCase& c, std::ostream* os) {
    *os << c.what;
}

class DataSourceMappingTest : public testing::TestWithParam<MappingCase> {};

TEST_P(DataSourceMappingTest, maps_the_attributes_to_the_sqlite_driver) {
    const MappingCase& c = GetParam();
    const DataSource ds = dataSourceFrom(c.attributes);
    EXPECT_EQ(ds.name, c.name);
    EXPECT_EQ(ds.settings, c.settings);
    EXPECT_EQ(ds.createPath, c.createPath);
}

// In the case of the key given twice, DBQ=/first puts Database in the first place;
// Database=/second then replaces the value there, and Description stays second. A missing DSN is
// no error at this stage: it gives an empty name. Unknown keys such as Timeout pass through
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataSourceMappingTest,
    testing::Values(
        MappingCase{"registration",
                    {{"DSN", "ORVANDB"},
                     {"DBQ", "/p/Orvdb.mdb"},
                     {"Exclusive", "0"},
                     {"Description", "DICOM ORVANDB"}},
                    "ORVANDB",
                    {{"Database", "/p/Orvdb.mdb"}, {"Description", "DICOM ORVANDB"}},
                    ""},
        MappingCase{"creation_strips_the_quotes",
                    {{"DSN", "ORVANDB"},
                     {"DBQ", "/p q/Orvdb.mdb"},
                     {"Exclusive", "0"},
                     {"Description", "DICOM ORVANDB"},
                     {"CREATE_DB", "\"/p q/Orvdb.mdb\""}},
                    "ORVANDB",
                    {{"Database", "/p q/Orvdb.mdb"}, {"Description", "DICOM ORVANDB"}},
                    "/p q/Orvdb.mdb"},
        MappingCase{
            "keys_match_without_case_and_driver_comes_from_the_request",
            {{"dsn", "X"}, {"dbq", "/d"}, {"EXCLUSIVE", "1"}, {"driver", "other"}, {"Timeout", "5000"}},
            "X",
            {{"Database", "/d"}, {"Timeout", "5000"}},
            ""},
        MappingCase{"a_key_given_twice_keeps_its_place_and_last_value",
                    {{"DSN", "X"}, {"DBQ", "/first"}, {"Description", "a"}, {"Database", "/second"}},
                    "X",
                    {{"Database", "/second"}, {"Description", "a"}},
                    ""},
        MappingCase{"creation_alone_names_the_database",
                    {{"DSN", "X"}, {"CREATE_DB", "/new.mdb"}},
                    "X",
                    {{"Database", "/new.mdb"}},
                    "/new.mdb"},
        MappingCase{"no_name", {{"DBQ", "/d"}}, "", {{"Database", "/d"}}, ""}),
    [](const testing::TestParamInfo<MappingCase>& p) { return std::string(p.param.what); });

class EmptyDatabaseTest : public testing::Test {
protected:
    std::string path(const char* name) const { return (dir.path() + "/" + name).toStdString(); }
    QTemporaryDir dir;
};

TEST_F(EmptyDatabaseTest, a_new_file_is_a_valid_database_without_tables) {
    EXPECT_EQ(createEmptyDatabase(path("with blank.mdb")), "");
    EXPECT_TRUE(orv::test::hasSqliteHeader(path("with blank.mdb")));
    EXPECT_EQ(orv::test::tableCount(path("with blank.mdb")), 0);
}

TEST_F(EmptyDatabaseTest, an_existing_file_is_left_as_it_is) {
    orv::test::writeFile(path("Orvdb.mdb"), "worklist rows");
    // The text is not a SQLite database, so the refusal rests on the file being there, not on its
    // content. Comparing the content shows that it was neither emptied nor given a header.
    EXPECT_NE(createEmptyDatabase(path("Orvdb.mdb")), "");
    EXPECT_EQ(orv::test::readFile(path("Orvdb.mdb")), "worklist rows");
}

TEST_F(EmptyDatabaseTest, a_missing_folder_is_not_created) {
    EXPECT_NE(createEmptyDatabase(path("database/Orvdb.mdb")), "");
    struct stat st {};
    // The reason returned above is not enough: the folder itself must still be absent.
    EXPECT_NE(stat(path("database").c_str(), &st), 0);
    EXPECT_NE(createEmptyDatabase(""), "");
}

// The setup library refuses as well, for any caller of the installer: odbc.ini is left untouched
// because the refusal comes before the first write.
TEST(ConfigureTest, a_control_character_in_a_name_or_value_is_refused) {
    // The lists put the control character in turn into the name, DBQ, Description and CREATE_DB,
    // so that no single key is the only one checked.
    for (const std::string& list :
         {"DSN=ORV\nANDB\0DBQ=/x.mdb\0\0"s, "DSN=ORVANDB\0DBQ=/x.mdb\r\nDriver=/e.so\0\0"s,
          "DSN=ORVANDB\0Description=a\nb\0\0"s, "DSN=ORVANDB\0CREATE_DB=\"/x\n.mdb\"\0\0"s}) {
        const std::string why = configure(1 /* ODBC_ADD_DSN */, "SQLite3", list.c_str());
        // configure can return a reason for other failures too. Looking for this text makes sure
        // that the control character caused the refusal.
        EXPECT_NE(why.find("Control character"), std::string::npos) << why;
    }
}

} // namespace
