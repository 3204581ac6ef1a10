/*
 * Takes the main window through creation, first activation, hiding, the exit question and the
 * close sequence, and checks what each leaves behind in the settings, the folders, the shown
 * message boxes and the `killed` list. Settings are written before the window is built, and the
 * startup sequence is run by calling FormActivate directly. Answers to message boxes are queued
 * before the click or trigger that asks, because the question comes up inside that call.
 */
#include "common/clock.h"
#include "common/inifile.h"
#include "common/paths.h"
#include "scp/worklistservice.h"
#include "shell/mainwindow.h"
#include "widgets/messagebox.h"
#include "windowtest.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using orv::MessageBox;
using orv::MsgAnswer;

namespace {

class MainWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The startup sequence puts the current time into the log file's name, so a fixed clock
        // makes it predictable: 15 May 2024, 07:05:10 gives Jobs_20240515_070510.log.
        orv::Clock::freeze(QDateTime(QDate(2024, 5, 15), QTime(7, 5, 10)));
    }
};

TEST_F(MainWindowTest, the_toolbar_panels_and_tray_menu_carry_their_captions) {
    auto form = makeForm();
    EXPECT_EQ(form->windowTitle(), "Orvane 2.1");
    EXPECT_EQ(form->ToolButton1->text(), "Stop Worklist");
    // The blanks around the word belong to the caption, and the comparison is exact.
    EXPECT_EQ(form->ToolButton5->text(), "  Preferences  ");
    EXPECT_EQ(form->ToolButton4->text(), "Close");
    EXPECT_EQ(form->StatusPanel[0]->width(), 300);
    EXPECT_EQ(form->StatusPanel[2]->width(), 50);
    QStringList items;
    // Separators carry no caption, so they are skipped and the list holds just the entries, in
    // menu order.
    for (QAction* a : form->SystrayMenu->actions())
        if (!a->isSeparator()) items << a->text();
    EXPECT_EQ(items, QStringList({"Show", "Start Worklist", "Stop Worklist", "Exit"}));
    EXPECT_FALSE(form->Timer1->isActive());
}

TEST_F(MainWindowTest, window_creation_applies_the_stored_outer_geometry_and_stops_leftover_listeners_and_rest_servers) {
    // Stored as hexadecimal text: 0x400 is 4 * 256 = 1024, the outer width expected below.
    config().writeString("main", "width", "0x400");
    config().writeInteger("main", "height", 700);
    config().writeInteger("main", "left", 40);
    // Built directly instead of through makeForm: tests using makeForm expect `killed` to be empty
    // afterwards, while this one checks the names recorded during construction.
    auto form = std::make_unique<TForm1>();
    EXPECT_EQ(form->frameGeometry().width(), 1024);
    EXPECT_EQ(form->frameGeometry().height(), 700);
    EXPECT_EQ(form->frameGeometry().left(), 40);
    EXPECT_EQ(killed, QStringList({"orvlisten", "orvrest"}));
}

TEST_F(MainWindowTest, the_startup_sequence_runs_once_and_makes_folders_and_the_log_name) {
    auto form = makeForm();
    form->FormActivate();
    EXPECT_FALSE(form->firstActivation);
    EXPECT_TRUE(QDir(root() + "log").exists());
    EXPECT_TRUE(QDir(root() + "HL7").exists());
    EXPECT_TRUE(QDir(root() + "job").exists());
    EXPECT_EQ(form->activityLogPath, root() + "log/Jobs_20240515_070510.log");
    EXPECT_EQ(form->jobFolder, root() + "job/");

    // With the folder gone, a second run of the sequence would show itself by making it again.
    QDir(root() + "log").removeRecursively();
    form->FormActivate(); // a later activation does nothing
    EXPECT_FALSE(QDir(root() + "log").exists());
}

TEST_F(MainWindowTest, an_empty_job_folder_setting_is_replaced_and_stored) {
    config().writeString("main", "JobFolder", "");
    auto form = makeForm();
    form->FormActivate();
    // The fallback "x" would come back if the key were missing, so a match proves that the folder
    // was written to the settings.
    EXPECT_EQ(config().readString("main", "JobFolder", "x"), root() + "job/");
}

TEST_F(MainWindowTest, a_job_folder_that_cannot_be_made_ends_the_sequence_with_an_error) {
    // Neither "missing" nor "missing/parent" exists, which is what makes creating the job folder
    // fail.
    config().writeString("main", "JobFolder", root() + "missing/parent/job/");
    // Minimizing is switched on so that the idle timer at the end proves the sequence stopped
    // before reaching that step.
    config().writeBool("main", "minimize", true);
    auto form = makeForm();
    form->FormActivate();
    ASSERT_EQ(MessageBox::shown().size(), 1);
    EXPECT_EQ(MessageBox::shown()[0].caption, "Orvane 2.1");
    EXPECT_TRUE(MessageBox::shown()[0].text.contains("job folder"));
    EXPECT_FALSE(form->firstActivation); // not repeated on the next activation
    EXPECT_FALSE(form->MinimizeTimer->isActive());
}

TEST_F(MainWindowTest, minimize_setting_hides_the_window_right_after_start) {
    config().writeBool("main", "minimize", true);
    auto form = makeForm();
    form->show();
    form->FormActivate();
    EXPECT_TRUE(form->MinimizeTimer->isActive());
    // A timer fires only while events are processed, so a spy attached after the activation still
    // catches the timeout.
    QSignalSpy fired(form->MinimizeTimer, &QTimer::timeout);
    ASSERT_TRUE(fired.wait(2000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(!form->isVisible() || form->isMinimized());
}

TEST_F(MainWindowTest, the_close_button_only_hides_the_window) {
    auto form = makeForm();
    form->show();
    // QWidget::close() returns false when the close event is refused, so the window still exists
    // and has only gone out of sight.
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(!form->isVisible() || form->isMinimized());
    EXPECT_TRUE(MessageBox::shown().isEmpty());
    EXPECT_TRUE(killed.isEmpty());
}

TEST_F(MainWindowTest, tray_exit_answered_no_keeps_minimize_true_and_the_close_button_hides_again) {
    auto form = makeForm();
    form->show();
    MessageBox::setNextAnswer(MsgAnswer::No);
    form->Exit_Program->trigger();
    ASSERT_EQ(MessageBox::shown().size(), 1);
    EXPECT_EQ(MessageBox::shown()[0].text, "Are you really sure to close?");
    EXPECT_EQ(MessageBox::shown()[0].caption, "Warning");
    // The fallback is the opposite of the expected value, so the test passes only if the setting
    // was really stored.
    EXPECT_TRUE(config().readBool("main", "minimize", false));
    EXPECT_FALSE(form->exitRequest);
    EXPECT_TRUE(killed.isEmpty());

    // The refused exit left exitRequest false, so this close takes the hiding path and the count
    // of boxes stays at one.
    EXPECT_FALSE(form->close());
    EXPECT_EQ(MessageBox::shown().size(), 1); // no question this time
}

TEST_F(MainWindowTest, toolbar_close_answered_yes_stops_children_and_saves_state) {
    auto form = makeForm();
    form->show();
    // The restored running state is what the close sequence is expected to store as autostart
    // below.
    form->service->restore(true);
    // Drops names recorded so far, leaving only those the close sequence adds.
    killed.clear();
    form->move(30, 20);
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    form->ToolButton4->click();
    EXPECT_EQ(killed, QStringList({"orvfind", "orvlisten", "orvrest"}));
    EXPECT_FALSE(config().readBool("main", "minimize", true));
    EXPECT_TRUE(config().readBool("main", "autostart", false));
    EXPECT_EQ(config().readInteger("main", "left", -1), form->frameGeometry().left());
    EXPECT_EQ(config().readInteger("main", "width", -1), form->frameGeometry().width());
    EXPECT_EQ(config().readInteger("main", "height", -1), form->frameGeometry().height());
}

TEST_F(MainWindowTest, a_close_sequence_that_fails_keeps_the_window_open) {
    QDir(root()).mkpath("printer_files/busy"); // a folder that cannot be removed: not empty
    auto form = makeForm();
    form->show();
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    form->ToolButton4->click();
    EXPECT_TRUE(form->isVisible());
    // The first box is the exit question and the second reports the failure.
    ASSERT_EQ(MessageBox::shown().size(), 2);
    EXPECT_EQ(MessageBox::shown()[1].caption, "Orvane 2.1");
    EXPECT_EQ(killed, QStringList({"orvfind", "orvlisten", "orvrest"})); // the children are already stopped
}

TEST_F(MainWindowTest, a_settings_file_that_cannot_be_written_reports_and_keeps_running) {
    // Without this folder the settings cannot be written, and the close sequence meets that error
    // when it tries to store them.
    QDir(root() + "Portico").removeRecursively();
    auto form = makeForm();
    form->show();
    form->ToolButton4->click();
    // The single box is the write error, so the sequence ends before the exit question is asked;
    // no answer needs queueing.
    ASSERT_EQ(MessageBox::shown().size(), 1);
    EXPECT_TRUE(MessageBox::shown()[0].text.startsWith("Unable to write to "));
    EXPECT_FALSE(form->exitRequest);
}

} // namespace
