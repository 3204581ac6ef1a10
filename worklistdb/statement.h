#pragma once
// One prepared statement of the engine, owned for the time of one call: finalized on every path,
// so no statement stays open on the shared file (an open one would keep a read lock that blocks
// the worklist SCP's writes, and would make DROP TABLE fail).
#include "worklistdb/database.h"

namespace orv {

class Statement {
public:
    // Prepares exactly one statement; text after it other than blanks, comments and ";" is an
    // error, as is text that holds no statement at all.
    Statement(sqlite3* db, const QString& sql);

    // Binds positional parameters; their number must match the statement's.
    void bind(const Params& params);
    // Steps once: true when a row is ready, false when done. Errors throw with the engine's text.
    bool step();

    int columnCount() const;
    QStringList columnNames() const;
    QString text(int column) const; // NULL reads as empty text
    qint64 int64(int column) const;
    bool isReadOnly() const;

private:
    sqlite3* m_db;
    SqliteStatement m_stmt;
};

// The engine's message for the last failure on the connection.
QString engineMessage(sqlite3* db);
// The engine's last error on `db` as an exception, with its extended result code.
DatabaseError engineError(sqlite3* db);

} // namespace orv
