/*
 * Checks IniFile against real files in a temporary folder: how a value is found, trimmed and
 * turned into a string, number or boolean, and what exact bytes a write leaves behind. Tests put
 * raw bytes down with writeAll, work through IniFile, and then look either through IniFile again
 * or at the bytes with readAll, which also shows line ends and encoding. The last groups cover
 * writes that must fail with IniWriteError and leave the old content as it was.
 */
#include "common/inifile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using orv::IniFile;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Replaces the whole file. `f` closes when the function returns, so the bytes are on hand before
// IniFile opens the path. The function returns void because ASSERT_TRUE needs that.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class IniFileTest : public testing::Test {
protected:
    QTemporaryDir dir;
    // Built from `dir`, which therefore has to be declared first. Only the name exists at this
    // point; a test that writes nothing starts with a missing file.
    QString path = dir.filePath("config.ini");
};

// One key read as three types, each with a default that differs from the values in the file, so a
// fallback can be recognised.
struct ReadCase {
    const char* content;
    const char* section;
    const char* key;
    const char* expectedString; // readString with default "DEF"
    int expectedInt;            // readInteger with default -7
    bool expectedBool;          // readBool with default false
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << "[" << c.section << "] " << c.key << " in: " << c.content;
}

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class IniReadTest : public IniFileTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(IniReadTest, reads_follow_the_profile_rules) {
    const ReadCase& c = GetParam();
    writeAll(path, c.content);
    IniFile ini(path);
    EXPECT_EQ(ini.readString(c.section, c.key, "DEF").toStdString(), c.expectedString);
    EXPECT_EQ(ini.readInteger(c.section, c.key, -7), c.expectedInt);
    EXPECT_EQ(ini.readBool(c.section, c.key, false), c.expectedBool);
}

// A number must fill the whole value: `12abc` gives the default -7, while 0x400 and $400 are both
// hexadecimal, 4 * 256 = 1024. Booleans go by that number, so 2 is true and the word `true` falls
// back to the default. An empty value is returned as empty and not as DEF, but has no number.
// Quotes go only as a matching pair, the first of two equal keys wins, and a line starting with a
// semicolon is no key.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniReadTest,
    testing::Values(ReadCase{"[Main]\nwidth=1024\n", "main", "WIDTH", "1024", 1024, true},
                    ReadCase{"[main]\r\nwidth=0x400\r\n", "Main", "width", "0x400", 1024, true},
                    ReadCase{"[main]\nwidth=$400\n", "main", "width", "$400", 1024, true},
                    ReadCase{"[main]\nwidth=-12\n", "main", "width", "-12", -12, true},
                    ReadCase{"[main]\nautostart=true\n", "main", "autostart", "true", -7, false},
                    ReadCase{"[main]\nautostart=2\n", "main", "autostart", "2", 2, true},
                    ReadCase{"[main]\nautostart=0\n", "main", "autostart", "0", 0, false},
                    ReadCase{"[main]\nHL7Port=abc\n", "main", "HL7Port", "abc", -7, false},
                    ReadCase{"[main]\nJobFolder=\n", "main", "JobFolder", "", -7, false},
                    ReadCase{"[main]\n", "main", "JobFolder", "DEF", -7, false},
                    ReadCase{"", "main", "x", "DEF", -7, false},
                    ReadCase{"  [ sscscp ]  \n  MAGDevice0  =  /x/Portico/ \n", "sscscp", "MAGDevice0 ",
                             "/x/Portico/", -7, false},
                    ReadCase{"[a]\nk=\"quoted value\"\n", "a", "k", "quoted value", -7, false},
                    ReadCase{"[a]\nk='single'\n", "a", "k", "single", -7, false},
                    ReadCase{"[a]\nk=\"unmatched\n", "a", "k", "\"unmatched", -7, false},
                    ReadCase{"[a]\nk= 12abc\n", "a", "k", "12abc", -7, false},
                    ReadCase{"[a]\nk=1\n[b]\nk=2\n", "b", "k", "2", 2, true},
                    ReadCase{"[a]\nk=1\nk=2\n", "a", "k", "1", 1, true},
                    ReadCase{"[a]\n;k=5\n", "a", "k", "DEF", -7, false},
                    ReadCase{"[a]\nk=a=b\n", "a", "k", "a=b", -7, false}));

TEST_F(IniFileTest, a_value_is_cut_to_2047_characters) {
    writeAll(path, "[a]\nk=" + QByteArray(3000, 'x') + "\n");
    EXPECT_EQ(IniFile(path).readString("a", "k", "").size(), 2047);
}

// An order file's values are data: read from its bytes without the cut, with the same rules else.
TEST_F(IniFileTest, section_values_of_bytes_follow_the_file_rules_and_may_keep_long_values_whole) {
    const QByteArray bytes =
        "[x]\r\nk=1\r\n[Worklist]\r\n Action = \"NEW\"\r\nlong=" + QByteArray(3000, 'x') + "\r\n";
    // False turns the cut off; the call below without it shows that 2047 is the default here too.
    // Section names match in any case, blanks around the key go, and so do the quotes around NEW.
    const auto whole = IniFile::sectionValuesOf(bytes, "WORKLIST", false);
    ASSERT_EQ(whole.size(), 2);
    EXPECT_EQ(whole[0], std::make_pair(QString("Action"), QString("NEW")));
    EXPECT_EQ(whole[1].second.size(), 3000);
    EXPECT_EQ(IniFile::sectionValuesOf(bytes, "worklist")[1].second.size(), 2047);
}

TEST_F(IniFileTest, a_missing_file_gives_defaults_and_a_write_creates_file_and_section) {
    IniFile ini(path);
    EXPECT_EQ(ini.readInteger("main", "height", 600), 600);
    ini.writeBool("Main", "autostart", true);
    // The section keeps the spelling of the call, the boolean is stored as 1, and lines end in CR
    // LF.
    EXPECT_EQ(readAll(path), QByteArray("[Main]\r\nautostart=1\r\n"));
    EXPECT_TRUE(ini.readBool("main", "AUTOSTART", false));
}

TEST_F(IniFileTest, a_write_replaces_in_place_or_appends_to_its_section) {
    writeAll(path, "; settings\n[main]\ntop=1\nleft=2\n\n[other]\nx=y\n");
    IniFile ini(path);
    ini.writeInteger("MAIN", "LEFT", 5);
    ini.writeInteger("main", "width", 800);
    ini.writeString("third", "k", "v");
    // The replaced line takes the caller's spelling LEFT, while the header stays [main]. The new
    // width goes after the last key of its section, before the blank line, and a new section is
    // set off by a blank line at the end. The LF line ends of the input all become CR LF.
    EXPECT_EQ(readAll(path), QByteArray("; settings\r\n[main]\r\ntop=1\r\nLEFT=5\r\nwidth=800\r\n\r\n"
                                        "[other]\r\nx=y\r\n\r\n[third]\r\nk=v\r\n"));
}

TEST_F(IniFileTest, keys_with_surrounding_blanks_address_the_same_line) {
    IniFile ini(path);
    // The key's trailing blank and the value's leading one are both gone when read back. The
    // value's quotes stay, because they do not enclose all of it.
    ini.writeString("sscscp", "WorkListQueryConverter0 ", " set 0040,0001 to \"%U\"");
    EXPECT_EQ(ini.readString("sscscp", "WorkListQueryConverter0", ""), "set 0040,0001 to \"%U\"");
    ini.deleteKey("sscscp", "WorkListQueryConverter0");
    EXPECT_FALSE(ini.valueExists("sscscp", "WorkListQueryConverter0"));
    EXPECT_EQ(ini.readSection("sscscp"), QStringList());
}

TEST_F(IniFileTest, keys_are_listed_in_file_order) {
    writeAll(path, "[HL7]\n00100010=PID.5\n0020000d=---\n00080050=OBR.18\n[x]\na=b\n");
    // Not sorted: 0020000d comes before 00080050, as in the file.
    EXPECT_EQ(IniFile(path).readSection("hl7"), QStringList({"00100010", "0020000d", "00080050"}));
}

TEST_F(IniFileTest, line_breaks_in_a_value_cannot_add_keys) {
    IniFile ini(path);
    ini.writeString("Worklist", "00100010", "DOE\r\n00100020=INJECTED");
    // Written as it stands, the text after the line break would read back as a second key.
    EXPECT_EQ(ini.readSection("worklist"), QStringList({"00100010"}));
    EXPECT_FALSE(ini.valueExists("worklist", "00100020"));
}

TEST_F(IniFileTest, a_failed_write_says_unable_to_write_to_the_path) {
    const QString missing = dir.filePath("nofolder/config.ini");
    IniFile ini(missing);
    // Caught by hand and not with EXPECT_THROW, because the message with its path is checked as
    // well. The folder is missing, and the write does not create it.
    try {
        ini.writeBool("main", "minimize", true);
        FAIL() << "no error";
    } catch (const orv::IniWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + missing.toStdString());
    }
}

TEST_F(IniFileTest, a_read_only_file_is_not_written) {
    writeAll(path, "[main]\ntop=1\n");
    QFile::setPermissions(path, QFile::ReadOwner);
    if (QFileInfo(path).isWritable()) GTEST_SKIP() << "running with rights that ignore file modes";
    EXPECT_THROW(IniFile(path).writeInteger("main", "top", 2), orv::IniWriteError);
    // The refused write must leave the old value, 1, in the file.
    EXPECT_EQ(IniFile(path).readInteger("main", "top", 0), 1);
}

TEST_F(IniFileTest, windows_1252_files_read_and_utf8_is_written) {
    // The byte FC is ü in Windows-1252 but cannot occur in valid UTF-8, so the file has to be read
    // as the former.
    writeAll(path, "[a]\nname=M\xFC"
                   "ller\n");
    IniFile ini(path);
    EXPECT_EQ(ini.readString("a", "name", ""), QString::fromUtf8("Müller"));
    ini.writeString("a", "other", QString::fromUtf8("Ørsted"));
    EXPECT_TRUE(readAll(path).contains("other=\xC3\x98rsted"));
    // The older name must still read correctly once the write has put UTF-8 into the same file.
    EXPECT_EQ(ini.readString("a", "name", ""), QString::fromUtf8("Müller"));
}

} // namespace

namespace {

TEST_F(IniFileTest, a_file_that_is_there_but_cannot_be_read_is_not_replaced_by_one_key) {
    writeAll(path, "[main]\ntop=1\nleft=2\n");
    // With no rights at all the file exists but reading fails. Were that taken for an empty file,
    // the write would put a file with the one key `minimize` in its place and lose `top` and
    // `left`.
    QFile::setPermissions(path, QFileDevice::Permissions());
    if (QFile(path).open(QIODevice::ReadOnly)) GTEST_SKIP() << "running with rights that ignore file modes";
    EXPECT_THROW(IniFile(path).writeBool("main", "minimize", true), orv::IniWriteError);
    // Rights are given back so that the next line can see the old content.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(IniFile(path).readInteger("main", "left", 0), 2);
}

} // namespace
