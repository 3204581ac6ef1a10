#include "worklistdb/worklistgridmodel.h"

#include "worklistdb/statement.h"

#include <atomic>

namespace orv {

namespace {
constexpr int kPageRows = 256;
// Pages kept as text; a screen shows a few dozen rows, this keeps scrolling back cheap.
constexpr int kCachedPages = 64;

QString nextSnapshotTable() {
    static std::atomic<int> counter{0};
    return QStringLiteral("orv_grid_%1").arg(++counter);
}

} // namespace

WorklistGridModel::WorklistGridModel(Database& db, QObject* parent)
    : QAbstractTableModel(parent), m_db(db), m_table(nextSnapshotTable()) {}

WorklistGridModel::~WorklistGridModel() {
    dropSnapshot();
}

void WorklistGridModel::dropSnapshot() {
    m_pages.clear();
    if (!m_db.isOpen()) return; // the temporary table went with the connection
    try {
        m_db.exec(QStringLiteral("DROP TABLE IF EXISTS temp.%1;").arg(m_table));
    } catch (const DatabaseError&) {
        // Only space in the temporary store is at stake.
    }
}

void WorklistGridModel::clear() {
    beginResetModel();
    dropSnapshot();
    m_columns.clear();
    m_kinds.clear();
    m_hasStateColumn = false;
    m_wlidColumn = -1;
    m_states.clear();
    m_rowCount = 0;
    endResetModel();
}

void WorklistGridModel::refresh(bool filterVisible, const QString& filterText) {
    clear();
    const QStringList lines = readGridQueryFile(m_queryFile.isEmpty() ? gridQueryPath() : m_queryFile);
    m_statement = buildGridStatement(lines, filterVisible);
    const Params params = filterVisible ? Params{gridFilterPattern(filterText)} : Params{};

    sqlite3* handle = m_db.handle();
    QStringList columns;
    {
        const Statement probe(handle, m_statement);
        if (!probe.isReadOnly())
            throw DatabaseError(QStringLiteral("The grid query must only read rows (a SELECT statement)"));
        columns = probe.columnNames();
    }
    int rows = 0;
    int wlidColumn = -1;
    for (int c = 0; c < columns.size(); ++c)
        if (columns[c].compare(QLatin1String("WLID"), Qt::CaseInsensitive) == 0) wlidColumn = c;
    QHash<QString, EntryState> states;
    try {
        // The engine inserts the rows in the statement's order, so row i of the grid has rowid
        // i + 1 and pages are read back by rowid range. The grid test with randomly inserted rows
        // over many pages holds the engine to that.
        m_db.exec(QStringLiteral("CREATE TEMP TABLE %1 AS %2").arg(m_table, m_statement), params);
        rows = m_db.query(QStringLiteral("SELECT count(*) FROM temp.%1;").arg(m_table)).value(0, 0).toInt();
        if (wlidColumn >= 0) states = readStepStates(m_db);
    } catch (...) {
        dropSnapshot();
        throw;
    }
    beginResetModel();
    m_columns = columns;
    m_kinds.clear();
    for (const QString& column : columns)
        m_kinds.append(gridNames(column).kind);
    m_hasStateColumn = wlidColumn >= 0;
    m_wlidColumn = wlidColumn;
    m_states = std::move(states);
    m_rowCount = rows;
    endResetModel();
}

int WorklistGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rowCount;
}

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

EntryState WorklistGridModel::entryState(int row) const {
    if (!m_hasStateColumn || row < 0 || row >= m_rowCount) return {};
    return m_states.value(value(row, m_wlidColumn));
}

const WorklistGridModel::Page& WorklistGridModel::page(int index) const {
    auto it = m_pages.find(index);
    if (it == m_pages.end()) {
        if (m_pages.size() >= kCachedPages) {
            auto oldest = m_pages.begin();
            for (auto p = m_pages.begin(); p != m_pages.end(); ++p)
                if (p->lastUse < oldest->lastUse) oldest = p;
            m_pages.erase(oldest);
        }
        Page fresh;
        try {
            fresh.rows = m_db.query(
                QStringLiteral("SELECT * FROM temp.%1 WHERE rowid > ? AND rowid <= ? ORDER BY rowid;")
                    .arg(m_table),
                {qint64(index) * kPageRows, qint64(index + 1) * kPageRows});
        } catch (const DatabaseError&) {
            // The connection was closed under the grid (clear database): empty cells until the
            // next refresh instead of an error for every painted cell.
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
    if (r >= rows.size() || column >= rows.columnCount()) return QString();
    return rows.value(r, column);
}

int WorklistGridModel::fieldIndex(const QString& name) const {
    for (int c = 0; c < m_columns.size(); ++c)
        if (m_columns[c].compare(name, Qt::CaseInsensitive) == 0) return c;
    return -1;
}

QString WorklistGridModel::value(int row, const QString& name) const {
    const int column = fieldIndex(name);
    if (column < 0) throw DatabaseError(QStringLiteral("Field '%1' not found").arg(name));
    return value(row, column);
}

QVariant WorklistGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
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

int WorklistGridModel::deleteRowWlid(const QString& wlid) {
    return deleteWorklistRow(m_db, wlid);
}

} // namespace orv
