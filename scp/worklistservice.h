#pragma once
// The worklist service: whether the worklist SCP (and with it the order loop) is switched on. It
// starts and stops the SCP, restarts it once a day so each day has its own log, and remembers the
// state for the next start ("autostart"). Windows only show it and follow runningChanged.
#include "scp/servicecontrol.h"

#include <QObject>
#include <QString>

namespace orv {

class WorklistService : public QObject {
    Q_OBJECT
public:
    WorklistService(TsfAppExec* launcher, ScpService::Kill kill, QObject* parent = nullptr);

    bool isRunning() const { return running_; }
    // The SCP's port, read from its settings file at start-up; shown in the status texts.
    int port() const { return port_; }
    void setPort(int port) { port_ = port; }
    // "Orvane on port N is active." or "… is not active.", as the state is.
    QString statusText() const;

    // The state the operator left, at start-up: a running service restarts the SCP (stopping
    // any left over), a stopped one stops every SCP. "autostart" is not written.
    void restore(bool running);
    // The operator's commands: start the SCP (nothing is stopped first) or stop every SCP; both
    // remember the new state in "autostart". Throws when the settings file cannot be written (the
    // new state holds all the same).
    void start();
    void stop();
    // Called every minute: at 00:01 a running SCP is restarted with the new day's log. A service
    // the operator stopped stays stopped.
    void dailyRestart();
    // Stops every SCP at the program's end and remembers the state for the next start.
    void shutDown();
    // Writes the state into "autostart" for the next start.
    void rememberState() const;

signals:
    void runningChanged(bool running);

private:
    void setRunning(bool running);

    ScpService scp_;
    bool running_ = false;
    int port_ = 1024;
};

} // namespace orv
