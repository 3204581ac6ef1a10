#include "worklistdb/startup.h"

#include "shell/paths.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <memory>

namespace orv {

namespace {
struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;
struct BackupFinisher {
    void operator()(sqlite3_backup* b) const { sqlite3_backup_finish(b); }
};

Connection openFile(const QString& path, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, flags, nullptr);
    Connection db(raw);
    if (rc != SQLITE_OK) return nullptr;
    sqlite3_busy_timeout(db.get(), 5000);
    return db;
}

// Writes the template's pages into the existing database file instead of replacing the file.
// On Linux a deleted file stays alive for every process that has it open: the worklist SCP,
// started before the clean start, would go on serving the old rows from the unlinked file while
// the main program fills the new one. Rewriting the file in place keeps both on the same file.
bool copyInPlace(const QString& source, const QString& target) {
    Connection src = openFile(source, SQLITE_OPEN_READONLY);
    Connection dst = openFile(target, SQLITE_OPEN_READWRITE);
    if (!src || !dst) return false;
    std::unique_ptr<sqlite3_backup, BackupFinisher> backup(
        sqlite3_backup_init(dst.get(), "main", src.get(), "main"));
    if (!backup) return false;
    const int rc = sqlite3_backup_step(backup.get(), -1);
    return rc == SQLITE_DONE && sqlite3_backup_finish(backup.release()) == SQLITE_OK;
}
} // namespace

QString databaseFolder() {
    return programPath(QStringLiteral("Portico\\database\\"));
}
QString worklistDatabasePath() {
    return programPath(QStringLiteral("Portico\\database\\Orvdb.mdb"));
}
QString templateDatabasePath() {
    return programPath(QStringLiteral("Portico\\database\\empty.mdb"));
}

bool cleanStart(const QString& firstArgument, const QString& folder) {
    if (firstArgument != QLatin1String("clean")) return false;
    const QString target = resolvePath(folder, QStringLiteral("Orvdb.mdb"));
    const QString source = resolvePath(folder, QStringLiteral("empty.mdb"));
    if (QFileInfo::exists(target) && QFileInfo::exists(source) && copyInPlace(source, target)) return true;
    QFile::remove(target);
    // A journal left by a crash would be played back into the copied file and corrupt it.
    QFile::remove(target + QStringLiteral("-journal"));
    QFile::copy(source, target); // never replaces an existing file
    return true;
}

} // namespace orv
