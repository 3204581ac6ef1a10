#include "listener/listenerservice.h"

#include "common/appexec.h"
#include "common/clock.h"
#include "common/paths.h"
#include "net/listening.h"

#include <QDeadlineTimer>
#include <QThread>

namespace orv {

namespace {
const QString kListenerImage = QStringLiteral("orvlisten") + QLatin1String(kExeSuffix);
}

Hl7ListenerService::Hl7ListenerService(TsfAppExec* launcher, Kill kill, QObject* parent)
    : QObject(parent), launcher_(launcher), kill_(std::move(kill)),
      // A listener left hanging (holding the port) is stopped before the new one starts.
      watch_(QStringLiteral("The HL7 listener orvlisten"), [this] {
          kill_(kListenerImage);
          return launch();
      }) {
    connect(&watch_, &ChildWatch::ended, this, [this](const QString& message) {
        watchNote_ = QStringLiteral("The listener ended at %1; restarting.")
                         .arg(formatDateTime(QStringLiteral("hh:mm:ss"), Clock::now()));
        emit listenerEnded(message);
        emit statusChanged();
    });
    connect(&watch_, &ChildWatch::restarted, this, [this](qint64 pid) {
        watchNote_ = pid > 0 ? QStringLiteral("Restarted at %1 after the listener ended.")
                                   .arg(formatDateTime(QStringLiteral("hh:mm:ss"), Clock::now()))
                             : QStringLiteral("The listener could not be started again.");
        emit statusChanged();
    });
}

qint64 Hl7ListenerService::launch() {
    launcher_->setApplicationName(programPath(kListenerImage));
    launcher_->setParameters(QString::number(port_) + QStringLiteral(" \"") +
                             programPath(QStringLiteral("hl7\\")) + QLatin1Char('"'));
    launcher_->setWait(false);
    launcher_->Execute();
    return launcher_->ResultCode() == -1 ? launcher_->ProcessId() : 0;
}

bool Hl7ListenerService::start(int port) {
    port_ = port;
    watchNote_.clear();
    const qint64 pid = launch();
    watch_.watch(pid);
    return pid > 0;
}

Hl7ListenerService::Confirmed Hl7ListenerService::restartConfirmed(int port, int timeoutMs) {
    // The listener this service started must be gone before the new one binds: a kill is not
    // waited for, and a listener still holding the port would make the new one fail on it.
    const ProcessIdentity previous = watch_.isWatching() ? identifyProcess(watch_.pid()) : ProcessIdentity{};
    watch_.release();
    kill_(kListenerImage);
    QDeadlineTimer gone(2000);
    while (isRunning(previous) && !gone.hasExpired())
        QThread::msleep(10);
    if (!start(port)) return Confirmed::NotStarted;
    const ProcessIdentity child = identifyProcess(watch_.pid());
    // The listener binds its port within milliseconds of its start, or ends.
    QDeadlineTimer deadline(timeoutMs);
    while (isRunning(child)) {
        if (processListensOn(child.pid, port)) return Confirmed::Listening;
        if (deadline.hasExpired()) break;
        QThread::msleep(20);
    }
    stop();
    return Confirmed::NotListening;
}

void Hl7ListenerService::stop() {
    watch_.release();
    watchNote_.clear();
    kill_(kListenerImage);
}

QString Hl7ListenerService::statusText() const {
    const QString active = QStringLiteral("HL7 server on port %1 is active.").arg(port_);
    return watchNote_.isEmpty() ? active : active + QLatin1Char(' ') + watchNote_;
}

} // namespace orv
