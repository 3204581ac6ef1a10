// The clear database operation and the database reset: the worklist SCP rebuilds its tables from
// the definition file, and the template database is made anew from the result.
#include "shell/mainwindow.h"

#include "common/appexec.h"
#include "common/clock.h"
#include "common/paths.h"
#include "listener/listenerservice.h"
#include "rest/restservice.h"
#include "scp/servicecontrol.h"
#include "scp/worklistservice.h"
#include "widgets/application.h"
#include "widgets/messagebox.h"
#include "worklistdb/database.h"
#include "worklistdb/maintenance.h"
#include "worklistdb/startup.h"
#include "worklistdb/worklistgridmodel.h"

#include <QApplication>
#include <QDir>
#include <QThread>
#include <QTimer>
#include <stdexcept>

namespace {
// The window does not answer while it waits for the SCP; the cursor says so.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// The program folder is the current directory again however the SCP run ends.
class InServiceFolder {
public:
    InServiceFolder() { QDir::setCurrent(orv::programPath(QStringLiteral("Portico\\"))); }
    ~InServiceFolder() { QDir::setCurrent(orv::programFolder()); }
    InServiceFolder(const InServiceFolder&) = delete;
    InServiceFolder& operator=(const InServiceFolder&) = delete;
};
} // namespace

void TForm1::ClearDatabase() {
    // The question says what Yes does: every entry goes, the backup that keeps them, the end.
    const QDateTime at = orv::Clock::now();
    const QString backup = QDir(orv::databaseFolder())
                               .filePath(QStringLiteral("backup_") +
                                         orv::formatDateTime(QStringLiteral("yyyymmddhhmmss"), at) +
                                         QStringLiteral("_Orvdb.mdb"));
    const QString question =
        QStringLiteral("Clear Database ?\n\nEvery entry of the worklist is deleted; modalities no longer "
                       "find any. The database as it is now is kept as the backup\n%1\n\nOrvane then "
                       "ends; start it again to go on.")
            .arg(QDir::toNativeSeparators(backup));
    if (!orv::MessageBox::askYesNo(question, QStringLiteral("Question"), orv::MsgIcon::Question, this)) return;
    // A reset that fails is reported and the program goes on with the previous template; a
    // worklist SCP that the reset stopped serves again when the service is on.
    if (!orv::guarded([this, at] { DatabaseReset(at); })) {
        if (service->isRunning()) orv::guarded([this] { service->restore(true); });
        return;
    }
    // At once: no confirmation and no settings written, but no child left behind either: the
    // reset has stopped the SCP (its watch must not start it again), the listener and the REST
    // server go too.
    Timer1->stop();
    service->watch().release();
    listener->stop();
    rest->stop();
    endProgram();
}

void TForm1::DatabaseReset(const QDateTime& at) {
    // The grid's snapshot has a connection to the file of its own: it lets go of the file first.
    ADOQuery1->clear();
    orv::resetDatabase(orv::database(), orv::databaseFolder(), at.isValid() ? at : orv::Clock::now(),
                       [this] { runScpRebuild(); });
}

void TForm1::runScpRebuild() {
    const QString scpImage = orv::kScpImageName + QLatin1String(orv::kExeSuffix);
    bool timedOut = false;
    int failedWith = 0; // the exit code of a rebuild that ran and failed
    {
        InServiceFolder serviceFolder;
        app2->setApplicationName(orv::programPath(QStringLiteral("Portico\\") + scpImage));
        app2->setParameters(QStringLiteral("-r"));
        app2->setWait(true);
        app2->setWaitLimit(scpRebuildWaitMs);
        {
            BusyCursor busy;
            app2->Execute(); // a missing SCP program returns at once; the reset goes on
        }
        timedOut = app2->TimedOut();
        if (!timedOut && app2->ResultCode() == -1) failedWith = app2->ExitCode();
        app2->setWait(false);
        app2->setWaitLimit(0);
        QThread::msleep(500);
        killProcessByName(scpImage);
    }
    if (timedOut)
        throw std::runtime_error(
            QStringLiteral("The worklist SCP did not finish rebuilding the database within "
                           "%1 seconds and was stopped. The database was not cleared.")
                .arg(scpRebuildWaitMs / 1000.0)
                .toStdString());
    // A rebuild that ran and failed left the tables as they were: clearing on would report a
    // cleared database that is not.
    if (failedWith != 0)
        throw std::runtime_error(
            QStringLiteral("The worklist SCP could not rebuild the database (exit code %1). "
                           "The database was not cleared.")
                .arg(failedWith)
                .toStdString());
}
