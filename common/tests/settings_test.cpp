/*
 * Checks how program settings are read from and written to the INI file, which defaults stand in
 * for missing or unusable values, and how the job folder is resolved. The fixture points the
 * program folder at a temporary directory, so configPath() leads to a file private to the test;
 * write() fills it and hands back an IniFile to read through. Separate tables cover the parsing of
 * typed port numbers and the list of known keys.
 */
#include "common/inifile.h"
#include "common/paths.h"
#include "common/settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class SettingsTest : public testing::Test {
protected:
    void SetUp() override {
        // QFile creates no folders, so Portico is made before a test writes the settings file.
        QDir(dir.path()).mkpath("Portico");
        // The program folder is state shared by the whole process, so each test sets it again to
        // its own directory.
        orv::setProgramFolder(dir.path());
    }
    // Replaces the whole file, since WriteOnly truncates. It is closed before configFile() is
    // called, so that the content is on disk when it is read. A second call in the same test
    // overwrites the first content.
    orv::IniFile write(const QByteArray& content) {
        QFile f(orv::configPath());
        f.open(QIODevice::WriteOnly);
        f.write(content);
        f.close();
        return orv::configFile();
    }
    QString root() const { return dir.path() + "/"; }
    QTemporaryDir dir;
};

TEST_F(SettingsTest, a_missing_settings_file_gives_the_defaults_and_stays_missing) {
    // No write() comes first, so the file does not exist. Reading must not create it, yet the
    // default job folder does get created.
    orv::IniFile ini = orv::configFile();
    const orv::ProgramSettings s = orv::readProgramSettings(ini);
    EXPECT_EQ(s.jobFolder, root() + "job/");
    EXPECT_FALSE(s.autostart);
    EXPECT_EQ(s.removeDays, 1);
    EXPECT_EQ(s.hl7Port, 8901);
    EXPECT_FALSE(s.hl7Active);
    EXPECT_EQ(s.geometry.width, 1024);
    EXPECT_EQ(s.geometry.height, 600);
    EXPECT_EQ(s.shutdownTime, "0:0");
    EXPECT_EQ(s.intakeFileLimit, 4 * 1024 * 1024);
    EXPECT_FALSE(QFile::exists(orv::configPath()));
    EXPECT_TRUE(QDir(root() + "job").exists());
}

TEST_F(SettingsTest, values_are_read_with_the_file_rules) {
    // Text that is no number gives the default, as with the port abc and autostart=true, while any
    // number but zero switches a flag on, as HL7Active=2 does. The times are rebuilt from numbers,
    // so minute 05 comes out as 5 in "7:5".
    orv::IniFile ini = write("[Main]\nHL7Port=abc\nautostart=true\nHL7Active=2\nwidth=0x400\n"
                             "ShutdownWindowsHour=7\nShutdownWindowsMin=05\nCloseTarnellHour=23\n"
                             "CloseTarnellMin=9\nminimize=1\n");
    const orv::ProgramSettings s = orv::readProgramSettings(ini);
    EXPECT_EQ(s.hl7Port, 8901);
    EXPECT_FALSE(s.autostart);
    EXPECT_TRUE(s.hl7Active);
    EXPECT_EQ(s.geometry.width, 1024);
    EXPECT_EQ(s.shutdownTime, "7:5");
    EXPECT_EQ(s.closeTime, "23:9");
    EXPECT_TRUE(s.minimize);
}

TEST_F(SettingsTest, the_intake_file_limit_is_read_in_kilobytes_and_out_of_range_gives_the_default) {
    // The accepted range is 1 to 65536 KB. 65536 gives 67108864 bytes, but 65537 falls back to the
    // default of 4194304 instead of being cut to the maximum.
    const std::pair<QByteArray, qint64> cases[] = {{"512", 512 * 1024},         {"1", 1024},
                                                   {"65536", 64 * 1024 * 1024}, {"65537", 4 * 1024 * 1024},
                                                   {"0", 4 * 1024 * 1024},      {"-5", 4 * 1024 * 1024},
                                                   {"lots", 4 * 1024 * 1024}};
    for (const auto& [text, bytes] : cases) {
        orv::IniFile ini = write("[Main]\nMaxIntakeFileKB=" + text + "\n");
        EXPECT_EQ(orv::readProgramSettings(ini).intakeFileLimit, bytes) << text.toStdString();
    }
}

TEST_F(SettingsTest, an_empty_job_folder_is_replaced_and_a_missing_one_is_not_written) {
    orv::IniFile ini = write("[main]\nJobFolder=\n");
    EXPECT_EQ(orv::resolveJobFolder(ini), root() + "job/");
    // The fallback "x" would show up if the key were still empty, so this proves that the resolved
    // folder was stored in the file.
    EXPECT_EQ(ini.readString("main", "JobFolder", "x"), root() + "job/");

    orv::IniFile other = write("[main]\ntop=1\n");
    orv::resolveJobFolder(other);
    // With the key absent from the start, resolving must leave the file without it.
    EXPECT_FALSE(other.valueExists("main", "JobFolder"));
}

TEST_F(SettingsTest, a_job_folder_is_made_one_level_only) {
    orv::IniFile ini = write(("[main]\nJobFolder=" + root() + "orders/\n").toUtf8());
    EXPECT_EQ(orv::resolveJobFolder(ini), root() + "orders/");
    EXPECT_TRUE(QDir(root() + "orders").exists());

    // Neither a nor a/b exists, so this would take two levels, and the call throws instead of
    // creating both.
    orv::IniFile deep = write(("[main]\nJobFolder=" + root() + "a/b/\n").toUtf8());
    EXPECT_THROW(orv::resolveJobFolder(deep), std::runtime_error);
}

// Order files are named by appending to the folder: without its separator they would land beside
// it, and the loop would look for them in vain on every tick.
TEST_F(SettingsTest, a_job_folder_without_its_trailing_separator_gets_one) {
    // One folder exists beforehand and the other, "new", does not: the separator is added in both
    // cases, and the missing folder is still created.
    QDir(root()).mkdir("orders");
    orv::IniFile ini = write(("[main]\nJobFolder=" + root() + "orders\n").toUtf8());
    EXPECT_EQ(orv::resolveJobFolder(ini), root() + "orders/");
    orv::IniFile missing = write(("[main]\nJobFolder=" + root() + "new\n").toUtf8());
    EXPECT_EQ(orv::resolveJobFolder(missing), root() + "new/");
    EXPECT_TRUE(QDir(root() + "new").exists());
}

} // namespace

namespace {

// A typed text with its expected class. The port is compared for out-of-range numbers too, since
// classifyPort hands those back as well.
struct PortCase {
    const char* text;
    orv::PortText kind;
    int port; // when a number
};

class PortTextTest : public testing::TestWithParam<PortCase> {};

TEST_P(PortTextTest, a_typed_port_is_a_number_in_range_out_of_range_or_no_number) {
    const PortCase c = GetParam();
    // A value that no case expects, so a matching port must have been set by classifyPort.
    int port = -12345;
    EXPECT_EQ(orv::classifyPort(QString::fromUtf8(c.text), port), c.kind) << c.text;
    if (c.kind != orv::PortText::NotANumber) {
        EXPECT_EQ(port, c.port) << c.text;
    }
}

// Blanks around the number are accepted, and so is hexadecimal: 0x2B68 is 8192 + 2816 + 96 + 8 =
// 11112. 99999999 still fits an int and counts as out of range; 99999999999 does not fit and
// counts as no number.
INSTANTIATE_TEST_SUITE_P(Typed, PortTextTest,
                         testing::Values(PortCase{"11112", orv::PortText::Valid, 11112},
                                         PortCase{" 104 ", orv::PortText::Valid, 104},
                                         PortCase{"1", orv::PortText::Valid, 1},
                                         PortCase{"65535", orv::PortText::Valid, 65535},
                                         PortCase{"0x2B68", orv::PortText::Valid, 11112},
                                         PortCase{"0", orv::PortText::OutOfRange, 0},
                                         PortCase{"65536", orv::PortText::OutOfRange, 65536},
                                         PortCase{"-5", orv::PortText::OutOfRange, -5},
                                         PortCase{"99999999", orv::PortText::OutOfRange, 99999999},
                                         PortCase{"abc", orv::PortText::NotANumber, 0},
                                         PortCase{"", orv::PortText::NotANumber, 0},
                                         PortCase{"11112x", orv::PortText::NotANumber, 0},
                                         PortCase{"99999999999", orv::PortText::NotANumber, 0}));

} // namespace

namespace {

TEST(SettingKeysTest, each_file_names_each_key_once) {
    QStringList seen;
    for (const orv::SettingKey& key : orv::setting::kAll) {
        // Key names match without regard to case, so the name is lowered before comparing; two
        // keys differing in case alone would be one entry in the file. The same name in two
        // different files is allowed.
        const QString id = orv::fileNameOf(key.file) + ":" + QString::fromLatin1(key.name).toLower();
        EXPECT_FALSE(seen.contains(id)) << id.toStdString();
        seen << id;
    }
}

struct KnownKeyCase {
    const char* name;
    orv::SettingsFile file;
    const char* key;
    bool known;
};
void PrintTo(const KnownKeyCase& c, std::ostream* os) {
    *os << c.name;
}
class KnownKeyTest : public testing::TestWithParam<KnownKeyCase> {};

TEST_P(KnownKeyTest, a_key_is_known_in_its_own_file_without_regard_to_case) {
    EXPECT_EQ(orv::isKnownSetting(GetParam().file, GetParam().key), GetParam().known);
}

using enum orv::SettingsFile;
// A key belongs to one file, so HL7Port is unknown in Dicom. WorkListQueryConverter stands for a
// numbered family: it is known with a number behind it, as in WorkListQueryConverter12, but
// neither bare nor with other text.
INSTANTIATE_TEST_SUITE_P(
    Keys, KnownKeyTest,
    testing::Values(KnownKeyCase{"as_written", Config, "HL7MaxHeldMB", true},
                    KnownKeyCase{"other_case_and_blanks", Config, " hl7maxheldmb ", true},
                    KnownKeyCase{"of_the_other_file", Dicom, "HL7Port", false},
                    KnownKeyCase{"mistyped", Dicom, "MaxAssociation", false},
                    KnownKeyCase{"numbered_member", Dicom, "WorkListQueryConverter12", true},
                    KnownKeyCase{"numbered_family_without_number", Dicom, "WorkListQueryConverter", false},
                    KnownKeyCase{"numbered_family_with_text", Dicom, "WorkListQueryConverterX", false},
                    KnownKeyCase{"tls_key_of_the_scp", Dicom, "TLSRequireClientCertificate", true},
                    KnownKeyCase{"tls_key_of_the_listener", Config, "HL7TLSCACertificates", true},
                    KnownKeyCase{"tls_key_of_the_rest_api", Config, "RestTLSPrivateKey", true}),
    [](const testing::TestParamInfo<KnownKeyCase>& i) { return std::string(i.param.name); });

// Files written by earlier versions say "[Main]"; the section is the same, and writes go into it.
TEST_F(SettingsTest, a_section_written_main_in_capitals_is_read_and_written_as_the_one_section) {
    orv::IniFile ini = write("[Main]\r\nautostart=1\r\nHL7Port=2575\r\n");
    EXPECT_TRUE(orv::readSetting(ini, orv::setting::kAutostart));
    EXPECT_EQ(orv::readSetting(ini, orv::setting::kHl7Port), 2575);
    // The new key goes below the existing header without adding a second section, the earlier
    // lines keep their bytes, and true is stored as 1.
    orv::writeSetting(ini, orv::setting::kMinimize, true);
    QFile f(orv::configPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[Main]\r\nautostart=1\r\nHL7Port=2575\r\nminimize=1\r\n"));
}

TEST_F(SettingsTest, a_new_file_is_written_with_the_section_main) {
    orv::IniFile ini = orv::configFile();
    // The four numbers are top, left, width and height; maximized is not given and is written as
    // 0. This first write also creates the file, with CRLF line ends.
    orv::writeGeometry(ini, {1, 2, 3, 4});
    QFile f(orv::configPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[main]\r\ntop=1\r\nleft=2\r\nwidth=3\r\nheight=4\r\nmaximized=0\r\n"));
}

} // namespace
