/*
 * Starts the built tool as a child process, collects its exit code and standard error, and reads
 * back what it leaves on disk. While an OdbcFolder lives, two environment variables point unixODBC
 * to a temporary folder; children inherit them through environ, so the folder must exist before
 * the program is started. Lookups by data source go through dsnSection, which reads odbc.ini anew
 * on each call and so sees what a child just wrote.
 */
#include "testsupport.h"
#include "common/sqlite.h"

#include "dsntool/dsnconfig.h"
#include "dsntool/odbcnames.h"

#include <QDir>
#include <QFile>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <spawn.h>
#include <sqlite3.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orv::test {
namespace {

ProgramResult spawnAndWait(const std::vector<std::string>& argv) {
    // mkstemp replaces the X's in place, so this must be a writable array; afterwards it holds the
    // real name for readFile and unlink.
    char errTemplate[] = "/tmp/orvdsn_err_XXXXXX";
    const int errFd = mkstemp(errTemplate);
    ProgramResult result;
    if (errFd < 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A file, unlike a pipe, cannot fill up and block the child while the parent sits in waitpid.
    // Standard output is not redirected.
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so args[0] must be a path. If it fails, exitCode keeps its
    // -1.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // Death by a signal is reported as a shell does: signal 11 gives 139.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(errFd);
    result.err = readFile(errTemplate);
    unlink(errTemplate);
    return result;
}

} // namespace

ProgramResult runOrvdsn(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ORV_ORVDSN};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawnAndWait(argv);
}

ProgramResult runShell(const std::string& commandLine) {
    // The single quotes keep a program path with blanks in one word; commandLine stays unquoted so
    // that the shell parses it.
    return spawnAndWait({"/bin/sh", "-c", std::string("'") + ORV_ORVDSN + "' " + commandLine});
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

int tableCount(const std::string& path) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // SQLite usually hands out a handle even when opening fails, so it is owned before rc is
    // checked.
    const orv::SqliteHandle db(raw);
    if (rc != SQLITE_OK) return -1;
    sqlite3_stmt* rawStmt = nullptr;
    // Opening does not read the file's content; a file that is no database fails only here.
    if (sqlite3_prepare_v2(db.get(), "SELECT count(*) FROM sqlite_master WHERE type = 'table'", -1, &rawStmt,
                           nullptr) != SQLITE_OK)
        return -1;
    const orv::SqliteStatement stmt(rawStmt);
    return sqlite3_step(stmt.get()) == SQLITE_ROW ? sqlite3_column_int(stmt.get(), 0) : -1;
}

bool hasSqliteHeader(const std::string& path) {
    // The explicit length 16 keeps the header's closing null byte in the comparison.
    return readFile(path).rfind(std::string("SQLite format 3\0", 16), 0) == 0;
}

OdbcFolder::OdbcFolder(const std::string& parent)
    : parent_(parent.empty() ? "" : "/" + parent), savedSysIni_(qgetenv("ODBCSYSINI")),
      savedUserIni_(qgetenv("ODBCINI")) {
    const QString service = QString::fromStdString(this->service());
    QDir().mkpath(service + "/database");
    QFile::copy(ORV_SETUP_LIBRARY, service + "/" + kOdbcSetupLibrary);
    EXPECT_TRUE(prepareOdbcConfig(service));
    qputenv("ODBCSYSINI", QFile::encodeName(service));
    qputenv("ODBCINI", QFile::encodeName(dir_.path() + "/user-odbc.ini"));
}

OdbcFolder::~OdbcFolder() {
    auto restore = [](const char* name, const QByteArray& value) {
        // qgetenv returns a null array for an unset variable but an empty one for a variable set
        // to nothing, and each is restored as it was.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    restore("ODBCSYSINI", savedSysIni_);
    restore("ODBCINI", savedUserIni_);
}

// Raw lines of odbc.ini, so that a quote or a blank in a value shows.
std::vector<std::pair<std::string, std::string>> OdbcFolder::dsnSection(const std::string& dsn) const {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(readFile(odbcIni()));
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // The name must match exactly, including case; any other header ends the section.
            inside = line == "[" + dsn + "]";
            continue;
        }
        // The first equals sign splits the line, so "Key = a=b" gives "Key" and "a=b".
        const auto eq = line.find('=');
        if (!inside || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        std::string value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        out.emplace_back(key, value);
    }
    return out;
}

std::string OdbcFolder::dsnValue(const std::string& dsn, const std::string& key) const {
    // With a repeated key the first one wins.
    for (const auto& [k, v] : dsnSection(dsn))
        if (k == key) return v;
    return "<missing>";
}

std::vector<std::string> OdbcFolder::dsnKeys(const std::string& dsn) const {
    std::vector<std::string> keys;
    for (const auto& kv : dsnSection(dsn))
        keys.push_back(kv.first);
    return keys;
}

} // namespace orv::test
