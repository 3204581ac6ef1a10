#include "orvfind/odbc.h"

#include <QStringList>
#include <sqlext.h>

namespace orv {
namespace {

bool succeeded(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The SQLite driver has only the narrow entry points and takes their text as UTF-8, the database's
// encoding. The wide calls would go through the driver manager's conversion to the locale's
// character set, which can garble a non-ASCII column name.
QByteArray narrow(const QString& s) {
    return s.toUtf8();
}
SQLCHAR* chars(QByteArray& bytes) {
    return reinterpret_cast<SQLCHAR*>(bytes.data());
}

} // namespace

QString OdbcConnection::diagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
    QStringList parts;
    for (SQLSMALLINT rec = 1; rec <= 8; ++rec) {
        SQLCHAR state[6] = {};
        SQLCHAR message[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        const SQLRETURN rc = SQLGetDiagRec(handleType, handle, rec, state, &native, message,
                                           SQLSMALLINT(sizeof message), &len);
        if (!succeeded(rc)) break;
        parts << QStringLiteral("[%1] %2").arg(QString::fromLatin1(reinterpret_cast<const char*>(state)),
                                               QString::fromUtf8(reinterpret_cast<const char*>(message)));
    }
    return parts.isEmpty() ? QStringLiteral("no diagnostic information") : parts.join(QStringLiteral("; "));
}

OdbcConnection::OdbcConnection(const QString& connectionString) {
    SQLHANDLE env = nullptr;
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        throw OdbcError("cannot allocate an ODBC environment");
    env_.reset(env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc_)))
        throw OdbcError("cannot allocate an ODBC connection");

    QByteArray in = narrow(connectionString);
    SQLCHAR out[1024] = {};
    SQLSMALLINT outLen = 0;
    const SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, chars(in), SQLSMALLINT(in.size()), out,
                                          SQLSMALLINT(sizeof out), &outLen, SQL_DRIVER_NOPROMPT);
    if (!succeeded(rc)) {
        const QString why = diagnostics(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        dbc_ = nullptr;
        throw OdbcError(
            QStringLiteral("cannot connect to \"%1\": %2").arg(connectionString, why).toStdString());
    }
    connected_ = true;
}

OdbcConnection::~OdbcConnection() {
    if (connected_) SQLDisconnect(dbc_);
    if (dbc_) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
}

OdbcStmtHandle OdbcConnection::newStatement() {
    SQLHANDLE stmt = nullptr;
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt)))
        throw OdbcError(QStringLiteral("cannot allocate a statement: %1")
                            .arg(diagnostics(SQL_HANDLE_DBC, dbc_))
                            .toStdString());
    return OdbcStmtHandle(stmt);
}

void OdbcConnection::execute(const QString& sql) {
    OdbcStmtHandle stmt = newStatement();
    QByteArray text = narrow(sql);
    const SQLRETURN rc = SQLExecDirect(stmt.get(), chars(text), SQLINTEGER(text.size()));
    // SQL_NO_DATA: a searched UPDATE or DELETE that touched no row.
    if (!succeeded(rc) && rc != SQL_NO_DATA)
        throw OdbcError(
            QStringLiteral("%1 -- %2").arg(diagnostics(SQL_HANDLE_STMT, stmt.get()), sql).toStdString());
}

OdbcImmediateTransaction::OdbcImmediateTransaction(OdbcConnection& connection) : connection_(connection) {
    connection_.execute(QStringLiteral("BEGIN IMMEDIATE"));
}

OdbcImmediateTransaction::~OdbcImmediateTransaction() {
    if (!open_) return;
    try {
        connection_.execute(QStringLiteral("ROLLBACK"));
    } catch (const OdbcError&) {
        // The connection may already have rolled back (SQLite does so on some errors).
    }
}

void OdbcImmediateTransaction::commit() {
    connection_.execute(QStringLiteral("COMMIT"));
    open_ = false;
}

} // namespace orv
