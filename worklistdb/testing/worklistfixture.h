#pragma once
// Worklist databases for tests: the tables Structure and DICOMWorkList laid out as the worklist
// SCP creates them from the database definition file.
#include "worklistdb/database.h"

#include <QMap>

namespace orv::testing {

// The delivered worklist fields: StudyInsta, AccessionN, … ReqProcPri.
QList<StructureRow> defaultStructure();

// Creates the file (replacing one that exists) with `Structure` holding `structure` in order and
// `DICOMWorkList`: WLID, one TEXT column per field (placeholders "----…" have none), then
// FetchCount, FirstFetch, LastFetch INTEGER and LastFetchAE TEXT. Throws DatabaseError.
void createWorklistDatabase(const QString& path, const QList<StructureRow>& structure = defaultStructure());

// Inserts one worklist row; columns not named stay NULL.
void insertWorklistRow(Database& db, const QMap<QString, QVariant>& values);

} // namespace orv::testing
