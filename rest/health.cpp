/*
 * Judges from outside, without asking the other programs, whether they do their work. Processes
 * are found by the canonical path of their executable, the HL7 port is looked up among the
 * listener's processes, and waiting work is counted as files in two folders. healthOfProgramFolder
 * joins these findings with the settings into one JSON object and one status word. Nothing is kept
 * between calls, so each answer is of the moment it was asked.
 */
#include "rest/health.h"

#include "common/inifile.h"
#include "common/paths.h"
#include "common/procfs.h"
#include "common/settings.h"
#include "net/listening.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace orv {

namespace {

struct Waiting {
    int count = 0;
    qint64 oldestSeconds = 0;
};

// Counts only files directly in the folder; one that does not exist gives 0. Files last modified
// 30 and 90 seconds ago give a count of 2 and an oldest age of 90. A file dated in the future has
// a negative age, and the maximum with 0 drops it.
Waiting waitingIn(const QString& folder, const QString& pattern) {
    Waiting w;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QFileInfo& f : QDir(folder).entryInfoList({pattern}, QDir::Files)) {
        ++w.count;
        w.oldestSeconds = std::max(w.oldestSeconds, f.lastModified().toUTC().secsTo(now));
    }
    return w;
}

} // namespace

QList<qint64> programProcesses(const QString& relative) {
    const QString wanted = QFileInfo(programPath(relative)).canonicalFilePath();
    QList<qint64> out;
    // The canonical path of a file that does not exist is empty, and an empty path must not be
    // compared with those of processes.
    if (wanted.isEmpty()) return out;
    for (const qint64 pid : procfs::processIds())
        if (procfs::executableOf(pid) == wanted) out.append(pid);
    return out;
}

QJsonObject healthOfProgramFolder() {
    IniFile config = configFile();
    const bool scp = !programProcesses(QStringLiteral("Portico\\orvfind")).isEmpty();

    const bool hl7Active = readSetting(config, setting::kHl7Active);
    const int hl7Port = readSetting(config, setting::kHl7Port);
    const QList<qint64> listeners = programProcesses(QStringLiteral("orvlisten"));
    // False for an empty list, so Listening implies Running. The reverse does not hold: a listener
    // may run without having this port.
    const bool listening = std::any_of(listeners.begin(), listeners.end(),
                                       [&](qint64 pid) { return processListensOn(pid, hl7Port); });

    // The order loop runs in Orvane while the worklist is started, which Orvane keeps in "autostart".
    const bool loop = !programProcesses(QStringLiteral("Orvane")).isEmpty() &&
                      readSetting(config, setting::kAutostart);
    QString jobFolder = readSetting(config, setting::kJobFolder);
    if (jobFolder.isEmpty()) jobFolder = programPath(QStringLiteral("job\\"));
    const Waiting orders = waitingIn(jobFolder, QStringLiteral("*.txt"));
    const Waiting messages = waitingIn(programPath(QStringLiteral("HL7\\")), QStringLiteral("*.hl7"));

    // The HL7 listener counts only while it is switched on. Waiting files are reported but do not
    // change the status, however old they are.
    const bool healthy = scp && loop && (!hl7Active || listening);
    return QJsonObject{
        {QStringLiteral("Status"), healthy ? QStringLiteral("ok") : QStringLiteral("degraded")},
        {QStringLiteral("WorklistSCP"), QJsonObject{{QStringLiteral("Running"), scp}}},
        {QStringLiteral("HL7Listener"),
         QJsonObject{{QStringLiteral("Active"), hl7Active},
                     {QStringLiteral("Running"), !listeners.isEmpty()},
                     {QStringLiteral("Listening"), listening},
                     {QStringLiteral("Port"), hl7Port}}},
        {QStringLiteral("OrderLoop"),
         QJsonObject{{QStringLiteral("Running"), loop},
                     {QStringLiteral("WaitingOrderFiles"), orders.count},
                     {QStringLiteral("WaitingHL7Messages"), messages.count},
                     {QStringLiteral("OldestWaitingSeconds"), std::max(orders.oldestSeconds, messages.oldestSeconds)}}},
    };
}

} // namespace orv
