#include "dicom/performedstep.h"

#include <QStringList>

namespace orv {

QString stepStatusText(StepState state) {
    switch (state) {
    case StepState::InProgress:
        return QStringLiteral("IN PROGRESS");
    case StepState::Completed:
        return QStringLiteral("COMPLETED");
    case StepState::Discontinued:
    case StepState::WrongEntry:
        return QStringLiteral("DISCONTINUED");
    case StepState::Scheduled:
        break;
    }
    return {};
}

bool stepStateOfStatus(const QString& status, StepState& out) {
    const QString s = status.trimmed();
    for (StepState state : {StepState::InProgress, StepState::Completed, StepState::Discontinued})
        if (s == stepStatusText(state)) {
            out = state;
            return true;
        }
    return false;
}

StepState discontinuedState(const QString& reasonCode, const QString& reasonScheme) {
    return reasonCode.trimmed() == QLatin1String(kWrongEntryReasonCode) &&
                   reasonScheme.trimmed() == QLatin1String(kWrongEntryReasonScheme)
               ? StepState::WrongEntry
               : StepState::Discontinued;
}

namespace {

QString quoted(const char* identifier) {
    return QLatin1Char('"') + QLatin1String(identifier) + QLatin1Char('"');
}

// A column of the step row `p`.
QString col(const QString& p, const char* column) {
    return p + QLatin1Char('.') + quoted(column);
}

// Where both the step and the entry hold an identifier of the scheduled step, they must agree.
// Concatenated, not built with arg(): a column name comes from a description and may hold "%1".
QString narrowing(const EntryLinkColumns& entry, const QString& p) {
    QString out;
    auto agree = [&](const QString& entryColumn, const char* stepColumn) {
        if (entryColumn.isEmpty()) return;
        const QString s = col(p, stepColumn);
        out += QLatin1String(" AND (COALESCE(") + s + QLatin1String(", '') = '' OR COALESCE(") + entryColumn +
               QLatin1String(", '') = '' OR ") + s + QLatin1String(" = ") + entryColumn + QLatin1Char(')');
    };
    agree(entry.stepId, steps::kStepId);
    agree(entry.procedureId, steps::kProcedureId);
    return out;
}

} // namespace

QStringList performedStepTableStatements(const QStringList& existingColumns) {
    const QString t = quoted(steps::kTable);
    QStringList out{
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS %1 (\"SOPInstanceUID\" TEXT NOT NULL, \"Item\" "
            "INTEGER NOT NULL, \"Status\" TEXT NOT NULL, \"State\" INTEGER NOT NULL, \"StudyUID\" "
            "TEXT, \"AccessionN\" TEXT, \"ReqProcID\" TEXT, \"SchedPSID\" TEXT, \"PPSID\" TEXT, "
            "\"Modality\" TEXT, \"StationAE\" TEXT, \"CallingAE\" TEXT, \"StartDate\" TEXT, "
            "\"StartTime\" TEXT, \"EndDate\" TEXT, \"EndTime\" TEXT, \"Created\" TEXT, "
            "\"Updated\" TEXT, \"ReasonCode\" TEXT, \"ReasonScheme\" TEXT, \"ReasonMeaning\" TEXT, "
            "PRIMARY KEY (\"SOPInstanceUID\", \"Item\"))")
            .arg(t)};
    // A table made before the discontinuation reason was kept gets its columns, its rows stay.
    if (!existingColumns.isEmpty())
        for (const char* column : {steps::kReasonCode, steps::kReasonScheme, steps::kReasonMeaning})
            if (!existingColumns.contains(QLatin1String(column), Qt::CaseInsensitive))
                out << QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 TEXT").arg(t, quoted(column));
    // The indexes of the link by Study Instance UID alone give way to those that also hold the step's
    // identifiers, so the link to one step of a study is still answered from an index.
    out << QStringLiteral("DROP INDEX IF EXISTS \"PERFORMEDSTEPS_Study\"")
        << QStringLiteral("DROP INDEX IF EXISTS \"PERFORMEDSTEPS_Accession\"")
        << QStringLiteral("CREATE INDEX IF NOT EXISTS \"PERFORMEDSTEPS_StudyStep\" ON %1 (\"StudyUID\", "
                          "\"State\", \"SchedPSID\", \"ReqProcID\")")
               .arg(t)
        << QStringLiteral(
               "CREATE INDEX IF NOT EXISTS \"PERFORMEDSTEPS_AccessionStep\" ON %1 (\"AccessionN\", "
               "\"StudyUID\", \"State\", \"SchedPSID\", \"ReqProcID\")")
               .arg(t)
        << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (\"AccessionN\") WHERE \"StudyUID\" IS "
                          "NULL AND \"AccessionN\" IS NOT NULL")
               .arg(quoted(steps::kAccessionOnlyIndex), t);
    return out;
}

QString studyLinkCondition(const EntryLinkColumns& entry, const QString& p) {
    if (entry.study.isEmpty()) return {};
    return col(p, steps::kStudyUid) + QLatin1String(" = ") + entry.study + narrowing(entry, p);
}

QString accessionLinkCondition(const EntryLinkColumns& entry, const QString& p) {
    if (entry.accession.isEmpty()) return {};
    return col(p, steps::kAccession) + QLatin1String(" = ") + entry.accession + QLatin1String(" AND ") +
           col(p, steps::kStudyUid) + QLatin1String(" IS NULL") + narrowing(entry, p);
}

} // namespace orv
