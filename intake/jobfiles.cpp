#include "intake/jobfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace orv {

QString FirstFileName(const QString& folderAndPattern) {
    const qsizetype slash = folderAndPattern.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QStringLiteral(".") : folderAndPattern.left(slash + 1);
    const QString pattern = folderAndPattern.mid(slash + 1);
    QDir dir(folder);
    dir.setNameFilters({pattern}); // name filters ignore letter case unless told otherwise
    dir.setFilter(QDir::Files | QDir::Hidden | QDir::System);
    dir.setSorting(QDir::Unsorted);
    const QStringList names = dir.entryList();
    if (names.isEmpty()) return {};
    // Ascending without regard to case, as a Windows file system lists names; the system's own
    // names are digits, so this is arrival order for them.
    return *std::min_element(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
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
        QFile::copy(file, target); // never replaces an existing file: that item is skipped
        destinations.append(target);
    }
    return destinations;
}

bool ArrivalWatch::isComplete(const QString& path) {
    if (knownComplete_.remove(path)) return true;
    const QFileInfo info(path);
    const qint64 size = info.size();
    const QDateTime modified = info.lastModified().toUTC();
    const bool settled = modified.msecsTo(QDateTime::currentDateTimeUtc()) >= settleMs_;
    const bool unchanged = path == seenPath_ && size == seenSize_ && modified == seenModified_;
    seenPath_ = path;
    seenSize_ = size;
    seenModified_ = modified;
    if (settled || unchanged) {
        seenPath_.clear();
        return true;
    }
    return false;
}

void ArrivalWatch::markComplete(const QString& path) {
    knownComplete_.insert(path);
}

} // namespace orv
