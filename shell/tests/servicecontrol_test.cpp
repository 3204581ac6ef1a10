/*
 * Drives the main window's start, stop and daily restart of the worklist service, with shell
 * scripts standing in for the worklist SCP and the HL7 listener. Each script appends a line to one
 * shared launches file, which the tests poll to see what was started, where and with which
 * arguments. Kills are recorded in a list that tests clear after startup, so that later checks see
 * only what the next action did. Settings are written before the form is made and FormActivate()
 * runs the startup sequence. The clock is frozen, which fixes the log file's date and lets a test
 * step into the minute of the daily restart.
 */
#include "common/clock.h"
#include "common/inifile.h"
#include "common/paths.h"
#include "scp/worklistservice.h"
#include "shell/mainwindow.h"
#include "widgets/messagebox.h"
#include "windowtest.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using orv::MessageBox;
using orv::MsgAnswer;

namespace {

// A program folder whose worklist SCP is a script that notes each start: directory and arguments.
class ServiceControlTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        const QString scp = root() + "Portico/orvfind";
        QFile f(scp);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // "$PWD" and "$*" are expanded when the script runs, while the path of the launches file
        // is written in now. A start in /x/Portico with the argument -a gives the line
        // "/x/Portico|-a". Appending keeps earlier starts, so restarts can be counted.
        f.write("#!/bin/sh\nprintf '%s|%s\\n' \"$PWD\" \"$*\" >> \"" + launches().toUtf8() + "\"\n");
        f.close();
        // Without the execute permission the script could not be started as a program.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The fixed day ends up in the log's name: 15 May 2024 gives Orvane_20240515.log.
        orv::Clock::freeze(QDateTime(QDate(2024, 5, 15), QTime(9, 30)));
    }

    QString launches() const { return root() + "launches.txt"; }

    // An HL7 listener that notes each start in the same file: "orvlisten|port|folder".
    void writeRecordingListener() const {
        // Not part of SetUp(): a test that wants the listener recorded calls this before
        // FormActivate().
        QFile script(root() + "orvlisten");
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf 'orvlisten|%s|%s\\n' \"$1\" \"$2\" >> \"" + launches().toUtf8() +
                     "\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    orv::IniFile dicomIni() const { return orv::IniFile(root() + "Portico/dicom.ini"); }

    // The lines the SCP script wrote, waiting a bounded time for `count` of them.
    QStringList startsOfScp(int count) const {
        // The scripts run as separate processes and may write after the start call has returned,
        // hence the polling. When the 5 seconds run out, the lines found so far are returned, so
        // callers check the size themselves. Asking for one line more than expected waits the full
        // time and so shows that no further start came.
        QDeadlineTimer deadline(5000);
        QStringList lines;
        while (!deadline.hasExpired()) {
            // The file is read anew on each pass; until a script has created it, the list stays
            // empty.
            QFile f(launches());
            if (f.open(QIODevice::ReadOnly))
                lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
            if (lines.size() >= count) break;
            QThread::msleep(20);
        }
        return lines;
    }
};

TEST_F(ServiceControlTest, startup_with_autostart_off_shows_stopped_and_stops_leftover_scps) {
    auto form = makeForm();
    form->FormActivate();
    EXPECT_EQ(form->statusText(0), "Orvane on port 1024 is not active.");
    EXPECT_EQ(caption(form->ToolButton1->text()), "Start Worklist");
    EXPECT_FALSE(form->ToolButton1->isChecked());
    EXPECT_TRUE(killed.contains("orvfind"));
    EXPECT_TRUE(form->StartWorklist->isEnabled());
    EXPECT_FALSE(form->StopWorklist->isEnabled());
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(dicomIni().readString("sscscp", "MAGDevice0", ""), root() + "Portico/");
}

TEST_F(ServiceControlTest, startup_with_autostart_on_starts_the_scp_in_the_service_folder_with_the_days_log) {
    config().writeBool("Main", "autostart", true);
    // The blank before the number is deliberate: the status text below must show the port without
    // it.
    dicomIni().writeString("sscscp", "TCPPort", " 11112");
    auto form = makeForm();
    form->FormActivate();
    EXPECT_EQ(form->statusText(0), "Orvane on port 11112 is active.");
    EXPECT_EQ(caption(form->ToolButton1->text()), "Stop Worklist");
    // A start by autostart leaves the button unchecked although its caption offers the stop, so
    // the checked state alone does not tell whether the service runs.
    EXPECT_FALSE(form->ToolButton1->isChecked());
    EXPECT_FALSE(form->StartWorklist->isEnabled());
    EXPECT_TRUE(form->StopWorklist->isEnabled());
    EXPECT_TRUE(form->Timer1->isActive());
    // Leftover SCPs are ended before anything else is, also when a new one is about to start.
    EXPECT_EQ(killed.first(), "orvfind");
    const QStringList starts = startsOfScp(1);
    ASSERT_EQ(starts.size(), 1);
    // The part before the bar is the working directory, without a closing slash; the part after it
    // is the argument "-^" joined directly to the log's path.
    EXPECT_EQ(starts[0], root() + "Portico|-^" + root() + "log/Orvane_20240515.log");
    // Only the child process works in the service folder; the program's own current directory
    // stays the program folder.
    EXPECT_EQ(QDir::currentPath() + "/", orv::programFolder());
}

TEST_F(ServiceControlTest, declining_the_stop_keeps_the_service_and_still_writes_autostart) {
    config().writeBool("Main", "autostart", true);
    auto form = makeForm();
    form->FormActivate();
    // Startup has already recorded a kill; dropping it makes the check below speak for the click
    // alone.
    killed.clear();
    MessageBox::setNextAnswer(MsgAnswer::No);
    form->ToolButton1->click();
    ASSERT_EQ(MessageBox::shown().size(), 1);
    EXPECT_EQ(MessageBox::shown()[0].text, "Stop the Worklist service?");
    EXPECT_TRUE(form->service->isRunning());
    EXPECT_TRUE(form->ToolButton1->isChecked());
    EXPECT_TRUE(killed.isEmpty());
    EXPECT_EQ(config().readString("Main", "autostart", ""), "1");
}

TEST_F(ServiceControlTest, the_toggle_and_tray_items_switch_between_stopped_and_running) {
    auto form = makeForm();
    form->FormActivate();
    killed.clear();

    form->StartWorklist->trigger();
    EXPECT_TRUE(form->service->isRunning());
    EXPECT_TRUE(form->ToolButton1->isChecked());
    EXPECT_EQ(caption(form->ToolButton1->text()), "Stop Worklist");
    EXPECT_EQ(form->statusText(0), "Orvane on port 1024 is active.");
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_TRUE(killed.isEmpty()); // a toggle start kills nothing first
    // The setting follows the last switch, "1" after the start and "0" after the stop, so the next
    // program start restores that state.
    EXPECT_EQ(config().readString("Main", "autostart", ""), "1");
    EXPECT_EQ(startsOfScp(1).size(), 1);

    MessageBox::setNextAnswer(MsgAnswer::Yes);
    form->StopWorklist->trigger();
    EXPECT_FALSE(form->service->isRunning());
    EXPECT_EQ(caption(form->ToolButton1->text()), "Start Worklist");
    EXPECT_EQ(killed, QStringList({"orvfind"}));
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->statusText(0), "Orvane on port 1024 is not active.");
    EXPECT_TRUE(form->StartWorklist->isEnabled());
    EXPECT_EQ(config().readString("Main", "autostart", ""), "0");
}

TEST_F(ServiceControlTest, the_daily_restart_happens_only_in_the_minute_0001_and_only_while_running) {
    config().writeBool("Main", "autostart", true);
    auto form = makeForm();
    form->FormActivate();
    ASSERT_EQ(startsOfScp(1).size(), 1);
    killed.clear();

    // The two times enclose the minute closely: 00:00:59 is one second before it and 00:02:00 the
    // first moment after it.
    for (const QTime t : {QTime(0, 0, 59), QTime(0, 2, 0)}) {
        orv::Clock::freeze(QDateTime(QDate(2024, 5, 16), t));
        form->Timer2Timer();
    }
    EXPECT_TRUE(killed.isEmpty());

    // Half a minute in, the tick still counts, since the hour and minute decide and not the
    // second.
    orv::Clock::freeze(QDateTime(QDate(2024, 5, 16), QTime(0, 1, 30)));
    form->Timer2Timer();
    EXPECT_EQ(killed, QStringList({"orvfind"}));
    const QStringList starts = startsOfScp(2);
    ASSERT_EQ(starts.size(), 2);
    // The restarted SCP gets the new day's log, 20240516 in place of 20240515.
    EXPECT_TRUE(starts[1].endsWith("log/Orvane_20240516.log"));

    // Stopped by the operator: it stays stopped at 00:01.
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    // The clock still stands at 00:01:30, so only the stopped state can hold back the restart on
    // the next tick. The list is cleared after the click because the stop itself records a kill.
    form->ToolButton1->click();
    killed.clear();
    form->Timer2Timer();
    EXPECT_TRUE(killed.isEmpty());
}

} // namespace

namespace {

TEST_F(ServiceControlTest, an_active_hl7_listener_is_started_with_its_port_and_the_hl7_folder) {
    writeRecordingListener();
    config().writeBool("main", "HL7Active", true);
    // A port that is no number falls back to 8901, in the status text as well as in the listener's
    // argument.
    config().writeString("main", "HL7Port", "abc");
    auto form = makeForm();
    form->FormActivate();
    EXPECT_EQ(form->statusText(1), "HL7 server on port 8901 is active.");
    // Autostart is not switched on here, so the single line expected comes from the listener and
    // not from the SCP.
    const QStringList starts = startsOfScp(1);
    ASSERT_EQ(starts.size(), 1);
    EXPECT_EQ(starts[0], "orvlisten|8901|" + root() + "HL7/");
}

TEST_F(ServiceControlTest, an_inactive_hl7_listener_is_not_started_and_panel_1_says_so) {
    // The listener script is put in place although it must not run; otherwise the missing line
    // could simply mean a missing program.
    writeRecordingListener();
    config().writeBool("Main", "autostart", true);
    auto form = makeForm();
    form->FormActivate();
    EXPECT_EQ(form->statusText(1), "HL7 server on port 8901 is not active.");
    // The SCP's start is recorded; a listener started in the same sequence would be recorded
    // beside it within the same wait.
    const QStringList starts = startsOfScp(2);
    ASSERT_EQ(starts.size(), 1);
    EXPECT_FALSE(starts[0].startsWith("orvlisten|"));
}

} // namespace
