#pragma once
// ODBC access of orvfind (unixODBC): every handle has an owner that frees it, every failed call
// becomes an OdbcError carrying the driver's diagnostic text and whether the database was busy.
#include "dicom/schemaversion.h"

#include <QString>
#include <memory>
#include <sql.h>
#include <stdexcept>

namespace orv {

// Whether one diagnostic record says the database stayed locked by another connection for longer
// than the busy timeout: ODBC's timeouts (HYT00, HYT01), or the SQLite driver's general error
// (HY000, S1000 in ODBC 2) with SQLITE_BUSY or SQLITE_LOCKED, extended or not, as native code.
bool isBusyDiagnostic(const QString& sqlState, long nativeError);

// The diagnostic records of a handle: "[state] message; ..." and whether any of them is busy.
struct OdbcDiagnostics {
    QString text;
    bool busy = false;
};

class OdbcError : public std::runtime_error {
public:
    explicit OdbcError(const std::string& message, bool busy = false)
        : std::runtime_error(message), busy_(busy) {}
    // The database was locked by another connection: the same statement may succeed later.
    bool busy() const { return busy_; }

private:
    bool busy_;
};

namespace odbc_detail {
template <SQLSMALLINT Type> struct HandleFree {
    void operator()(SQLHANDLE h) const { SQLFreeHandle(Type, h); }
};
} // namespace odbc_detail

using OdbcEnvHandle = std::unique_ptr<void, odbc_detail::HandleFree<SQL_HANDLE_ENV>>;
using OdbcStmtHandle = std::unique_ptr<void, odbc_detail::HandleFree<SQL_HANDLE_STMT>>;

// One connection made with SQLDriverConnect, e.g. "DSN=ORVANDB". Disconnects when destroyed.
class OdbcConnection {
public:
    explicit OdbcConnection(const QString& connectionString); // throws OdbcError
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    // Runs one statement that returns no rows. Throws OdbcError with the driver's message.
    void execute(const QString& sql);
    // A fresh statement handle on this connection.
    OdbcStmtHandle newStatement();
    SQLHDBC handle() const { return dbc_; }
    // A text the driver tells of itself and its data source (SQLGetInfo): SQL_DBMS_NAME,
    // SQL_DATABASE_NAME…; empty when it tells none.
    QString info(SQLUSMALLINT what) const;

    // The diagnostic records of a handle.
    static OdbcDiagnostics diagnostics(SQLSMALLINT handleType, SQLHANDLE handle);

private:
    OdbcEnvHandle env_;
    SQLHDBC dbc_ = nullptr;
    bool connected_ = false;
};

// BEGIN IMMEDIATE ... COMMIT: the main program writes the same SQLite file, so the write lock is
// taken at the start rather than at the first write. Rolls back unless committed.
class OdbcImmediateTransaction {
public:
    explicit OdbcImmediateTransaction(OdbcConnection& connection);
    ~OdbcImmediateTransaction();
    OdbcImmediateTransaction(const OdbcImmediateTransaction&) = delete;
    OdbcImmediateTransaction& operator=(const OdbcImmediateTransaction&) = delete;
    void commit();

private:
    OdbcConnection& connection_;
    bool open_ = true;
};

// The upgrade of the tables (dicom/schemaversion.h) through this connection; OdbcError on failure.
class OdbcSchemaConnection : public SchemaConnection {
public:
    explicit OdbcSchemaConnection(OdbcConnection& connection) : connection_(connection) {}
    void execute(const QString& sql) override { connection_.execute(sql); }
    QList<QStringList> rows(const QString& sql) override;

private:
    OdbcConnection& connection_;
};

} // namespace orv
