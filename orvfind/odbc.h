#pragma once
// ODBC access of orvfind (unixODBC): every handle has an owner that frees it, every failed call
// becomes an OdbcError carrying the driver's diagnostic text.
#include <QString>
#include <memory>
#include <sql.h>
#include <stdexcept>

namespace orv {

class OdbcError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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

    // Diagnostic records of a handle as one line of text ("[state] message; ...").
    static QString diagnostics(SQLSMALLINT handleType, SQLHANDLE handle);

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

} // namespace orv
