/*
 * Finds a WLID and a Study Instance UID that are both unused by turning one clock reading into
 * both and moving it on until the database knows neither. inUseStatement() builds a single query
 * over the tables that exist, and newEntryIds() runs it once per candidate time. The two
 * identifiers always come from the same moment, so a clash of either one replaces both.
 */
#include "worklistdb/entryids.h"

#include "common/clock.h"
#include "common/text.h"
#include "dicom/performedstep.h"
#include "dicom/worklistschema.h"
#include "hl7/orderidentity.h"
#include "worklistdb/database.h"

namespace orv {

namespace {

bool tableExists(Database& db, const char* table) {
    return !db.query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?;"),
                     {QString::fromLatin1(table)})
                .isEmpty();
}

// A statement that answers 1 when the WLID (?1) or the Study Instance UID (?2) is in use.
struct InUse {
    QString sql;
    bool takesStudyUid = false;
};

// Numbered parameters let several branches share one bound value, and EXISTS can stop at the first
// hit.
InUse inUseStatement(Database& db, const QString& studyUidColumn) {
    const QString worklist = quoteIdentifier(QLatin1String(tables::kWorkList));
    QStringList uses{QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?1")
                         .arg(worklist, quoteIdentifier(QLatin1String(tables::kWlid)))};
    if (!studyUidColumn.isEmpty())
        uses << QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?2")
                    .arg(worklist, quoteIdentifier(studyUidColumn));
    // Only existing tables are named, since SQLite refuses to compile a statement that mentions a
    // missing one.
    if (tableExists(db, orders::kTable))
        uses << QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?1")
                    .arg(quoteIdentifier(QLatin1String(orders::kTable)), quoteIdentifier(QLatin1String(orders::kWlid)));
    if (tableExists(db, steps::kTable))
        uses << QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?2")
                    .arg(quoteIdentifier(QLatin1String(steps::kTable)), quoteIdentifier(QLatin1String(steps::kStudyUid)));
    const QString sql = QStringLiteral("SELECT EXISTS (%1);").arg(uses.join(QLatin1String(" UNION ALL ")));
    // Without a branch using ?2 the statement has one parameter, and SQLite rejects a value bound
    // to a second.
    return {sql, sql.contains(QLatin1String("?2"))};
}

} // namespace

QString entryWlidAt(const QDateTime& when) {
    return formatDateTime(QStringLiteral("yyyymmddhhnnsszzz"), when);
}

QString entryStudyUidAt(const QDateTime& when) {
    // The parts are not padded, as a UID component may not start with a zero; milliseconds stand
    // before the hour. 5 March 2024, 14:07:09.042 gives "1.2.256.2024.3.5.42.14.7.9".
    return QStringLiteral("1.2.256.") + formatDateTime(QStringLiteral("yyyy.m.d.z.h.n.s"), when);
}

NewEntryIds newEntryIds(Database& db, const QString& studyUidColumn) {
    const InUse inUse = inUseStatement(db, studyUidColumn);
    NewEntryIds ids;
    ids.made = Clock::stamp();
    // Each step is one millisecond; a day of them is more than any database holds entries, so the
    // loop ends long before its bound.
    for (int step = 0; step < 86'400'000; ++step, ids.made = ids.made.addMSecs(1)) {
        ids.wlid = entryWlidAt(ids.made);
        ids.studyUid = entryStudyUidAt(ids.made);
        const Params params = inUse.takesStudyUid ? Params{ids.wlid, ids.studyUid} : Params{ids.wlid};
        // EXISTS returns exactly one row, 0 or 1, so reading cell (0, 0) needs no check for an
        // empty result.
        if (db.query(inUse.sql, params).value(0, 0) != QLatin1String("1")) return ids;
    }
    throw DatabaseError(QStringLiteral("no free WLID after %1").arg(entryWlidAt(Clock::stamp())));
}

} // namespace orv
