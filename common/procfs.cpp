/*
 * Facts about processes are gathered by listing the numbered folders of /proc and reading the
 * links and small files inside them. Open files are compared by device and inode from stat, not by
 * path text. Processes can end between the listing and the reading, so a failed read yields an
 * empty result or a skipped entry instead of an error. Only filesOpenForWriting reports whether
 * something could not be read.
 */
#include "common/procfs.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::procfs {

namespace {

QString procPath(qint64 pid, const char* entry) {
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(entry));
}

QStringList fdNames(qint64 pid) {
    // QDir::System is needed because descriptors also lead to sockets, pipes and devices, which
    // the listing would otherwise leave out.
    return QDir(procPath(pid, "fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

QList<qint64> processIds() {
    QList<qint64> ids;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        // Folders such as "self" or "sys" fail the conversion and are skipped.
        const qint64 pid = name.toLongLong(&ok);
        if (ok && pid > 0) ids.append(pid);
    }
    return ids;
}

QString executableOf(qint64 pid) {
    char target[PATH_MAX];
    const QByteArray link = QFile::encodeName(procPath(pid, "exe"));
    // readlink writes no terminating zero, so the text is built from the returned length.
    const ssize_t n = ::readlink(link.constData(), target, sizeof target);
    if (n <= 0) return {};
    QString path = QFile::decodeName(QByteArray(target, n));
    const QLatin1String deleted(" (deleted)");
    if (path.endsWith(deleted)) path.chop(deleted.size());
    return path;
}

QString commandNameOf(qint64 pid) {
    QFile comm(procPath(pid, "comm"));
    if (!comm.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(comm.readAll().trimmed());
}

std::optional<ProcessStat> statOf(qint64 pid) {
    if (pid <= 0) return std::nullopt;
    QFile file(procPath(pid, "stat"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray stat = file.readAll();
    // The command name in parentheses may itself hold blanks and parentheses: the fields proper
    // follow the last ')'. The state is the first of them, the start time the twentieth.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    // The 2 skips the parenthesis and the blank after it. For "7 (a) b) S 1 ..." the last ')' is
    // the one before S, so fields[0] is "S"; the process id and name are cut off, which makes
    // fields[19] the 22nd value of the whole line.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 20 || fields[0].isEmpty()) return std::nullopt;
    return ProcessStat{fields[0][0], fields[19].toULongLong()};
}

QStringList openFileTargets(qint64 pid) {
    QStringList targets;
    const QString folder = procPath(pid, "fd") + QLatin1Char('/');
    for (const QString& fd : fdNames(pid)) {
        // A descriptor closed since the listing gives an empty target and is left out.
        const QString target = QFile::symLinkTarget(folder + fd);
        if (!target.isEmpty()) targets.append(target);
    }
    return targets;
}

QList<qint64> processesHoldingOpen(const QString& path) {
    struct stat wanted {};
    // stat follows symbolic links, so a link given as the path stands for the file it leads to.
    if (::stat(QFile::encodeName(path).constData(), &wanted) != 0) return {};
    const qint64 self = ::getpid();
    QList<qint64> holders;
    for (const qint64 pid : processIds()) {
        if (pid == self) continue;
        const QString folder = procPath(pid, "fd") + QLatin1Char('/');
        for (const QString& fd : fdNames(pid)) {
            struct stat open {};
            if (::stat(QFile::encodeName(folder + fd).constData(), &open) == 0 &&
                open.st_dev == wanted.st_dev && open.st_ino == wanted.st_ino) {
                holders.append(pid);
                // One match is enough; going on could list the same process twice.
                break;
            }
        }
    }
    return holders;
}

QSet<std::pair<quint64, quint64>> filesOpenForWriting(bool* complete) {
    // Plain directory reads: a busy machine has thousands of descriptors, and this is asked while
    // the window waits.
    QSet<std::pair<quint64, quint64>> writers;
    bool seenAll = true;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) seenAll = false;
    while (proc) {
        const dirent* p = ::readdir(proc.get());
        if (!p) break;
        // Process folders start with a digit from 1 to 9, which also passes over "." and "..".
        if (p->d_name[0] < '1' || p->d_name[0] > '9') continue;
        const QByteArray fdFolder = QByteArray("/proc/") + p->d_name + "/fd/";
        const std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(fdFolder.constData()), ::closedir);
        if (!fds) {
            // ENOENT means the process ended after the listing and holds nothing open any more, so
            // the result still counts as complete.
            if (errno != ENOENT) seenAll = false; // another user's process, without root
            continue;
        }
        while (const dirent* f = ::readdir(fds.get())) {
            if (f->d_name[0] == '.') continue;
            const QByteArray link = fdFolder + f->d_name;
            struct stat st {};
            // The link's own mode bits are the descriptor's open mode: "w" for writing.
            if (::lstat(link.constData(), &st) != 0 || !(st.st_mode & S_IWUSR)) continue;
            // This second call follows the link and overwrites st with the file's own data, so the
            // open mode has to be tested before it. Pipes, sockets and devices drop out here.
            if (::stat(link.constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            // The set keeps one entry for a file that several descriptors hold.
            writers.insert({quint64(st.st_dev), quint64(st.st_ino)});
        }
    }
    if (complete) *complete = seenAll;
    return writers;
}

} // namespace orv::procfs
