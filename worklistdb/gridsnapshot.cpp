#include "worklistdb/gridsnapshot.h"

#include "common/text.h"
#include "worklistdb/statement.h"

namespace orv {

namespace {
constexpr char kTable[] = "orv_grid";

// The connection is offered for interruption only while the copy runs.
class Interruptible {
public:
    Interruptible(CopyInterrupt* slot, sqlite3* handle) : m_slot(slot) {
        if (m_slot) m_slot->offer(handle);
    }
    ~Interruptible() {
        if (m_slot) m_slot->offer(nullptr);
    }
    Interruptible(const Interruptible&) = delete;
    Interruptible& operator=(const Interruptible&) = delete;

private:
    CopyInterrupt* m_slot;
};
} // namespace

void CopyInterrupt::interrupt() {
    const std::lock_guard<std::mutex> hold(m_lock);
    if (m_handle) sqlite3_interrupt(m_handle);
}

void CopyInterrupt::offer(sqlite3* handle) {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_handle = handle;
}

std::unique_ptr<GridSnapshot> GridSnapshot::make(const GridSnapshotRequest& request,
                                                 CopyInterrupt* interrupt) {
    std::unique_ptr<GridSnapshot> s(new GridSnapshot);
    s->m_connection = std::make_unique<Database>(request.databasePath);
    Database& db = *s->m_connection;
    sqlite3* handle = db.handle();
    // Declared after the connection, so the offer ends before the connection can go.
    const Interruptible window(interrupt, handle);
    {
        const Statement probe(handle, request.statement);
        if (!probe.isReadOnly())
            throw DatabaseError(QStringLiteral("The grid query must only read rows (a SELECT statement)"));
        s->m_columns = probe.columnNames();
    }
    // The engine inserts the rows in the statement's order, so row i of the grid has rowid i + 1
    // and rows are read back by rowid range. The grid test with randomly inserted rows over many
    // pages holds the engine to that.
    db.exec(QStringLiteral("CREATE TEMP TABLE %1 AS %2").arg(QLatin1String(kTable), request.statement),
            request.params);
    s->m_rowCount = db.query(QStringLiteral("SELECT count(*) FROM temp.%1;").arg(QLatin1String(kTable)))
                        .value(0, 0)
                        .toInt();
    for (int c = 0; c < s->m_columns.size(); ++c)
        if (s->m_columns[c].compare(QLatin1String("WLID"), Qt::CaseInsensitive) == 0) {
            s->m_wlidColumn = c;
            break;
        }
    if (s->m_wlidColumn >= 0) {
        // The window finds the operator's entry again after every refresh.
        db.exec(QStringLiteral("CREATE INDEX temp.%1_wlid ON %1 (%2);")
                    .arg(QLatin1String(kTable), quoteIdentifier(s->m_columns[s->m_wlidColumn])));
        s->m_states = readStepStates(db);
    }
    return s;
}

GridSnapshot::~GridSnapshot() = default;

Rows GridSnapshot::rows(int first, int count) const {
    return m_connection->query(
        QStringLiteral("SELECT * FROM temp.%1 WHERE rowid > ? AND rowid <= ? ORDER BY rowid;").arg(QLatin1String(kTable)),
        {qint64(first), qint64(first) + count});
}

int GridSnapshot::rowOfWlid(const QString& wlid) const {
    if (m_wlidColumn < 0 || wlid.isEmpty()) return -1;
    const Rows found = m_connection->query(
        QStringLiteral("SELECT min(rowid) FROM temp.%1 WHERE %2 = ?;")
            .arg(QLatin1String(kTable), quoteIdentifier(m_columns[m_wlidColumn])),
        {wlid});
    if (found.isEmpty() || found.value(0, 0).isEmpty()) return -1;
    return found.value(0, 0).toInt() - 1;
}

} // namespace orv
