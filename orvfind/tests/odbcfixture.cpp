/*
 * Builds the temporary folder in which a test runs orvfind, starts the process and collects its
 * result, and reads or changes its SQLite database directly. The constructor writes the ODBC
 * configuration first, so that start() can point ODBCSYSINI at it; run() is start() followed by
 * finish(). exec() and column() open a connection per call and close it again on return. dicom.sql
 * is absent until a test calls writeDefinition().
 */
#include "common/testing/stagingdir.h"
#include "odbcfixture.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace orv::test {

QString orvfindPath() {
    return orv::test::staged("/Portico/orvfind");
}

ServiceFolder::ServiceFolder() {
    QDir(dir_.path()).mkpath(QStringLiteral("database"));
    QDir(dir_.path()).mkpath(QStringLiteral("odbc"));
    // The section name SQLite3 has to match the Driver= value that writeOdbcIni() writes, because
    // the driver manager finds the library through it.
    writeFile(QStringLiteral("odbc/odbcinst.ini"),
              "[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=" ORV_SQLITE_ODBC_DRIVER "\n");
    writeOdbcIni(databasePath());
}

void ServiceFolder::writeFile(const QString& name, const QByteArray& bytes) const {
    QFile f(dir_.filePath(name));
    // A failed ASSERT_TRUE returns from this function only: the test is marked failed, but the
    // caller carries on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
    f.write(bytes);
}

void ServiceFolder::writeDefinition(const QStringList& fieldLines) const {
    // The WLID line ends without a comma because each further line brings its own in front; an
    // empty list therefore still gives a complete block.
    QByteArray text = "*WorkList*\r\n{\r\n{ 0x0020, 0x2222, \"WLID\", 32, SQL_C_CHAR, DT_STR, \"---\" }";
    for (const QString& line : fieldLines)
        text += ",\r\n" + line.toUtf8();
    text += "\r\n}\r\n";
    writeFile(QStringLiteral("dicom.sql"), text);
}

void ServiceFolder::writeOdbcIni(const QString& database) const {
    QByteArray text = "[ODBC Data Sources]\n";
    if (!database.isEmpty())
        text += "ORVANDB=SQLite3\n\n[ORVANDB]\nDriver=SQLite3\nDatabase=" + database.toUtf8() + "\n";
    writeFile(QStringLiteral("odbc/odbc.ini"), text);
}

std::unique_ptr<QProcess> ServiceFolder::start(const QStringList& args) const {
    auto p = std::make_unique<QProcess>();
    // setProcessEnvironment() replaces the whole environment, so the inherited variables are
    // copied first and ODBCSYSINI is added to them.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ODBCSYSINI"), odbcSysIni());
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(path());
    p->start(orvfindPath(), args);
    EXPECT_TRUE(p->waitForStarted(10000)) << "orvfind did not start: " << p->errorString().toStdString();
    return p;
}

RunResult ServiceFolder::finish(QProcess& p, int timeoutMs) {
    RunResult r;
    // A process that never started has nothing to wait for. The default exit code -1 is returned,
    // and start() has already recorded the failure.
    if (p.state() == QProcess::NotRunning && p.error() == QProcess::FailedToStart) return r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // Waits again after the kill so that the QProcess is not destroyed while its child still
        // runs.
        p.waitForFinished(5000);
        ADD_FAILURE() << "orvfind did not end in time";
        return r;
    }
    // The exit code means nothing after a crash, so a crash reads as -1, like a timeout.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

RunResult runTool(const QString& program, const QStringList& args, int timeoutMs) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    RunResult r;
    if (!p.waitForStarted(5000)) return r;
    if (!p.waitForFinished(timeoutMs)) {
        // Unlike finish(), a timeout here adds no test failure; the caller has to look at the exit
        // code.
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAll());
    return r;
}

RunResult ServiceFolder::run(const QStringList& args, int timeoutMs) const {
    const std::unique_ptr<QProcess> p = start(args);
    return finish(*p, timeoutMs);
}

SqliteDb ServiceFolder::open() const {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(databasePath().toUtf8().constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite usually hands out a handle even when opening fails, so it is owned before the result
    // is checked and is closed either way.
    SqliteDb db(raw);
    EXPECT_EQ(rc, SQLITE_OK);
    // Waits up to five seconds for a lock held by a running orvfind instead of failing at once
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(raw, 5000);
    return db;
}

void ServiceFolder::exec(const QString& sql) const {
    SqliteDb db = open();
    char* error = nullptr;
    const int rc = sqlite3_exec(db.get(), sql.toUtf8().constData(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << " -- " << sql.toStdString();
    sqlite3_free(error);
}

QStringList ServiceFolder::column(const QString& sql) const {
    SqliteDb db = open();
    sqlite3_stmt* raw = nullptr;
    QStringList out;
    if (sqlite3_prepare_v2(db.get(), sql.toUtf8().constData(), -1, &raw, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db.get()) << " -- " << sql.toStdString();
        return out;
    }
    // Declared after db, so the statement is finalized before its connection is closed.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    // A NULL value becomes a null QString, so its row still counts in the result.
    while (sqlite3_step(raw) == SQLITE_ROW)
        out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)));
    return out;
}

QStringList ServiceFolder::columnsOf(const QString& table) const {
    return column(QStringLiteral("SELECT name FROM pragma_table_info('%1') ORDER BY cid").arg(table));
}

} // namespace orv::test
