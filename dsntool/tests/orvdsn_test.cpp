// The real program through the real installer library and our setup library, into a private
// ODBCSYSINI folder; the data source it leaves is opened through the driver manager.
#include "common/testing/stagingdir.h"
#include "common/sqlite.h"
#include "dsntool/dsnrequest.h"
#include "dsntool/odbcnames.h"
#include "dsntool/odbcsetup.h"
#include "testsupport.h"

#include <QDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using orv::test::OdbcFolder;
using orv::test::readFile;
using orv::test::runOrvdsn;
using orv::test::runShell;
using orv::test::tableCount;
using Keys = std::vector<std::string>;
using namespace std::string_literals;

// Runs the built program as a separate process against an ODBC folder of its own and judges it by
// what it leaves behind: exit code, error text, odbc.ini and the database file. Most tests follow
// one path: prepare the folder, run the tool, read the section back through OdbcFolder. The
// connection tests go on to write a row through the driver manager and read it back with SQLite
// directly. Work that enters the ODBC libraries from this program is run in a forked child. The
// keys here are those of a complete registration, in file order.
const Keys kRegisteredKeys{"Driver", "Database", "Description"};

// The table and its row let a test tell this file from a newly created one, which has no tables. A
// failed ASSERT leaves only this helper, not the test that called it.
void makeDatabaseWithRow(const std::string& path) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    // The owner closes the connection on return, before the caller reads the file's bytes or
    // times.
    const orv::SqliteHandle db(raw);
    ASSERT_EQ(sqlite3_exec(db.get(),
                           "CREATE TABLE Structure(DicomTag TEXT); INSERT INTO Structure "
                           "VALUES ('0020000d');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
}

// GoogleTest builds a new fixture object for each test, so every test starts with an OdbcFolder of
// its own and sees no registration left by another.
class OrvdsnTest : public testing::Test {
protected:
    OdbcFolder odbc;
};

TEST_F(OrvdsnTest, a_missing_database_is_created_empty_and_registered) {
    const auto result = runOrvdsn({odbc.database(), "ORVANDB"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(orv::test::hasSqliteHeader(odbc.database()));
    EXPECT_EQ(tableCount(odbc.database()), 0);
    EXPECT_EQ(odbc.dsnKeys("ORVANDB"), kRegisteredKeys);
    EXPECT_EQ(odbc.dsnValue("ORVANDB", "Driver"), orv::kOdbcDriverName);
    EXPECT_EQ(odbc.dsnValue("ORVANDB", "Database"), odbc.database());
    EXPECT_EQ(odbc.dsnValue("ORVANDB", "Description"), "DICOM ORVANDB");
}

TEST_F(OrvdsnTest, an_existing_database_is_registered_and_left_unchanged_run_after_run) {
    makeDatabaseWithRow(odbc.database());
    // The content and the modification time are both recorded: a rewrite with the same bytes would
    // show only in the time.
    const std::string content = readFile(odbc.database());
    struct stat before {};
    ASSERT_EQ(stat(odbc.database().c_str(), &before), 0);

    const auto first = runOrvdsn({odbc.database(), "ORVANDB"});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    const std::string registration = readFile(odbc.odbcIni());
    EXPECT_EQ(odbc.dsnValue("ORVANDB", "Database"), odbc.database());

    const auto second = runOrvdsn({odbc.database(), "ORVANDB"});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    // The second run has to reproduce odbc.ini byte for byte; a section written twice or keys in
    // another order would show here.
    EXPECT_EQ(readFile(odbc.odbcIni()), registration);
    EXPECT_EQ(readFile(odbc.database()), content);
    struct stat after {};
    ASSERT_EQ(stat(odbc.database().c_str(), &after), 0);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(OrvdsnTest, a_deleted_database_is_created_again_on_the_next_run) {
    makeDatabaseWithRow(odbc.database());
    ASSERT_EQ(runOrvdsn({odbc.database(), "ORVANDB"}).exitCode, 0);
    // The registration stays in odbc.ini while the file goes. The next run therefore has to decide
    // by the file, not by the registration.
    ASSERT_EQ(std::remove(odbc.database().c_str()), 0);
    const auto result = runOrvdsn({odbc.database(), "ORVANDB"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // No tables means a new file: the deleted one had the table Structure.
    EXPECT_EQ(tableCount(odbc.database()), 0);
    EXPECT_EQ(odbc.dsnValue("ORVANDB", "Database"), odbc.database());
}

// The main program's command line: the path in double quotes, one blank, the name.
TEST_F(OrvdsnTest, a_quoted_path_with_blanks_arrives_as_one_argument_without_its_quotes) {
    const std::string folder = odbc.root() + "/Program Files/Orv ane/Portico/database";
    // The tool creates no folders, so the test has to lay down the whole path first.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const std::string path = folder + "/Orvdb.mdb";
    // A real shell splits the command line here, so the quotes are gone and the blanks kept by the
    // time the program reads its first argument.
    const auto result = runShell("\"" + path + "\" ORVANDB");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(tableCount(path), 0);
    EXPECT_EQ(odbc.dsnValue("ORVANDB", "Database"), path);
}

TEST_F(OrvdsnTest, the_name_stands_in_the_section_and_in_the_description) {
    const auto result = runOrvdsn({odbc.database(), "WLTEST"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(odbc.dsnKeys("WLTEST"), kRegisteredKeys);
    EXPECT_EQ(odbc.dsnValue("WLTEST", "Description"), "DICOM WLTEST");
    // A name fixed in the code would leave a section under the usual name.
    EXPECT_TRUE(odbc.dsnKeys("ORVANDB").empty());
}

TEST_F(OrvdsnTest, a_stale_registration_is_replaced_as_a_whole) {
    // DBQ and Exclusive are not among the registered keys. If the new settings were merged into
    // the old section, both would remain and the comparison of keys would fail. [Other] checks
    // that the replacement stops at the section's end.
    orv::test::writeFile(odbc.odbcIni(),
                         "[Other]\nDriver=x\n\n[ORVANDB]\nDriver=Microsoft Access Driver (*.mdb)\n"
                         "DBQ=C:\\old\\Orvdb.mdb\nExclusive=0\n");
    const auto result = runOrvdsn({odbc.database(), "ORVANDB"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(odbc.dsnKeys("ORVANDB"), kRegisteredKeys);
    EXPECT_EQ(odbc.dsnValue("ORVANDB", "Database"), odbc.database());
    EXPECT_EQ(odbc.dsnValue("Other", "Driver"), "x");
}

TEST_F(OrvdsnTest, a_missing_odbc_ini_is_created_for_the_registration) {
    ASSERT_EQ(std::remove(odbc.odbcIni().c_str()), 0);
    const auto result = runOrvdsn({odbc.database(), "ORVANDB"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(odbc.dsnValue("ORVANDB", "Database"), odbc.database());
}

// odbc.ini cannot be written (a folder stands in its place, which stops root as well as a
// read-only ODBC folder stops others): the database is created all the same, and the report says
// that the registration failed, not the creation.
TEST_F(OrvdsnTest, an_unwritable_odbc_ini_is_reported_as_a_failed_registration_of_a_created_database) {
    // The file has to go first, because a folder cannot be created under a name that is taken.
    ASSERT_EQ(std::remove(odbc.odbcIni().c_str()), 0);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(odbc.odbcIni())));
    const auto result = runOrvdsn({odbc.database(), "ORVANDB"});
    EXPECT_EQ(result.exitCode, orv::dsn::kExitRegistrationFailed);
    EXPECT_EQ(result.err.rfind("Register ODBC data source failed!\n", 0), 0u) << result.err;
    // Both steps go through one call of the installer, so the tool has to find out which of them
    // failed. With the file in place, blaming the creation would be wrong.
    EXPECT_EQ(result.err.find("Create MDB"), std::string::npos) << result.err;
    EXPECT_TRUE(orv::test::hasSqliteHeader(odbc.database()));
}

TEST_F(OrvdsnTest, a_line_break_in_the_data_source_name_adds_nothing_to_odbc_ini) {
    const std::string before = readFile(odbc.odbcIni());
    const auto result = runOrvdsn({odbc.database(), "ORVANDB\n[EVIL]\nDriver=/tmp/evil.so"});
    // The exit code shows that the argument was refused. The unchanged odbc.ini and the absent
    // database show that this happened before either was touched.
    EXPECT_EQ(result.exitCode, orv::dsn::kExitBadArgument);
    EXPECT_EQ(readFile(odbc.odbcIni()), before);
    struct stat st {};
    EXPECT_NE(stat(odbc.database().c_str(), &st), 0);
}

// The program folder is wherever the operator installed it, blanks included: in ODBCSYSINI, in
// the setup library's path and in the database path.
TEST(OrvdsnInstallationTest, an_installation_in_a_folder_with_blanks_registers_its_database) {
    // This test stands outside the fixture because its OdbcFolder needs a constructor argument,
    // which the fixture's member does not take.
    const OdbcFolder odbc("Program Files/Orv ane");
    const auto result = runOrvdsn({odbc.database(), "ORVANDB"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(tableCount(odbc.database()), 0);
    EXPECT_EQ(odbc.dsnValue("ORVANDB", "Database"), odbc.database());
}

// The installation's own odbcinst.ini, as the build lays it down, serves without any preparation.
TEST_F(OrvdsnTest, the_delivered_driver_entry_registers_the_data_source) {
    // The staged file replaces the one OdbcFolder provides, so the run depends on the delivered
    // entry alone.
    orv::test::writeFile(odbc.odbcinstIni(), readFile(orv::test::staged("/Portico/odbcinst.ini").toStdString()));
    const auto result = runOrvdsn({odbc.database(), "ORVANDB"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(tableCount(odbc.database()), 0);
    EXPECT_EQ(odbc.dsnValue("ORVANDB", "Database"), odbc.database());
}

// Each case removes one thing the creation needs: the driver entry through which the setup library
// is found, or the folder the file is to stand in.
struct FailureCase {
    const char* what;
    bool dropDriverEntry;  // odbcinst.ini without our driver entry
    std::string subfolder; // database below the service folder
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.what;
}

class OrvdsnFailureTest : public testing::TestWithParam<FailureCase> {
protected:
    OdbcFolder odbc;
};

TEST_P(OrvdsnFailureTest, a_failed_creation_is_reported_on_standard_error_with_a_failure_code) {
    // The replacement still has a SQLite driver, but under another name. The tool must not fall
    // back on it, since that entry names no setup library.
    if (GetParam().dropDriverEntry)
        orv::test::writeFile(odbc.odbcinstIni(), "[SQLite3]\nDriver=libsqlite3odbc.so\n");
    const std::string path = odbc.service() + "/" + GetParam().subfolder + "/Orvdb.mdb";
    const auto result = runOrvdsn({path, "ORVANDB"});
    EXPECT_EQ(result.exitCode, orv::dsn::kExitCreateFailed);
    // Only the start is compared, as the installer's reason may follow the first line.
    EXPECT_EQ(result.err.rfind("Create MDB (Database file) failed!\n", 0), 0u) << result.err;
    struct stat st {};
    // A failed creation must not leave a file: the next run would take it for an existing database
    // and only register it.
    EXPECT_NE(stat(path.c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, OrvdsnFailureTest,
                         testing::Values(FailureCase{"without_our_driver_entry", true, "database"},
                                         FailureCase{"without_the_database_folder", false, "no such folder"}),
                         [](const testing::TestParamInfo<FailureCase>& p) {
                             return std::string(p.param.what);
                         });

TEST_F(OrvdsnTest, without_arguments_the_creation_failure_is_reported) {
    const auto result = runOrvdsn({});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(result.err.rfind("Create MDB (Database file) failed!\n", 0), 0u) << result.err;
}

TEST_F(OrvdsnTest, a_folder_in_place_of_the_database_is_reported_and_kept) {
    // A folder is not a regular file, so the tool does not count it as the database and tries the
    // creation, which has to fail and leave the folder alone.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(odbc.database())));
    const auto result = runOrvdsn({odbc.database(), "ORVANDB"});
    EXPECT_EQ(result.exitCode, orv::dsn::kExitCreateFailed);
    EXPECT_EQ(result.err.rfind("Create MDB (Database file) failed!\n", 0), 0u) << result.err;
    EXPECT_TRUE(QDir(QString::fromStdString(odbc.database())).exists());
}

// ODBC handles in owners.
struct EnvFree {
    void operator()(SQLHENV h) const { SQLFreeHandle(SQL_HANDLE_ENV, h); }
};
// The connection has to be closed first, as the driver manager does not free a handle that is
// still connected. On a handle that never connected, SQLDisconnect only returns an error, which is
// ignored here.
struct DbcFree {
    void operator()(SQLHDBC h) const {
        SQLDisconnect(h);
        SQLFreeHandle(SQL_HANDLE_DBC, h);
    }
};
struct StmtFree {
    void operator()(SQLHSTMT h) const { SQLFreeHandle(SQL_HANDLE_STMT, h); }
};

// Reads the first diagnostic record of a handle. It has to be called straight after the failed
// call, because the next ODBC call on that handle discards its records. The buffers start zeroed,
// so without a record the result is a single blank, and a long message is cut to 511 characters.
std::string odbcError(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length);
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

// Connects to the data source and writes one row; the error text, or empty on success.
std::string writeThroughDataSource(const char* dsn) {
    SQLHENV rawEnv = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &rawEnv))) return "no environment";
    // The owners are declared in the order environment, connection, statement and are destroyed in
    // reverse. ODBC requires this, since a handle cannot be freed while others still depend on it.
    const std::unique_ptr<void, EnvFree> env(rawEnv);
    // The version has to be set before a connection handle is allocated; the driver manager
    // refuses the allocation otherwise.
    SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC rawDbc = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env.get(), &rawDbc))) return "no connection handle";
    const std::unique_ptr<void, DbcFree> dbc(rawDbc);
    // The string is not const because SQLDriverConnect takes a pointer to non-const characters.
    // The loop below copies its SQL texts for the same reason.
    std::string connect = std::string("DSN=") + dsn;
    // With NOPROMPT an incomplete data source gives an error instead of a dialog, for which there
    // is no window here.
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc.get(), nullptr, reinterpret_cast<SQLCHAR*>(connect.data()),
                                        SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
        return "connect: " + odbcError(SQL_HANDLE_DBC, dbc.get());
    SQLHSTMT rawStmt = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc.get(), &rawStmt))) return "no statement handle";
    const std::unique_ptr<void, StmtFree> stmt(rawStmt);
    for (std::string sql : {"CREATE TABLE DICOMWorkList (WLID TEXT, PatientNam TEXT)",
                            "INSERT INTO DICOMWorkList VALUES ('20240305090430007', 'Doe^Jane')"}) {
        // ODBC connections start in autocommit mode, so each statement is stored as it completes
        // and no commit is needed before the disconnect.
        if (!SQL_SUCCEEDED(SQLExecDirect(stmt.get(), reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS)))
            return sql + ": " + odbcError(SQL_HANDLE_STMT, stmt.get());
    }
    return {};
}

// unixODBC keeps the folder of the system data sources from its first use for the life of the
// process; each use therefore runs in a child of its own, as the worklist SCP would. `work`
// returns an error text, empty on success.
std::string inChild(const std::function<std::string()>& work) {
    // The pipe carries the error text from the child to the parent, as the exit status has no room
    // for it.
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string why = work();
        // _exit ends the child without running the destructors and exit handlers it inherited.
        // With a normal return it would go on with the remaining tests as a second test program
        // and remove the temporary folder the parent still uses.
        if (!why.empty() && write(fds[1], why.data(), why.size()) < 0) _exit(2);
        _exit(why.empty() ? 0 : 1);
    }
    // The parent has to close its copy of the write end, or read would never report the end of the
    // data and the loop would hang.
    close(fds[1]);
    std::string why;
    char buffer[512];
    // The pipe is emptied before the wait. The other way round, a child with more text than the
    // pipe holds would block in write while the parent waits for it.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        why.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that crashed or could not write its text leaves the pipe empty; its status is then
    // the only sign of the failure.
    if (why.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) why = "child failed";
    return why;
}

// The driver serves the registered file itself: with DBQ alone it would serve a temporary
// in-memory database, and the table would not appear in the file. Both ways to a registration:
// the creating call and the plain registration of an existing database.
class OrvdsnConnectTest : public testing::TestWithParam<bool> {
protected:
    OdbcFolder odbc;
};

TEST_P(OrvdsnConnectTest, the_registered_data_source_serves_the_database_file) {
    const std::string folder = odbc.root() + "/data base";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const std::string path = folder + "/Orvdb.mdb";
    // With true the file exists beforehand, so the tool makes only the plain registration. With
    // false the tool has to create it.
    if (GetParam()) {
        ASSERT_EQ(orv::odbcsetup::createEmptyDatabase(path), "");
    }
    ASSERT_EQ(runOrvdsn({path, "ORVANDB"}).exitCode, 0);
    // The child inherits this process's environment, and with it the ODBC folder the tool has just
    // written to.
    ASSERT_EQ(inChild([] { return writeThroughDataSource("ORVANDB"); }), "");

    sqlite3* raw = nullptr;
    // The file is read with SQLite directly, not through ODBC, so rows in a temporary database
    // could not pass for stored ones. Read-only mode also keeps this call from creating a missing
    // file.
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const orv::SqliteHandle db(raw);
    sqlite3_stmt* rawStmt = nullptr;
    // If the driver had served another database, the table would be missing here and the statement
    // would fail to compile.
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT PatientNam FROM DICOMWorkList", -1, &rawStmt, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db.get());
    // Declared after the connection's owner, so the statement is finalized before the connection
    // is closed.
    const orv::SqliteStatement stmt(rawStmt);
    ASSERT_EQ(sqlite3_step(stmt.get()), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)), "Doe^Jane");
}

INSTANTIATE_TEST_SUITE_P(Cases, OrvdsnConnectTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                             return p.param ? "registered_for_an_existing_database"
                                            : "registered_when_created";
                         });

// The installer's other requests reach the setup library too; removal is the one an
// administrator needs to take the data source away again.
TEST_F(OrvdsnTest, a_registered_data_source_can_be_removed_through_the_installer) {
    ASSERT_EQ(runOrvdsn({odbc.database(), "ORVANDB"}).exitCode, 0);
    ASSERT_EQ(odbc.dsnKeys("ORVANDB"), kRegisteredKeys);
    EXPECT_EQ(inChild([] {
                  // The two explicit NULs end the entry and the list; the s suffix keeps them in
                  // the string. DSN alone is enough for a removal.
                  const std::string attributes = "DSN=ORVANDB\0\0"s;
                  return SQLConfigDataSource(nullptr, ODBC_REMOVE_SYS_DSN, orv::kOdbcDriverName,
                                             attributes.data())
                             ? ""
                             : "removal failed";
              }),
              "");
    // The section is read from odbc.ini on disk, so the child's change is visible here.
    EXPECT_TRUE(odbc.dsnKeys("ORVANDB").empty());
    // Removal takes away the registration only; the database file and its data stay.
    EXPECT_TRUE(orv::test::hasSqliteHeader(odbc.database()));
}

} // namespace
