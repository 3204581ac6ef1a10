/*
 * Polls a child process by id and start time and starts it again once it is gone. A repeating
 * timer runs check(), which reports an end and arms the one-shot pause; when that fires,
 * startAgain() takes the new identity and the polls go on. release() stops both timers.
 */
#include "common/childwatch.h"

#include "common/procfs.h"

#include <QDateTime>
#include <QTimer>

namespace orv {


ProcessIdentity identifyProcess(qint64 pid) {
    if (pid <= 0) return {};
    const auto stat = procfs::statOf(pid);
    return {pid, stat ? stat->startTime : 0};
}

bool isRunning(const ProcessIdentity& process) {
    const auto stat = procfs::statOf(process.pid);
    // An ended process keeps its entry until it is reaped, so finding the entry is not enough.
    if (!stat || stat->state == 'Z' || stat->state == 'X' || stat->state == 'x') return false;
    // 0 means the start time was not known; the id alone then decides.
    return process.startTime == 0 || stat->startTime == process.startTime;
}

ChildWatch::ChildWatch(QString name, Start start, QObject* parent)
    : QObject(parent), name_(std::move(name)), start_(std::move(start)), check_(new QTimer(this)),
      pause_(new QTimer(this)) {
    check_->setInterval(2000);
    pause_->setSingleShot(true);
    connect(check_, &QTimer::timeout, this, &ChildWatch::check);
    connect(pause_, &QTimer::timeout, this, &ChildWatch::startAgain);
}

void ChildWatch::setCheckInterval(int ms) {
    check_->setInterval(ms);
}

void ChildWatch::watch(qint64 pid) {
    pause_->stop();
    watching_ = true;
    child_ = identifyProcess(pid);
    startedAtMs_ = QDateTime::currentMSecsSinceEpoch();
    check_->start();
}

void ChildWatch::release() {
    watching_ = false;
    check_->stop();
    pause_->stop();
    attempts_ = 0;
    child_ = {};
}

void ChildWatch::check() {
    // Polls go on during a pause; without this test one end would be reported and counted
    // repeatedly.
    if (!watching_ || pause_->isActive()) return;
    if (isRunning(child_)) {
        if (QDateTime::currentMSecsSinceEpoch() - startedAtMs_ >= healthyAfterMs_) attempts_ = 0;
        return;
    }
    // By default the pause is 0 ms, then 2000 ms, and 60000 ms from the sixth attempt on.
    const int pause =
        pauses_.isEmpty() ? 0 : pauses_.value(std::min<qsizetype>(attempts_, pauses_.size() - 1));
    ++attempts_;
    const QString who =
        child_.pid > 0
            ? QStringLiteral("%1 (process %2) ended without being asked to").arg(name_).arg(child_.pid)
            : QStringLiteral("%1 did not start").arg(name_);
    emit ended(pause == 0 ? who + QStringLiteral("; starting it again.")
                          : who + QStringLiteral("; starting it again in %1 s.").arg((pause + 999) / 1000));
    pause_->start(pause);
}

void ChildWatch::startAgain() {
    if (!watching_) return; // released while the pause ran
    const qint64 pid = start_ ? start_() : 0;
    // A failed start leaves id 0, so the next poll counts another end and takes the next pause.
    child_ = identifyProcess(pid);
    startedAtMs_ = QDateTime::currentMSecsSinceEpoch();
    emit restarted(pid);
}

} // namespace orv
