#include "scp/servicecontrol.h"

#include "common/appexec.h"
#include "common/clock.h"
#include "common/inifile.h"
#include "common/paths.h"
#include "common/settings.h"

#include <QDir>

namespace orv {

QString scpActiveText(int port) {
    return QStringLiteral("Orvane on port %1 is active.").arg(port);
}

QString scpInactiveText(int port) {
    return QStringLiteral("Orvane on port %1 is not active.").arg(port);
}

QString scpLogPath() {
    return programPath(QStringLiteral("log\\Orvane_") +
                       formatDateTime(QStringLiteral("yyyymmdd"), Clock::now()) + QStringLiteral(".log"));
}

ScpService::ScpService(TsfAppExec* launcher, Kill kill) : launcher_(launcher), kill_(std::move(kill)) {}

qint64 ScpService::start() {
    const QString serviceFolder = programPath(QStringLiteral("Portico\\"));
    // The SCP reads dicom.ini and dicom.sql from its current directory.
    QDir::setCurrent(serviceFolder);
    launcher_->setApplicationName(
        programPath(QStringLiteral("Portico\\") + kScpImageName + QLatin1String(kExeSuffix)));
    launcher_->setParameters(QStringLiteral("-^\"") + scpLogPath() + QLatin1Char('"'));
    launcher_->setWait(false);
    launcher_->Execute();
    QDir::setCurrent(programFolder());
    return launcher_->ResultCode() == -1 ? launcher_->ProcessId() : 0;
}

qint64 ScpService::restart() {
    stop();
    return start();
}

void ScpService::stop() {
    kill_(kScpImageName + QLatin1String(kExeSuffix));
}

int prepareScpSettings() {
    IniFile ini(programPath(QStringLiteral("Portico\\dicom.ini")));
    writeSettingText(ini, setting::kMagDevice0.key,
                     QLatin1Char(' ') + programPath(QStringLiteral("Portico\\")));
    return readScpPort(ini);
}

} // namespace orv
