// The order loop's timer and files dropped onto the main window.
#include "shell/mainwindow.h"

#include "common/paths.h"
#include "intake/jobfiles.h"
#include "intake/orderloop.h"
#include "intake/waitingmessages.h"
#include "scp/worklistservice.h"
#include "widgets/application.h"
#include "worklistdb/database.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>

void TForm1::Timer1Timer() {
    // Stopped while the tick runs, so ticks never overlap, also while an error box is open.
    Timer1->stop();
    orv::guarded([this] {
        if (jobFolder.isEmpty()) return; // the start-up sequence has not named the job folder yet
        if (!orderLoop_) {
            orderLoop_ = std::make_unique<orv::OrderLoop>(
                orv::OrderLoopFiles::forProgramFolder(jobFolder, activityLogPath), orv::database());
            orderLoop_->setFileLimit(settings.intakeFileLimit);
        }
        orderLoop_->Tick();
    });
    // A service stopped while the tick's error box was open keeps the loop off. While a backlog
    // drains the next tick comes at once: the window still gets its turn between two ticks.
    if (service->isRunning()) Timer1->start(orderLoop_ && orderLoop_->hasBacklog() ? 0 : kTimer1IntervalMs);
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
        if (waitingHint_.isEmpty()) panel1BeforeHint_ = statusText(1);
        setStatusText(1, hint.isEmpty() ? panel1BeforeHint_ : hint);
        waitingHint_ = hint;
    });
}

void TForm1::AcceptFiles(const QStringList& paths) {
    if (jobFolder.isEmpty()) return; // the start-up sequence failed before naming the job folder
    const QStringList destinations = orv::copyIntoJobFolder(paths, jobFolder);
    if (!destinations.isEmpty()) setWindowTitle(destinations.last());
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
