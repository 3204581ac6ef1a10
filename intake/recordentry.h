#pragma once
// The record editor's Add and Save through the order applier: the rules of every writer (a patient
// name, a patient ID never changed nor emptied, a Study Instance UID of no other patient's entry)
// and, for an edited entry, the version it was read at. An entry changed since (by an order, the
// REST API, a modality's performed step, another operator) is not overwritten, and one removed
// since is never brought back.
#include "dicom/definition.h"
#include "intake/orderapplier.h"

#include <QString>
#include <QStringList>

namespace orv {

class Database;

struct RecordSave {
    enum class Outcome {
        Saved,
        Refused, // against a rule: `reason` names the field
        Changed, // the entry is no longer of the version read: nothing written
        Removed, // the entry is gone: nothing written
    };
    Outcome outcome = Outcome::Saved;
    QString wlid;   // Saved: the entry written
    QString reason; // Refused: for the operator
};

// A new entry of the values typed for `fields` (one value each): a new WLID and Study Instance UID,
// no start date scheduled for today as an order without one is. `log` gets the applier's lines.
// Throws DatabaseError (a field without a column, a refusal by the engine); nothing written then.
RecordSave addRecordEntry(Database& db, const QList<RecordField>& fields, const QStringList& values,
                          const OrderApplier::Log& log);

// Changes the entry `wlid` in place while it is of `version`: every field, and its Study Instance
// UID to `studyUid` (an empty one is made anew). Its WLID, fetch statistics and performed steps stay.
RecordSave saveRecordEntry(Database& db, const QString& wlid, qint64 version, const QString& studyUid,
                           const QList<RecordField>& fields, const QStringList& values,
                           const OrderApplier::Log& log);

} // namespace orv
