#include "listener/refusallog.h"

#include "common/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orv {
namespace {

// The sender's bytes in a line of the log: a line break or other control character in them must
// not start a line of its own.
QByteArray flattened(QByteArray text) {
    for (char& c : text)
        if (uchar(c) < 0x20 || uchar(c) == 0x7F) c = ' ';
    return text;
}

} // namespace

RefusalLog::RefusalLog(QString folder) : folder_(std::move(folder)) {
    if (!folder_.isEmpty() && !folder_.endsWith(QLatin1Char('/'))) folder_ += QLatin1Char('/');
}

QString RefusalLog::folderBeside(const QString& outputPrefix) {
    QString folder = outputPrefix;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return QFileInfo(folder).absoluteDir().filePath(QStringLiteral("log")) + QLatin1Char('/');
}

QString RefusalLog::pathFor(const QDateTime& when) const {
    return folder_ + QStringLiteral("orvlisten_") + formatDateTime(QStringLiteral("yyyymmdd"), when) +
           QStringLiteral(".log");
}

void RefusalLog::write(AckCode code, const QString& peer, const QByteArray& controlId,
                       const QByteArray& reason) const {
    const char* event = code == AckCode::Accept ? "AA to" : code == AckCode::Error ? "AE to" : "AR to";
    write(event, peer, controlId, reason);
}

void RefusalLog::write(const QByteArray& event, const QString& peer, const std::optional<QByteArray>& controlId,
                       const QByteArray& reason) const {
    if (folder_.isEmpty()) return;
    const QDateTime now = Clock::now();
    QDir().mkdir(folder_);
    QFile file(pathFor(now));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    QByteArray line = formatDateTime(QStringLiteral("yyyymmdd hh:nn:ss zzz"), now).toUtf8() + " - " + event +
                      ' ' + peer.toUtf8();
    if (controlId) line += " (control ID \"" + flattened(*controlId) + "\")";
    line += ": " + flattened(reason) + "\r\n";
    file.write(line);
}

} // namespace orv
