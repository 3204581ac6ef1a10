#pragma once
// The worklist service: whether the worklist SCP (and with it the order loop) is switched on. It
// starts and stops the SCP, restarts it once a day so each day has its own log, and remembers the
// state for the next start ("autostart"). While it runs, an SCP that ends without being asked to
// is noticed within seconds, reported (scpEnded) and started again. Windows only show it and
// follow runningChanged and statusChanged.
#include "common/childwatch.h"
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
    // The SCP's AE title (MyACRNema of its settings file), named in the status texts.
    QString aeTitle() const { return aeTitle_; }
    void setAeTitle(const QString& aeTitle) { aeTitle_ = aeTitle; }
    // "Orvane on port N is active." or "… is not active.", as the state is, then "AE title X." when
    // the SCP has one; while running, followed by what the watch last did after an unexpected end
    // of the SCP.
    QString statusText() const;
    // The watch over the running SCP (tests shorten its intervals).
    ChildWatch& watch() { return watch_; }

    // The state the operator left, at start-up: a running service restarts the SCP (stopping
    // any left over), a stopped one stops every SCP. "autostart" is not written.
    void restore(bool running);
    // The operator's commands: start the SCP (nothing is stopped first) or stop every SCP; both
    // remember the new state in "autostart". Throws when the settings file cannot be written (the
    // new state holds all the same).
    void start();
    void stop();
    // The restart the settings dialog offers after a save: every SCP is stopped and the SCP
    // started again on the port just saved, and the service is on from then on (watched,
    // remembered in "autostart"), so the window shows the SCP that runs and a later start from
    // the toolbar does not start a second one beside it. Throws like start().
    void restartOnRequest(int port);
    // Called every minute: at 00:01 a running SCP is restarted with the new day's log. A service
    // the operator stopped stays stopped.
    void dailyRestart();
    // Stops every SCP at the program's end and remembers the state for the next start.
    void shutDown();
    // Writes the state into "autostart" for the next start.
    void rememberState() const;

signals:
    void runningChanged(bool running);
    // The SCP ended without being asked to: one line for the activity log.
    void scpEnded(const QString& message);
    // statusText changed without a change of the running state.
    void statusChanged();

private:
    void setRunning(bool running);

    ScpService scp_;
    ChildWatch watch_;
    QString watchNote_;
    bool running_ = false;
    int port_ = 1024;
    QString aeTitle_;
};

} // namespace orv
