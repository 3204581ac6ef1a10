#pragma once
// Between the datasets of N-CREATE and N-SET and the SCP's plain performed step types
// (performedsteps.h). No network and no database here.
#include "orvfind/performedsteps.h"

#include <memory>

class DcmDataset;

namespace orv {

// What the SCP keeps of a request's attribute list: the Performed Procedure Step Status, the
// attributes of the kept columns that the list carries, for an N-CREATE each item of the Scheduled
// Step Attributes Sequence, and the discontinuation reason. Values are read in the list's own
// Specific Character Set; a set the SCP cannot convert matters only where a kept value needs it.
// `instanceUid` is left to the caller (it comes with the command). Throws BadIdentifier naming the
// kept attribute whose value cannot be read.
PerformedStepRequest performedStepOf(DcmDataset& attributes);

// The status detail of a refusal: Error Comment, and the Error ID and Offending Element when the
// verdict names them.
std::unique_ptr<DcmDataset> stepStatusDetail(const StepVerdict& verdict);

} // namespace orv
