// The order loop's timer and files dropped onto the main window.

#include "shell/mainwindow.h"

#include "common/inifile.h"
#include "common/paths.h"
#include "common/settings.h"
#include "intake/activitylog.h"
#include "intake/appacksender.h"
#include "intake/droppedfiles.h"
#include "intake/jobfiles.h"
#include "intake/orderloop.h"
#include "intake/waitingmessages.h"
#include "scp/worklistservice.h"
#include "widgets/application.h"
#include "widgets/messagebox.h"
#include "worklistdb/database.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>

using orv::MessageBox;

void TForm1::Timer1Timer() {
    // Stopped while the tick runs, so ticks never overlap, also while an error box is open.
    Timer1->stop();
    orv::guarded([this] {
        if (jobFolder.isEmpty()) return; // the start-up sequence has not named the job folder yet
        if (!orderLoop_) {
            const orv::OrderLoopFiles files =
                orv::OrderLoopFiles::forProgramFolder(jobFolder, activityLogPath);
            orderLoop_ = std::make_unique<orv::OrderLoop>(files, orv::database());
            orderLoop_->setFileLimit(settings.intakeFileLimit);
            if (!files.appAckFolder.isEmpty()) startAppAckSender(files);
        }
        orderLoop_->Tick();
    });
    // A service stopped while the tick's error box was open keeps the loop off. While a backlog
    // drains the next tick comes at once: the window still gets its turn between two ticks.
    if (service->isRunning()) Timer1->start(orderLoop_ && orderLoop_->hasBacklog() ? 0 : kTimer1IntervalMs);
}

void TForm1::startAppAckSender(const orv::OrderLoopFiles& files) {
    const orv::IniFile config = orv::configFile();
    orv::AppAckSender::Settings where;
    where.host = orv::readSetting(config, orv::setting::kHl7AppAckHost).trimmed();
    where.port = quint16(orv::readSetting(config, orv::setting::kHl7AppAckPort));
    const QString logPath = activityLogPath;
    appAckSender_ = std::make_unique<orv::AppAckSender>(
        files.appAckFolder, files.failFolder, where,
        [logPath](const QString& line) { orv::guarded([&] { orv::ActivityLog(logPath).SetInLog(line); }); });
    appAckSender_->start();
}

void TForm1::HL7WaitTimerTimer() {
    orv::guarded([this] {
        if (activityLogPath.isEmpty()) return; // the start-up sequence has not run
        if (!waitingMessages_)
            waitingMessages_ = std::make_unique<orv::WaitingMessages>(
                orv::OrderLoopFiles::forProgramFolder(jobFolder, activityLogPath).hl7Folder, activityLogPath);
        const int waiting = waitingMessages_->check(service->isRunning());
        const QString hint = waiting > 0 ? orv::WaitingMessages::statusText(waiting) : QString();
        if (hint == waitingHint_) return;
        waitingHint_ = hint;
        showHl7State();
    });
}

void TForm1::AcceptFiles(const QStringList& paths) {
    if (jobFolder.isEmpty()) return; // the start-up sequence failed before naming the job folder
    const QString hl7Folder = orv::OrderLoopFiles::forProgramFolder(jobFolder, activityLogPath).hl7Folder;
    const auto log = [this](const QString& line) {
        if (!activityLogPath.isEmpty()) orv::guarded([&] { orv::ActivityLog(activityLogPath).SetInLog(line); });
    };
    for (const QString& path : paths) {
        orv::guarded([&] {
            const orv::DroppedFile file =
                orv::inspectDroppedFile(path, orv::programPath(QStringLiteral("Portico\\HL7.ini")));
            // An order dropped twice would make two entries of one examination: the operator decides.
            const QString there =
                orv::alreadyThere(orv::database(), file, orv::dropFolder(file, jobFolder, hl7Folder));
            if (!there.isEmpty() &&
                !MessageBox::askYesNo(QStringLiteral("The order of the dropped file %1 is already there, as %2.\n\n"
                                                     "Add it once more?")
                                          .arg(QDir::toNativeSeparators(path), there),
                                      QStringLiteral("Warning"), orv::MsgIcon::Warning, this)) {
                log(QStringLiteral("Dropped file not taken (already there) : ") + QDir::toNativeSeparators(path));
                setStatusText(2, QStringLiteral("Not taken (already there): ") + QDir::toNativeSeparators(path));
                return;
            }
            const QString target = orv::placeDroppedFile(file, jobFolder, hl7Folder);
            log(QStringLiteral("Dropped file : %1 put in %2").arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(target)));
            setStatusText(2, QStringLiteral("Dropped: %1").arg(QDir::toNativeSeparators(path)));
        });
    }
}

void TForm1::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* e) {
    QStringList paths;
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    AcceptFiles(paths);
    e->acceptProposedAction();
}
