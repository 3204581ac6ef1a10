#pragma once
// Modality Performed Procedure Step (DICOM PS3.4 Annex F) on the SCP's side, free of network and
// database handles: what a request carries, the rules that accept or refuse it with the status
// the standard gives, and the SQL condition that keeps finished entries from the modalities.
#include "dicom/performedstep.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>
#include <optional>

namespace orv {

// DIMSE statuses of N-CREATE and N-SET (PS3.7 Annex C; PS3.4 F.7.2.1.2, F.7.2.2.2).
namespace mpps_status {
inline constexpr quint16 kSuccess = 0x0000;
inline constexpr quint16 kInvalidAttributeValue = 0x0106;
inline constexpr quint16 kProcessingFailure = 0x0110;
inline constexpr quint16 kDuplicateInstance = 0x0111;
inline constexpr quint16 kNoSuchInstance = 0x0112;
inline constexpr quint16 kNoSuchSopClass = 0x0118;
inline constexpr quint16 kMissingAttribute = 0x0120;
inline constexpr quint16 kMissingAttributeValue = 0x0121;
// Error ID (0000,0903) of the 0110 answer to an N-SET on a finished step (PS3.4 F.7.2.2.2).
inline constexpr quint16 kErrorIdMayNoLongerBeUpdated = 0xA710;
} // namespace mpps_status

// Performed Procedure Step Status (0040,0252).
inline constexpr quint32 kStepStatusTag = 0x00400252;

// One item of the Scheduled Step Attributes Sequence (0040,0270): the scheduled step performed.
struct ScheduledStepLink {
    QString studyUid;             // Study Instance UID (0020,000D)
    QString accession;            // Accession Number (0008,0050)
    QString requestedProcedureId; // (0040,1001)
    QString scheduledStepId;      // Scheduled Procedure Step ID (0040,0009)
};

// What an N-CREATE or N-SET carries that the SCP keeps.
struct PerformedStepRequest {
    QString instanceUid;
    std::optional<QString> status; // absent when the request does not carry (0040,0252)
    // Further attributes by the column that keeps them: PPSID, Modality, StationAE, StartDate,
    // StartTime, EndDate, EndTime. Only those the request carries.
    QMap<QString, QString> values;
    QList<ScheduledStepLink> links; // N-CREATE only; empty: performed unscheduled
    // The first item of the Performed Procedure Step Discontinuation Reason Code Sequence
    // (0040,0281), when the request carries one: kept in the columns ReasonCode, ReasonScheme and
    // ReasonMeaning of `values` as well.
    QString reasonCode, reasonScheme;
    bool hasReason = false;
};

// The answer to a request: a status, and for a refusal its Error Comment and, where the standard
// gives them, the Error ID and the Offending Element.
struct StepVerdict {
    quint16 status = mpps_status::kSuccess;
    QString comment;
    quint16 errorId = 0;
    quint32 offendingTag = 0;              // (group << 16) | element; 0 for none
    StepState next = StepState::Scheduled; // the state the step has after a success

    bool ok() const { return status == mpps_status::kSuccess; }
};

// A UID of the SCP's own making for an N-CREATE without one (PS3.4 F.7.2.1.1): "2.25." and a
// random UUID as one decimal integer (PS3.5 B.2), unique without a registered root.
QString uidOfUuid(const QUuid& uuid);
QString newInstanceUid();

// N-CREATE: `exists` says whether an instance of the UID is already kept. Only a step that
// starts IN PROGRESS may be created (PS3.4 F.7.2.1).
StepVerdict judgeCreate(bool exists, const std::optional<QString>& status);
// N-SET: `current` is the kept state of the instance, none when there is no such instance. Only a
// step IN PROGRESS may be changed; COMPLETED and DISCONTINUED are final (PS3.4 F.7.2.2). A step
// that becomes DISCONTINUED takes its state from the discontinuation reason (discontinuedState):
// the request's, else the one kept from an earlier request.
StepVerdict judgeSet(const std::optional<StepState>& current, const std::optional<QString>& status,
                     const QString& reasonCode = QString(), const QString& reasonScheme = QString());

// The condition of a worklist query that leaves out entries whose performed steps are finished
// (see performedstep.h for the link): `entry` names the worklist columns as the statement names
// them. Empty when the worklist holds neither Study Instance UID nor accession number.
QString unfinishedEntryCondition(const EntryLinkColumns& entry);

} // namespace orv
