// The scheduled end of the program: at the shutdown time it ends and restarts the machine, at the
// close time it only ends; both ask the operator first, as every exit does.
#include "shell/mainwindow.h"

#include "common/clock.h"
#include "intake/activitylog.h"
#include "widgets/application.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTime>
#include <stdexcept>
#include <unistd.h>

namespace {

// "H:M" as the start-up forms it; invalid when it is no time of day.
QTime scheduledTime(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(':'));
    bool okHour = false, okMinute = false;
    const int hour = parts.value(0).toInt(&okHour);
    const int minute = parts.value(1).toInt(&okMinute);
    if (parts.size() != 2 || !okHour || !okMinute) return {};
    return QTime(hour, minute);
}

bool sameMinute(const QTime& a, const QTime& b) {
    return a.hour() == b.hour() && a.minute() == b.minute();
}

// Starts the restart of the machine in five minutes, not waited for; the reason when it cannot.
QString startMachineRestart(const QString& program, const QStringList& arguments) {
    const QString path =
        QStandardPaths::findExecutable(program, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                 QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    if (path.isEmpty()) return QStringLiteral("there is no \"%1\" command on this machine").arg(program);
    if (::geteuid() != 0) return QStringLiteral("the program does not run as root");
    if (!QProcess::startDetached(path, arguments))
        return QStringLiteral("\"%1\" could not be started").arg(path);
    return {};
}

} // namespace

TForm1::SystemCommand TForm1::defaultSystemCommand = &startMachineRestart;

void TForm1::ShutDownTimerTimer() {
    const QTime now = orv::Clock::now().time();
    // A time that is no time of day (only a hand-edited settings file has one) is reported once;
    // that schedule is then off for the rest of the run.
    auto due = [&](bool& on, const QString& text, const char* what) {
        if (!on) return false;
        const QTime at = scheduledTime(text);
        if (!at.isValid()) {
            on = false;
            orv::guarded([&] {
                throw std::runtime_error(QStringLiteral("'%1' is not a valid time. The scheduled %2 is off "
                                                        "until the program is started again.")
                                             .arg(text, QLatin1String(what))
                                             .toStdString());
            });
            return false;
        }
        return sameMinute(at, now);
    };
    if (due(settings.shutdownWindows, settings.shutdownTime, "shutdown")) {
        restartRequest = true;
        requestExit();
    }
    if (due(settings.closeTarnell, settings.closeTime, "close")) requestExit();
}

void TForm1::requestExit() {
    exitRequest = true;
    close();
}

void TForm1::restartMachine() {
    const QString problem =
        systemCommand(QStringLiteral("shutdown"), {QStringLiteral("-r"), QStringLiteral("+5")});
    if (problem.isEmpty()) return;
    logChildEnded(QStringLiteral("The machine is not restarted: ") + problem + QLatin1Char('.'));
}
