#pragma once
// Stores received messages as message files for the order loop, durably and atomically: each file
// is written under a temporary name that never matches "*.hl7", flushed to disk, then renamed to
// its final name, and the folder is flushed, before the sender is told the message is safe.
#include "hl7/arrivalsequence.h"

#include <QDateTime>
#include <QString>
#include <limits>
#include <stdexcept>

namespace orv {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MessageStore {
public:
    // `prefix` is the output folder as given on the command line, normally ending with a
    // separator; file names are appended to it directly.
    explicit MessageStore(QString prefix);

    // Writes `text` as a new message file and returns its path. The name is the receive time as
    // "yyyymmdd_hhmmss_zzz" and the arrival sequence, "_<sequence>.hl7" (ArrivalSequence): later
    // messages always get later names, even within one millisecond or when the clock steps back
    // (also across a restart, while earlier messages still wait), and an existing file is never
    // replaced.
    // Throws StoreError when the file cannot be written completely.
    QString store(const QString& text);

    // Removes temporary files that a killed listener left behind; their senders got no
    // acknowledgement and send again.
    void removeLeftovers() const;

    // The temporary name for a final path: hidden, and ending in ".tmp".
    static QString temporaryPathFor(const QString& finalPath);

private:
    QString nextName(qint64 afterMs);

    QString prefix_;
    // Wall-clock time of the last name, as milliseconds of naive local time: names are ordered
    // by their text, so the comparison must not see time zones or daylight-saving shifts.
    qint64 lastMs_ = std::numeric_limits<qint64>::min();
    // The order loop takes message files by this part of their names.
    ArrivalSequence sequence_;
};

} // namespace orv
