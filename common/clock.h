#pragma once
// The one seam for the local clock: everything that stamps, names or schedules by time asks here,
// so that a test can say "it is 07:05".
#include <QDateTime>

namespace orv {

class Clock {
public:
    // Local date and time now (or as a test has set it).
    static QDateTime now();
    // From here on the clock reads `when`, then runs on in real time.
    static void setNow(const QDateTime& when);
    // From here on the clock always reads `when`.
    static void freeze(const QDateTime& when);
    // Back to the real clock.
    static void reset();
    // The moment for a generated identity (WLID, Study Instance UID): now, but always at least one
    // millisecond after the previous stamp of this process, so two rows made in the same
    // millisecond still get identities of their own.
    static QDateTime stamp();
};

// Formats a local date-time with the system's pattern notation: "yyyy" year, "mm"/"m" month
// (minutes right after an hour letter), "dd"/"d" day, "hh"/"h" hour (24-hour), "nn"/"n" minutes,
// "ss"/"s" second, "zzz"/"z" milliseconds, "dddd" the long weekday name. Doubled letters have
// leading zeros; letter case does not matter; any other character is copied.
QString formatDateTime(const QString& pattern, const QDateTime& when);

} // namespace orv
