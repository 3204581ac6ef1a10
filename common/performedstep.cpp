/*
 * Step states are translated to and from their DICOM status texts, and the SQL that creates the
 * table holding them is built here. Both directions of the translation use the texts in
 * stepStatusText, so the spelling exists once. The statements must run in list order, because the
 * indexes refer to the table that the first one creates.
 */
#include "common/performedstep.h"

#include <QStringList>

namespace orv {

QString stepStatusText(StepState state) {
    switch (state) {
    case StepState::InProgress:
        return QStringLiteral("IN PROGRESS");
    case StepState::Completed:
        return QStringLiteral("COMPLETED");
    case StepState::Discontinued:
        return QStringLiteral("DISCONTINUED");
    case StepState::Scheduled:
        break;
    }
    return {};
}

bool stepStateOfStatus(const QString& status, StepState& out) {
    const QString s = status.trimmed();
    // Scheduled is left out because its text is empty and would match a blank status. When nothing
    // matches, out keeps its former value.
    for (StepState state : {StepState::InProgress, StepState::Completed, StepState::Discontinued})
        if (s == stepStatusText(state)) {
            out = state;
            return true;
        }
    return false;
}

// The table name fills the placeholders, giving for example the index PERFORMEDSTEPS_Study. IF NOT
// EXISTS lets the list run again on a finished database, but it leaves an existing table's columns
// as they are.
QStringList performedStepTableStatements() {
    const QString t = QLatin1String(steps::kTable);
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS \"%1\" (\"SOPInstanceUID\" TEXT NOT NULL, \"Item\" "
                       "INTEGER NOT NULL, \"Status\" TEXT NOT NULL, \"State\" INTEGER NOT NULL, \"StudyUID\" "
                       "TEXT, \"AccessionN\" TEXT, \"ReqProcID\" TEXT, \"SchedPSID\" TEXT, \"PPSID\" TEXT, "
                       "\"Modality\" TEXT, \"StationAE\" TEXT, \"CallingAE\" TEXT, \"StartDate\" TEXT, "
                       "\"StartTime\" TEXT, \"EndDate\" TEXT, \"EndTime\" TEXT, \"Created\" TEXT, "
                       "\"Updated\" TEXT, PRIMARY KEY (\"SOPInstanceUID\", \"Item\"))")
            .arg(t),
        QStringLiteral("CREATE INDEX IF NOT EXISTS \"%1_Study\" ON \"%1\" (\"StudyUID\", \"State\")").arg(t),
        QStringLiteral("CREATE INDEX IF NOT EXISTS \"%1_Accession\" ON \"%1\" (\"AccessionN\", "
                       "\"StudyUID\", \"State\")")
            .arg(t),
        QStringLiteral("CREATE INDEX IF NOT EXISTS \"%1\" ON \"%2\" (\"AccessionN\") WHERE \"StudyUID\" IS "
                       "NULL AND \"AccessionN\" IS NOT NULL")
            .arg(QLatin1String(steps::kAccessionOnlyIndex), t),
    };
}

} // namespace orv
