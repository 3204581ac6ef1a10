#pragma once
// The performed procedure steps that modalities report (DICOM MPPS, PS3.4 Annex F), as the worklist
// SCP keeps them beside the worklist and the main program reads them: one row per scheduled step
// the performed step names (an item of its Scheduled Step Attributes Sequence), or one row without
// a link for a step performed unscheduled.
//
// A row is linked to the worklist entry of the scheduled step it names: the entry of its Study
// Instance UID (of its accession number when it names no Study Instance UID), narrowed to the one
// step it names where both sides hold the identifiers: the Scheduled Procedure Step ID, and the
// Requested Procedure ID. So performing one of two steps of a study (a CT without and with contrast)
// leaves the other offered. Where the step or the entry holds neither identifier, the study alone
// links, as it always has.
//
// The state of an entry is the lowest State of its rows: in progress outranks completed (a part of
// the examination still runs), a completed one a discontinued one (the examination was done again
// after a break-off), and every one of them a step discontinued because the wrong entry had been
// selected, which leaves the entry as it was; an entry without rows is scheduled.
#include <QString>
#include <QStringList>

namespace orv {

// The table and its indexes are made by dicom/schemaversion.h. Its indexes serve the two links from
// a worklist entry (Study Instance UID, then accession number of a row without one) and answer the
// state and both step identifiers from the index alone.
namespace steps {
inline constexpr char kTable[] = "PERFORMEDSTEPS";
// Columns; StudyUID, AccessionN, ReqProcID and SchedPSID are NULL when the item did not carry them.
inline constexpr char kInstanceUid[] = "SOPInstanceUID"; // the MPPS instance
inline constexpr char kItem[] = "Item";                  // 0, 1, ... within the instance
inline constexpr char kStatus[] = "Status";              // "IN PROGRESS", "COMPLETED", "DISCONTINUED"
inline constexpr char kState[] = "State";                // StepState of Status, as a number
inline constexpr char kStudyUid[] = "StudyUID";
inline constexpr char kAccession[] = "AccessionN";
inline constexpr char kProcedureId[] = "ReqProcID"; // Requested Procedure ID (0040,1001)
inline constexpr char kStepId[] = "SchedPSID";      // Scheduled Procedure Step ID (0040,0009)
// The discontinuation reason (0040,0281): Code Value, Coding Scheme Designator, Code Meaning.
inline constexpr char kReasonCode[] = "ReasonCode";
inline constexpr char kReasonScheme[] = "ReasonScheme";
inline constexpr char kReasonMeaning[] = "ReasonMeaning";
// The steps that name their entry by accession number alone.
inline constexpr char kAccessionOnlyIndex[] = "PERFORMEDSTEPS_AccessionOnly";
} // namespace steps

// Ordered so that the lowest of an entry's rows is its state. WrongEntry is a step DISCONTINUED
// with the reason "Incorrect worklist entry selected": the examination was not done on this entry,
// which stays offered and shows as scheduled.
enum class StepState { Scheduled = 0, InProgress = 1, Completed = 2, Discontinued = 3, WrongEntry = 4 };

// The Performed Procedure Step Status (0040,0252) of a state; empty for Scheduled.
QString stepStatusText(StepState state);
// The state of a status value (blanks around it ignored, case as the standard writes it);
// false when it is none of the three defined terms.
bool stepStateOfStatus(const QString& status, StepState& out);
// COMPLETED and DISCONTINUED (for any reason): the step may no longer be changed.
inline bool isFinal(StepState state) {
    return state == StepState::Completed || state == StepState::Discontinued ||
           state == StepState::WrongEntry;
}
// Whether an entry in this state is done and no longer offered to modalities.
inline bool entryIsDone(StepState state) {
    return state == StepState::Completed || state == StepState::Discontinued;
}

// Procedure discontinuation reason (PS3.16 CID 9300): (110514, DCM, "Incorrect worklist entry
// selected"). A step discontinued with it leaves its entry offered.
inline constexpr char kWrongEntryReasonCode[] = "110514";
inline constexpr char kWrongEntryReasonScheme[] = "DCM";
inline constexpr char kWrongEntryReasonMeaning[] = "Incorrect worklist entry selected";
// The state of a step that becomes DISCONTINUED with this reason (code value and coding scheme
// designator, blanks around them ignored): WrongEntry for 110514 of DCM, else Discontinued.
StepState discontinuedState(const QString& reasonCode, const QString& reasonScheme);

// The columns of the worklist that link an entry to its steps, as SQL references (for example
// "DICOMWorkList"."StudyInsta"); empty for a field the worklist does not hold.
struct EntryLinkColumns {
    QString study;       // Study Instance UID (0020,000D)
    QString accession;   // Accession Number (0008,0050)
    QString stepId;      // Scheduled Procedure Step ID (0040,0009)
    QString procedureId; // Requested Procedure ID (0040,1001)
};
// The condition that the step row of alias `p` is linked to the entry by its Study Instance UID;
// empty when the worklist holds no Study Instance UID.
QString studyLinkCondition(const EntryLinkColumns& entry, const QString& p);
// The same for a step row that names no Study Instance UID, by its accession number; empty when the
// worklist holds no accession number.
QString accessionLinkCondition(const EntryLinkColumns& entry, const QString& p);

} // namespace orv
