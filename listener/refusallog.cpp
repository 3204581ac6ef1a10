#include "listener/refusallog.h"

#include "common/clock.h"
#include "common/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orv {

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
    // The log names senders and control IDs: the owner's and the group's only.
    QDir().mkdir(folder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    QFile file(pathFor(now));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup))
        return;
    QByteArray line = formatDateTime(QStringLiteral("yyyymmdd hh:nn:ss zzz"), now).toUtf8() + " - " + event +
                      ' ' + peer.toUtf8();
    // The sender's bytes: a line break or another control character in them is written escaped, so
    // it cannot start a line of its own.
    if (controlId) line += " (control ID \"" + escapeControlCharacters(*controlId) + "\")";
    line += ": " + escapeControlCharacters(reason) + "\r\n";
    file.write(line);
}

} // namespace orv
