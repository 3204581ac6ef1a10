#include "listener/refusallog.h"

#include "common/clock.h"
#include "common/logtext.h"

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
    if (folder_.isEmpty() || code == AckCode::Accept) return;
    const QDateTime now = Clock::now();
    QDir().mkdir(folder_);
    QFile file(pathFor(now));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    // The control ID is the sender's bytes and the reason may quote them: a line break in either
    // must not start a line of its own.
    const QByteArray line = formatDateTime(QStringLiteral("yyyymmdd hh:nn:ss zzz"), now).toUtf8() + " - " +
                            (code == AckCode::Error ? "AE" : "AR") + " to " + escapeControls(peer).toUtf8() +
                            " (control ID \"" + escapeControls(controlId) + "\"): " + escapeControls(reason) +
                            "\r\n";
    file.write(line);
}

} // namespace orv
