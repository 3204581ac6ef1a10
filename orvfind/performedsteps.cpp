/*
 * Judges N-CREATE and N-SET requests from values the caller has already looked up, and builds the
 * worklist condition that hides finished entries. Each judge tests its rules in a fixed order and
 * answers with the first one broken, so the order decides which status the modality sees. An
 * accepted verdict carries the step's resulting state in `next`.
 */
#include "orvfind/performedsteps.h"

namespace orv {

namespace {

// Leaves `next` at its default, so that field means something only when ok() is true.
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

// Reads the 16 bytes, most significant first, as one 128-bit number. That has at most 39 decimal
// digits, so with the prefix the UID has at most 44 characters, within DICOM's limit of 64.
QString uidOfUuid(const QUuid& uuid) {
    const QByteArray bytes = uuid.toRfc4122();
    unsigned __int128 n = 0;
    for (const char b : bytes)
        n = (n << 8) | static_cast<unsigned char>(b);
    QByteArray digits;
    // Remainders come lowest digit first, hence the prepend. The body runs at least once, so a
    // null UUID gives "2.25.0" and not a UID ending in a dot.
    do {
        digits.prepend(char('0' + int(n % 10)));
        n /= 10;
    } while (n != 0);
    return QStringLiteral("2.25.") + QString::fromLatin1(digits);
}

QString newInstanceUid() {
    return uidOfUuid(QUuid::createUuid());
}

StepVerdict judgeCreate(bool exists, const std::optional<QString>& status) {
    using namespace mpps_status;
    if (exists) return refused(kDuplicateInstance, QStringLiteral("SOP instance already exists"));
    // The status is Type 1 in the N-CREATE (PS3.4 Table F.7.2-1): present and with a value.
    if (!status)
        return refused(kMissingAttribute, QStringLiteral("no Performed Procedure Step Status"),
                       kStepStatusTag);
    // An attribute sent without a value gets a different status (0121) from one not sent at all
    // (0120).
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

StepVerdict judgeSet(const std::optional<StepState>& current, const std::optional<QString>& status,
                     const QString& reasonCode, const QString& reasonScheme) {
    using namespace mpps_status;
    if (!current) return refused(kNoSuchInstance, QStringLiteral("no such SOP instance"));
    // Tested before the status, so a finished step also refuses an N-SET that changes only other
    // attributes.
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
    // The reason decides which state a discontinued step really gets, so `next` can differ from
    // what the status term alone says.
    if (state == StepState::Discontinued) state = discontinuedState(reasonCode, reasonScheme);
    return accepted(state);
}

QString unfinishedEntryCondition(const EntryLinkColumns& entry) {
    const QString table = QLatin1Char('"') + QLatin1String(steps::kTable) + QLatin1Char('"');
    // Each link reads the lowest state of its rows from an index alone; 9 stands for "no row".
    // Concatenated, not built with arg(): a column name comes from a description and may hold "%1".
    QStringList parts;
    // min() over no rows is NULL, and NULL NOT IN (...) is not true, so without COALESCE entries
    // with no performed step would vanish from the worklist.
    for (const QString& link :
         {studyLinkCondition(entry, QStringLiteral("p")), accessionLinkCondition(entry, QStringLiteral("p"))})
        if (!link.isEmpty())
            parts << QLatin1String("COALESCE((SELECT min(p.\"State\") FROM ") + table +
                         QLatin1String(" p WHERE ") + link + QLatin1String("), 9)");
    if (parts.isEmpty()) return {};
    // In SQLite min() with one argument is an aggregate and only with two or more the smaller
    // value, so a single part stands without it.
    const QString state = parts.size() == 1
                              ? parts.first()
                              : QLatin1String("min(") + parts.join(QLatin1String(", ")) + QLatin1Char(')');
    // arg() works on this literal alone, before it is joined to `state`, so a "%1" in a column
    // name is not replaced.
    return state + QStringLiteral(" NOT IN (%1, %2)")
                       .arg(int(StepState::Completed))
                       .arg(int(StepState::Discontinued));
}

} // namespace orv
