#include "common/killprocess.h"

#include "common/paths.h"
#include "common/text.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <unistd.h>

namespace orv {
namespace {

// The running executable's path; the kernel marks a replaced or removed file with " (deleted)",
// which is not part of the name (an update may have replaced the program while it ran). Empty
// where the link cannot be read: processes of other users and kernel threads.
QString imageNameOf(const QByteArray& procDir) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink((procDir + "/exe").constData(), target, sizeof target);
    if (n <= 0) return {};
    QString path = QFile::decodeName(QByteArray(target, n));
    const QLatin1String deleted(" (deleted)");
    if (path.endsWith(deleted)) path.chop(deleted.size());
    return path;
}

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
        const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
        if (!proc) return false;
        const pid_t self = ::getpid();
        while (const dirent* entry = ::readdir(proc.get())) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0' || pid == self) continue;
            const QString image = imageNameOf(QByteArray("/proc/") + entry->d_name);
            // A process that ended since the listing has no name left and is skipped.
            if (image.isEmpty() || !image.startsWith(inside) || !imageNameMatches(image, name)) continue;
            result = ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
        }
    } catch (...) {
        // Out of memory while listing: report what was done so far.
    }
    return result;
}

} // namespace orv
