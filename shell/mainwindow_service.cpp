// Switching the worklist service on and off, and its daily restart.
#include "shell/mainwindow.h"

#include "common/clock.h"
#include "scp/servicecontrol.h"
#include "shell/application.h"
#include "shell/inifile.h"
#include "shell/messagebox.h"
#include "shell/printerfiles.h"
#include "shell/settings.h"

#include <QAction>
#include <QTimer>
#include <QToolButton>

using orv::MessageBox;

void TForm1::setCommandEnabled(QToolButton* button, bool enabled) {
    button->setEnabled(enabled && !unavailable_.contains(button));
}

void TForm1::setServiceState(bool running) {
    setCommandEnabled(ToolButton5, !running);
    setCommandEnabled(ToolButton6, running);
    StartWorklist->setEnabled(!running);
    StopWorklist->setEnabled(running);
}

void TForm1::ToolButton1Click() {
    orv::guarded([this] {
        if (worklistRunning) {
            if (MessageBox::askYesNo(QStringLiteral("Stop the Worklist service?"), QStringLiteral("Warning"),
                                     orv::MsgIcon::Warning, this)) {
                ToolButton1->setChecked(false);
                worklistRunning = false;
                ToolButton1->setText(QStringLiteral("Start Worklist"));
                scp_->stop();
                Timer1->stop();
                setStatusText(0, orv::scpInactiveText(scpPort));
                setServiceState(false);
            } else {
                ToolButton1->setChecked(true);
            }
        } else {
            ToolButton1->setChecked(true);
            worklistRunning = true;
            ToolButton1->setText(QStringLiteral("Stop Worklist"));
            setStatusText(0, orv::scpActiveText(scpPort));
            scp_->start();
            orv::removePrinterFiles(false);
            setServiceState(true);
            Timer1->start();
        }
        orv::configFile().writeBool("Main", "autostart", worklistRunning);
    });
}

void TForm1::StartWorklistClick() {
    ToolButton1Click();
}

void TForm1::StopWorklistClick() {
    ToolButton1Click();
}

void TForm1::Timer2Timer() {
    // Each day gets its own SCP log. A service the operator stopped stays stopped.
    orv::guarded([this] {
        if (worklistRunning &&
            orv::formatDateTime(QStringLiteral("hhmm"), orv::Clock::now()) == QLatin1String("0001"))
            scp_->restart();
    });
}
