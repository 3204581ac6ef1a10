#pragma once
// Stopping child programs: the main program has no handle on its children and ends them by the
// name of their executable file.
#include <QString>

namespace orv {

// Whether a process with this image name (a file name, or the full path of the executable where
// the system reports one) counts as `name`: the file-name part of the image name, or the whole
// image name, equals `name` with only the letters a-z folded to upper case.
bool imageNameMatches(const QString& imageName, const QString& name);

// Sends SIGKILL to every process, other than the calling one, whose image name matches `name`
// (e.g. "orvfind" + kExeSuffix). The image name is the path of /proc/PID/exe, or /proc/PID/comm
// where that cannot be read. Returns the outcome of the last attempt, false when nothing matched.
// Does not wait for the processes to end; processes of other users are skipped as failed
// attempts. Never throws.
bool KillProcessByName(const QString& name);

} // namespace orv
