#pragma once
// Worklist databases for tests: the table Structure and the worklist tables laid out exactly as
// the worklist SCP's rebuild creates them from the database definition file.
#include "dicom/definition.h"
#include "worklistdb/database.h"

#include <QMap>

namespace orv::testing {

// Creates the file (replacing one that exists) with `Structure` holding `structure` in order and
// the tables the SCP's rebuild makes from it (dicom/schemaversion.h): `DICOMWorkList` (WLID, one
// TEXT column per field that defines one, then FetchCount, FirstFetch, LastFetch, LastFetchAE and
// EntryVersion), `SUBMISSIONS`, `UIDMODS` and the tables of the other programs, of this program's
// version. An empty structure gives `Structure` alone. Throws DatabaseError or std::runtime_error.
void createWorklistDatabase(const QString& path, const QList<StructureRow>& structure = defaultStructure());

// Inserts one worklist row; columns not named stay NULL.
void insertWorklistRow(Database& db, const QMap<QString, QVariant>& values);

} // namespace orv::testing
