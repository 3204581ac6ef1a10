#pragma once
// "orvfind -r": re-creates the SCP's tables from the database definition file. DICOMWorkList
// gets WLID, one text column per column-defining field in file order and the SCP's four fetch
// columns, and is left empty; SUBMISSIONS, UIDMODS and PERFORMEDSTEPS are made anew; Structure is
// never touched.
#include "common/text.h" // quoteIdentifier, for every statement built from the definition
#include "dicom/definition.h"

#include <QString>
#include <QStringList>

namespace orv {

class OdbcConnection;

// The statements of a rebuild in order (without the transaction around them). Throws
// std::runtime_error when the columns cannot make one table: an empty column name, or two
// columns of the same name (SQLite compares names without regard to ASCII case).
QStringList rebuildStatements(const Definition& definition);

// Runs rebuildStatements in one BEGIN IMMEDIATE transaction. Throws on failure, leaving the
// database as it was.
void rebuildTables(OdbcConnection& connection, const Definition& definition);

// The "-r" run: dicom.sql of the current directory, DSN=ORVANDB. Returns the exit code; a failure
// is reported on standard error.
int runRebuild();

} // namespace orv
