#include "worklistdb/maintenance.h"

#include "common/clock.h"
#include "common/paths.h"
#include "common/procfs.h"
#include "common/sqlite.h"
#include "common/text.h"
#include "dicom/schemaversion.h"
#include "dicom/worklistschema.h"
#include "hl7/orderidentity.h"
#include "worklistdb/database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A URI with mode=rw: a missing file is an error, never created empty.
QByteArray readWriteUri(const QString& path) {
    return QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).toEncoded() + "?mode=rw";
}

// Runs SQL without rows on a raw connection; returns the engine's message, empty on success.
QString run(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return {};
    QString message = QString::fromUtf8(error ? error : sqlite3_errmsg(db));
    sqlite3_free(error);
    return message;
}

void removeFile(const QString& path) {
    ::unlink(native(path).constData());
}

// A consistent copy of the database `source` into the new file `target` through the engine: a
// hot journal beside the source is played back first, and a writer of another process is waited
// out instead of being copied halfway. Returns the engine's message, empty on success.
QString snapshot(const QString& source, const QString& target) {
    removeFile(target);
    removeFile(target + QStringLiteral("-journal"));
    SqliteHandle src, dst;
    int rc = openSqlite(readWriteUri(source).constData(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, src);
    if (rc != SQLITE_OK) return QString::fromUtf8(sqliteMessage(src, rc));
    // Reading plays back a hot journal and tells a damaged file at once.
    if (QString error = run(src.get(), "SELECT count(*) FROM sqlite_master;"); !error.isEmpty()) return error;
    rc = openSqlite(native(target).constData(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, dst);
    if (rc != SQLITE_OK) return QString::fromUtf8(sqliteMessage(dst, rc));
    SqliteBackup backup(sqlite3_backup_init(dst.get(), "main", src.get(), "main"));
    if (!backup) return QString::fromUtf8(sqlite3_errmsg(dst.get()));
    for (int waited = 0;; waited += 50) {
        rc = sqlite3_backup_step(backup.get(), -1);
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || waited >= kBusyTimeoutMs) break;
        QThread::msleep(50);
    }
    const int finished = sqlite3_backup_finish(backup.release());
    if (rc != SQLITE_DONE || finished != SQLITE_OK) {
        const QString error = QString::fromUtf8(sqlite3_errstr(rc != SQLITE_DONE ? rc : finished));
        dst.reset();
        removeFile(target);
        return error;
    }
    dst.reset();
    if (!syncPath(target))
        return QStringLiteral("cannot write %1 to disk").arg(QDir::toNativeSeparators(target));
    return {};
}

} // namespace

bool syncPath(const QString& path) {
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

QString otherProcessUsing(const QString& path) {
    const QList<qint64> holders = procfs::processesHoldingOpen(path);
    if (holders.isEmpty()) return {};
    return QStringLiteral("%1 (%2)").arg(holders.first()).arg(procfs::commandNameOf(holders.first()));
}

CompactionResult compactWorklistDatabase(const QString& folder, const QDateTime& now,
                                         const CompactionOptions& options) {
    const auto link = options.link ? options.link : [](const char* a, const char* b) { return ::link(a, b); };
    const auto rename =
        options.rename ? options.rename : [](const char* a, const char* b) { return ::rename(a, b); };
    const auto step = [&](CompactionStep s) {
        if (options.afterStep) options.afterStep(s);
    };
    const QString dbPath = resolvePath(folder, QStringLiteral("Orvdb.mdb"));
    const QString okPath = resolvePath(folder, QStringLiteral("Orvdb.ok"));
    const QString oldPath = resolvePath(folder, QStringLiteral("Orvdb.old"));
    const QString backupPath =
        resolvePath(folder, QStringLiteral("Orvdb.") + formatDateTime(QStringLiteral("dddd"), now));
    CompactionResult result;
    const auto skip = [&](const QString& why) {
        result.skipped = why;
        return result;
    };

    // A compacted copy of an interrupted start may be incomplete: never take it for this one's.
    removeFile(okPath);
    removeFile(okPath + QStringLiteral("-journal"));
    // Orvdb.old is left only by a start killed in the middle of the swap; every row it held is
    // in Orvdb.mdb by then (it is either the same file or the file compacted into it).
    removeFile(oldPath);

    if (!QFileInfo::exists(dbPath)) return skip(QStringLiteral("the database file does not exist"));
    // A process that has the file open would go on with the renamed file: its writes would be
    // lost to the worklist. Another start's worklist SCP holds it open without any lock.
    if (QString user = otherProcessUsing(dbPath); !user.isEmpty())
        return skip(QStringLiteral("the database is in use by process %1").arg(user));

    // The guard connection: first an exclusive lock, which plays a hot journal back into the
    // file and fails while anyone else holds a lock; then the write lock, kept until the swap is
    // over, so no other process can change the file after it has been copied.
    SqliteHandle guard;
    int rc = openSqlite(readWriteUri(dbPath).constData(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, guard);
    if (rc != SQLITE_OK)
        return skip(QStringLiteral("the database cannot be opened: %1")
                        .arg(QString::fromUtf8(sqliteMessage(guard, rc))));
    sqlite3_busy_timeout(guard.get(), options.lockWaitMs);
    if (QString error = run(guard.get(), "BEGIN EXCLUSIVE; SELECT count(*) FROM sqlite_master; COMMIT;");
        !error.isEmpty()) {
        const int code = sqlite3_errcode(guard.get());
        run(guard.get(), "ROLLBACK;");
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
            return skip(QStringLiteral("the database is locked by another process"));
        return skip(QStringLiteral("the database cannot be read: %1").arg(error));
    }
    // The file of a newer Orvane is that version's: it is not even compacted (the start-up then
    // refuses it, dicom/schemaversion.h).
    {
        sqlite3_stmt* raw = nullptr;
        sqlite3_prepare_v2(guard.get(), "PRAGMA user_version;", -1, &raw, nullptr);
        const SqliteStatement version(raw);
        if (raw && sqlite3_step(raw) == SQLITE_ROW && sqlite3_column_int(raw, 0) > kSchemaVersion)
            return skip(QStringLiteral("the database is of version %1, newer than this program's %2")
                            .arg(sqlite3_column_int(raw, 0))
                            .arg(kSchemaVersion));
    }
    if (QString error = run(guard.get(), "BEGIN IMMEDIATE;"); !error.isEmpty())
        return skip(QStringLiteral("the database is locked by another process"));
    // Under the write lock no journal can be live: one still there is stale, and it must not be
    // taken for the compacted file's.
    removeFile(dbPath + QStringLiteral("-journal"));
    step(CompactionStep::Probed);

    {
        SqliteHandle source;
        rc = openSqlite(readWriteUri(dbPath).constData(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, source);
        QString error;
        if (rc != SQLITE_OK) {
            error = QString::fromUtf8(sqliteMessage(source, rc));
        } else {
            sqlite3_stmt* raw = nullptr;
            rc = sqlite3_prepare_v2(source.get(), "VACUUM INTO ?1;", -1, &raw, nullptr);
            SqliteStatement vacuum(raw);
            const QByteArray target = native(okPath);
            if (rc == SQLITE_OK) {
                sqlite3_bind_text(raw, 1, target.constData(), int(target.size()), SQLITE_TRANSIENT);
                rc = sqlite3_step(raw);
            }
            if (rc != SQLITE_DONE) error = QString::fromUtf8(sqlite3_errmsg(source.get()));
        }
        if (!error.isEmpty()) {
            removeFile(okPath);
            return skip(QStringLiteral("the compaction failed: %1").arg(error));
        }
    }
    if (!syncPath(okPath)) {
        removeFile(okPath);
        return skip(QStringLiteral("the compacted copy cannot be written to disk"));
    }
    step(CompactionStep::Copied);
    if (QString user = otherProcessUsing(dbPath); !user.isEmpty()) {
        removeFile(okPath);
        return skip(QStringLiteral("the database is in use by process %1").arg(user));
    }

    const QByteArray db = native(dbPath), ok = native(okPath), old = native(oldPath),
                     backup = native(backupPath);
    if (link(db.constData(), old.constData()) == 0) {
        // Orvdb.mdb is never missing: the compacted copy replaces it in one rename, and the
        // previous file is reachable as Orvdb.old until it has its weekday name.
        step(CompactionStep::Linked);
        if (rename(ok.constData(), db.constData()) != 0) {
            const int error = errno;
            removeFile(oldPath);
            removeFile(okPath);
            return skip(
                QStringLiteral("the compacted copy cannot replace the database: %1").arg(systemError(error)));
        }
        step(CompactionStep::Replaced);
        if (rename(old.constData(), backup.constData()) == 0) {
            result.backupPath = backupPath;
            step(CompactionStep::BackedUp);
        } else {
            result.backupPath = oldPath;
        }
    } else {
        // A file system without hard links: the two renames, the first undone when the second fails.
        if (rename(db.constData(), backup.constData()) != 0) {
            const int error = errno;
            removeFile(okPath);
            return skip(QStringLiteral("the database cannot be renamed: %1").arg(systemError(error)));
        }
        if (rename(ok.constData(), db.constData()) != 0) {
            const int error = errno;
            rename(backup.constData(), db.constData());
            removeFile(okPath);
            return skip(
                QStringLiteral("the compacted copy cannot replace the database: %1").arg(systemError(error)));
        }
        result.backupPath = backupPath;
    }
    syncPath(QFileInfo(dbPath).absolutePath());
    result.compacted = true;
    return result;
}

QString retentionCutoff(const QDate& today, int removeDays) {
    const QDate cut = today.addDays(1 - qint64(removeDays));
    return QString::asprintf("%04d%02d%02d", cut.year(), cut.month(), cut.day());
}

namespace {

// The column of a field of the table structure; `fallback` when the structure has none.
QString fieldColumn(const QList<StructureRow>& structure, const char* tag, const char* fallback) {
    for (const StructureRow& row : structure)
        if (row.definesColumn() && row.DicomTag.compare(QLatin1String(tag), Qt::CaseInsensitive) == 0)
            return row.columnName();
    return QLatin1String(fallback);
}

} // namespace

OldRowRemoval removeOldWorklistRows(Database& db, const QDate& today, int removeDays) {
    OldRowRemoval result;
    result.cutoff = retentionCutoff(today, removeDays);
    QList<StructureRow> structure;
    try {
        structure = db.structure();
    } catch (const DatabaseError&) {
        // A database without Structure has the delivered fields' columns.
        structure = defaultStructure();
    }
    const QString table = quoteIdentifier(QLatin1String(tables::kWorkList));
    const QString start = QStringLiteral("trim(COALESCE(%1, ''))")
                              .arg(quoteIdentifier(fieldColumn(structure, "00400002", "StartDate")));
    // A start date is eight digits that name a day: only such an entry is known to be old. What
    // else an entry holds there (nothing, "2024-05-14", "20240230") says nothing of its age, and an
    // entry that may be today's or tomorrow's is never removed unseen. ("+0 days" makes SQLite
    // carry a day past its month's end over, so such a date no longer reads as itself.)
    const QString dated =
        QStringLiteral(
            "(length(%1) = 8 AND %1 NOT GLOB '*[^0-9]*' AND strftime('%Y%m%d', "
            "substr(%1, 1, 4) || '-' || substr(%1, 5, 2) || '-' || substr(%1, 7, 2), '+0 days') = %1)")
            .arg(start);
    result.removed = db.exec(QStringLiteral("DELETE FROM %1 WHERE %2 AND %3 < ?;").arg(table, dated, start),
                             {result.cutoff});
    const Rows undated = db.query(
        QStringLiteral("SELECT %1, %2, %3, %4, %5 FROM %6 WHERE NOT %7 ORDER BY %1;")
            .arg(quoteIdentifier(QLatin1String(tables::kWlid)),
                 quoteIdentifier(fieldColumn(structure, "00100010", "PatientNam")),
                 quoteIdentifier(fieldColumn(structure, "00100020", "PatientID")),
                 quoteIdentifier(fieldColumn(structure, "00080050", "AccessionN")), start, table, dated));
    for (int r = 0; r < undated.size(); ++r)
        result.undated.append({undated.value(r, 0), undated.value(r, 1).trimmed(),
                               undated.value(r, 2).trimmed(), undated.value(r, 3).trimmed(),
                               undated.value(r, 4)});
    // The identities of orders whose entries are gone (removed, cancelled, or a cancel that never
    // met its order) go once they are as old as the rows removed.
    const QString orderTable = QString::fromLatin1(orders::kTable);
    if (!db.query(QStringLiteral(
                      "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE;"),
                  {orderTable})
             .isEmpty())
        db.exec(QStringLiteral("DELETE FROM \"%1\" WHERE \"Updated\" < ? AND NOT EXISTS (SELECT 1 FROM %2 w "
                               "WHERE w.%3 = \"%1\".\"WLID\");")
                    .arg(orderTable, table, quoteIdentifier(QLatin1String(tables::kWlid))),
                {result.cutoff + QStringLiteral("000000")});
    return result;
}

QString OldRowRemoval::UndatedEntry::text() const {
    QStringList about;
    if (!patientName.isEmpty()) about << patientName;
    if (!patientId.isEmpty()) about << QStringLiteral("ID ") + patientId;
    if (!accession.isEmpty()) about << QStringLiteral("accession ") + accession;
    QString out = QStringLiteral("entry ") + wlid;
    if (!about.isEmpty()) out += QStringLiteral(" (") + about.join(QStringLiteral(", ")) + QLatin1Char(')');
    out += QStringLiteral(" has no start date");
    if (!startDate.trimmed().isEmpty())
        out += QStringLiteral(" (\"") + startDate + QStringLiteral("\" is no date yyyymmdd)");
    return out;
}

QString backupBeforeReset(const QString& folder, const QDateTime& now) {
    const QString dbPath = resolvePath(folder, QStringLiteral("Orvdb.mdb"));
    const QString name = QStringLiteral("backup_") + formatDateTime(QStringLiteral("yyyymmddhhmmss"), now) +
                         QStringLiteral("_Orvdb.mdb");
    const QString target = resolvePath(folder, name);
    const QString partial = target + QStringLiteral(".new");
    if (!snapshot(dbPath, partial).isEmpty()) return {};
    // The durable copy gets its name in one step, and an existing backup is never replaced.
    bool named = ::link(native(partial).constData(), native(target).constData()) == 0;
    if (!named && errno != EEXIST && !QFileInfo::exists(target))
        named = ::rename(native(partial).constData(), native(target).constData()) == 0;
    removeFile(partial);
    syncPath(QFileInfo(target).absolutePath());
    return named ? target : QString();
}

void dropScpTables(Database& db) {
    db.open();
    for (const char* sql : {"drop table SUBMISSIONS;", "drop table UIDMODS;"}) {
        try {
            db.exec(QLatin1String(sql));
        } catch (const DatabaseError&) {
            // a table that is not there, or a damaged file: the template step tells
        }
    }
    db.close();
}

void rebuildTemplate(const QString& folder, const std::function<void()>& afterCopy) {
    const QString dbPath = resolvePath(folder, QStringLiteral("Orvdb.mdb"));
    const QString templatePath = resolvePath(folder, QStringLiteral("empty.mdb"));
    const QString partial = templatePath + QStringLiteral(".new");
    if (const QString error = snapshot(dbPath, partial); !error.isEmpty()) {
        removeFile(partial);
        throw DatabaseError(error);
    }
    if (afterCopy) afterCopy();
    if (::rename(native(partial).constData(), native(templatePath).constData()) != 0) {
        const QString error = systemError(errno);
        removeFile(partial);
        throw DatabaseError(
            QStringLiteral("Cannot replace %1: %2").arg(QDir::toNativeSeparators(templatePath), error));
    }
    syncPath(QFileInfo(templatePath).absolutePath());
}

QString resetDatabase(Database& db, const QString& folder, const QDateTime& now,
                      const std::function<void()>& runScpRebuild,
                      const std::function<void(const char*)>& afterStep) {
    const auto step = [&](const char* name) {
        if (afterStep) afterStep(name);
    };
    const QString dbPath = resolvePath(folder, QStringLiteral("Orvdb.mdb"));
    db.close();
    db.setDatabasePath(dbPath);
    const QString backup = backupBeforeReset(folder, now);
    step("backed-up");
    runScpRebuild();
    step("scp-done");
    dropScpTables(db);
    step("tables-dropped");
    rebuildTemplate(folder, [&] { step("template-copied"); });
    return backup;
}

} // namespace orv
