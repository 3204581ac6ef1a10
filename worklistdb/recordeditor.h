#pragma once
// Typing one worklist row by hand: the fields come from dicom.sql (so the editor offers the
// fields of the current table structure), the values go in by position. An added row gets a new
// WLID and a new Study Instance UID; an edited row changes in place, so it keeps its WLID, its
// fetch statistics and with them its place in everything that refers to it (the performed steps
// linked to it, what the modalities have fetched).
#include "dicom/definition.h"
#include "worklistdb/database.h"

#include <QDateTime>

namespace orv {

// The record editor's fields from a definition file. Throws std::runtime_error naming the file
// when it cannot be read.
QList<RecordField> readRecordFields(const QString& definitionFile);

// The Study Instance UID field's description: the name on line 4 of dicom.sql, which the editor
// shows above the fields in edit mode. Empty when the file has no such line.
QString studyUidFieldName(const QString& definitionFile);

// The stored values of the row `wlid` for `fieldCount` fields: the third column fills the first
// field, and so on up to the fifth-last column (WLID, StudyInsta and the SCP's four columns are
// not shown). All empty unless exactly one row has that WLID.
QStringList loadRecordValues(Database& db, const QString& wlid, int fieldCount);
// The stored Study Instance UID of the row `wlid` (its second column); empty unless exactly one row
// has that WLID.
QString loadRecordStudyUid(Database& db, const QString& wlid);

// Inserts a row: new WLID, new Study Instance UID (newEntryIds: neither in use), the values, 0, 0, 0 and empty text for the SCP's
// columns. Gives the new row's WLID. Throws DatabaseError with the engine's message; nothing is
// changed then.
QString addRecord(Database& db, const QStringList& values);

// Changes the row `wlid` in place: its field values, and its Study Instance UID to `studyUid` (the
// stored one unless the operator changed it; an empty one gets a new UID). The WLID and the SCP's
// columns stay. A row deleted meanwhile is inserted again as an added row with that Study Instance
// UID. Gives the WLID of the row written (the new one in that case). Throws DatabaseError (a value count that does not fit the table, a Study Instance UID that is
// none, the engine's refusal); nothing is changed then.
QString updateRecord(Database& db, const QString& wlid, const QString& studyUid, const QStringList& values);

} // namespace orv
