#pragma once
// The rule for application entity titles, shared by the SCP's own title and the lists of peers.
#include <QString>

namespace orv {

// Why modalities could not call the SCP by this AE title, or empty when they can: DICOM carries
// an AE title in at most 16 characters of its default character repertoire (ASCII), without the
// backslash and control characters (PS3.5, value representation AE). Leading and trailing blanks
// are not significant.
QString aeTitleProblem(const QString& aeTitle);

} // namespace orv
