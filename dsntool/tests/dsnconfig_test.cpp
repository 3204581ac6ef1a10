// The service folder's ODBC configuration that the main program prepares at start-up.
#include "common/inifile.h"
#include "dsntool/dsnconfig.h"
#include "dsntool/odbcnames.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Checks how a service folder's odbcinst.ini and odbc.ini are prepared, and which folder
// ODBCSYSINI ends up naming. The first fixture gives each test a temporary folder with a Portico
// folder in it; the test runs prepareOdbcConfig on that folder and reads the files back from disk.
// The second fixture works on the process environment instead, so it saves ODBCSYSINI before a
// test and puts it back afterwards.
class OdbcConfigTest : public testing::Test {
protected:
    void SetUp() override { QDir().mkpath(service()); }
    QString service() const { return dir.path() + "/Portico"; }
    orv::IniFile odbcinst() const { return orv::IniFile(service() + "/odbcinst.ini"); }
    QString entry(const char* key) const {
        // An absent key reads as "<missing>", which no expected value equals, so a lost key cannot
        // pass for a kept one.
        return odbcinst().readString(orv::kOdbcDriverName, key, "<missing>");
    }
    QTemporaryDir dir;
};

TEST_F(OdbcConfigTest, a_bare_service_folder_gets_the_driver_entry_and_an_empty_odbc_ini) {
    ASSERT_TRUE(orv::prepareOdbcConfig(service()));
    EXPECT_EQ(entry("Driver"), orv::kSqliteOdbcDriver);
    EXPECT_EQ(entry("Setup"), service() + "/" + orv::kOdbcSetupLibrary);
    EXPECT_NE(entry("Description"), "<missing>");
    EXPECT_TRUE(QFileInfo::exists(service() + "/odbc.ini"));
    EXPECT_EQ(QFileInfo(service() + "/odbc.ini").size(), 0);
}

TEST_F(OdbcConfigTest, a_moved_installation_points_the_entry_at_the_new_folder_and_keeps_the_rest) {
    // Driver and Setup are both stale here and have to change; Description, Threading and the
    // whole [Other] section belong to the operator and have to survive.
    orv::test::writeFile(
        (service() + "/odbcinst.ini").toStdString(),
        "[Other]\nDriver=/x/other.so\n\n[Orvane SQLite3]\nDescription=mine\n"
        "Driver=/old/libsqlite3odbc.so\nSetup=/old/Portico/libOrvOdbcSetup.so\nThreading=2\n");
    orv::test::writeFile((service() + "/odbc.ini").toStdString(), "[ORVANDB]\nDriver=Orvane SQLite3\n");
    ASSERT_TRUE(orv::prepareOdbcConfig(service()));
    EXPECT_EQ(entry("Setup"), service() + "/" + orv::kOdbcSetupLibrary);
    EXPECT_EQ(entry("Driver"), orv::kSqliteOdbcDriver);
    EXPECT_EQ(entry("Description"), "mine");
    EXPECT_EQ(entry("Threading"), "2");
    EXPECT_EQ(odbcinst().readString("Other", "Driver", ""), "/x/other.so");
    EXPECT_EQ(orv::test::readFile((service() + "/odbc.ini").toStdString()),
              "[ORVANDB]\nDriver=Orvane SQLite3\n");
}

// The main program prepares the configuration at every start; an unchanged file keeps its inode
// (a rewrite replaces the file), so a read-only installation that is up to date still starts.
TEST_F(OdbcConfigTest, an_entry_that_is_up_to_date_is_not_rewritten) {
    ASSERT_TRUE(orv::prepareOdbcConfig(service()));
    struct stat before {
    }, after{};
    ASSERT_EQ(stat((service() + "/odbcinst.ini").toLocal8Bit().constData(), &before), 0);
    EXPECT_TRUE(orv::prepareOdbcConfig(service()));
    ASSERT_EQ(stat((service() + "/odbcinst.ini").toLocal8Bit().constData(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    // The inode alone would miss a rewrite in place, which keeps it; the modification time catches
    // that.
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(OdbcConfigTest, an_unwritable_configuration_is_reported) {
    EXPECT_FALSE(orv::prepareOdbcConfig(dir.path() + "/missing folder"));
}

class OdbcSysIniTest : public testing::Test {
protected:
    // qgetenv gives a null array for an unset variable and a non-null one for an empty value;
    // TearDown relies on this to restore either state exactly.
    void SetUp() override { saved = qgetenv("ODBCSYSINI"); }
    void TearDown() override {
        if (saved.isNull())
            qunsetenv("ODBCSYSINI");
        else
            qputenv("ODBCSYSINI", saved);
    }
    QByteArray saved;
};

TEST_F(OdbcSysIniTest, the_service_folder_is_used_when_the_environment_names_none) {
    for (const bool emptyValue : {false, true}) {
        if (emptyValue)
            qputenv("ODBCSYSINI", "");
        else
            qunsetenv("ODBCSYSINI");
        // The trailing slash is dropped, and the same text is both returned and stored in the
        // environment. An empty ODBCSYSINI counts as unset, hence both passes of the loop.
        EXPECT_EQ(orv::useServiceOdbcConfig("/opt/orvane/Portico/"), "/opt/orvane/Portico");
        EXPECT_EQ(qgetenv("ODBCSYSINI"), "/opt/orvane/Portico");
    }
}

TEST_F(OdbcSysIniTest, a_folder_named_by_the_environment_is_kept) {
    qputenv("ODBCSYSINI", "/etc/elsewhere");
    EXPECT_EQ(orv::useServiceOdbcConfig("/opt/orvane/Portico/"), "/etc/elsewhere");
    EXPECT_EQ(qgetenv("ODBCSYSINI"), "/etc/elsewhere");
}

} // namespace
