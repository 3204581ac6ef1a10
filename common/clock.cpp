/*
 * Gives the local time, shifted by an offset or held at a fixed moment, and formats date-times by
 * a letter pattern. now() prefers the frozen value to the offset; stamp() builds on now() and
 * remembers its last result, so that its results keep rising. This state is shared by the whole
 * process, and the mutex guards the last stamp alone.
 */
#include "common/clock.h"

#include <QLocale>
#include <mutex>
#include <optional>

namespace orv {
namespace {
qint64 offsetMs = 0;
std::optional<QDateTime> frozen;
std::mutex stampMutex;
QDateTime lastStamp;
} // namespace

QDateTime Clock::now() {
    if (frozen) return *frozen;
    return QDateTime::currentDateTime().addMSecs(offsetMs);
}

void Clock::setNow(const QDateTime& when) {
    // A frozen value wins in now(), so it must go before the offset can take effect.
    frozen.reset();
    // With the real clock at 10:00 and `when` at 07:05 the offset is -10500000 ms.
    offsetMs = QDateTime::currentDateTime().msecsTo(when);
}

void Clock::freeze(const QDateTime& when) {
    frozen = when;
}

void Clock::reset() {
    frozen.reset();
    offsetMs = 0;
    const std::lock_guard lock(stampMutex);
    // Forgets the last stamp too; otherwise stamps taken under a later test time would hold the
    // next ones there.
    lastStamp = QDateTime();
}

QDateTime Clock::stamp() {
    const QDateTime current = now();
    const std::lock_guard lock(stampMutex);
    // Three calls within the same millisecond .500 give .500, .501 and .502. A clock set back does
    // not lower the stamps either: they count on by 1 ms until it catches up.
    lastStamp = lastStamp.isValid() && current <= lastStamp ? lastStamp.addMSecs(1) : current;
    return lastStamp;
}

QString formatDateTime(const QString& pattern, const QDateTime& when) {
    const QDate d = when.date();
    const QTime t = when.time();
    QString out;
    bool afterHour = false; // "m" right after an hour field means minutes
    int i = 0;
    const int n = int(pattern.size());
    // Length of the run of one letter from i, in either case; c must already be lower case.
    auto run = [&](QChar c) {
        int k = i;
        while (k < n && pattern[k].toLower() == c)
            ++k;
        return k - i;
    };
    auto num = [](int v, int width) { return QString::number(v).rightJustified(width, QLatin1Char('0')); };
    while (i < n) {
        const QChar c = pattern[i].toLower();
        const int len = run(c);
        if (c == QLatin1Char('y')) {
            out += len <= 2 ? num(d.year() % 100, 2) : num(d.year(), 4);
            afterHour = false;
        } else if (c == QLatin1Char('m')) {
            // Takes two letters at most and leaves the rest for the next round: "mmm" in March
            // gives "03" and then "3".
            const int take = std::min(len, 2);
            if (afterHour)
                out += take == 2 ? num(t.minute(), 2) : QString::number(t.minute());
            else
                out += take == 2 ? num(d.month(), 2) : QString::number(d.month());
            i += take;
            afterHour = false;
            continue;
        } else if (c == QLatin1Char('d')) {
            if (len >= 4) {
                out += QLocale::system().dayName(d.dayOfWeek(), QLocale::LongFormat);
                i += 4;
                afterHour = false;
                continue;
            }
            const int take = std::min(len, 2);
            out += take == 2 ? num(d.day(), 2) : QString::number(d.day());
            i += take;
            afterHour = false;
            continue;
        } else if (c == QLatin1Char('h')) {
            const int take = std::min(len, 2);
            out += take == 2 ? num(t.hour(), 2) : QString::number(t.hour());
            i += take;
            afterHour = true;
            continue;
        } else if (c == QLatin1Char('n')) {
            const int take = std::min(len, 2);
            out += take == 2 ? num(t.minute(), 2) : QString::number(t.minute());
            i += take;
            afterHour = false;
            continue;
        } else if (c == QLatin1Char('s')) {
            const int take = std::min(len, 2);
            out += take == 2 ? num(t.second(), 2) : QString::number(t.second());
            i += take;
            afterHour = false;
            continue;
        } else if (c == QLatin1Char('z')) {
            const int take = len >= 3 ? 3 : 1;
            out += take == 3 ? num(t.msec(), 3) : QString::number(t.msec());
            i += take;
            afterHour = false;
            continue;
        } else {
            // Copied from the pattern itself, so letters keep their case. afterHour stays set: at
            // 07:05 "hh:mm" gives 07:05, while in "hh:nn mm" the "n" field has cleared it and "mm"
            // is the month.
            out += pattern.mid(i, len);
            // separators keep the hour context, as in "h:m" or "h.m"
        }
        i += len;
    }
    return out;
}

} // namespace orv
