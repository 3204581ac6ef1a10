/*
 * Runs SQL on one SQLite connection that opens itself on first use, and tells callers when a table
 * they cached may have changed. exec() and query() prepare a Statement, bind the parameters and
 * step it to its end. Meanwhile the authorizer counts writes per table, and the rollback hook,
 * open() and close() raise a generation number. changeStamp() joins both with SQLite's
 * data_version, and structure() rereads its cached table when that stamp differs. WriteTransaction
 * and Savepoint send their SQL through the same exec() and undo their work in the destructor
 * unless it was completed.
 */
#include "worklistdb/database.h"

#include "common/sqlite.h"
#include "common/text.h"
#include "dicom/worklistnames.h"
#include "dicom/worklistschema.h"
#include "worklistdb/sqlfunctions.h"
#include "worklistdb/statement.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QUrl>

namespace orv {

namespace {
// Jet's "delete * from" form; SQLite knows only "DELETE FROM".
QString jetDialect(const QString& sql) {
    // Anchored at the start, so the same words further on, in a string literal for instance, stay
    // untouched. " delete * from T" becomes " DELETE FROM T": the group keeps the leading blanks.
    static const QRegularExpression deleteStar(QStringLiteral("^(\\s*)delete\\s+\\*\\s*from\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
    QString text = sql;
    return text.replace(deleteStar, QStringLiteral("\\1DELETE FROM"));
}

// A URI with mode=rw: SQLite then refuses to open a missing file instead of creating an empty
// database in its place, which would hide a lost worklist behind an empty grid.
QString openUri(const QString& path) {
    // The path is percent-encoded because a "?" or "#" in a folder name would otherwise end the
    // path part of the URI, and "?mode=rw" would no longer be read as the query.
    return QString::fromLatin1(QUrl::fromLocalFile(QDir::cleanPath(QDir(path).absolutePath())).toEncoded()) +
           QStringLiteral("?mode=rw");
}
} // namespace

DatabaseError::DatabaseError(const QString& message, int code)
    : std::runtime_error(message.toStdString()), m_message(message), m_code(code) {}

// Compares the primary code, so extended variants count too: SQLITE_IOERR_READ is 266, and 266 &
// 0xff gives 10, SQLITE_IOERR.
bool DatabaseError::isPlaceProblem() const {
    switch (primaryCode()) {
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_PERM:
    case SQLITE_NOTADB:  // the file was replaced by one that is no database
    case SQLITE_CORRUPT: // a damaged file: its repair is the operator's, not the order's
        return true;
    default:
        return false;
    }
}

QList<QStringList> DatabaseSchemaConnection::rows(const QString& sql) {
    const Rows rows = db_.query(sql);
    QList<QStringList> out;
    for (int r = 0; r < rows.size(); ++r) {
        QStringList row;
        for (int c = 0; c < rows.columnCount(); ++c)
            row << rows.value(r, c);
        out << row;
    }
    return out;
}

SchemaUpgrade upgradeSchema(Database& db) {
    DatabaseSchemaConnection schema(db);
    return upgradeWorklistSchema(schema);
}

SchemaUpgrade upgradeSchemaInTransaction(Database& db) {
    DatabaseSchemaConnection schema(db);
    return upgradeWorklistSchemaInTransaction(schema);
}

Rows::Rows(QStringList columnNames, QList<QString> values)
    : m_columns(std::move(columnNames)), m_values(std::move(values)) {}

// The first match wins when a join returns two columns of the same name.
int Rows::columnIndex(const QString& name) const {
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

QString Rows::value(int row, const QString& column) const {
    const int c = columnIndex(column);
    if (c < 0) throw DatabaseError(QStringLiteral("Field '%1' not found").arg(column));
    return value(row, c);
}

// SQLite calls this while it compiles a statement, not while it runs it, so a write is counted
// even if it then changes no row. One UPDATE may be counted several times, once per column it
// sets; that does no harm, since stamps are only compared for equality.
int databaseAuthorizer(void* self, int action, const char* a1, const char* a2, const char*, const char*) {
    auto* db = static_cast<Database*>(self);
    switch (action) {
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_CREATE_TABLE:
    case SQLITE_DROP_TABLE:
        db->noteWrite(a1);
        break;
    case SQLITE_ALTER_TABLE:
        // For ALTER TABLE the first argument is the schema name and the second the table; for the
        // actions above the table comes first.
        db->noteWrite(a2);
        break;
    default:
        break;
    }
    // Any other result would make SQLite reject the statement or read a column as NULL; this
    // callback only observes.
    return SQLITE_OK;
}

// A rollback may undo writes already counted; every stamp taken before it becomes stale.
void databaseRollbackHook(void* self) {
    ++static_cast<Database*>(self)->m_generation;
}

Database::Database() = default;

Database::Database(const QString& path) : Database() {
    m_path = path;
}

Database::~Database() {
    close();
}

void Database::setDatabasePath(const QString& path) {
    if (path == m_path) return;
    // Closed before the path changes, so the next statement opens the new file and not the old
    // connection.
    close();
    m_path = path;
}

bool Database::isOpen() const {
    return m_handle != nullptr;
}

void Database::open() {
    if (isOpen()) return;
    if (m_path.isEmpty()) throw DatabaseError(QStringLiteral("No database file has been set"));
    SqliteHandle db;
    const int rc =
        openSqlite(openUri(m_path).toUtf8().constData(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, db);
    // The handle can be null when SQLite could not even allocate it; then only `rc` describes the
    // failure.
    if (rc != SQLITE_OK)
        throw DatabaseError(
            QStringLiteral("Unable to open the database %1: %2")
                .arg(QDir::toNativeSeparators(m_path), QString::fromUtf8(sqliteMessage(db, rc))),
            db ? sqlite3_extended_errcode(db.get()) : rc);
    // Everything is set up on the local handle first. If a step throws, m_handle is still empty
    // and isOpen() stays false.
    if (registerSqlFunctions(db.get()) != SQLITE_OK) throw engineError(db.get());
    sqlite3_set_authorizer(db.get(), databaseAuthorizer, this);
    sqlite3_rollback_hook(db.get(), databaseRollbackHook, this);
    m_handle = std::move(db);
    // data_version values can be compared only within one connection, so a reopen has to outdate
    // the earlier stamps by itself.
    ++m_generation;
}

void Database::close() {
    if (!m_handle) return;
    // Both callbacks hold a raw pointer to this object, so they are detached before the handle
    // goes.
    sqlite3_set_authorizer(m_handle.get(), nullptr, nullptr);
    sqlite3_rollback_hook(m_handle.get(), nullptr, nullptr);
    m_handle.reset();
    ++m_generation;
    m_structureValid = false;
}

void Database::ensureOpen() {
    if (!m_handle) open();
}

sqlite3* Database::handle() {
    ensureOpen();
    return m_handle.get();
}

void Database::noteWrite(const char* table) {
    // Lower-cased as in changeStamp(), because SQL may spell a table name in any case.
    if (table) ++m_writes[QString::fromUtf8(table).toLower()];
}

int Database::exec(const QString& sql, const Params& params) {
    ensureOpen();
    Statement statement(m_handle.get(), jetDialect(sql));
    statement.bind(params);
    // The difference of the running total is used because sqlite3_changes() would still report the
    // previous write after a BEGIN or DROP TABLE. The total includes rows changed by triggers and
    // foreign key actions.
    const sqlite3_int64 before = sqlite3_total_changes64(m_handle.get());
    while (statement.step()) {
    }
    return int(sqlite3_total_changes64(m_handle.get()) - before);
}

Rows Database::query(const QString& sql, const Params& params) {
    ensureOpen();
    Statement statement(m_handle.get(), sql);
    statement.bind(params);
    QStringList columns = statement.columnNames();
    QList<QString> values;
    // Appended row by row, as Rows::value() expects: with 3 columns, row 1, column 2 is item 1 * 3
    // + 2 = 5.
    while (statement.step())
        for (int c = 0; c < columns.size(); ++c)
            values.append(statement.text(c));
    return Rows(std::move(columns), std::move(values));
}

ChangeStamp Database::changeStamp(const QString& table) {
    ensureOpen();
    ChangeStamp stamp;
    stamp.generation = m_generation;
    // data_version moves only for commits of other connections; this connection's writes leave it
    // alone and are covered by m_writes.
    Statement statement(m_handle.get(), QStringLiteral("PRAGMA data_version;"));
    if (statement.step()) stamp.dataVersion = statement.int64(0);
    const auto it = m_writes.find(table.toLower());
    // A table not written so far counts as 0, without an entry being added for it.
    stamp.ownWrites = it == m_writes.end() ? 0 : it->second;
    return stamp;
}

QList<StructureRow> Database::readStructure() {
    const Rows rows = query(QStringLiteral("SELECT * FROM Structure ORDER BY rowid;"));
    const char* const names[] = {"DicomTag", "Description", "length", "FieldType", "DicomType", "HL7"};
    int index[6];
    for (int i = 0; i < 6; ++i) {
        // Fields are found by name, so the column order in the file does not matter. A missing one
        // throws even when the table has no rows.
        index[i] = rows.columnIndex(QLatin1String(names[i]));
        if (index[i] < 0)
            throw DatabaseError(QStringLiteral("Field '%1' not found").arg(QLatin1String(names[i])));
    }
    QList<StructureRow> result;
    result.reserve(rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        StructureRow row;
        row.DicomTag = rows.value(r, index[0]);
        row.Description = rows.value(r, index[1]);
        // NULL or text that is no number becomes 0.
        row.length = rows.value(r, index[2]).toInt();
        row.FieldType = rows.value(r, index[3]);
        row.DicomType = rows.value(r, index[4]);
        row.HL7 = rows.value(r, index[5]);
        result.append(row);
    }
    return result;
}

QList<StructureRow> Database::structure() {
    // The stamp is taken before the read: a change in between only costs one more read later.
    const ChangeStamp stamp = changeStamp(QLatin1String(tables::kStructure));
    if (!m_structureValid || !(stamp == m_structureStamp)) {
        // If the read throws, the old stamp stays in place and the next call reads again.
        m_structure = readStructure();
        m_structureStamp = stamp;
        m_structureValid = true;
    }
    return m_structure;
}

WriteTransaction::WriteTransaction(Database& db) : m_db(db) {
    // If this throws, the object was never constructed, so no destructor runs and no ROLLBACK is
    // sent.
    m_db.exec(QStringLiteral("BEGIN IMMEDIATE;"));
}

WriteTransaction::~WriteTransaction() {
    if (m_done) return;
    // An exception leaving a destructor would end the program, above all while another one is
    // unwinding the stack.
    try {
        m_db.exec(QStringLiteral("ROLLBACK;"));
    } catch (const DatabaseError&) {
        // The engine may have rolled back already (an I/O error or a closed connection).
    }
}

void WriteTransaction::commit() {
    m_db.exec(QStringLiteral("COMMIT;"));
    // Set only after COMMIT succeeded: when it throws, for example on a busy database, the
    // destructor still rolls back.
    m_done = true;
}

Savepoint::Savepoint(Database& db, const QString& name) : m_db(db), m_name(quoteIdentifier(name)) {
    m_db.exec(QStringLiteral("SAVEPOINT %1;").arg(m_name));
}

Savepoint::~Savepoint() {
    if (m_done) return;
    try {
        m_db.exec(QStringLiteral("ROLLBACK TO %1;").arg(m_name));
        // ROLLBACK TO undoes the statements but leaves the savepoint on SQLite's stack; RELEASE
        // takes it off.
        m_db.exec(QStringLiteral("RELEASE %1;").arg(m_name));
    } catch (const DatabaseError&) {
        // The engine may have rolled the whole transaction back already; the transaction's owner
        // then finds it gone.
    }
}

void Savepoint::release() {
    // Inside a transaction this only merges the statements into it; a rollback of the outer
    // transaction still undoes them.
    m_db.exec(QStringLiteral("RELEASE %1;").arg(m_name));
    m_done = true;
}

namespace {
Database* sharedDatabase = nullptr;
// Closed, not deleted: windows that are destroyed later may still hold a reference.
void closeSharedDatabase() {
    sharedDatabase->close();
}
} // namespace

// The first call creates the object without a path, so setDatabasePath() must come before the
// first statement; otherwise open() throws. The post routine runs when the application object is
// destroyed, and since it takes no argument, the pointer lives at file level.
Database& database() {
    if (!sharedDatabase) {
        sharedDatabase = new Database;
        // Closed with the application, so the file is released before the program ends.
        qAddPostRoutine(closeSharedDatabase);
    }
    return *sharedDatabase;
}

} // namespace orv
