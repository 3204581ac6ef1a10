/*
 * Serves the worklist grid from a snapshot copied out of the database, so painting and scrolling
 * read the copy and not the live table. A refresh builds and checks the statement on the main
 * connection, copies the rows on the caller's thread or on a worker, and swaps the result in under
 * a model reset. A generation counter orders this: a new refresh or a clear raises it, and a
 * worker's result with an older number is dropped. The worker gets its request by value and shares
 * only the interrupt object with the model's thread.
 */
#include "worklistdb/worklistgridmodel.h"

#include "worklistdb/statement.h"

#include <QThread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orv {

namespace {
// Row 600 is row 88 of page 2: 600 / 256 is 2 and 600 % 256 is 88.
constexpr int kPageRows = 256;

// The copy runs at a lower priority than the window (Linux gives each thread its own nice value),
// so on a busy machine the window's thread gets the processor first.
void yieldToTheWindow() {
    ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 10);
}

// Pages kept as text; a screen shows a few dozen rows, this keeps scrolling back cheap.
constexpr int kCachedPages = 64;
} // namespace

WorklistGridModel::WorklistGridModel(Database& db, QObject* parent) : QAbstractTableModel(parent), m_db(db) {}

// The threads must have ended before the members go. Their finished handlers are queued to this
// object and no longer run once it is destroyed, so the threads still listed are deleted here.
WorklistGridModel::~WorklistGridModel() {
    abandonRefresh();
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
    for (QThread* releaser : std::as_const(m_releasers)) {
        releaser->wait();
        delete releaser;
    }
}

// The interrupt alone is not enough: a result may already be posted to this thread, and only the
// raised number makes it stale. m_worker stays set until workerFinished.
void WorklistGridModel::abandonRefresh() {
    ++m_generation;
    m_queued.reset();
    if (m_worker) m_copying.interrupt();
}

void WorklistGridModel::clear() {
    abandonRefresh();
    beginResetModel();
    m_pages.clear();
    // Every connection to the file is closed when clear() returns (maintenance replaces the file).
    m_snapshot.reset();
    // An earlier snapshot may still be closing on one of these threads. They are only waited for;
    // their finished handlers take them off the list and delete them.
    for (QThread* releaser : std::as_const(m_releasers))
        releaser->wait();
    m_columns.clear();
    m_kinds.clear();
    m_hasStateColumn = false;
    m_rowCount = 0;
    endResetModel();
}

// Only notes the sort; the rows shown keep their order until the next refresh puts it into the
// statement.
void WorklistGridModel::setSort(const QString& fieldName, Qt::SortOrder order) {
    m_sortField = fieldName;
    m_sortOrder = order;
}

GridSnapshotRequest WorklistGridModel::prepare(bool filterVisible, const QString& filterText) {
    const QStringList lines = readGridQueryFile(m_queryFile.isEmpty() ? gridQueryPath() : m_queryFile);
    GridSnapshotRequest request;
    request.databasePath = m_db.databasePath();
    // A null text becomes an empty one, so the query sees no difference between the two.
    request.params = filterVisible ? Params{filterText.isNull() ? QString(QLatin1String("")) : filterText}
                                   : Params{};
    m_statement = buildGridStatement(lines, filterVisible);
    // Checked here, on the main connection, so a query the engine refuses is reported at once.
    QStringList columns;
    {
        // The probe gives the column names without stepping through any rows.
        const Statement probe(m_db.handle(), m_statement);
        if (!probe.isReadOnly())
            throw DatabaseError(QStringLiteral("The grid query must only read rows (a SELECT statement)"));
        columns = probe.columnNames();
    }
    // A sort column the query no longer gives is forgotten.
    if (!m_sortField.isEmpty()) {
        // The match ignores case, and the spelling the query gives is what goes into the
        // statement, not the noted field name. The statement is then built again, as the first one
        // had no sort.
        QString column;
        for (const QString& c : columns)
            if (c.compare(m_sortField, Qt::CaseInsensitive) == 0) column = c;
        if (column.isEmpty())
            m_sortField.clear();
        else
            m_statement = buildGridStatement(lines, filterVisible, {column, m_sortOrder == Qt::DescendingOrder});
    }
    request.statement = m_statement;
    return request;
}

// Clearing first makes a copy in flight stale, so it cannot replace this result later. If prepare
// or the copy throws, the grid stays empty.
void WorklistGridModel::refresh(bool filterVisible, const QString& filterText) {
    clear();
    const GridSnapshotRequest request = prepare(filterVisible, filterText);
    adopt(GridSnapshot::make(request));
}

// The old rows stay on screen until the new copy is adopted. An error in the query is thrown to
// the caller at once, with the grid emptied; an error in the copy arrives later as refreshFailed.
void WorklistGridModel::startRefresh(bool filterVisible, const QString& filterText) {
    GridSnapshotRequest request;
    try {
        request = prepare(filterVisible, filterText);
    } catch (...) {
        clear();
        throw;
    }
    ++m_generation;
    if (m_worker) {
        // The copy in flight is stale: broken off, and this one follows it.
        m_queued = std::make_pair(m_generation, std::move(request));
        // m_queued holds one request, so of three refreshes asked for during one copy only the
        // last is run.
        m_copying.interrupt();
        return;
    }
    launch(std::move(request));
}

// Expects m_worker to be null, which both callers see to: the pointer is overwritten, and
// m_copying serves one copy at a time.
void WorklistGridModel::launch(GridSnapshotRequest request) {
    const quint64 generation = m_generation;
    m_worker = QThread::create([this, generation, request = std::move(request)] {
        yieldToTheWindow();
        std::shared_ptr<GridSnapshot> snapshot;
        QString error;
        // An exception that left the thread's function would end the program, so its text is
        // carried to the model's thread instead.
        try {
            snapshot = GridSnapshot::make(request, &m_copying);
        } catch (const DatabaseError& e) {
            error = e.message();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation, snapshot, error] {
                // A copy begun as number 5 is dropped when the counter stands at 6. An interrupted
                // copy ends here too, so breaking it off is not reported as an error.
                if (generation != m_generation) return; // a later refresh or a clear came first
                if (!error.isEmpty()) {
                    clear();
                    emit refreshFailed(error);
                    return;
                }
                adopt(snapshot);
                emit refreshed();
            },
            Qt::QueuedConnection);
    });
    m_worker->setObjectName(QStringLiteral("GridRefresh"));
    connect(m_worker, &QThread::finished, this, &WorklistGridModel::workerFinished);
    m_worker->start();
}

// The result was posted to this object before the thread finished, so it has been handled by now.
// The pointer is cleared before launch sets it again.
void WorklistGridModel::workerFinished() {
    QThread* done = m_worker;
    m_worker = nullptr;
    done->deleteLater();
    if (m_queued) {
        auto [generation, request] = std::move(*m_queued);
        m_queued.reset();
        if (generation == m_generation) launch(std::move(request));
    }
}

void WorklistGridModel::release(std::shared_ptr<GridSnapshot> snapshot) {
    if (!snapshot) return;
    // Closing a connection with a large temporary table takes tens of milliseconds: not on the
    // window's thread.
    QThread* releaser = QThread::create([snapshot = std::move(snapshot)]() mutable {
        yieldToTheWindow();
        snapshot.reset();
    });
    // Listed before it starts, so clear and the destructor can wait for it.
    m_releasers.append(releaser);
    connect(releaser, &QThread::finished, this, [this, releaser] {
        m_releasers.removeOne(releaser);
        releaser->deleteLater();
    });
    releaser->start();
}

// The snapshot must not be null, as its columns are read at once. The cached pages go first
// because they are keyed by page number alone and would show old text for new rows.
void WorklistGridModel::adopt(std::shared_ptr<GridSnapshot> snapshot) {
    beginResetModel();
    m_pages.clear();
    release(std::exchange(m_snapshot, std::move(snapshot)));
    m_columns = m_snapshot->columns();
    m_kinds.clear();
    for (const QString& column : m_columns)
        m_kinds.append(gridNames(column).kind);
    // Without a WLID column no row can be matched to its state, so the extra column is left out.
    m_hasStateColumn = m_snapshot->wlidColumn() >= 0;
    m_rowCount = m_snapshot->rowCount();
    endResetModel();
}

int WorklistGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rowCount;
}

// The state column follows the query's own: with 5 of those it has index 5 and the count is 6.
int WorklistGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_columns.size()) + (m_hasStateColumn ? 1 : 0);
}

QString WorklistGridModel::fieldName(int column) const {
    if (m_hasStateColumn && column == m_columns.size()) return QLatin1String(kStepStateField);
    return m_columns.value(column);
}

GridColumnLook WorklistGridModel::columnLook(int column) const {
    if (m_hasStateColumn && column == m_columns.size()) {
        GridColumnLook look;
        look.title = QLatin1String(kStepStateTitle);
        return look;
    }
    return gridNames(fieldName(column));
}

StepState WorklistGridModel::stepState(int row) const {
    return entryState(row).state;
}

// States are looked up by the row's WLID text; a row out of range gives a default entry.
EntryState WorklistGridModel::entryState(int row) const {
    if (!m_hasStateColumn || row < 0 || row >= m_rowCount) return {};
    return m_snapshot->states().value(value(row, m_snapshot->wlidColumn()));
}

// The reference is for immediate use, since a later call may drop that page to make room.
const WorklistGridModel::Page& WorklistGridModel::page(int index) const {
    auto it = m_pages.find(index);
    if (it == m_pages.end()) {
        if (m_pages.size() >= kCachedPages) {
            // The page with the smallest use number is dropped before the new one goes in, so the
            // cache never exceeds its limit.
            auto oldest = m_pages.begin();
            for (auto p = m_pages.begin(); p != m_pages.end(); ++p)
                if (p->lastUse < oldest->lastUse) oldest = p;
            m_pages.erase(oldest);
        }
        Page fresh;
        try {
            if (m_snapshot) fresh.rows = m_snapshot->rows(index * kPageRows, kPageRows);
        } catch (const DatabaseError&) {
            // The snapshot's temporary store failed: empty cells until the next refresh instead of
            // an error for every painted cell.
        }
        it = m_pages.insert(index, fresh);
    }
    it->lastUse = ++m_useCounter;
    return *it;
}

QString WorklistGridModel::value(int row, int column) const {
    if (row < 0 || row >= m_rowCount || column < 0 || column >= m_columns.size()) return QString();
    const Rows& rows = page(row / kPageRows).rows;
    const int r = row % kPageRows;
    // A page has no rows after a failed read, so the row is checked again although it lies within
    // the row count.
    if (r >= rows.size() || column >= rows.columnCount()) return QString();
    return rows.value(r, column);
}

int WorklistGridModel::fieldIndex(const QString& name) const {
    for (int c = 0; c < m_columns.size(); ++c)
        if (m_columns[c].compare(name, Qt::CaseInsensitive) == 0) return c;
    return -1;
}

// An unknown field name throws, while a row out of range gives an empty string.
QString WorklistGridModel::value(int row, const QString& name) const {
    const int column = fieldIndex(name);
    if (column < 0) throw DatabaseError(QStringLiteral("Field '%1' not found").arg(name));
    return value(row, column);
}

// Asks the snapshot and not the page cache, which holds only part of the rows. A failed lookup
// counts as not found.
int WorklistGridModel::rowOfWlid(const QString& wlid) const {
    if (!m_snapshot) return -1;
    try {
        return m_snapshot->rowOfWlid(wlid);
    } catch (const DatabaseError&) {
        return -1;
    }
}

QVariant WorklistGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    // Handled before the other columns because value knows only the query's own and would give an
    // empty string here.
    if (index.column() == stepStateColumn()) {
        const EntryState state = entryState(index.row());
        if (role == Qt::DisplayRole || role == Qt::EditRole) return entryStateText(state);
        if (role == StepStateRole) return int(state.state);
        return {};
    }
    // The grid shows values as people read them; the stored value stays what everything else uses.
    if (role == Qt::DisplayRole)
        return gridDisplayText(m_kinds.value(index.column()), value(index.row(), index.column()));
    if (role == Qt::EditRole) return value(index.row(), index.column());
    return {};
}

QVariant WorklistGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role != Qt::DisplayRole || section < 0 || section >= columnCount()) return {};
    return columnLook(section).title;
}

// Deletes from the database itself; the snapshot, and with it the row shown, stays until the next
// refresh.
int WorklistGridModel::deleteRowWlid(const QString& wlid) {
    return deleteWorklistRow(m_db, wlid);
}

} // namespace orv
