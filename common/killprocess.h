#pragma once
// Stopping child programs: the main program ends its children by the name of their executable
// file, but only executables that lie in its own program folder. Another installation's programs,
// another user's, or a program of the same name elsewhere on the machine are never touched.
#include <QString>

namespace orv {

// Whether a process with this image name (a file name, or the full path of the executable where
// the system reports one) counts as `name`: the file-name part of the image name, or the whole
// image name, equals `name` with only the letters a-z folded to upper case.
bool imageNameMatches(const QString& imageName, const QString& name);

// Sends SIGKILL to every process, other than the calling one, whose image name matches `name`
// (e.g. "orvfind" + kExeSuffix) and whose executable lies in `folder` or below it. The image name
// is the path of /proc/PID/exe; a process whose executable cannot be read (another user's) is
// never ours and is skipped. Returns the outcome of the last attempt, false when nothing matched.
// Does not wait for the processes to end. Never throws.
bool KillProcessByNameIn(const QString& name, const QString& folder);
// The same within the program folder (programFolder()).
bool KillProcessByName(const QString& name);

} // namespace orv
