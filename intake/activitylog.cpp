#include "intake/activitylog.h"

#include "common/clock.h"
#include "common/text.h"

#include <QFile>
#include <stdexcept>

namespace orv {

QString activityLogLine(const QDateTime& when, const QString& message) {
    // "n" for minutes: in "yyyymmdd hh:mm" the second "mm" would be read as minutes anyway (it
    // follows an hour letter), but "nn" says so without relying on the rule.
    // Messages carry file names and values from outside: a line break in one must not make a
    // line of its own.
    return formatDateTime(QStringLiteral("yyyymmdd hh:nn:ss zzz"), when) + QStringLiteral(" - ") +
           escapeControlCharacters(message) + QStringLiteral("\r\n");
}

void ActivityLog::SetInLog(const QString& message) const {
    append({{Clock::now(), message}});
}

void ActivityLog::append(const QList<std::pair<QDateTime, QString>>& lines) const {
    QFile file(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw std::runtime_error(QStringLiteral("Cannot open the activity log %1: %2")
                                     .arg(path_, file.errorString())
                                     .toStdString());
    QByteArray bytes;
    for (const auto& [when, message] : lines)
        bytes += activityLogLine(when, message).toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw std::runtime_error(QStringLiteral("Cannot write the activity log %1: %2")
                                     .arg(path_, file.errorString())
                                     .toStdString());
}

void ActivityLog::checkWritable() const {
    QFile file(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw std::runtime_error(QStringLiteral("Cannot open the activity log %1: %2")
                                     .arg(path_, file.errorString())
                                     .toStdString());
}

} // namespace orv
