#pragma once
// A temporary service folder for running the built orvfind: its own ODBC configuration (the
// SQLite3 driver and the DSN ORVANDB on a temporary database file), dicom.sql and helpers to look
// into the database with SQLite directly.
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <sqlite3.h>

namespace orv::test {

struct SqliteClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteClose>;

struct RunResult {
    int exitCode = -1;
    QString out;
    QString err;
};

class ServiceFolder {
public:
    ServiceFolder();

    QString path() const { return dir_.path(); }
    QString databasePath() const { return dir_.filePath(QStringLiteral("database/Orvdb.mdb")); }
    QString odbcSysIni() const { return dir_.filePath(QStringLiteral("odbc")); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

    void writeFile(const QString& name, const QByteArray& bytes) const;
    // dicom.sql with the header, braces and the WLID line around the given definition lines.
    void writeDefinition(const QStringList& fieldLines) const;
    // Points the DSN somewhere else (or removes it with an empty path).
    void writeOdbcIni(const QString& databasePath) const;

    // Starts build/program/Portico/orvfind with the arguments in this folder, ODBCSYSINI set to it.
    std::unique_ptr<QProcess> start(const QStringList& args) const;
    // start() and wait for the end.
    RunResult run(const QStringList& args, int timeoutMs = 30000) const;
    static RunResult finish(QProcess& process, int timeoutMs = 30000);

    SqliteDb open() const;
    // Executes SQL on the database directly; fails the test on error.
    void exec(const QString& sql) const;
    // The first column of every row of a query, as text.
    QStringList column(const QString& sql) const;
    QStringList columnsOf(const QString& table) const;

private:
    QTemporaryDir dir_;
};

QString orvfindPath();

// Runs a peer program (echoscu, findscu, mppsscu) to its end, standard output and error together in
// `out`; a program that does not start or end in time gives exit code -1.
RunResult runTool(const QString& program, const QStringList& args, int timeoutMs = 30000);

} // namespace orv::test
