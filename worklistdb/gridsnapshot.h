#pragma once
// One snapshot of the grid statement: its rows copied into a temporary table of a connection of its
// own, read back page by page. The snapshot is made on any thread (the grid makes it off the
// window's thread, so a Refresh of 100,000 rows never freezes the window) and then belongs to the
// thread that reads it; its connection is used by one thread at a time.
//
// Its own connection, not the main program's: the temporary table lives as long as the snapshot
// is shown, and neither the order loop's writes nor a snapshot in the making ever waits on it. The
// connection holds no lock on the database file while the rows are shown, so the worklist SCP
// and the order loop write freely.
#include "worklistdb/database.h"
#include "worklistdb/stepstates.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

namespace orv {

// Lets another thread break off a snapshot's copy: the connection is offered here while the rows
// are copied.
class CopyInterrupt {
public:
    void interrupt();
    void offer(sqlite3* handle);

private:
    std::mutex m_lock;
    sqlite3* m_handle = nullptr;
};

struct GridSnapshotRequest {
    QString databasePath;
    QString statement; // the grid statement, with its ORDER BY
    Params params;
};

class GridSnapshot {
public:
    // Runs the statement on a new connection to the file and keeps its rows. `interrupt` (may be
    // null) can break the copy off from another thread. Throws DatabaseError with the engine's
    // message ("interrupted" after an interrupt).
    static std::unique_ptr<GridSnapshot> make(const GridSnapshotRequest& request,
                                              CopyInterrupt* interrupt = nullptr);
    ~GridSnapshot();
    GridSnapshot(const GridSnapshot&) = delete;
    GridSnapshot& operator=(const GridSnapshot&) = delete;

    const QStringList& columns() const { return m_columns; }
    int rowCount() const { return m_rowCount; }
    // The column named WLID (without regard to case), or -1.
    int wlidColumn() const { return m_wlidColumn; }
    // The state of each entry as the modalities reported it, by WLID (read with the rows).
    const QHash<QString, EntryState>& states() const { return m_states; }

    // Rows [first, first + count) as text; NULL reads as empty text.
    Rows rows(int first, int count) const;
    // The first row whose WLID is `wlid`, or -1.
    int rowOfWlid(const QString& wlid) const;

private:
    GridSnapshot() = default;

    std::unique_ptr<Database> m_connection;
    QStringList m_columns;
    int m_rowCount = 0;
    int m_wlidColumn = -1;
    QHash<QString, EntryState> m_states;
};

} // namespace orv
