#pragma once
// The programs' files hold patient data (the worklist database and its backups, message and order
// files, logs): what they make is readable by the owner and the group only, files 0640 and
// folders 0750. Others get nothing.
#include <QString>

namespace orv {

// Called first in every program's main: every file and folder the process makes from then on, and
// those of the programs it starts, leave out write for the group and all access for others (umask
// 027 added to the one the process was given).
void restrictNewFileModes();

// Takes every access of others off an existing folder (a folder an earlier version made open).
// The owner's and the group's access stay as the site set them. False when the mode cannot be
// changed (a folder of another owner); missing folders are left alone.
bool closeToOthers(const QString& folder);

// A copy takes its source's mode; one made of a file from elsewhere (an order file dropped onto the
// window) is set to 0640 like every file the programs make.
void restrictCopiedFile(const QString& path);

} // namespace orv
