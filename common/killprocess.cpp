#include "common/killprocess.h"

#include "common/text.h"

#include <QFile>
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
// which is not part of the name (an update may have replaced the program while it ran).
QString imageNameOf(const QByteArray& procDir) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink((procDir + "/exe").constData(), target, sizeof target);
    if (n > 0) {
        QString path = QFile::decodeName(QByteArray(target, n));
        const QLatin1String deleted(" (deleted)");
        if (path.endsWith(deleted)) path.chop(deleted.size());
        return path;
    }
    // Processes of other users and kernel threads hide their executable; their short name is
    // all there is.
    QFile comm(QFile::decodeName(procDir + "/comm"));
    if (!comm.open(QIODevice::ReadOnly)) return {};
    QByteArray name = comm.readAll();
    if (name.endsWith('\n')) name.chop(1);
    return QFile::decodeName(name);
}

} // namespace

bool imageNameMatches(const QString& imageName, const QString& name) {
    const QStringView whole(imageName);
    const QStringView fileName = whole.sliced(imageName.lastIndexOf(QLatin1Char('/')) + 1);
    return equalIgnoringAsciiCase(fileName, name) || equalIgnoringAsciiCase(whole, name);
}

bool KillProcessByName(const QString& name) {
    bool result = false;
    try {
        const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
        if (!proc) return false;
        const pid_t self = ::getpid();
        while (const dirent* entry = ::readdir(proc.get())) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0' || pid == self) continue;
            const QString image = imageNameOf(QByteArray("/proc/") + entry->d_name);
            // A process that ended since the listing has no name left and is skipped.
            if (image.isEmpty() || !imageNameMatches(image, name)) continue;
            result = ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
        }
    } catch (...) {
        // Out of memory while listing: report what was done so far.
    }
    return result;
}

} // namespace orv
