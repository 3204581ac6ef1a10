// Build-time tool: makes the worklist database an installation lays down.
//   orvmkdb <service folder> <orvfind> <SQLite ODBC driver> <work folder>
// In the work folder it creates a database with the default table structure, writes dicom.sql
// from that structure and has the built orvfind make the worklist tables through the DSN
// ORVANDB (an ODBC configuration of its own in the work folder); then it installs
// database/Orvdb.mdb, database/empty.mdb (its copy) and dicom.sql into the staging service folder.
#include "common/sqlite.h"
#include "dicom/definition.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cstdio>
#include <stdexcept>

namespace {

using Db = orv::SqliteHandle;
using Stmt = orv::SqliteStatement;

[[noreturn]] void fail(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

void check(sqlite3* db, int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        fail(QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromUtf8(sqlite3_errmsg(db))));
}

Stmt prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    check(db, sqlite3_prepare_v2(db, sql, -1, &raw, nullptr), sql);
    return Stmt(raw);
}

void bindText(sqlite3_stmt* s, int index, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    sqlite3_bind_text(s, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

QString columnText(sqlite3_stmt* s, int index) {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, index)));
}

Db createStructureDatabase(const QString& path, const QList<orv::StructureRow>& rows) {
    QFile::remove(path);
    QFile::remove(path + QLatin1String("-journal"));
    Db db;
    const int rc = orv::openSqlite(path.toUtf8().constData(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, db);
    check(db.get(), rc, "open");
    check(db.get(), sqlite3_exec(db.get(), "BEGIN;", nullptr, nullptr, nullptr), "begin");
    check(db.get(), sqlite3_exec(db.get(), orv::kStructureTableDdl, nullptr, nullptr, nullptr),
          "create Structure");
    Stmt insert = prepare(db.get(), "INSERT INTO Structure VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    for (const orv::StructureRow& r : rows) {
        sqlite3_reset(insert.get());
        bindText(insert.get(), 1, r.DicomTag);
        bindText(insert.get(), 2, r.Description);
        sqlite3_bind_int(insert.get(), 3, r.length);
        bindText(insert.get(), 4, r.FieldType);
        bindText(insert.get(), 5, r.DicomType);
        bindText(insert.get(), 6, r.HL7);
        check(db.get(), sqlite3_step(insert.get()), "insert into Structure");
    }
    check(db.get(), sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr), "commit");
    return db;
}

// The rows in stored order, as the main program reads them.
QList<orv::StructureRow> readStructure(sqlite3* db) {
    Stmt select =
        prepare(db, "SELECT DicomTag, Description, length, FieldType, DicomType, HL7 FROM Structure "
                    "ORDER BY rowid");
    QList<orv::StructureRow> rows;
    int rc;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW)
        rows.append({columnText(select.get(), 0), columnText(select.get(), 1),
                     sqlite3_column_int(select.get(), 2), columnText(select.get(), 3),
                     columnText(select.get(), 4), columnText(select.get(), 5)});
    check(db, rc, "read Structure");
    return rows;
}

void writeText(const QString& path, const QByteArray& text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
}

void runRebuild(const QString& orvfind, const QString& work) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ODBCSYSINI"), work + QLatin1String("/odbc"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(work);
    p.start(orvfind, {QStringLiteral("-r")});
    if (!p.waitForStarted(10000)) fail(QStringLiteral("cannot start %1: %2").arg(orvfind, p.errorString()));
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
        fail(QStringLiteral("%1 -r did not end").arg(orvfind));
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        fail(QStringLiteral("%1 -r failed (%2): %3")
                 .arg(orvfind, QString::number(p.exitCode()),
                      QString::fromUtf8(p.readAllStandardError()).trimmed()));
}

// Replaces target by a copy of source, never leaving a half-copied target behind.
void install(const QString& source, const QString& target) {
    const QString part = target + QLatin1String(".part");
    QFile::remove(part);
    if (!QFile::copy(source, part)) fail(QStringLiteral("cannot copy %1 to %2").arg(source, part));
    QFile::remove(target);
    if (!QFile::rename(part, target)) fail(QStringLiteral("cannot rename %1 to %2").arg(part, target));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fputs("usage: orvmkdb <service folder> <orvfind> <SQLite ODBC driver> <work folder>\n", stderr);
        return 2;
    }
    const QString service = args[1], orvfind = args[2], driver = args[3], work = args[4];
    try {
        if (!QDir().mkpath(work + QLatin1String("/odbc")) ||
            !QDir().mkpath(service + QLatin1String("/database")))
            fail(QStringLiteral("cannot create %1 or %2/database").arg(work, service));
        const QString database = work + QLatin1String("/Orvdb.mdb");
        writeText(work + QLatin1String("/odbc/odbcinst.ini"),
                  "[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=" + driver.toUtf8() + "\n");
        writeText(work + QLatin1String("/odbc/odbc.ini"),
                  "[ODBC Data Sources]\nORVANDB=SQLite3\n\n[ORVANDB]\n"
                  "Driver=SQLite3\nDatabase=" +
                      database.toUtf8() + "\n");
        {
            Db db = createStructureDatabase(database, orv::defaultStructure());
            orv::writeDefinitionFile(work + QLatin1String("/dicom.sql"), readStructure(db.get()));
        } // closed before orvfind opens it
        runRebuild(orvfind, work);
        // The staging folder is never run: it always gets the delivered files (the folder users
        // run keeps its own database and definition file, cmake/syncprogram.cmake).
        for (const auto& [from, to] :
             {std::pair{database, service + QLatin1String("/database/Orvdb.mdb")},
              std::pair{database, service + QLatin1String("/database/empty.mdb")},
              std::pair{work + QLatin1String("/dicom.sql"), service + QLatin1String("/dicom.sql")}})
            install(from, to);
        writeText(work + QLatin1String("/delivered.stamp"), QByteArray());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvmkdb: %s\n", e.what());
        return 1;
    }
}
