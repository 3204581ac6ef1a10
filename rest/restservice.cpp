/*
 * Starts orvrest through the launcher and hands its process id to a ChildWatch. The port and the
 * log path stay in members because the watch's callback calls launch() again later, with the same
 * arguments as start().
 */
#include "rest/restservice.h"

#include "common/appexec.h"
#include "common/paths.h"

namespace orv {

QString RestService::imageName() {
    return QStringLiteral("orvrest") + QLatin1String(kExeSuffix);
}

RestService::RestService(TsfAppExec* launcher, Kill kill, QObject* parent)
    : QObject(parent), launcher_(launcher), kill_(std::move(kill)),
      // A server left hanging (holding the port) is stopped before the new one starts.
      watch_(QStringLiteral("The REST server orvrest"), [this] {
          kill_(imageName());
          return launch();
      }) {
    connect(&watch_, &ChildWatch::ended, this, &RestService::serverEnded);
}

qint64 RestService::launch() {
    launcher_->setApplicationName(programPath(imageName()));
    launcher_->setParameters(QString::number(port_) + QStringLiteral(" \"") + activityLog_ + QLatin1Char('"'));
    launcher_->setWait(false);
    launcher_->Execute();
    // A ResultCode() of -1 counts as started; 0 means no process, which start() turns into false.
    return launcher_->ResultCode() == -1 ? launcher_->ProcessId() : 0;
}

bool RestService::start(int port, const QString& activityLog) {
    port_ = port;
    activityLog_ = activityLog;
    const qint64 pid = launch();
    watch_.watch(pid);
    return pid > 0;
}

void RestService::stop() {
    // Released before the kill, so the watch does not take this end for an unexpected one and
    // launch the server again.
    watch_.release();
    kill_(imageName());
}

} // namespace orv
