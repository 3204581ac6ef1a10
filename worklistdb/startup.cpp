#include "worklistdb/startup.h"

#include "common/paths.h"
#include "common/sqlite.h"

#include <QFile>
#include <QFileInfo>

namespace orv {

namespace {
// Writes the template's pages into the existing database file instead of replacing the file.
// On Linux a deleted file stays alive for every process that has it open: the worklist SCP,
// started before the clean start, would go on serving the old rows from the unlinked file while
// the main program fills the new one. Rewriting the file in place keeps both on the same file.
bool copyInPlace(const QString& source, const QString& target) {
    SqliteHandle src, dst;
    if (openSqlite(QFile::encodeName(source).constData(), SQLITE_OPEN_READONLY, src) != SQLITE_OK ||
        openSqlite(QFile::encodeName(target).constData(), SQLITE_OPEN_READWRITE, dst) != SQLITE_OK)
        return false;
    SqliteBackup backup(sqlite3_backup_init(dst.get(), "main", src.get(), "main"));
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
