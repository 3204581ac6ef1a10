#include "worklistdb/database.h"

#include "common/worklistnames.h"
#include "worklistdb/sqlfunctions.h"
#include "worklistdb/statement.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>

#include <sqlite3.h>

#include <atomic>

namespace orv {

namespace {
// The worklist SCP may hold the write lock while it rebuilds or updates rows; waiting this long
// covers its longest transaction without freezing the window for good.
constexpr int kBusyTimeoutMs = 5000;

// Jet's "delete * from" form; SQLite knows only "DELETE FROM".
QString jetDialect(const QString& sql) {
    static const QRegularExpression deleteStar(QStringLiteral("^(\\s*)delete\\s+\\*\\s*from\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
    QString text = sql;
    return text.replace(deleteStar, QStringLiteral("\\1DELETE FROM"));
}

QString nextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("orv_database_%1").arg(++counter);
}

// A URI with mode=rw: SQLite then refuses to open a missing file instead of creating an empty
// database in its place, which would hide a lost worklist behind an empty grid.
QString openUri(const QString& path) {
    return QString::fromLatin1(QUrl::fromLocalFile(QDir::cleanPath(QDir(path).absolutePath())).toEncoded()) +
           QStringLiteral("?mode=rw");
}
} // namespace

DatabaseError::DatabaseError(const QString& message)
    : std::runtime_error(message.toStdString()), m_message(message) {}

Rows::Rows(QStringList columnNames, QList<QString> values)
    : m_columns(std::move(columnNames)), m_values(std::move(values)) {}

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
        db->noteWrite(a2);
        break;
    default:
        break;
    }
    return SQLITE_OK;
}

// A rollback may undo writes already counted; every stamp taken before it becomes stale.
void databaseRollbackHook(void* self) {
    ++static_cast<Database*>(self)->m_generation;
}

Database::Database() : m_connectionName(nextConnectionName()) {}

Database::Database(const QString& path) : Database() {
    m_path = path;
}

Database::~Database() {
    close();
    if (QSqlDatabase::contains(m_connectionName)) QSqlDatabase::removeDatabase(m_connectionName);
}

void Database::setDatabasePath(const QString& path) {
    if (path == m_path) return;
    close();
    m_path = path;
}

bool Database::isOpen() const {
    return m_handle != nullptr;
}

void Database::open() {
    if (isOpen()) return;
    if (m_path.isEmpty()) throw DatabaseError(QStringLiteral("No database file has been set"));
    QSqlDatabase db = QSqlDatabase::contains(m_connectionName)
                          ? QSqlDatabase::database(m_connectionName, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    if (!db.isValid())
        throw DatabaseError(QStringLiteral("The SQLite driver of Qt (QSQLITE) is not available"));
    db.setDatabaseName(openUri(m_path));
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!db.open()) {
        const QSqlError error = db.lastError();
        throw DatabaseError(QStringLiteral("Unable to open the database %1: %2")
                                .arg(QDir::toNativeSeparators(m_path),
                                     error.databaseText().isEmpty() ? error.text() : error.databaseText()));
    }
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) {
        db.close();
        throw DatabaseError(QStringLiteral("The SQLite driver of Qt gives no engine handle"));
    }
    m_handle = *static_cast<sqlite3* const*>(handle.constData());
    sqlite3_busy_timeout(m_handle, kBusyTimeoutMs);
    if (registerSqlFunctions(m_handle) != SQLITE_OK) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(m_handle));
        close();
        throw DatabaseError(message);
    }
    sqlite3_set_authorizer(m_handle, databaseAuthorizer, this);
    sqlite3_rollback_hook(m_handle, databaseRollbackHook, this);
    ++m_generation;
}

void Database::close() {
    if (!m_handle) return;
    sqlite3_set_authorizer(m_handle, nullptr, nullptr);
    sqlite3_rollback_hook(m_handle, nullptr, nullptr);
    m_handle = nullptr;
    ++m_generation;
    m_structureValid = false;
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    db.close();
}

void Database::ensureOpen() {
    if (!m_handle) open();
}

sqlite3* Database::handle() {
    ensureOpen();
    return m_handle;
}

void Database::noteWrite(const char* table) {
    if (table) ++m_writes[QString::fromUtf8(table).toLower()];
}

int Database::exec(const QString& sql, const Params& params) {
    ensureOpen();
    Statement statement(m_handle, jetDialect(sql));
    statement.bind(params);
    const sqlite3_int64 before = sqlite3_total_changes64(m_handle);
    while (statement.step()) {
    }
    return int(sqlite3_total_changes64(m_handle) - before);
}

Rows Database::query(const QString& sql, const Params& params) {
    ensureOpen();
    Statement statement(m_handle, sql);
    statement.bind(params);
    QStringList columns = statement.columnNames();
    QList<QString> values;
    while (statement.step())
        for (int c = 0; c < columns.size(); ++c)
            values.append(statement.text(c));
    return Rows(std::move(columns), std::move(values));
}

ChangeStamp Database::changeStamp(const QString& table) {
    ensureOpen();
    ChangeStamp stamp;
    stamp.generation = m_generation;
    Statement statement(m_handle, QStringLiteral("PRAGMA data_version;"));
    if (statement.step()) stamp.dataVersion = statement.int64(0);
    const auto it = m_writes.find(table.toLower());
    stamp.ownWrites = it == m_writes.end() ? 0 : it->second;
    return stamp;
}

QList<StructureRow> Database::readStructure() {
    const Rows rows = query(QStringLiteral("select * from structure;"));
    const char* const names[] = {"DicomTag", "Description", "length", "FieldType", "DicomType", "HL7"};
    int index[6];
    for (int i = 0; i < 6; ++i) {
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
    const ChangeStamp stamp = changeStamp(QStringLiteral("Structure"));
    if (!m_structureValid || !(stamp == m_structureStamp)) {
        m_structure = readStructure();
        m_structureStamp = stamp;
        m_structureValid = true;
    }
    return m_structure;
}

WriteTransaction::WriteTransaction(Database& db) : m_db(db) {
    m_db.exec(QStringLiteral("BEGIN IMMEDIATE;"));
}

WriteTransaction::~WriteTransaction() {
    if (m_done) return;
    try {
        m_db.exec(QStringLiteral("ROLLBACK;"));
    } catch (const DatabaseError&) {
        // The engine may have rolled back already (an I/O error or a closed connection).
    }
}

void WriteTransaction::commit() {
    m_db.exec(QStringLiteral("COMMIT;"));
    m_done = true;
}

namespace {
Database* sharedDatabase = nullptr;
// Closed, not deleted: windows that are destroyed later may still hold a reference.
void closeSharedDatabase() {
    sharedDatabase->close();
}
} // namespace

Database& database() {
    if (!sharedDatabase) {
        sharedDatabase = new Database;
        // Closed with the application, while Qt's driver plug-in is still loaded.
        qAddPostRoutine(closeSharedDatabase);
    }
    return *sharedDatabase;
}

} // namespace orv
