#include "common/killprocess.h"

#include "common/paths.h"
#include "common/procfs.h"
#include "common/text.h"

#include <QFileInfo>
#include <csignal>
#include <unistd.h>

namespace orv {
namespace {

// `folder` as the kernel names executables inside it: symbolic links resolved, with a trailing "/".
QString canonicalFolder(const QString& folder) {
    QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty()) return {};
    if (!canonical.endsWith(QLatin1Char('/'))) canonical += QLatin1Char('/');
    return canonical;
}

} // namespace

bool imageNameMatches(const QString& imageName, const QString& name) {
    const QStringView whole(imageName);
    const QStringView fileName = whole.sliced(imageName.lastIndexOf(QLatin1Char('/')) + 1);
    return equalIgnoringAsciiCase(fileName, name) || equalIgnoringAsciiCase(whole, name);
}

bool KillProcessByName(const QString& name) {
    return KillProcessByNameIn(name, programFolder());
}

bool KillProcessByNameIn(const QString& name, const QString& folder) {
    bool result = false;
    try {
        const QString inside = canonicalFolder(folder);
        if (inside.isEmpty()) return false;
        const qint64 self = ::getpid();
        for (const qint64 pid : procfs::processIds()) {
            if (pid == self) continue;
            // Empty for another user's process (never ours) and for one that ended meanwhile.
            const QString image = procfs::executableOf(pid);
            if (image.isEmpty() || !image.startsWith(inside) || !imageNameMatches(image, name)) continue;
            result = ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
        }
    } catch (...) {
        // Out of memory while listing: report what was done so far.
    }
    return result;
}

} // namespace orv
