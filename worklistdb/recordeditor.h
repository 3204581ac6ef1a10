#pragma once
// Typing one worklist row by hand: the fields come from dicom.sql (so the editor offers the
// fields of the current table structure), each value read from the column its field's name gives.
// The writes go through the order applier with the rules of every writer (intake/recordentry.h).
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

// The entry `wlid` as the record editor shows it: each field's value from the column its name gives,
// the Study Instance UID from the column of `studyUidField` (the name on line 4 of dicom.sql), and
// the entry's version, which its Save names (tables::kEntryVersion).
struct StoredRecord {
    bool found = false; // false: no entry has that WLID (removed since the grid was read)
    QString studyUid;
    QStringList values; // one per field, empty for NULL
    qint64 version = 0;
};
StoredRecord loadRecord(Database& db, const QString& wlid, const QList<RecordField>& fields,
                        const QString& studyUidField);

} // namespace orv
