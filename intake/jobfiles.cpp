#include "intake/jobfiles.h"

#include "common/filemodes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QRegularExpression>

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace orv {

bool takenBefore(const QString& a, const QString& b) {
    // Ascending without regard to case, as the Windows side lists names; the system's own names
    // are digits, so this is arrival order for them.
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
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

// Names of the entries of a folder that match and are not folders (links followed).
QStringList matching(const Listing& l) {
    QStringList names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(QFile::encodeName(l.folder).constData()),
                                                  ::closedir);
    if (!dir) return names;
    const QByteArray prefix = QFile::encodeName(l.folder);
    while (const dirent* e = ::readdir(dir.get())) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        const QString name = QFile::decodeName(e->d_name);
        if (!l.pattern.match(name).hasMatch()) continue;
        if (e->d_type == DT_DIR) continue;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st {};
            if (::stat((prefix + e->d_name).constData(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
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
    const QStringList names = matching(listingOf(folderAndPattern));
    if (names.isEmpty()) return {};
    return *std::min_element(names.begin(), names.end(), takenBefore);
}

QStringList MatchingFileNames(const QString& folderAndPattern) {
    QStringList names = matching(listingOf(folderAndPattern));
    std::sort(names.begin(), names.end(), takenBefore);
    return names;
}

QString freeDestination(const QString& folder, const QString& name) {
    const QString direct = folder + name;
    if (!QFileInfo::exists(direct)) return direct;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot <= 0 ? name : name.left(dot);
    const QString suffix = dot <= 0 ? QString() : name.mid(dot);
    for (int n = 1;; ++n) {
        const QString candidate = folder + stem + QLatin1Char('_') + QString::number(n) + suffix;
        if (!QFileInfo::exists(candidate)) return candidate;
    }
}

QString moveIntoFolder(const QString& source, const QString& folder) {
    QDir().mkpath(folder);
    const QString target = freeDestination(folder, QFileInfo(source).fileName());
    return QFile::rename(source, target) ? target : QString();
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
    if (knownComplete_.remove(path)) return true;
    const QString name = QFileInfo(path).fileName();
    const auto it = seen_.constFind(name);
    if (it != seen_.constEnd()) {
        if (clock_() - it->at < settleMs_) return false;
        return it->closed || (!it->written && QFileInfo(path).size() > 0);
    }
    const QDateTime modified = QFileInfo(path).lastModified().toUTC();
    return modified.isValid() && modified.msecsTo(QDateTime::currentDateTimeUtc()) >= settleMs_;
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
