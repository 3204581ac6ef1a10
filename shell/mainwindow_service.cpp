// Switching the worklist service on and off, its daily restart, and debug mode.
#include "shell/mainwindow.h"

#include "scp/gui/realtimelog.h"
#include "scp/worklistservice.h"
#include "widgets/application.h"
#include "widgets/messagebox.h"

#include <QAction>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

using orv::MessageBox;

void TForm1::showServiceState(bool running) {
    ToolButton1->setText(running ? QStringLiteral("Stop &Worklist") : QStringLiteral("Start &Worklist"));
    // The icon shows what a click does, as the caption does.
    ToolButton1->setIcon(toolbarIcon(running ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
    setStatusText(0, service->statusText());
    ToolButton5->setEnabled(!running);
    ToolButton6->setEnabled(running);
    StartWorklist->setEnabled(!running);
    StopWorklist->setEnabled(running);
    // The waiting messages' hint follows at once, not only at the hint timer's next look.
    HL7WaitTimerTimer();
    showTrayState();
}

void TForm1::ToolButton1Click() {
    orv::guarded([this] {
        if (service->isRunning()) {
            if (MessageBox::askYesNo(QStringLiteral("Stop the Worklist service?"), QStringLiteral("Warning"),
                                     orv::MsgIcon::Warning, this)) {
                ToolButton1->setChecked(false);
                Timer1->stop();
                service->stop();
            } else {
                ToolButton1->setChecked(true);
                service->rememberState();
            }
        } else {
            startService();
        }
    });
}

void TForm1::startService() {
    ToolButton1->setChecked(true);
    Timer1->start();
    service->start();
}

void TForm1::EnterDebugMode(QWidget* parent) {
    orv::guarded([this, parent] {
        // Closing the window starts the SCP the normal way; through the service, so that the
        // status, the toggle, the order loop and the watch over the SCP follow.
        enterDebugMode(
            parent ? parent : this, [this](const QString& name) { return killProcessByName(name); },
            [this] { startService(); });
    });
}

void TForm1::StartWorklistClick() {
    ToolButton1Click();
}

void TForm1::StopWorklistClick() {
    ToolButton1Click();
}

void TForm1::Timer2Timer() {
    orv::guarded([this] { service->dailyRestart(); });
}
