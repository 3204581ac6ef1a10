/*
 * Wraps one SQLite statement from preparation to its last row and turns engine failures into
 * DatabaseError. The constructor prepares the text and refuses a second statement before anything
 * runs. Parameters are then bound, step() moves from row to row, and the column readers see the
 * row of the latest step that returned true.
 */
#include "worklistdb/statement.h"

namespace orv {

QString engineMessage(sqlite3* db) {
    return QString::fromUtf8(sqlite3_errmsg(db));
}

// Must be called before any other call on the connection, since message and code describe its most
// recent failure.
DatabaseError engineError(sqlite3* db) {
    return DatabaseError(engineMessage(db), sqlite3_extended_errcode(db));
}

Statement::Statement(sqlite3* db, const QString& sql) : m_db(db) {
    const QByteArray utf8 = sql.toUtf8();
    const char* tail = nullptr;
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &raw, &tail);
    m_stmt.reset(raw);
    if (rc != SQLITE_OK) throw engineError(db);
    if (!m_stmt) throw DatabaseError(QStringLiteral("The statement is empty"));
    // The rest must hold no second statement: running only the first of several would silently
    // drop the others.
    const char* const end = utf8.constData() + utf8.size();
    // For "SELECT 1;; -- x" the tail goes from "; -- x" to " -- x" to the end, each pass preparing
    // nothing. A tail that fails to prepare counts as another statement too.
    while (tail && tail < end) {
        sqlite3_stmt* next = nullptr;
        const char* nextTail = nullptr;
        const int rc2 = sqlite3_prepare_v2(db, tail, int(end - tail), &next, &nextTail);
        const bool another = rc2 != SQLITE_OK || next != nullptr;
        sqlite3_finalize(next);
        if (another) throw DatabaseError(QStringLiteral("Unable to execute multiple statements at a time"));
        if (nextTail == tail) break;
        tail = nextTail;
    }
}

void Statement::bind(const Params& params) {
    sqlite3_stmt* s = m_stmt.get();
    const int count = sqlite3_bind_parameter_count(s);
    // The engine reports the highest parameter index, so ?1 used twice counts once. Without this
    // check, a parameter left unbound would read as NULL.
    if (count != params.size())
        throw DatabaseError(QStringLiteral("Parameter count mismatch: the statement takes %1, %2 given")
                                .arg(count)
                                .arg(params.size()));
    // SQLite numbers parameters from 1 and the list from 0, hence i + 1.
    for (int i = 0; i < count; ++i) {
        const QVariant& v = params[i];
        int rc;
        if (!v.isValid() || v.isNull()) {
            rc = sqlite3_bind_null(s, i + 1);
        } else {
            switch (v.typeId()) {
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::Long:
            case QMetaType::Short:
                rc = sqlite3_bind_int64(s, i + 1, v.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                rc = sqlite3_bind_double(s, i + 1, v.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray bytes = v.toByteArray();
                // SQLITE_TRANSIENT makes the engine copy the bytes, because the local array is
                // gone before step() runs.
                rc = sqlite3_bind_blob64(s, i + 1, bytes.constData(), sqlite3_uint64(bytes.size()),
                                         SQLITE_TRANSIENT);
                break;
            }
            default: {
                const QByteArray text = v.toString().toUtf8();
                rc = sqlite3_bind_text64(s, i + 1, text.constData(), sqlite3_uint64(text.size()),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            }
        }
        if (rc != SQLITE_OK) throw engineError(m_db);
    }
}

bool Statement::step() {
    const int rc = sqlite3_step(m_stmt.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw engineError(m_db);
}

int Statement::columnCount() const {
    return sqlite3_column_count(m_stmt.get());
}

QStringList Statement::columnNames() const {
    QStringList names;
    const int n = columnCount();
    names.reserve(n);
    for (int c = 0; c < n; ++c)
        names.append(QString::fromUtf8(sqlite3_column_name(m_stmt.get(), c)));
    return names;
}

QString Statement::text(int column) const {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt.get(), column));
    if (!t) return QString();
    // The length is asked for after the text call, so it counts the UTF-8 bytes, and text holding
    // a zero byte is kept whole.
    return QString::fromUtf8(t, sqlite3_column_bytes(m_stmt.get(), column));
}

qint64 Statement::int64(int column) const {
    return sqlite3_column_int64(m_stmt.get(), column);
}

bool Statement::isReadOnly() const {
    return sqlite3_stmt_readonly(m_stmt.get()) != 0;
}

} // namespace orv
