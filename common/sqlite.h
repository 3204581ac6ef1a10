#pragma once
// Owners for SQLite's handles, and how every connection of the system to a worklist database
// opens: the main program and the worklist SCP use the file at the same time, so a connection
// waits out the other's write lock for a while instead of failing at once. Header only and
// without Qt, so the ODBC setup library can use it too; programs that use it link SQLite.
#include <memory>
#include <sqlite3.h>

namespace orv {

// The worklist SCP may hold the write lock while it rebuilds or updates rows; waiting this long
// covers its longest transaction without freezing a window for good.
inline constexpr int kBusyTimeoutMs = 5000;

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct SqliteFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
struct SqliteBackupFinisher {
    void operator()(sqlite3_backup* b) const { sqlite3_backup_finish(b); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;
using SqliteBackup = std::unique_ptr<sqlite3_backup, SqliteBackupFinisher>;

// Opens a database file (or a "file:" URI with SQLITE_OPEN_URI) with the busy timeout set and
// returns SQLite's result code. `db` holds the connection also after a failure, for its message.
inline int openSqlite(const char* path, int flags, SqliteHandle& db) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path, &raw, flags, nullptr);
    db.reset(raw);
    if (rc == SQLITE_OK) sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    return rc;
}

// The engine's text for the last failure on a connection, also for one that could not be made.
inline const char* sqliteMessage(const SqliteHandle& db, int rc) {
    return db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc);
}

} // namespace orv
