#pragma once
// The main program's worklist database: one SQLite file shared with the worklist SCP, reached
// through one connection (`database()`) that opens with the first statement and stays open.
//
// Every outside value goes into a statement as a parameter. Errors are DatabaseError exceptions
// carrying the engine's message text and its extended result code.
#include "common/sqlite.h"
#include "dicom/definition.h"
#include "dicom/schemaversion.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <map>
#include <stdexcept>

namespace orv {

class DatabaseError : public std::runtime_error {
public:
    // `code`: SQLite's extended result code; 0 for errors of this layer (a missing column, a
    // statement it refuses).
    explicit DatabaseError(const QString& message, int code = 0);
    QString message() const { return m_message; }
    int code() const { return m_code; }
    // The primary result code (SQLITE_BUSY for SQLITE_BUSY_SNAPSHOT …).
    int primaryCode() const { return m_code & 0xff; }
    // Another connection holds a lock for longer than the busy timeout: the same statement may
    // succeed later.
    bool isBusy() const { return primaryCode() == SQLITE_BUSY || primaryCode() == SQLITE_LOCKED; }
    // The file cannot be used as it stands: missing or not openable, read-only, on a full disk,
    // failing I/O, damaged or no database at all. Nothing in the statement is wrong; it may succeed once the
    // place is mended.
    bool isPlaceProblem() const;

private:
    QString m_message;
    int m_code = 0;
};

// Positional parameters ("?" or "?N") in the order of the statement.
using Params = QList<QVariant>;

// The complete result of a row-returning statement, read as text: NULL reads as empty text.
class Rows {
public:
    Rows() = default;
    Rows(QStringList columnNames, QList<QString> values);

    int size() const { return m_columns.isEmpty() ? 0 : int(m_values.size() / m_columns.size()); }
    bool isEmpty() const { return size() == 0; }
    int columnCount() const { return int(m_columns.size()); }
    const QStringList& columnNames() const { return m_columns; }
    // Column by name without regard to case; -1 when the result has none of that name.
    int columnIndex(const QString& name) const;

    QString value(int row, int column) const {
        return m_values.at(qsizetype(row) * m_columns.size() + column);
    }
    // Throws DatabaseError "Field 'NAME' not found" when the result has no such column.
    QString value(int row, const QString& column) const;

private:
    QStringList m_columns;
    QList<QString> m_values; // row-major
};

// Tells whether a table may have changed since an earlier stamp: any commit by another
// connection, a write to the table through this connection, a rollback, or a reopen changes it.
struct ChangeStamp {
    std::uint64_t generation = 0; // reopens and rollbacks of this connection
    std::int64_t dataVersion = 0; // PRAGMA data_version: commits of other connections
    std::uint64_t ownWrites = 0;  // statements of this connection that wrote the table
    bool operator==(const ChangeStamp&) const = default;
};

class Database {
public:
    Database();
    explicit Database(const QString& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The connection is named by the database file's path. Changing it closes the connection.
    void setDatabasePath(const QString& path);
    QString databasePath() const { return m_path; }

    // Opens the existing file (a missing file is an error, never created). Statements open the
    // connection themselves; open() exists for the operations that close and reopen it.
    void open();
    void close();
    bool isOpen() const;

    // A statement without rows (DELETE, INSERT, UPDATE, DROP TABLE…); returns the rows it changed.
    int exec(const QString& sql, const Params& params = {});
    // A row-returning statement, read completely (no cursor stays open on the file).
    Rows query(const QString& sql, const Params& params = {});

    // The table structure in its order (the rows' row ids), read from disk.
    QList<StructureRow> readStructure();
    // The same, read again only when `Structure` may have changed since the last read.
    QList<StructureRow> structure();
    ChangeStamp changeStamp(const QString& table);

    // The engine handle for what the layer does not wrap (the grid snapshot); opens the connection.
    sqlite3* handle();

private:
    friend int databaseAuthorizer(void*, int, const char*, const char*, const char*, const char*);
    friend void databaseRollbackHook(void*);
    void ensureOpen();
    void noteWrite(const char* table);

    QString m_path;
    SqliteHandle m_handle;
    std::uint64_t m_generation = 0;
    std::map<QString, std::uint64_t> m_writes; // lower-case table name -> write statements

    QList<StructureRow> m_structure;
    ChangeStamp m_structureStamp;
    bool m_structureValid = false;
};

// A write transaction taken with BEGIN IMMEDIATE, so a second process waits for the write lock
// (busy timeout) instead of failing halfway. Rolled back unless committed.
class WriteTransaction {
public:
    explicit WriteTransaction(Database& db);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    void commit();

private:
    Database& m_db;
    bool m_done = false;
};

// A savepoint inside the current transaction: released by release(); rolled back to (and released)
// when it goes out of scope otherwise, so the statements since it leave no trace while those
// before it stay.
class Savepoint {
public:
    Savepoint(Database& db, const QString& name);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    void release();

private:
    Database& m_db;
    QString m_name;
    bool m_done = false;
};

// The upgrade's statements (dicom/schemaversion.h) on a connection of this layer.
class DatabaseSchemaConnection : public SchemaConnection {
public:
    explicit DatabaseSchemaConnection(Database& db) : db_(db) {}
    void execute(const QString& sql) override { db_.exec(sql); }
    QList<QStringList> rows(const QString& sql) override;

private:
    Database& db_;
};

// The tables brought up to this program's version through the connection (dicom/schemaversion.h):
// in a write transaction of its own, or inside the caller's. Throws NewerSchemaError for a
// database of a newer version (left as it is), DatabaseError when the engine refuses.
SchemaUpgrade upgradeSchema(Database& db);
SchemaUpgrade upgradeSchemaInTransaction(Database& db);

// The main program's one connection, shared by the grid, the order loop and maintenance.
Database& database();

} // namespace orv
