/*
 * Extracts the sequence from file names and hands out new ones that strictly increase. The folder
 * is scanned once, at the first next(); from then on last_ alone carries the order, so files that
 * others add later are not considered.
 */
#include "hl7/arrivalsequence.h"

#include "common/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <dirent.h>
#include <memory>

namespace orv {
namespace {

bool digitsAt(QStringView s, qsizetype from, qsizetype count) {
    if (from + count > s.size()) return false;
    for (qsizetype i = from; i < from + count; ++i)
        if (s[i] < QLatin1Char('0') || s[i] > QLatin1Char('9')) return false;
    return true;
}

} // namespace

qint64 arrivalSequenceOf(QStringView name) {
    // "yyyymmdd_hhmmss_zzz_" or "yyyymmddhhmmsszzz_": where the sequence starts.
    qsizetype at = -1;
    // The size test comes before the indexing, which reaches name[19].
    if (digitsAt(name, 0, 8) && name.size() > 20 && name[8] == QLatin1Char('_') && digitsAt(name, 9, 6) &&
        name[15] == QLatin1Char('_') && digitsAt(name, 16, 3) && name[19] == QLatin1Char('_'))
        at = 20;
    else if (digitsAt(name, 0, 17) && name.size() > 18 && name[17] == QLatin1Char('_'))
        at = 18;
    if (at < 0) return -1;
    // In "20240102_030405_678_1704164645678.hl7" at is 20 and end becomes 33, which makes 13
    // digits.
    qsizetype end = at;
    while (end < name.size() && name[end] >= QLatin1Char('0') && name[end] <= QLatin1Char('9'))
        ++end;
    // 12 to 18 digits (milliseconds since 1970 have had 12 digits since 1973 and 13 since 2001),
    // then the extension: "_1" of a second file of the same time is no sequence.
    if (end - at < 12 || end - at > 18 || end >= name.size() - 1 || name[end] != QLatin1Char('.')) return -1;
    // At most 18 digits get here, which always fit in a qint64.
    return name.mid(at, end - at).toLongLong();
}

qint64 highestArrivalSequence(const QString& prefix) {
    // The added x gives a prefix ending in a separator a file name to split off: "/in/" yields
    // folder "/in" and an empty start, "/in/A_" yields start "A_".
    const QFileInfo probe(prefix + QLatin1Char('x'));
    const QString start = probe.fileName().chopped(1);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(QFile::encodeName(probe.path()).constData()),
                                                  ::closedir);
    qint64 highest = -1;
    if (!dir) return highest;
    while (const dirent* e = ::readdir(dir.get())) {
        const QString name = QFile::decodeName(e->d_name);
        if (name.startsWith(start))
            highest = std::max(highest, arrivalSequenceOf(QStringView(name).mid(start.size())));
    }
    return highest;
}

ArrivalSequence::ArrivalSequence(QString prefix) : prefix_(std::move(prefix)) {}

qint64 ArrivalSequence::next() {
    if (!folderRead_) {
        // Set before the scan, so a folder that cannot be opened counts as empty and is not tried
        // again.
        folderRead_ = true;
        if (!prefix_.isEmpty()) last_ = std::max(last_, highestArrivalSequence(prefix_));
    }
    // With last_ at 1000 and the clock at 990 the result is 1001; calls within one millisecond
    // also get different numbers.
    last_ = std::max(Clock::now().toMSecsSinceEpoch(), last_ + 1);
    return last_;
}

} // namespace orv
