#pragma once
// Looking after the worklist database: the compaction at every start with its weekday backup,
// the old-row removal, and the file steps of the database reset. No widgets; the main window
// runs the worklist SCP and asks the operator.
//
// Every step is written so that a program killed at any point leaves `Orvdb.mdb` and `empty.mdb`
// in place and loses no row: copies are made under another name, made durable, and only then
// renamed over their target in one step.
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>

namespace orv {

class Database;

// ---------------------------------------------------------------------------------------------
// Compaction

enum class CompactionStep {
    Probed,   // the database is free: a write lock is held from here until the swap is over
    Copied,   // Orvdb.ok holds the compacted copy, made durable
    Linked,   // the previous file is also reachable as Orvdb.old
    Replaced, // Orvdb.ok has been renamed to Orvdb.mdb
    BackedUp, // Orvdb.old has become the weekday backup
};

struct CompactionOptions {
    // How long a lock held by another process is waited out before the compaction is skipped.
    int lockWaitMs = 1000;
    // Called after each step (tests interrupt the compaction there).
    std::function<void(CompactionStep)> afterStep;
    // The file system calls of the swap, replaceable by tests; both return 0 or -1 with errno.
    std::function<int(const char* from, const char* to)> link;
    std::function<int(const char* from, const char* to)> rename;
};

struct CompactionResult {
    bool compacted = false;
    QString skipped;    // why nothing was swapped, when compacted is false
    QString backupPath; // the weekday backup, when compacted
};

// Compacts `folder`/Orvdb.mdb into Orvdb.ok and swaps it in, keeping the previous file as
// Orvdb.<long weekday name of `now` in the system locale>, which replaces an older one of the
// same name. A leftover Orvdb.ok of an interrupted start is deleted first. A hot journal is
// played back by the engine before the copy. A database that another process has open or
// locked, or one of a newer version than this program's (dicom/schemaversion.h), is never
// swapped: nothing is renamed and the reason is returned. Never throws.
CompactionResult compactWorklistDatabase(const QString& folder, const QDateTime& now,
                                         const CompactionOptions& options = {});

// ---------------------------------------------------------------------------------------------
// Old-row removal

// today - removeDays + 1 as "yyyymmdd".
QString retentionCutoff(const QDate& today, int removeDays);

struct OldRowRemoval {
    QString cutoff; // "yyyymmdd": entries of a day before it went
    int removed = 0;
    // An entry kept for want of a start date (none, or one that names no day as yyyymmdd).
    struct UndatedEntry {
        QString wlid, patientName, patientId, accession;
        QString startDate; // as stored
        // "entry 2024… (DOE^JOHN, ID 123, accession A1) has no start date", for the activity log.
        QString text() const;
    };
    QList<UndatedEntry> undated;
};
// Removes the entries whose start date (the field 0040,0002) is a day before the cut-off; an entry
// without a valid start date is kept and named in the result, never taken for an old one. The HL7
// order identities (HL7ORDERS) whose entries are gone and that were last changed before the
// cut-off go too. Throws DatabaseError (a missing or damaged database, a database without the
// table).
OldRowRemoval removeOldWorklistRows(Database& db, const QDate& today, int removeDays);

// ---------------------------------------------------------------------------------------------
// Database reset: the file steps around the worklist SCP's "-r" run

// Copies `folder`/Orvdb.mdb to backup_<yyyymmddhhmmss of `now`>_Orvdb.mdb through the engine (a
// consistent copy even while the worklist SCP writes), made durable before it gets its name. An
// existing backup of that name is kept. Returns the backup's path, or empty when it could not be
// made (reported by the caller, or not).
QString backupBeforeReset(const QString& folder, const QDateTime& now);

// Drops SUBMISSIONS and UIDMODS of the worklist SCP; a table that is missing (or a statement
// the engine refuses) is passed over. Opens the connection and closes it again; a connection
// that cannot open throws DatabaseError.
void dropScpTables(Database& db);

// Makes `folder`/empty.mdb a copy of `folder`/Orvdb.mdb: the copy is built as empty.mdb.new,
// made durable and renamed over the old template, so a failure at any step leaves the previous
// template. Throws DatabaseError with the engine's message when the copy fails.
// `afterCopy` is called once the durable copy exists, before it is renamed (tests stop there).
void rebuildTemplate(const QString& folder, const std::function<void()>& afterCopy = {});

// The database reset after the worklist SCP's run: `runScpRebuild` runs "orvfind -r" (and may
// throw, which ends the reset with the template untouched). The connection `db` is closed first
// and again at the end. Returns the backup's path (empty when none could be made). `afterStep`
// is called with "backed-up", "scp-done", "tables-dropped", "template-copied" (tests stop there).
QString resetDatabase(Database& db, const QString& folder, const QDateTime& now,
                      const std::function<void()>& runScpRebuild,
                      const std::function<void(const char*)>& afterStep = {});

// ---------------------------------------------------------------------------------------------
// Small file helpers, shared with the tests

// Another process of this machine that has `path` open, as "PID (name)"; empty when none is
// found. Processes whose open files cannot be read (other users) are not seen.
QString otherProcessUsing(const QString& path);

// fsync of a file or folder; false when it could not be done.
bool syncPath(const QString& path);

} // namespace orv
