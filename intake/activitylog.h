#pragma once
// The activity log: one file per run, one stamped line per event of the order loop. Each line is
// opened, appended and closed on its own, so the file can be read, copied or rotated at any time.
#include <QDateTime>
#include <QString>

namespace orv {

// "YYYYMMDD HH:MM:SS ZZZ - message" with a carriage return and line feed.
QString activityLogLine(const QDateTime& when, const QString& message);

class ActivityLog {
public:
    explicit ActivityLog(QString path = {}) : path_(std::move(path)) {}
    const QString& path() const { return path_; }
    void setPath(const QString& path) { path_ = path; }

    // Appends one line stamped with the clock's time, creating the file when missing. Throws
    // std::runtime_error when the file cannot be opened or written.
    void SetInLog(const QString& message) const;

private:
    QString path_;
};

} // namespace orv
