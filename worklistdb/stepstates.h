#pragma once
// The state of each worklist entry as its performed procedure steps tell it (see
// dicom/performedstep.h), for the main grid's state column.
#include "dicom/performedstep.h"

#include <QHash>
#include <QString>

namespace orv {

class Database;

// An entry's state, and the discontinuation reason of the step that gives it (its Code Meaning, else
// its Code Value; empty when that step has none).
struct EntryState {
    StepState state = StepState::Scheduled;
    QString reason;
    bool operator==(const EntryState&) const = default;
};

// The state of every entry that has performed steps, by WLID; an entry not in it is scheduled.
// Empty when the database has no table of performed steps (the worklist SCP makes it at its first
// start) or the worklist table lacks both linking columns. Throws DatabaseError.
QHash<QString, EntryState> readStepStates(Database& db);

// What the grid shows: "Scheduled", "In progress", "Completed", "Discontinued"; a step discontinued
// because the wrong entry was selected leaves the entry "Scheduled".
QString stepStateTitle(StepState state);
// The title with the reason after it: "Discontinued (Equipment failure)", "Scheduled (Incorrect
// worklist entry selected)".
QString entryStateText(const EntryState& entry);

} // namespace orv
