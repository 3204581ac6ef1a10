#include "orvfind/performedsteps.h"

namespace orv {

namespace {

StepVerdict refused(quint16 status, const QString& comment, quint32 offending = 0, quint16 errorId = 0) {
    StepVerdict v;
    v.status = status;
    v.comment = comment;
    v.offendingTag = offending;
    v.errorId = errorId;
    return v;
}

StepVerdict accepted(StepState next) {
    StepVerdict v;
    v.next = next;
    return v;
}

} // namespace

StepVerdict judgeCreate(bool exists, const std::optional<QString>& status) {
    using namespace mpps_status;
    if (exists) return refused(kDuplicateInstance, QStringLiteral("SOP instance already exists"));
    // The status is Type 1 in the N-CREATE (PS3.4 Table F.7.2-1): present and with a value.
    if (!status)
        return refused(kMissingAttribute, QStringLiteral("no Performed Procedure Step Status"),
                       kStepStatusTag);
    if (status->trimmed().isEmpty())
        return refused(kMissingAttributeValue, QStringLiteral("Performed Procedure Step Status is empty"),
                       kStepStatusTag);
    StepState state{};
    if (!stepStateOfStatus(*status, state) || state != StepState::InProgress)
        return refused(kInvalidAttributeValue,
                       QStringLiteral("a step is created IN PROGRESS, not %1").arg(status->trimmed()),
                       kStepStatusTag);
    return accepted(StepState::InProgress);
}

StepVerdict judgeSet(const std::optional<StepState>& current, const std::optional<QString>& status) {
    using namespace mpps_status;
    if (!current) return refused(kNoSuchInstance, QStringLiteral("no such SOP instance"));
    if (isFinal(*current))
        return refused(kProcessingFailure,
                       QStringLiteral("Performed Procedure Step Object may no longer be updated"), 0,
                       kErrorIdMayNoLongerBeUpdated);
    // An N-SET without the status changes other attributes; the step stays IN PROGRESS.
    if (!status) return accepted(*current);
    StepState state{};
    if (!stepStateOfStatus(*status, state))
        return refused(kInvalidAttributeValue,
                       QStringLiteral("Performed Procedure Step Status \"%1\" is not a defined term")
                           .arg(status->trimmed()),
                       kStepStatusTag);
    return accepted(state);
}

QString unfinishedEntryCondition(const QString& studyRef, const QString& accessionRef) {
    const QString table = QLatin1Char('"') + QLatin1String(steps::kTable) + QLatin1Char('"');
    // Each link reads the lowest state of its rows from an index alone; 9 stands for "no row".
    // Concatenated, not built with arg(): a column name comes from a description and may hold "%1".
    QStringList parts;
    if (!studyRef.isEmpty())
        parts << QLatin1String("COALESCE((SELECT min(p.\"State\") FROM ") + table +
                     QLatin1String(" p WHERE p.\"StudyUID\" = ") + studyRef + QLatin1String("), 9)");
    if (!accessionRef.isEmpty())
        parts << QLatin1String("COALESCE((SELECT min(p.\"State\") FROM ") + table +
                     QLatin1String(" p WHERE p.\"AccessionN\" = ") + accessionRef +
                     QLatin1String(" AND p.\"StudyUID\" IS NULL), 9)");
    if (parts.isEmpty()) return {};
    const QString state = parts.size() == 1
                              ? parts.first()
                              : QLatin1String("min(") + parts.join(QLatin1String(", ")) + QLatin1Char(')');
    return state + QStringLiteral(" NOT IN (%1, %2)")
                       .arg(int(StepState::Completed))
                       .arg(int(StepState::Discontinued));
}

} // namespace orv
