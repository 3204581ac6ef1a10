#pragma once
// The activity log: one file per run, one stamped line per event of the order loop. Each line is
// opened, appended and closed on its own, so the file can be read, copied or rotated at any time.
#include <QDateTime>
#include <QList>
#include <QString>
#include <utility>

namespace orv {

// "YYYYMMDD HH:MM:SS ZZZ - message" with a carriage return and line feed; control characters in the
// message are escaped (escapeControlCharacters), so every message is one line.
QString activityLogLine(const QDateTime& when, const QString& message);

class ActivityLog {
public:
    explicit ActivityLog(QString path = {}) : path_(std::move(path)) {}
    const QString& path() const { return path_; }
    void setPath(const QString& path) { path_ = path; }

    // Appends one line stamped with the clock's time, creating the file when missing. Throws
    // std::runtime_error when the file cannot be opened or written.
    void SetInLog(const QString& message) const;
    // Appends lines stamped with their own times, in one write. Throws as SetInLog does.
    void append(const QList<std::pair<QDateTime, QString>>& lines) const;
    // Opens the file for appending (creating it) and closes it again; throws as SetInLog does.
    void checkWritable() const;

private:
    QString path_;
};

} // namespace orv
