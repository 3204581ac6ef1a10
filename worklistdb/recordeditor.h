#pragma once
// Typing one worklist row by hand: the fields come from dicom.sql (so the editor offers the
// fields of the current table structure), the values go in by position with a new WLID and a new
// Study Instance UID. An edit replaces the old row in the same transaction, so a rejected insert
// keeps it.
#include "common/definition.h"
#include "worklistdb/database.h"

#include <QDateTime>

namespace orv {

// The record editor's fields from a definition file. Throws std::runtime_error naming the file
// when it cannot be read.
QList<RecordField> readRecordFields(const QString& definitionFile);

// The stored values of the row `wlid` for `fieldCount` fields: the third column fills the first
// field, and so on up to the fifth-last column (WLID, StudyInsta and the SCP's four columns are
// not shown). All empty unless exactly one row has that WLID.
QStringList loadRecordValues(Database& db, const QString& wlid, int fieldCount);

// "yyyymmddhhmmsszzz" and "1.2.256." + "yyyy.m.d.z.h.n.s".
QString generatedRecordWlid(const QDateTime& when);
QString generatedRecordStudyUid(const QDateTime& when);

// Inserts the row (new WLID, new Study Instance UID, the values, 0, 0, 0 and empty text for the
// SCP's columns); an edit deletes the rows of `editedWlid` in the same transaction. Returns the
// WLID of the row written. Throws DatabaseError with the engine's message; nothing is changed then.
QString saveRecord(Database& db, const QString& editedWlid, const QStringList& values);

} // namespace orv
