#pragma once
// "orvfind -r": re-creates the SCP's tables from the database definition file through the one
// module that makes every table (dicom/schemaversion.h): DICOMWorkList gets WLID, one text column
// per column-defining field in file order, the SCP's four fetch columns and what the later
// versions added, and is left empty; SUBMISSIONS, UIDMODS and PERFORMEDSTEPS are made anew; the
// tables a database lacks are made; Structure is never touched.
#include "common/text.h" // quoteIdentifier, for every statement built from the definition
#include "dicom/definition.h"
#include "dicom/schemaversion.h" // rebuildStatements

#include <QString>
#include <QStringList>

namespace orv {

class OdbcConnection;

// Runs rebuildWorklistTables over the connection. Throws on failure (a database of a newer version
// among them), leaving the database as it was.
void rebuildTables(OdbcConnection& connection, const Definition& definition);

// The "-r" run: dicom.sql of the current directory, DSN=ORVANDB. Returns the exit code; a failure
// is reported on standard error.
int runRebuild();

} // namespace orv
