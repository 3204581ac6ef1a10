#pragma once
// The main grid's rows: a snapshot of the grid statement taken at each refresh, read page by page
// as the view scrolls.
//
// The snapshot is copied into a temporary table of the connection at refresh, so the grid keeps
// no statement open on the shared file: an open cursor would hold a read lock that makes the
// worklist SCP's writes fail once their busy timeout runs out, and would show the order intake's
// inserts half-way. Rows are turned into text only for the pages the view asks for.
//
// When the grid statement gives WLID, one column more follows the statement's own: the state of
// each entry as the modalities reported it (scheduled, in progress, completed, discontinued). It
// is added here, not by the grid query file, which stays the operator's.
#include "worklistdb/database.h"
#include "worklistdb/gridquery.h"
#include "worklistdb/stepstates.h"

#include <QAbstractTableModel>
#include <QHash>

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
    // filter when the filter panel is visible) and loads the snapshot. A missing query file or a
    // statement the engine rejects throws (GridFileError, DatabaseError) and leaves the model empty.
    void refresh(bool filterVisible, const QString& filterText);
    void clear();
    // The statement of the last refresh.
    QString statement() const { return m_statement; }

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

    // Deletes every worklist row with this WLID (a parameter); the caller refreshes afterwards.
    int deleteRowWlid(const QString& wlid);

private:
    struct Page {
        Rows rows;
        quint64 lastUse = 0;
    };
    const Page& page(int index) const;
    void dropSnapshot();

    Database& m_db;
    QString m_queryFile;
    QString m_table;
    QString m_statement;
    QStringList m_columns;
    QList<GridValueKind> m_kinds; // per column, from the caption table
    bool m_hasStateColumn = false;
    int m_wlidColumn = -1;
    QHash<QString, EntryState> m_states; // by WLID, read with the snapshot
    int m_rowCount = 0;
    mutable QHash<int, Page> m_pages;
    mutable quint64 m_useCounter = 0;
};

} // namespace orv
