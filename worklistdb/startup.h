#pragma once
// Files of the worklist database below the program folder, and the start-up file handling that
// runs before the connection is first used.
#include <QString>

namespace orv {

// Program folder + "Portico\database\" (with a trailing "/"), "…\Orvdb.mdb" and "…\empty.mdb".
QString databaseFolder();
QString worklistDatabasePath();
QString templateDatabasePath();

// The clean start: when the program's first argument is exactly "clean" (case included), the
// worklist database is replaced by the template database. Failures are ignored; a missing
// template leaves no worklist database. Returns whether a clean start was asked for.
// `firstArgument` is the first argument after the program name (empty when there is none).
bool cleanStart(const QString& firstArgument, const QString& folder = databaseFolder());

} // namespace orv
