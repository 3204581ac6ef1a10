#include "scp/worklistservice.h"

#include "common/clock.h"
#include "common/inifile.h"
#include "common/printerfiles.h"
#include "common/settings.h"

namespace orv {

WorklistService::WorklistService(TsfAppExec* launcher, ScpService::Kill kill, QObject* parent)
    : QObject(parent), scp_(launcher, std::move(kill)) {}

QString WorklistService::statusText() const {
    return running_ ? scpActiveText(port_) : scpInactiveText(port_);
}

void WorklistService::setRunning(bool running) {
    running_ = running;
    emit runningChanged(running);
}

void WorklistService::rememberState() const {
    configFile().writeBool("Main", "autostart", running_);
}

void WorklistService::restore(bool running) {
    if (running)
        scp_.restart();
    else
        scp_.stop();
    setRunning(running);
}

void WorklistService::start() {
    scp_.start();
    removePrinterFiles(false);
    setRunning(true);
    rememberState();
}

void WorklistService::stop() {
    scp_.stop();
    setRunning(false);
    rememberState();
}

void WorklistService::dailyRestart() {
    if (running_ && formatDateTime(QStringLiteral("hhmm"), Clock::now()) == QLatin1String("0001"))
        scp_.restart();
}

void WorklistService::shutDown() {
    scp_.stop();
    rememberState();
}

} // namespace orv
