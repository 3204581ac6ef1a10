#pragma once
// Keeps a child program running that the system started and did not wait for: every few seconds
// it checks that the child still lives; a child that ended without being asked to is reported in
// one line and started again, with a growing pause between attempts so that a child that cannot
// start does not spin. A stop the operator asks for releases the watch first, so it is never
// undone.
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

class QTimer;

namespace orv {

// Whether the process is still the one that was started: it exists, has not ended (a zombie has)
// and has the same start time (a process id can be reused).
struct ProcessIdentity {
    qint64 pid = 0;
    quint64 startTime = 0; // clock ticks after boot, /proc/PID/stat field 22
};
ProcessIdentity identifyProcess(qint64 pid);
bool isRunning(const ProcessIdentity& process);

class ChildWatch : public QObject {
    Q_OBJECT
public:
    // Starts the child again and gives its process id, 0 when the start failed.
    using Start = std::function<qint64()>;
    // name: how the log line names the child ("The worklist SCP orvfind").
    ChildWatch(QString name, Start start, QObject* parent = nullptr);

    // How often the child is checked (2 s) and the pauses before the first, second, ... start
    // again; the last pause repeats.
    void setCheckInterval(int ms);
    void setPauses(QList<int> pausesMs) { pauses_ = std::move(pausesMs); }
    // A child that has run this long without ending counts as healthy again: the pauses start
    // from the first one at its next end.
    void setHealthyAfter(int ms) { healthyAfterMs_ = ms; }

    // Watches the child just started with this process id (0: the start failed, which counts as
    // an end). Restarts already pending are forgotten.
    void watch(qint64 pid);
    // Stops watching; nothing is started again.
    void release();
    bool isWatching() const { return watching_; }
    qint64 pid() const { return child_.pid; }

signals:
    // The child ended without being asked to: one line for the activity log and the status bar.
    void ended(const QString& message);
    // The child was started again with this process id (0 when that start failed too).
    void restarted(qint64 pid);

private:
    void check();
    void startAgain();

    QString name_;
    Start start_;
    QTimer* check_;
    QTimer* pause_;
    QList<int> pauses_{0, 2000, 5000, 15000, 30000, 60000};
    int healthyAfterMs_ = 60000;
    int attempts_ = 0;
    qint64 startedAtMs_ = 0;
    bool watching_ = false;
    ProcessIdentity child_;
};

} // namespace orv
