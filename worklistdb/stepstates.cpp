#include "worklistdb/stepstates.h"

#include "dicom/performedstep.h"
#include "dicom/worklistschema.h"
#include "worklistdb/database.h"

namespace orv {

namespace {

QString quoted(const QString& identifier) {
    return QLatin1Char('"') + QString(identifier).replace(QLatin1Char('"'), QLatin1String("\"\"")) +
           QLatin1Char('"');
}

// The worklist columns that link an entry to its steps, found by their tags in the table structure
// (the column names follow the descriptions), each only when the worklist table has it.
EntryLinkColumns linkColumns(Database& db) {
    const Rows worklist =
        db.query(QStringLiteral("SELECT * FROM %1 LIMIT 0;").arg(QLatin1String(tables::kWorkList)));
    // A database without the table Structure (made by the SCP's rebuild alone) has the delivered
    // fields' column names.
    QList<StructureRow> fields;
    try {
        fields = db.structure();
    } catch (const DatabaseError&) {
        fields = defaultStructure();
    }
    QHash<QString, QString> byTag;
    for (const StructureRow& f : fields)
        if (f.definesColumn() && !byTag.contains(f.DicomTag.toLower()))
            byTag.insert(f.DicomTag.toLower(), f.columnName());
    auto ref = [&](const char* tag) {
        const QString column = byTag.value(QLatin1String(tag));
        return column.isEmpty() || worklist.columnIndex(column) < 0 ? QString()
                                                                    : QStringLiteral("w.") + quoted(column);
    };
    EntryLinkColumns entry;
    entry.study = ref("0020000d");
    entry.accession = ref("00080050");
    entry.stepId = ref("00400009");
    entry.procedureId = ref("00401001");
    return entry;
}

} // namespace

QHash<QString, EntryState> readStepStates(Database& db) {
    QHash<QString, EntryState> out;
    const Rows tables = db.query(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                                "name = ? COLLATE NOCASE;"),
                                 {QString::fromLatin1(steps::kTable)});
    if (tables.isEmpty() || tables.value(0, 0).toInt() == 0) return out;
    // A table of an older SCP has no reason yet; the SCP adds it at its next start.
    const Rows stepColumns = db.query(QStringLiteral("SELECT * FROM PERFORMEDSTEPS LIMIT 0;"));
    const bool hasReason = stepColumns.columnIndex(QLatin1String(steps::kReasonMeaning)) >= 0;
    const QString reason = hasReason
                               ? QStringLiteral("COALESCE(NULLIF(p.ReasonMeaning, ''), p.ReasonCode, '')")
                               : QStringLiteral("''");
    const EntryLinkColumns entry = linkColumns(db);
    // Read from the steps' side: their number, not the worklist's, sets the cost, and each is found
    // in the worklist through the index on its Study Instance UID or accession number. The reason
    // is that of the row with the lowest state (SQLite takes bare columns from the row of min()).
    QStringList parts;
    for (const QString& link :
         {studyLinkCondition(entry, QStringLiteral("p")), accessionLinkCondition(entry, QStringLiteral("p"))})
        if (!link.isEmpty())
            parts << QStringLiteral("SELECT w.WLID, min(p.State), ") + reason +
                         QStringLiteral(" FROM %1 p JOIN %2 w ON ")
                             .arg(QLatin1String(steps::kTable), QLatin1String(tables::kWorkList)) +
                         link + QStringLiteral(" GROUP BY w.WLID");
    if (parts.isEmpty()) return out;
    const Rows rows = db.query(parts.join(QLatin1String(" UNION ALL ")) + QLatin1Char(';'));
    for (int r = 0; r < rows.size(); ++r) {
        const int v = rows.value(r, 1).toInt();
        if (v < int(StepState::InProgress) || v > int(StepState::WrongEntry)) continue;
        const EntryState s{StepState(v), rows.value(r, 2)};
        auto it = out.find(rows.value(r, 0));
        // An entry linked both ways takes the lower state, as one linked one way does.
        if (it == out.end())
            out.insert(rows.value(r, 0), s);
        else if (int(s.state) < int(it->state))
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
    case StepState::WrongEntry:
    case StepState::Scheduled:
        break;
    }
    return QStringLiteral("Scheduled");
}

QString entryStateText(const EntryState& entry) {
    const QString title = stepStateTitle(entry.state);
    const bool discontinued = entry.state == StepState::Discontinued || entry.state == StepState::WrongEntry;
    return !discontinued || entry.reason.isEmpty()
               ? title
               : title + QStringLiteral(" (") + entry.reason + QLatin1Char(')');
}

} // namespace orv
