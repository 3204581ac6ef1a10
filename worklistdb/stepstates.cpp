#include "worklistdb/stepstates.h"

#include "worklistdb/database.h"

namespace orv {

QHash<QString, StepState> readStepStates(Database& db) {
    QHash<QString, StepState> out;
    const Rows tables = db.query(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                                "name = ? COLLATE NOCASE;"),
                                 {QString::fromLatin1(steps::kTable)});
    if (tables.isEmpty() || tables.value(0, 0).toInt() == 0) return out;
    const Rows worklist = db.query(QStringLiteral("SELECT * FROM DICOMWorkList LIMIT 0;"));
    // Read from the steps' side: their number, not the worklist's, sets the cost, and each is found
    // in the worklist through the index on its Study Instance UID or accession number.
    QStringList parts;
    if (worklist.columnIndex(QStringLiteral("StudyInsta")) >= 0)
        parts << QStringLiteral("SELECT w.WLID, min(p.State) FROM PERFORMEDSTEPS p JOIN DICOMWorkList w ON "
                                "w.StudyInsta = p.StudyUID GROUP BY w.WLID");
    if (worklist.columnIndex(QStringLiteral("AccessionN")) >= 0)
        parts << QStringLiteral("SELECT w.WLID, min(p.State) FROM PERFORMEDSTEPS p JOIN DICOMWorkList w ON "
                                "w.AccessionN = p.AccessionN WHERE p.StudyUID IS NULL GROUP BY w.WLID");
    if (parts.isEmpty()) return out;
    const Rows rows = db.query(parts.join(QLatin1String(" UNION ALL ")) + QLatin1Char(';'));
    for (int r = 0; r < rows.size(); ++r) {
        const int v = rows.value(r, 1).toInt();
        if (v < int(StepState::InProgress) || v > int(StepState::Discontinued)) continue;
        const StepState s = StepState(v);
        auto it = out.find(rows.value(r, 0));
        // An entry linked both ways takes the lower state, as one linked one way does.
        if (it == out.end())
            out.insert(rows.value(r, 0), s);
        else if (int(s) < int(*it))
            *it = s;
    }
    return out;
}

QString stepStateTitle(StepState state) {
    switch (state) {
    case StepState::InProgress:
        return QStringLiteral("In progress");
    case StepState::Completed:
        return QStringLiteral("Completed");
    case StepState::Discontinued:
        return QStringLiteral("Discontinued");
    case StepState::Scheduled:
        break;
    }
    return QStringLiteral("Scheduled");
}

} // namespace orv
