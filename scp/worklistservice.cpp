/*
 * Joins the SCP's control (scp_) with the watch over its process (watch_). A command hands the
 * process id of a start to the watch, or releases the watch before a stop; setRunning then tells
 * the windows, and saving the state comes last because it can throw. The watch restarts a lost SCP
 * through scp_ and reports back through two signals, which become the note in the status text.
 */
#include "scp/worklistservice.h"

#include "common/clock.h"
#include "common/inifile.h"
#include "common/printerfiles.h"
#include "common/settings.h"

namespace orv {

WorklistService::WorklistService(TsfAppExec* launcher, ScpService::Kill kill, QObject* parent)
    : QObject(parent), scp_(launcher, std::move(kill)),
      // An SCP left hanging (holding the port) is stopped before the new one starts.
      watch_(QStringLiteral("The worklist SCP ") + kScpImageName, [this] { return scp_.restart(); }) {
    // The note is set before the signals go out, since their receivers read statusText().
    connect(&watch_, &ChildWatch::ended, this, [this](const QString& message) {
        watchNote_ = QStringLiteral("The SCP ended at %1; restarting.")
                         .arg(formatDateTime(QStringLiteral("hh:mm:ss"), Clock::now()));
        emit scpEnded(message);
        emit statusChanged();
    });
    // The main window looks for "could not" in the status text to show its attention icon, so keep
    // these words.
    connect(&watch_, &ChildWatch::restarted, this, [this](qint64 pid) {
        watchNote_ = pid > 0 ? QStringLiteral("Restarted at %1 after the SCP ended.")
                                   .arg(formatDateTime(QStringLiteral("hh:mm:ss"), Clock::now()))
                             : QStringLiteral("The SCP could not be started again.");
        emit statusChanged();
    });
}

QString WorklistService::statusText() const {
    QString text = running_ ? scpActiveText(port_) : scpInactiveText(port_);
    if (!aeTitle_.trimmed().isEmpty()) text += QStringLiteral(" AE title %1.").arg(aeTitle_.trimmed());
    if (running_ && !watchNote_.isEmpty()) text += QLatin1Char(' ') + watchNote_;
    return text;
}

void WorklistService::setRunning(bool running) {
    running_ = running;
    watchNote_.clear();
    emit runningChanged(running);
}

void WorklistService::rememberState() const {
    IniFile config = configFile();
    writeSetting(config, setting::kAutostart, running_);
}

void WorklistService::restore(bool running) {
    if (running) {
        watch_.watch(scp_.restart());
    } else {
        watch_.release();
        scp_.stop();
    }
    setRunning(running);
}

void WorklistService::start() {
    watch_.watch(scp_.start());
    removePrinterFiles(false);
    setRunning(true);
    rememberState();
}

void WorklistService::stop() {
    watch_.release(); // before the kill: an SCP the operator stopped is never started again
    scp_.stop();
    setRunning(false);
    rememberState();
}

void WorklistService::restartOnRequest(int port) {
    // Set before setRunning, whose receivers show the status text with the port.
    port_ = port;
    watch_.watch(scp_.restart());
    removePrinterFiles(false);
    setRunning(true);
    rememberState();
}

void WorklistService::dailyRestart() {
    if (running_ && formatDateTime(QStringLiteral("hhmm"), Clock::now()) == QLatin1String("0001"))
        watch_.watch(scp_.restart());
}

// running_ stays as it is, unlike in stop(), so a service that was on is remembered as on.
void WorklistService::shutDown() {
    watch_.release();
    scp_.stop();
    rememberState();
}

} // namespace orv
