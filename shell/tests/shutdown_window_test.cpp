// The scheduled shutdown and close through the real main window, on a stopped clock: the close
// confirmation, the close sequence and the restart command, recorded instead of run.
#include "common/testing/stagingdir.h"
#include "common/clock.h"
#include "common/inifile.h"
#include "shell/mainwindow.h"
#include "widgets/messagebox.h"
#include "windowtest.h"

#include <QFile>
#include <gtest/gtest.h>

using orv::MessageBox;
using orv::MsgAnswer;

namespace {

// One row of the schedule table: which switches are on, the time of the tick, and what must
// follow. The scheduled time itself is 7:05 in all rows.
struct ScheduleCase {
    // Becomes part of the test's name, so it must be unique and may hold only letters, digits and
    // underscores.
    const char* name;
    bool shutdownOn;
    bool closeOn;
    QTime now;
    bool asks;    // the close confirmation comes up
    bool restart; // answered Yes: the machine restarts
};

class ShutdownWindowTest : public WindowTest, public ::testing::WithParamInterface<ScheduleCase> {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        QFile::copy(orv::test::staged("/Portico/dicom.sql"), root() + "Portico/dicom.sql");
    }
    void TearDown() override {
        // The form is destroyed while the base fixture is still set up.
        form.reset();
        WindowTest::TearDown();
    }
    // Both schedules get the same time, so only the switches tell them apart. Hour and minute are
    // texts, which lets a test store a time that does not exist.
    void schedule(bool shutdownOn, bool closeOn, const QString& hour, const QString& minute) {
        config().writeBool("Main", "ShutdownWindows", shutdownOn);
        config().writeString("Main", "ShutdownWindowsHour", hour);
        config().writeString("Main", "ShutdownWindowsMin", minute);
        config().writeBool("Main", "CloseTarnell", closeOn);
        config().writeString("Main", "CloseTarnellHour", hour);
        config().writeString("Main", "CloseTarnellMin", minute);
    }
    // Brings the form up at a fixed time and then forgets the kills and messages of the startup,
    // so that tests count only their own. Write the schedule before this call and prepare answers
    // after it, because the message box is reset last.
    void start(const QTime& now) {
        orv::Clock::freeze(QDateTime(QDate(2024, 5, 15), now));
        form = makeForm();
        form->FormActivate();
        killed.clear();
        MessageBox::resetForTest();
    }
    // Counts by the exact text, each match adding 1, so other messages do not disturb the number.
    int confirmations() const {
        int n = 0;
        for (const orv::ShownMessage& m : MessageBox::shown())
            n += m.text == "Are you really sure to close?";
        return n;
    }
    std::unique_ptr<TForm1> form;
};

TEST_P(ShutdownWindowTest, a_tick_in_the_scheduled_minute_asks_and_yes_ends_the_program) {
    const ScheduleCase& c = GetParam();
    schedule(c.shutdownOn, c.closeOn, "7", "5");
    start(c.now);
    // The value -1 serves as a marker: the close sequence stores the window's real position over
    // it. It is also the default on reading, so a missing entry counts as not saved.
    config().writeInteger("Main", "top", -1);
    // Prepared in all cases; where no question comes up, it is simply not used.
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    form->ShutDownTimerTimer();
    EXPECT_EQ(confirmations(), c.asks ? 1 : 0);
    if (c.asks) {
        EXPECT_TRUE(killed.contains("orvfind")) << killed.join(',').toStdString();
        EXPECT_NE(config().readInteger("Main", "top", -1), -1); // the close sequence saved
    } else {
        EXPECT_TRUE(killed.isEmpty());
    }
    // Only the shutdown schedule restarts the machine; the close schedule asks the same question
    // but ends just the program.
    EXPECT_EQ(commands, c.restart ? QStringList({"shutdown -r +5"}) : QStringList());
}

// The whole minute counts: 7:05:10 and 7:05:59 both match 7:05, while 7:04:50 and 7:06:00 do not,
// though each is close to it.
INSTANTIATE_TEST_SUITE_P(
    Schedules, ShutdownWindowTest,
    ::testing::Values(ScheduleCase{"shutdown_in_its_minute", true, false, QTime(7, 5, 10), true, true},
                      ScheduleCase{"shutdown_a_minute_early", true, false, QTime(7, 4, 50), false, false},
                      ScheduleCase{"shutdown_a_minute_late", true, false, QTime(7, 6, 0), false, false},
                      ScheduleCase{"close_alone", false, true, QTime(7, 5, 59), true, false},
                      ScheduleCase{"both_off", false, false, QTime(7, 5, 10), false, false}),
    [](const auto& c) { return std::string(c.param.name); });

// Borrows the helpers for single tests written with TEST_F. These have no parameter, so GetParam()
// must not be called in them.
class ShutdownRequestTest : public ShutdownWindowTest {};

TEST_F(ShutdownRequestTest, a_refused_shutdown_keeps_running_and_the_next_allowed_exit_restarts) {
    schedule(true, false, "7", "5");
    start(QTime(7, 5, 10));
    MessageBox::setNextAnswer(MsgAnswer::No);
    form->ShutDownTimerTimer();
    EXPECT_TRUE(killed.isEmpty()); // still running: nothing stopped, nothing restarted
    EXPECT_TRUE(commands.isEmpty());
    // The refusal postpones the restart but does not cancel it: the request stays with the form,
    // and an exit by another route carries it out.
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    form->ToolButton4Click(); // the operator's Close later that day
    EXPECT_EQ(commands, QStringList({"shutdown -r +5"}));
}

TEST_F(ShutdownRequestTest, a_time_that_is_no_time_of_day_is_reported_once_and_that_schedule_is_off) {
    schedule(true, false, "25", "70");
    start(QTime(7, 5, 10));
    form->ShutDownTimerTimer();
    // The second tick in the same minute shows that the report is not repeated.
    form->ShutDownTimerTimer();
    ASSERT_EQ(MessageBox::shown().size(), 1);
    EXPECT_TRUE(MessageBox::shown()[0].text.startsWith("'25:70' is not a valid time."));
    EXPECT_EQ(confirmations(), 0);
}

TEST_F(ShutdownRequestTest, a_machine_that_cannot_restart_logs_why_and_the_program_still_ends) {
    // Replaced before start() makes the form, so the form works with it. The function runs nothing
    // and returns the reason for the failure, which the log line checked below repeats after its
    // fixed opening words.
    TForm1::defaultSystemCommand = [](const QString&, const QStringList&) {
        return QStringLiteral("the program does not run as root");
    };
    schedule(true, false, "7", "5");
    start(QTime(7, 5, 10));
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    form->ShutDownTimerTimer();
    // A failed restart does not hold up the close: the service is still stopped.
    EXPECT_TRUE(killed.contains("orvfind"));
    QFile log(form->activityLogPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("The machine is not restarted: the program does not run as root."));
}

} // namespace
