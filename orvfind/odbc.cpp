/*
 * Wraps the ODBC C calls so that a failed connect, statement or fetch throws an OdbcError built
 * from the handle's diagnostic records. A connection hands out statement handles through
 * newStatement(); execute() and rows() each take a new one, run their SQL on it and free it on
 * return or throw. The transaction class sends its BEGIN, COMMIT and ROLLBACK through execute()
 * too, so those errors carry the same busy flag. The transaction and the schema adapter hold only
 * a reference to the connection, which must outlive them.
 */
#include "orvfind/odbc.h"

#include <QStringList>

#include <algorithm>
#include <sqlext.h>
#include <sqlite3.h>

namespace orv {
namespace {

// SQL_SUCCESS_WITH_INFO is a success with a warning, such as a text cut to its buffer. SQL_NO_DATA
// is not counted as success, so callers that expect it test for it themselves.
bool succeeded(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The SQLite driver has only the narrow entry points and takes their text as UTF-8, the database's
// encoding. The wide calls would go through the driver manager's conversion to the locale's
// character set, which can garble a non-ASCII column name.
QByteArray narrow(const QString& s) {
    return s.toUtf8();
}
// ODBC declares even its input texts as non-const. The pointer is valid only while the array lives
// unchanged, which is why callers keep the narrowed text in a local variable.
SQLCHAR* chars(QByteArray& bytes) {
    return reinterpret_cast<SQLCHAR*>(bytes.data());
}

} // namespace

bool isBusyDiagnostic(const QString& sqlState, long nativeError) {
    if (sqlState == QLatin1String("HYT00") || sqlState == QLatin1String("HYT01")) return true;
    if (sqlState != QLatin1String("HY000") && sqlState != QLatin1String("S1000")) return false;
    // The low byte of an extended SQLite code is its primary code: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xff gives 5, SQLITE_BUSY.
    const long primary = nativeError & 0xff; // SQLITE_BUSY_SNAPSHOT is SQLITE_BUSY too
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

OdbcDiagnostics OdbcConnection::diagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
    OdbcDiagnostics out;
    QStringList parts;
    // Records are numbered from 1. The first number without a record returns SQL_NO_DATA and ends
    // the loop; at most eight are read.
    for (SQLSMALLINT rec = 1; rec <= 8; ++rec) {
        SQLCHAR state[6] = {};
        SQLCHAR message[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        const SQLRETURN rc = SQLGetDiagRec(handleType, handle, rec, state, &native, message,
                                           SQLSMALLINT(sizeof message), &len);
        if (!succeeded(rc)) break;
        const QString sqlState = QString::fromLatin1(reinterpret_cast<const char*>(state));
        // One busy record is enough, wherever it stands in the list; later records do not clear
        // the flag.
        if (isBusyDiagnostic(sqlState, long(native))) out.busy = true;
        parts << QStringLiteral("[%1] %2").arg(sqlState,
                                               QString::fromUtf8(reinterpret_cast<const char*>(message)));
    }
    out.text =
        parts.isEmpty() ? QStringLiteral("no diagnostic information") : parts.join(QStringLiteral("; "));
    return out;
}

OdbcConnection::OdbcConnection(const QString& connectionString) {
    SQLHANDLE env = nullptr;
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        throw OdbcError("cannot allocate an ODBC environment");
    // Owned from here on, so the throws below free the environment although the destructor does
    // not run for a constructor that throws.
    env_.reset(env);
    // The ODBC version has to be set before a connection handle is allocated from the environment.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc_)))
        throw OdbcError("cannot allocate an ODBC connection");

    QByteArray in = narrow(connectionString);
    SQLCHAR out[1024] = {};
    SQLSMALLINT outLen = 0;
    const SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, chars(in), SQLSMALLINT(in.size()), out,
                                          SQLSMALLINT(sizeof out), &outLen, SQL_DRIVER_NOPROMPT);
    if (!succeeded(rc)) {
        // The records belong to the handle and must be read before it is freed.
        const OdbcDiagnostics why = diagnostics(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        dbc_ = nullptr;
        throw OdbcError(
            QStringLiteral("cannot connect to \"%1\": %2").arg(connectionString, why.text).toStdString(),
            why.busy);
    }
    connected_ = true;
}

OdbcConnection::~OdbcConnection() {
    // The order is fixed by ODBC: disconnect, free the connection, then free the environment,
    // which env_ does after this body. Statement handles from newStatement() must be gone by then,
    // because disconnecting drops them.
    if (connected_) SQLDisconnect(dbc_);
    if (dbc_) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
}

QString OdbcConnection::info(SQLUSMALLINT what) const {
    char text[2048] = {};
    SQLSMALLINT length = 0;
    if (!succeeded(SQLGetInfo(dbc_, what, text, SQLSMALLINT(sizeof text), &length))) return {};
    // The driver reports the full length even when it had to cut the text. A length of 3000 is
    // therefore limited to the 2047 bytes the buffer holds before its terminator.
    return QString::fromUtf8(text, std::min<qsizetype>(length, qsizetype(sizeof text) - 1));
}

OdbcStmtHandle OdbcConnection::newStatement() {
    SQLHANDLE stmt = nullptr;
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) {
        // There is no statement handle to ask, so the reason is read from the connection.
        const OdbcDiagnostics why = diagnostics(SQL_HANDLE_DBC, dbc_);
        throw OdbcError(QStringLiteral("cannot allocate a statement: %1").arg(why.text).toStdString(),
                        why.busy);
    }
    return OdbcStmtHandle(stmt);
}

void OdbcConnection::execute(const QString& sql) {
    OdbcStmtHandle stmt = newStatement();
    QByteArray text = narrow(sql);
    const SQLRETURN rc = SQLExecDirect(stmt.get(), chars(text), SQLINTEGER(text.size()));
    // SQL_NO_DATA: a searched UPDATE or DELETE that touched no row.
    if (!succeeded(rc) && rc != SQL_NO_DATA) {
        const OdbcDiagnostics why = diagnostics(SQL_HANDLE_STMT, stmt.get());
        // Both texts go in through a single arg() call, so a "%1" inside the SQL or the driver's
        // message is left as it is.
        throw OdbcError(QStringLiteral("%1 -- %2").arg(why.text, sql).toStdString(), why.busy);
    }
}

OdbcImmediateTransaction::OdbcImmediateTransaction(OdbcConnection& connection) : connection_(connection) {
    // If this throws, the object was never constructed, its destructor does not run and no
    // ROLLBACK is sent.
    connection_.execute(QStringLiteral("BEGIN IMMEDIATE"));
}

OdbcImmediateTransaction::~OdbcImmediateTransaction() {
    if (!open_) return;
    // An exception must not leave a destructor, which may be running while another one unwinds the
    // stack.
    try {
        connection_.execute(QStringLiteral("ROLLBACK"));
    } catch (const OdbcError&) {
        // The connection may already have rolled back (SQLite does so on some errors).
    }
}

void OdbcImmediateTransaction::commit() {
    connection_.execute(QStringLiteral("COMMIT"));
    // Reached only when COMMIT succeeded. After a failed one, for example on a busy database,
    // open_ stays true and the destructor rolls back.
    open_ = false;
}

// Collects the whole result in memory, each value as text. A failure in the middle throws and
// discards the rows read so far.
QList<QStringList> OdbcSchemaConnection::rows(const QString& sql) {
    OdbcStmtHandle stmt = connection_.newStatement();
    QByteArray text = narrow(sql);
    // Does not return: it throws with the statement's diagnostics, so the code after each call may
    // rely on success.
    auto fail = [&] {
        const OdbcDiagnostics why = OdbcConnection::diagnostics(SQL_HANDLE_STMT, stmt.get());
        throw OdbcError(QStringLiteral("%1 -- %2").arg(why.text, sql).toStdString(), why.busy);
    };
    if (!succeeded(SQLExecDirect(stmt.get(), chars(text), SQLINTEGER(text.size())))) fail();
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt.get(), &columns);
    QList<QStringList> out;
    for (;;) {
        const SQLRETURN rc = SQLFetch(stmt.get());
        if (rc == SQL_NO_DATA) break;
        if (!succeeded(rc)) fail();
        QStringList row;
        for (SQLSMALLINT c = 1; c <= columns; ++c) {
            // The upgrade reads names and numbers only, far shorter than the buffer.
            char value[512] = {};
            SQLLEN indicator = 0;
            const SQLRETURN got =
                SQLGetData(stmt.get(), SQLUSMALLINT(c), SQL_C_CHAR, value, SQLLEN(sizeof value), &indicator);
            if (!succeeded(got)) fail();
            // NULL becomes a null QString, which isNull() tells apart from an empty text.
            row << (indicator == SQL_NULL_DATA ? QString() : QString::fromUtf8(value));
        }
        out << row;
    }
    return out;
}

} // namespace orv
