#pragma once
// The main grid's rows: a snapshot of the grid statement taken at each refresh (GridSnapshot), read
// page by page as the view scrolls. Rows are turned into text only for the pages the view asks for.
//
// A refresh runs in the background: the statement is read and checked at once, the rows are
// copied on another thread, and the grid goes on showing the previous snapshot until the new one
// is in (refreshed()). So the window never waits for the copy, however many rows the worklist has.
//
// When the grid statement gives WLID, one column more follows the statement's own: the state of
// each entry as the modalities reported it (scheduled, in progress, completed, discontinued). It
// is added here, not by the grid query file, which stays the operator's.
#include "worklistdb/database.h"
#include "worklistdb/gridquery.h"
#include "worklistdb/gridsnapshot.h"
#include "worklistdb/stepstates.h"

#include <QAbstractTableModel>
#include <QHash>

#include <memory>
#include <optional>

class QThread;

namespace orv {

class WorklistGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The state column's field name (in the grid layout file) and title.
    static constexpr char kStepStateField[] = "StepState";
    static constexpr char kStepStateTitle[] = "Exam Status";
    // data() of the state column under this role: the entry's StepState as an int, for the colour.
    static constexpr int StepStateRole = Qt::UserRole + 1;

    explicit WorklistGridModel(Database& db = database(), QObject* parent = nullptr);
    ~WorklistGridModel() override;

    // The grid query file; by default program folder + "Portico\WorklistQuery.sql", looked up
    // at each refresh.
    void setQueryFile(const QString& path) { m_queryFile = path; }

    // RefreshQuery without the window: reads the grid query file, builds the statement (with the
    // filter when the filter panel is visible, in the chosen sort order) and loads the snapshot on
    // this thread. A missing query file or a statement the engine rejects throws (GridFileError,
    // DatabaseError) and leaves the model empty.
    void refresh(bool filterVisible, const QString& filterText);
    // The same in the background. The query file and the statement are checked at once and throw
    // as refresh() does (the model is then empty); the rows follow: refreshed() once they are
    // shown, or refreshFailed() with the engine's message (the model is then empty). A refresh
    // asked for while one runs replaces it.
    void startRefresh(bool filterVisible, const QString& filterText);
    bool isRefreshing() const { return m_worker != nullptr; }
    // Empties the grid, closes the snapshot's connections and abandons a refresh in flight (whose
    // connection closes when its copy is broken off).
    void clear();
    // The statement of the last refresh.
    QString statement() const { return m_statement; }

    // The order of the rows: by a column of the statement (its field name), then by start date
    // and time; an empty field name is the grid's own order. Takes effect with the next refresh.
    void setSort(const QString& fieldName, Qt::SortOrder order);
    QString sortField() const { return m_sortField; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // DisplayRole: the value as people read it (gridDisplayText); EditRole: the stored value.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Column titles from the caption table (gridNames).
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    QString fieldName(int column) const;
    // The state column; -1 when the grid has none (a statement without WLID).
    int stepStateColumn() const { return m_hasStateColumn ? int(m_columns.size()) : -1; }
    StepState stepState(int row) const;
    EntryState entryState(int row) const;
    // Column of a field name without regard to case; -1 when the grid has none.
    int fieldIndex(const QString& name) const;
    GridColumnLook columnLook(int column) const;
    // A row's value by field name; throws DatabaseError "Field 'NAME' not found".
    QString value(int row, const QString& fieldName) const;
    QString value(int row, int column) const;
    QString wlid(int row) const { return value(row, QStringLiteral("WLID")); }
    // The row of the entry with this WLID, or -1.
    int rowOfWlid(const QString& wlid) const;

    // Deletes every worklist row with this WLID (a parameter); the caller refreshes afterwards.
    int deleteRowWlid(const QString& wlid);

signals:
    void refreshed();
    void refreshFailed(const QString& message);

private:
    struct Page {
        Rows rows;
        quint64 lastUse = 0;
    };
    const Page& page(int index) const;
    // Reads the query file, builds and checks the statement; throws.
    GridSnapshotRequest prepare(bool filterVisible, const QString& filterText);
    void adopt(std::shared_ptr<GridSnapshot> snapshot);
    void launch(GridSnapshotRequest request);
    void workerFinished();
    void abandonRefresh();
    // Lets go of a snapshot on another thread.
    void release(std::shared_ptr<GridSnapshot> snapshot);

    Database& m_db;
    QString m_queryFile;
    QString m_statement;
    QString m_sortField;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    std::shared_ptr<GridSnapshot> m_snapshot;
    QStringList m_columns;
    QList<GridValueKind> m_kinds; // per column, from the caption table
    bool m_hasStateColumn = false;
    int m_rowCount = 0;
    mutable QHash<int, Page> m_pages;
    mutable quint64 m_useCounter = 0;

    // The refresh in flight: its thread, the generation whose result is wanted (older results are
    // dropped), the next request waiting for the thread, and the copy's connection while it runs.
    QThread* m_worker = nullptr;
    quint64 m_generation = 0;
    std::optional<std::pair<quint64, GridSnapshotRequest>> m_queued;
    CopyInterrupt m_copying;
    QList<QThread*> m_releasers;
};

} // namespace orv
