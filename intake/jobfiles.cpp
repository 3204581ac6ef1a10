#include "intake/jobfiles.h"

#include "common/filemodes.h"
#include "common/procfs.h"
#include "common/text.h"
#include "hl7/arrivalsequence.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace orv {

QString arrivalKey(const QString& name) {
    const qint64 sequence = arrivalSequenceOf(name);
    if (sequence < 0) return name;
    return QDateTime::fromMSecsSinceEpoch(sequence, Qt::UTC).toString(QStringLiteral("yyyyMMddHHmmsszzz"));
}

namespace {

// Ascending without regard to case, as the Windows side lists names; ties by code, so the order
// is total.
int compareNames(const QString& a, const QString& b) {
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c : (a < b ? -1 : (b < a ? 1 : 0));
}

} // namespace

bool takenBefore(const QString& a, const QString& b) {
    const int byKey = compareNames(arrivalKey(a), arrivalKey(b));
    return byKey != 0 ? byKey < 0 : compareNames(a, b) < 0;
}

QString utf8NameFor(const QByteArray& name) {
    return decodeWindows1252(name);
}

QString bytesForLog(const QByteArray& name) {
    QString out;
    for (const char ch : name) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x20 && b < 0x7F)
            out += QLatin1Char(ch);
        else
            out +=
                QStringLiteral("\\x") + QString::number(b, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return out;
}

namespace {

struct Listing {
    QString folder;
    QRegularExpression pattern;
};

Listing listingOf(const QString& folderAndPattern) {
    const qsizetype slash = folderAndPattern.lastIndexOf(QLatin1Char('/'));
    Listing l;
    l.folder = slash < 0 ? QStringLiteral(".") : folderAndPattern.left(slash + 1);
    l.pattern =
        QRegularExpression(QRegularExpression::wildcardToRegularExpression(folderAndPattern.mid(slash + 1)),
                           QRegularExpression::CaseInsensitiveOption);
    return l;
}

bool lstatOf(const QString& path, struct stat& st) {
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Names of the regular files of a folder that match. Links are not followed: a link in the folder
// could name any file of the machine.
QStringList matching(const Listing& l, StrayEntries* strays) {
    QStringList names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(QFile::encodeName(l.folder).constData()),
                                                  ::closedir);
    if (!dir) return names;
    const QByteArray prefix = QFile::encodeName(l.folder);
    while (const dirent* e = ::readdir(dir.get())) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        const QByteArray raw(e->d_name);
        const QString name = QFile::decodeName(raw);
        if (!l.pattern.match(name).hasMatch()) continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::lstat((prefix + raw).constData(), &st) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) continue;
        if (QFile::encodeName(name) != raw) {
            if (strays) strays->notUtf8.append(raw);
            continue;
        }
        if (type != DT_REG) {
            if (strays) strays->notRegular.append(name);
            continue;
        }
        names.append(name);
    }
    return names;
}

} // namespace

bool FileNameMatches(const QString& pattern, const QString& name) {
    return listingOf(QStringLiteral("./") + pattern).pattern.match(name).hasMatch();
}

QString FirstFileName(const QString& folderAndPattern) {
    const QStringList names = matching(listingOf(folderAndPattern), nullptr);
    if (names.isEmpty()) return {};
    return *std::min_element(names.begin(), names.end(), takenBefore);
}

QStringList MatchingFileNames(const QString& folderAndPattern, StrayEntries* strays) {
    const QStringList names = matching(listingOf(folderAndPattern), strays);
    // Each key is made once: a backlog of thousands of names is sorted in a few milliseconds.
    QList<std::pair<QString, QString>> keyed;
    keyed.reserve(names.size());
    for (const QString& name : names)
        keyed.append({arrivalKey(name), name});
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const int byKey = compareNames(a.first, b.first);
        return byKey != 0 ? byKey < 0 : compareNames(a.second, b.second) < 0;
    });
    QStringList sorted;
    sorted.reserve(keyed.size());
    for (const auto& [key, name] : keyed)
        sorted.append(name);
    return sorted;
}

QString freeDestination(const QString& folder, const QString& name) {
    struct stat st {};
    const QString direct = folder + name;
    if (!lstatOf(direct, st)) return direct;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot <= 0 ? name : name.left(dot);
    const QString suffix = dot <= 0 ? QString() : name.mid(dot);
    for (int n = 1;; ++n) {
        const QString candidate = folder + stem + QLatin1Char('_') + QString::number(n) + suffix;
        if (!lstatOf(candidate, st)) return candidate;
    }
}

bool moveEntry(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without an exclusive rename: the name was free a moment ago.
    struct stat st {};
    if (::lstat(target.constData(), &st) == 0) return false;
    return ::rename(source.constData(), target.constData()) == 0;
}

QString moveIntoFolder(const QString& source, const QString& folder) {
    QDir().mkpath(folder);
    const QString name = QFileInfo(source).fileName();
    // A name taken between the look and the move is looked at again.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const QString target = freeDestination(folder, name);
        if (moveEntry(source, target)) return target;
        if (errno != EEXIST) break;
    }
    return {};
}

QStringList copyIntoJobFolder(const QStringList& files, const QString& jobFolder) {
    QStringList destinations;
    for (const QString& file : files) {
        const QString target = jobFolder + QFileInfo(file).fileName();
        // Never replaces an existing file: that item is skipped.
        if (QFile::copy(file, target)) restrictCopiedFile(target);
        destinations.append(target);
    }
    return destinations;
}

namespace {

// The kernel refuses a read lease while any process, on this machine, holds the file open for
// writing: one question instead of a walk through every process. A lease may be taken on one's
// own files only (or with root's rights), and not on every file system; Unknown then.
OpenForWriting leaseAnswer(const QString& path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? OpenForWriting::No : OpenForWriting::Unknown;
    struct stat st {};
    OpenForWriting answer = OpenForWriting::Unknown;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // A writer opening the file while the lease is held waits until it is given up, a moment
        // later; the notice of that goes as SIGURG, which is ignored, never as SIGIO, which ends
        // the program.
        ::fcntl(fd, F_SETSIG, SIGURG);
        if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
            answer = OpenForWriting::No;
        } else if (errno == EAGAIN) {
            answer = OpenForWriting::Yes;
        }
    }
    ::close(fd);
    return answer;
}

} // namespace

OpenForWriting openForWriting(const QString& path) {
    const OpenForWriting lease = leaseAnswer(path);
    if (lease != OpenForWriting::Unknown) return lease;
    struct stat st {};
    if (!lstatOf(path, st)) return OpenForWriting::No;
    bool complete = false;
    if (procfs::filesOpenForWriting(&complete).contains({quint64(st.st_dev), quint64(st.st_ino)}))
        return OpenForWriting::Yes;
    return complete ? OpenForWriting::No : OpenForWriting::Unknown;
}

namespace {

qint64 monotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

constexpr uint32_t kWatchedEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                    IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

ArrivalWatch::ArrivalWatch(const QString& folder, qint64 settleMs)
    : folder_(folder), settleMs_(settleMs), clock_(monotonicMs) {
    if (folder_.isEmpty()) return;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    addWatch();
}

ArrivalWatch::~ArrivalWatch() {
    if (fd_ >= 0) ::close(fd_);
}

void ArrivalWatch::addWatch() {
    if (fd_ < 0 || watch_ >= 0) return;
    watch_ = ::inotify_add_watch(fd_, QFile::encodeName(folder_).constData(), kWatchedEvents | IN_ONLYDIR);
}

void ArrivalWatch::readEvents() {
    if (fd_ < 0) return;
    // A folder made again after it was removed is watched again.
    addWatch();
    alignas(inotify_event) char buffer[32 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) return;
        const qint64 now = clock_();
        for (const char* p = buffer; p < buffer + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            p += sizeof(inotify_event) + e->len;
            if (e->mask & IN_Q_OVERFLOW) {
                // Events were lost: what was seen may be out of date, so every file falls back
                // to the rule for files without events.
                seen_.clear();
                eventsLost_ = true;
                continue;
            }
            if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                if (e->mask & IN_IGNORED) watch_ = -1;
                seen_.clear();
                eventsLost_ = true;
                continue;
            }
            if (e->len == 0 || e->name[0] == 0) continue;
            const QString name = QFile::decodeName(e->name);
            if (QFile::encodeName(name) != QByteArray(e->name)) {
                // A name that is not UTF-8 cannot be named through a QString: only a listing of the
                // folder finds it, with its bytes.
                eventsLost_ = true;
                continue;
            }
            if (e->mask & (IN_CREATE | IN_MOVED_TO)) newNames_.append(name);
            if (e->mask & (IN_DELETE | IN_MOVED_FROM))
                seen_.remove(name);
            else if (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO))
                seen_.insert(name, {true, seen_.value(name).written, now});
            else if (e->mask & IN_MODIFY)
                seen_.insert(name, {false, true, now});
            else // IN_CREATE
                seen_.insert(name, {false, false, now});
        }
    }
}

bool ArrivalWatch::isComplete(const QString& path) {
    readEvents();
    // Until it leaves the folder: a tick that could not apply it (a locked database) leaves it
    // first in line, not behind the orders converted after it.
    if (knownComplete_.contains(path)) return true;
    const QString name = QFileInfo(path).fileName();
    const auto it = seen_.constFind(name);
    if (it != seen_.constEnd()) {
        if (clock_() - it->at < settleMs_) return false;
        if (!it->closed && (it->written || QFileInfo(path).size() == 0)) return false;
    } else {
        const QDateTime modified = QFileInfo(path).lastModified().toUTC();
        if (!modified.isValid() || modified.msecsTo(QDateTime::currentDateTimeUtc()) < settleMs_)
            return false;
    }
    // Events say nothing of a file that was being written before the watch began (the program
    // started in the middle of it), and a closed file may still be open elsewhere: the processes'
    // open files tell.
    return !heldForWriting(path);
}

void ArrivalWatch::beginRound() {
    roundCaching_ = true;
    writersRead_ = false;
    knownComplete_.removeIf([](const QString& path) { return !QFileInfo::exists(path); });
}

bool ArrivalWatch::heldForWriting(const QString& path) {
    const OpenForWriting lease = leaseAnswer(path);
    if (lease != OpenForWriting::Unknown) return lease == OpenForWriting::Yes;
    // Another user's file without root's rights: the processes' open files, read once a round.
    if (!roundCaching_ || !writersRead_) {
        writers_ = procfs::filesOpenForWriting();
        writersRead_ = true;
    }
    struct stat st {};
    if (!lstatOf(path, st)) return false;
    return writers_.contains({quint64(st.st_dev), quint64(st.st_ino)});
}

bool ArrivalWatch::takeNewNames(QStringList& names) {
    readEvents();
    names = std::exchange(newNames_, {});
    const bool complete = watch_ >= 0 && !eventsLost_;
    eventsLost_ = false;
    return complete;
}

void ArrivalWatch::markComplete(const QString& path) {
    knownComplete_.insert(path);
}

} // namespace orv
