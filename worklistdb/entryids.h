#pragma once
// The identifiers a new worklist entry gets: WLID "yyyymmddhhmmsszzz" and, for an entry that brings
// none, the Study Instance UID "1.2.256." + "yyyy.m.d.z.h.n.s", both of the local time.
//
// Local time repeats itself: the autumn clock change replays an hour, a time server steps the clock
// back, and the order loop, the record editor and other programs writing the same database each
// read their own clock. A repeated WLID would make Edit and Delete act on two entries, and a
// repeated Study Instance UID would let one patient's performed steps and images be linked to
// another patient's examination. So the time is moved on, a millisecond at a time, until neither
// identifier is in use: not by an entry, nor by an order's identity (HL7ORDERS) or a performed step
// (PERFORMEDSTEPS) that still name an entry gone since.
#include <QDateTime>
#include <QString>

namespace orv {

class Database;

struct NewEntryIds {
    QString wlid;
    QString studyUid;
    QDateTime made; // the time both are made of
};

// Free identifiers for one new entry. `studyUidColumn` is the worklist column holding the Study
// Instance UID (empty when the table has none). Call it inside the write transaction that inserts
// the entry, so that no other writer can take them in between.
NewEntryIds newEntryIds(Database& db, const QString& studyUidColumn);

QString entryWlidAt(const QDateTime& when);
QString entryStudyUidAt(const QDateTime& when);

} // namespace orv
