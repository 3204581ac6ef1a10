#pragma once
// The state of each worklist entry as its performed procedure steps tell it (see
// common/performedstep.h), for the main grid's state column.
#include "common/performedstep.h"

#include <QHash>
#include <QString>

namespace orv {

class Database;

// The state of every entry that has performed steps, by WLID; an entry not in it is scheduled.
// Empty when the database has no table of performed steps (the worklist SCP makes it at its first
// start) or the worklist table lacks both linking columns. Throws DatabaseError.
QHash<QString, StepState> readStepStates(Database& db);

// What the grid shows: "Scheduled", "In progress", "Completed", "Discontinued".
QString stepStateTitle(StepState state);

} // namespace orv
