#pragma once
// Performed procedure steps as the worklist SCP keeps them (Modality Performed Procedure Step,
// DICOM PS3.4 Annex F) and the main grid reads them.
//
// The table PERFORMEDSTEPS holds one row per scheduled step that a performed step names in its
// Scheduled Step Attributes Sequence (0040,0270), or one row without links for a step performed
// unscheduled. It lives beside DICOMWorkList, never in its field columns, so the table structure
// and dicom.sql stay the operator's.
//
// A worklist entry is linked to a row by its Study Instance UID when the row has one, else by its
// accession number. An entry's state is the lowest State of its rows: a step in progress outranks
// a completed one (a second part of the examination still runs), a completed one a discontinued
// one (the examination was done again after a break-off); an entry without rows is scheduled.
#include <QString>
#include <QStringList>

namespace orv {

namespace steps {
inline constexpr char kTable[] = "PERFORMEDSTEPS";
// Columns; StudyUID and AccessionN are NULL when the item did not carry them.
inline constexpr char kInstanceUid[] = "SOPInstanceUID"; // the MPPS instance
inline constexpr char kItem[] = "Item";                  // 0, 1, ... within the instance
inline constexpr char kStatus[] = "Status";              // "IN PROGRESS", "COMPLETED", "DISCONTINUED"
inline constexpr char kState[] = "State";                // StepState of Status, as a number
inline constexpr char kStudyUid[] = "StudyUID";
inline constexpr char kAccession[] = "AccessionN";
// The steps that name their entry by accession number alone.
inline constexpr char kAccessionOnlyIndex[] = "PERFORMEDSTEPS_AccessionOnly";
} // namespace steps

// Ordered so that the lowest of an entry's rows is its state.
enum class StepState { Scheduled = 0, InProgress = 1, Completed = 2, Discontinued = 3 };

// The Performed Procedure Step Status (0040,0252) of a state; empty for Scheduled.
QString stepStatusText(StepState state);
// The state of a status value (blanks around it ignored, case as the standard writes it);
// false when it is none of the three defined terms.
bool stepStateOfStatus(const QString& status, StepState& out);
// COMPLETED and DISCONTINUED: the step may no longer be changed, and the entry is done.
inline bool isFinal(StepState state) {
    return state == StepState::Completed || state == StepState::Discontinued;
}

// The statements that make the table and its indexes when they are missing; the indexes serve the
// two links from a worklist entry (Study Instance UID, then accession number of a row without one)
// and return the state from the index alone.
QStringList performedStepTableStatements();

} // namespace orv
