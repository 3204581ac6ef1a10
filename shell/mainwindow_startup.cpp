// The start-up sequence, run once on the first activation of the main window.
#include "shell/mainwindow.h"

#include "common/appexec.h"
#include "common/clock.h"
#include "common/filemodes.h"
#include "common/inifile.h"
#include "common/paths.h"
#include "common/printerfiles.h"
#include "common/settingskeys.h"
#include "dsntool/dsnconfig.h"
#include "intake/activitylog.h"
#include "intake/messagearchive.h"
#include "listener/listenerservice.h"
#include "rest/restservice.h"
#include "rest/restsettings.h"
#include "scp/dicomini.h"
#include "scp/worklistservice.h"
#include "widgets/application.h"
#include "widgets/messagebox.h"
#include "worklistdb/database.h"
#include "worklistdb/maintenance.h"
#include "worklistdb/startup.h"

#include <QDir>
#include <QTimer>
#include <QToolButton>
#include <stdexcept>

using orv::MessageBox;

void TForm1::FormActivate() {
    if (!firstActivation) return;
    orv::guarded([this] { runStartupSequence(); });
}

void TForm1::runStartupSequence() {
    // 1. register the data source (and make the database file when it is missing); failures are
    // ignored, the following steps run in every case
    const QString serviceFolder = orv::programPath(QStringLiteral("Portico\\"));
    orv::useServiceOdbcConfig(serviceFolder);
    orv::prepareOdbcConfig(serviceFolder);
    app->setApplicationName(
        orv::programPath(QStringLiteral("portico\\orvdsn") + QLatin1String(orv::kExeSuffix)));
    app->setParameters(QLatin1Char('"') + orv::programPath(QStringLiteral("Portico\\database\\Orvdb.mdb")) +
                       QStringLiteral("\" ORVANDB"));
    app->setWait(true);
    app->Execute();
    app->setWait(false);
    // 2. layout nudge after start
    Timer3->start();
    // 3. the working folders, failures ignored
    for (const char* folder : {"log", "HL7", "job"})
        QDir().mkpath(orv::programPath(QLatin1String(folder)));
    // Folders of patient data that an earlier version left open to everyone are closed to others.
    for (const char* folder : {"log", "HL7", "job", "bck_txt", "fail", "Portico\\database"})
        orv::closeToOthers(orv::programPath(QLatin1String(folder)));
    // 4. the activity log of this run
    activityLogPath = orv::programPath(
        QStringLiteral("log\\Jobs_") +
        orv::formatDateTime(QStringLiteral("yyyymmdd_hhmmss"), orv::Clock::now()) + QStringLiteral(".log"));
    // 5. from here on an error does not repeat the sequence
    firstActivation = false;
    // 6. files dropped onto the window go to the job folder
    setAcceptDrops(true);
    // 7. program settings
    orv::IniFile config = orv::configFile();
    settings = orv::readProgramSettings(config);
    jobFolder = settings.jobFolder;
    jobMask = QStringLiteral("*.txt");
    applyGeometry(settings.geometry);
    if (settings.minimize) MinimizeTimer->start();
    // 8. the SCP settings file names the service folder; its port is shown in the status bar
    service->setPort(orv::prepareScpSettings());
    service->setAeTitle(orv::readScpDialogSettings(orv::scpSettingsFile()).aeTitle);
    // 9. the log folder again, now a failure is an error
    const QString logFolder = orv::programPath(QStringLiteral("log"));
    if (!QDir().mkpath(logFolder))
        throw std::runtime_error(
            QStringLiteral("I/O error: cannot create the folder %1").arg(logFolder).toStdString());
    // 10. compaction and the weekday backup, before the worklist SCP starts
    compactDatabase();
    // 11./12. restore the service state the operator left
    if (!settings.autostart) ToolButton1->setChecked(false);
    service->restore(settings.autostart);
    // 13. a clean start replaces the worklist database by the template
    orv::cleanStart(arguments_.value(0));
    // 14. the connection opens with its first statement
    orv::database().setDatabasePath(orv::worklistDatabasePath());
    // 15. stale printer files
    orv::removePrinterFiles(false);
    orv::removePrinterFiles(true);
    // 16. the tables of an older version upgraded (the first statement on the connection) and the
    // old worklist rows removed; an error ends the sequence
    upgradeDatabase();
    removeOldRows();
    // and the archived HL7 messages of the same days
    orv::removeOldMessageArchives(orv::messageArchiveFolder(), orv::Clock::now().date(), settings.removeDays);
    // 17. the order loop runs exactly while the worklist service is on
    if (service->isRunning())
        Timer1->start();
    else
        Timer1->stop();
    // 18. the grid; a grid query that fails is reported and leaves an empty grid, and the
    // remaining steps still run
    orv::guarded([this] {
        RefreshQuery();
        GridNames();
    });
    // 19. the HL7 listener, when active; the status bar says its state either way
    hl7Port_ = settings.hl7Port;
    if (settings.hl7Active)
        startHl7Listener();
    else
        showHl7State();
    // 20. the REST server, when active
    startRestServer();
}

void TForm1::compactDatabase() {
    // Nothing here stops the start: a database that cannot be compacted is used as it is, and
    // the activity log tells why.
    try {
        orv::database().close(); // the file is never swapped under an open connection
        const orv::CompactionResult result =
            orv::compactWorklistDatabase(orv::databaseFolder(), orv::Clock::now());
        if (!result.compacted)
            orv::ActivityLog(activityLogPath)
                .SetInLog(QStringLiteral("Database compaction skipped: ") + result.skipped);
    } catch (const std::exception&) {
        // an activity log that cannot be written
    }
}

void TForm1::upgradeDatabase() {
    orv::SchemaUpgrade upgrade;
    try {
        upgrade = orv::upgradeSchema(orv::database());
    } catch (const orv::NewerSchemaError& e) {
        // Nothing else runs on it: the order loop, the grid, the listener and the REST API stay off.
        throw std::runtime_error(
            QStringLiteral("The worklist database %1 cannot be used: %2")
                .arg(QDir::toNativeSeparators(orv::worklistDatabasePath()), QString::fromUtf8(e.what()))
                .toStdString());
    }
    if (upgrade.upgraded())
        orv::ActivityLog(activityLogPath)
            .SetInLog(QStringLiteral("Worklist database upgraded from version %1 to %2")
                          .arg(upgrade.from)
                          .arg(upgrade.to));
}

void TForm1::removeOldRows() {
    const QDate today = orv::Clock::now().date();
    const orv::OldRowRemoval removal =
        orv::removeOldWorklistRows(orv::database(), today, settings.removeDays);
    const orv::ActivityLog log(activityLogPath);
    log.SetInLog(QStringLiteral("Old-row removal : %1 entries with a start date before %2 removed")
                     .arg(removal.removed)
                     .arg(removal.cutoff));
    if (removal.undated.isEmpty()) return;
    // The entries kept for want of a start date are named once a day, however often Orvane starts.
    orv::IniFile config = orv::configFile();
    const QString day = orv::formatDateTime(QStringLiteral("yyyymmdd"), orv::Clock::now());
    if (orv::readSetting(config, orv::setting::kUndatedEntriesLogged) == day) return;
    for (const orv::OldRowRemoval::UndatedEntry& entry : removal.undated)
        log.SetInLog(QStringLiteral("Old-row removal : ") + entry.text() + QStringLiteral(", kept"));
    orv::writeSettingText(config, orv::setting::kUndatedEntriesLogged.key, day);
}

void TForm1::startHl7Listener() {
    const int port = settings.hl7Port;
    try {
        // A listener that cannot open its port ends; the watch reports it and tries again.
        listener->start(port);
        showHl7State();
    } catch (...) {
        hl7Warning_ = QStringLiteral("HL7 Port %1 Already in use. Check your settings please.").arg(port);
        showHl7State();
        MessageBox::show(hl7Warning_, orv::applicationTitle(), orv::MsgButtons::Ok, orv::MsgIcon::None, this);
    }
}

void TForm1::startRestServer() {
    orv::IniFile config = orv::configFile();
    // The token is made at the first start, so it is there when the administrator turns the API on.
    try {
        orv::ensureRestToken(config);
    } catch (const std::exception&) {
        // a settings file that cannot be written: orvrest then refuses every request but /health
    }
    const orv::RestSettings restSettings = orv::readRestSettings(config);
    if (!restSettings.active) return;
    // A server that cannot open its port ends; the watch reports it and tries again.
    rest->start(restSettings.port, activityLogPath);
}
