#pragma once
// Helpers of the data source tool's tests: a private ODBC configuration folder, running the real
// program, and looking into the files it leaves.
#include <QString>
#include <QTemporaryDir>
#include <string>
#include <utility>
#include <vector>

namespace orv::test {

struct ProgramResult {
    int exitCode = -1;
    std::string err; // what the program wrote to standard error
};

// Runs the built orvdsn with exactly these arguments.
ProgramResult runOrvdsn(const std::vector<std::string>& args);
// Runs a command line through /bin/sh, where double quotes group and are removed as in the main
// program's launcher.
ProgramResult runShell(const std::string& commandLine);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// Number of tables in an SQLite file; -1 when it is no readable database.
int tableCount(const std::string& path);
// True when the file starts with the SQLite header.
bool hasSqliteHeader(const std::string& path);

// A temporary service folder that unixODBC uses for odbcinst.ini and odbc.ini (ODBCSYSINI), with
// a copy of the built setup library and the driver entry prepareOdbcConfig writes for it. User
// data sources go to a file of their own, so nothing of the machine's configuration takes part.
class OdbcFolder {
public:
    // The service folder is <temporary folder>/<parent>/Portico.
    explicit OdbcFolder(const std::string& parent = "");
    ~OdbcFolder();
    OdbcFolder(const OdbcFolder&) = delete;
    OdbcFolder& operator=(const OdbcFolder&) = delete;

    std::string root() const { return dir_.path().toStdString(); }
    std::string service() const { return root() + parent_ + "/Portico"; }
    std::string database() const { return service() + "/database/Orvdb.mdb"; }
    std::string odbcIni() const { return service() + "/odbc.ini"; }
    std::string odbcinstIni() const { return service() + "/odbcinst.ini"; }
    // A value of odbc.ini; "<missing>" when the key is absent.
    std::string dsnValue(const std::string& dsn, const std::string& key) const;
    std::vector<std::string> dsnKeys(const std::string& dsn) const;
    std::vector<std::pair<std::string, std::string>> dsnSection(const std::string& dsn) const;

private:
    QTemporaryDir dir_;
    std::string parent_;
    QByteArray savedSysIni_, savedUserIni_;
};

} // namespace orv::test
