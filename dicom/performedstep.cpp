/*
 * Translates step states to and from their DICOM status texts and builds the SQL conditions that
 * join step rows to a worklist entry. Both link conditions end in the same narrowing() by step and
 * procedure ID. Each is an empty string when the entry lacks its key column, so a caller must test
 * for that before putting it into a query.
 */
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
    // WrongEntry shares the text DISCONTINUED and cannot be told apart here; discontinuedState
    // decides that from the reason. On false, out keeps its value.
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
    // A NULL or empty ID on either side passes: step "7" against entry "" holds, against entry "8"
    // it fails.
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

QString studyLinkCondition(const EntryLinkColumns& entry, const QString& p) {
    if (entry.study.isEmpty()) return {};
    return col(p, steps::kStudyUid) + QLatin1String(" = ") + entry.study + narrowing(entry, p);
}

QString accessionLinkCondition(const EntryLinkColumns& entry, const QString& p) {
    if (entry.accession.isEmpty()) return {};
    // IS NULL keeps this apart from studyLinkCondition, whose comparison needs a study UID in the
    // row: no step row can meet both for one entry.
    return col(p, steps::kAccession) + QLatin1String(" = ") + entry.accession + QLatin1String(" AND ") +
           col(p, steps::kStudyUid) + QLatin1String(" IS NULL") + narrowing(entry, p);
}

} // namespace orv
