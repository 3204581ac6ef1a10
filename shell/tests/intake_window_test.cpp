/*
 * Drives the main window's intake of orders end to end, from files placed in or dropped on its
 * folders to the rows, log lines and questions that result. A test writes settings and the mapping
 * file first, then builds the window, since the start-up reads them, and after that feeds it files
 * below root(). The window's work is set off by its running timer, by calling the timer handlers
 * or AcceptFiles directly, or by sending drag events. Results are read back from the database, the
 * folders, the activity log and the recorded message boxes, and the frozen clock makes generated
 * names and ids predictable.
 */
#include "common/clock.h"
#include "common/inifile.h"
#include "common/paths.h"
#include "hl7/messagefile.h"
#include "shell/mainwindow.h"
#include "shell/tests/windowtest.h"
#include "widgets/messagebox.h"
#include "worklistdb/database.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

using orv::MessageBox;

namespace {

// A program folder with the delivered worklist database, the real main window on it, kills recorded.
class IntakeWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Ids, file names and log times below are derived from this instant: 07:05:10.250 gives
        // the WLID 20240515070510250 and the UID ending 2024.5.15.7.5.10.250. Changing it means
        // changing those expectations too.
        orv::Clock::freeze(QDateTime(QDate(2024, 5, 15), QTime(7, 5, 10, 250)));
    }

    std::unique_ptr<TForm1> startedForm(bool autostart) {
        // Written before the form exists, so that the activation finds it. Boxes shown during the
        // start are forgotten at the end, which lets a test count from zero the ones its own steps
        // cause.
        config().writeBool("Main", "autostart", autostart);
        auto form = makeForm();
        form->FormActivate();
        MessageBox::resetForTest();
        return form;
    }

    static QByteArray read(const QString& path) {
        // A file that cannot be opened reads as empty, so comparing with real content also proves
        // that the file exists.
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A settled file gets a modification time ten seconds in the past by the real clock, not the
    // frozen one, so it does not look freshly written. A failed open ends just this helper; the
    // test itself goes on.
    static void write(const QString& path, const QByteArray& bytes, bool settled = true) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.flush(); // before the time is set, or the close would stamp it anew
        if (settled)
            f.setFileTime(QDateTime::currentDateTime().addSecs(-10), QFileDevice::FileModificationTime);
    }
    orv::Rows rows() { return orv::database().query("SELECT * FROM DICOMWorkList ORDER BY WLID;"); }
};

TEST_F(IntakeWindowTest, the_order_loop_timer_runs_exactly_while_the_worklist_service_is_on) {
    // The temporary window is destroyed at the end of this statement, before the second one is
    // started on the same folder.
    EXPECT_FALSE(startedForm(false)->Timer1->isActive());
    auto running = startedForm(true);
    EXPECT_TRUE(running->Timer1->isActive());
    EXPECT_EQ(running->Timer1->interval(), 200);
    EXPECT_TRUE(running->acceptDrops());
}

TEST_F(IntakeWindowTest, an_order_file_in_the_job_folder_becomes_a_row_on_the_running_timer) {
    auto form = startedForm(true);
    write(root() + "job/a.txt", "[Worklist]\r\nAction=NEW\r\n00100010=DOE^JOHN\r\n00080060=CT\r\n");
    QDeadlineTimer deadline(5000);
    // The timer fires only while events are processed. Its handler runs on this thread, so once
    // the file has left the folder and the loop looks again, that tick's row and log lines are
    // complete. At 200 ms a tick, five seconds leave room for about 25 of them.
    while (QFile::exists(root() + "job/a.txt") && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r.value(0, "PatientNam"), "DOE^JOHN");
    EXPECT_EQ(r.value(0, "WLID"), "20240515070510250");
    EXPECT_TRUE(QFile::exists(root() + "bck_txt/a.txt"));
    // Compared as a whole: the start adds the removal line, the tick the other three, and an extra
    // or reordered line fails the test.
    EXPECT_EQ(read(form->activityLogPath), "20240515 07:05:10 250 - Old-row removal : 0 entries with a start "
                                           "date before 20240515 removed\r\n"
                                           "20240515 07:05:10 250 - Check Order file : a.txt\r\n"
                                           "20240515 07:05:10 250 - Action = NEW for file : a.txt\r\n"
                                           "20240515 07:05:10 250 - Move file : a.txt to " +
                                               (root() + "bck_txt/a.txt").toUtf8() + "\r\n");
    EXPECT_TRUE(form->Timer1->isActive());
}

TEST_F(IntakeWindowTest, a_message_file_becomes_a_row_through_the_mapping_file) {
    // Each tag on the left takes the HL7 field on the right. In the message below PID.3 is
    // PAT7^^^H, so PID.3.1 gives PAT7, and PID.5 gives ROE^RICHARD. The study UID has no source
    // field here, yet the row gets one built from the clock.
    write(root() + "Portico/HL7.ini", "[HL7]\r\n0020000d=---\r\n00100010=PID.5\r\n00100020=PID.3.1\r\n");
    auto form = startedForm(true);
    // With the timer stopped, the single direct call below is the only tick, which shows that one
    // tick both converts the message and applies the order.
    form->Timer1->stop();
    orv::writeMessageFile(root() + "HL7/20240515_070509_000.hl7",
                          "\x0BMSH|^~\\&|RIS|H|ORV|S|20240515070509||ORM^O01|1|P|2.3\r"
                          "PID|1||PAT7^^^H||ROE^RICHARD\r\x1C\r");
    form->Timer1Timer();
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r.value(0, "PatientNam"), "ROE^RICHARD");
    EXPECT_EQ(r.value(0, "PatientID"), "PAT7");
    EXPECT_EQ(r.value(0, "StudyInsta"), "1.254.54.5.2024.5.15.7.5.10.250");
    EXPECT_TRUE(QDir(root() + "HL7").isEmpty());
}

TEST_F(IntakeWindowTest, converted_orders_follow_a_job_folder_set_elsewhere) {
    QDir(root()).mkdir("orders");
    config().writeString("main", "JobFolder", root() + "orders/");
    write(root() + "Portico/HL7.ini", "[HL7]\r\n00100010=PID.5\r\n");
    auto form = startedForm(true);
    form->Timer1->stop();
    orv::writeMessageFile(root() + "HL7/m.hl7", "\x0BPID|1||||ROE^RICHARD\r\x1C\r");
    form->Timer1Timer();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows().value(0, "PatientNam"), "ROE^RICHARD");
    // Named by the local time and the arrival sequence, UTC milliseconds.
    const qint64 sequence = QDateTime(QDate(2024, 5, 15), QTime(7, 5, 10, 250)).toMSecsSinceEpoch();
    // The sequence depends on the machine's time zone, hence the calculation; at UTC the name
    // would be 20240515070510250_1715756710250.txt.
    EXPECT_EQ(QDir(root() + "bck_txt").entryList(QDir::Files),
              QStringList{QString("20240515070510250_%1.txt").arg(sequence)});
    EXPECT_TRUE(QDir(root() + "job").isEmpty());
}

TEST_F(IntakeWindowTest, an_error_of_the_tick_is_reported_and_the_timer_runs_again) {
    auto form = startedForm(true);
    // Without its folder the activity log cannot be written, which makes the tick fail. The order
    // must then stay in the job folder, to be tried again by a later tick.
    QDir(root() + "log").removeRecursively();
    write(root() + "job/a.txt", "[Worklist]\r\nAction=NEW\r\n00100010=DOE\r\n");
    form->Timer1Timer();
    ASSERT_EQ(MessageBox::shown().size(), 1);
    EXPECT_EQ(MessageBox::shown()[0].caption, "Orvane 2.1");
    EXPECT_TRUE(MessageBox::shown()[0].text.contains("activity log"));
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_TRUE(QFile::exists(root() + "job/a.txt"));
}

// A headless site that never started the worklist: the listener acknowledges every message and
// they wait. The status bar says so, and the activity log once; starting the worklist clears it.
TEST_F(IntakeWindowTest, messages_waiting_while_the_worklist_is_stopped_are_shown_and_logged_once) {
    auto form = startedForm(false);
    const QString before = form->statusText(1);
    form->HL7WaitTimerTimer();
    EXPECT_EQ(form->statusText(1), before);
    orv::writeMessageFile(root() + "HL7/20240515_070509_000.hl7", "\x0BPID|1||||ROE^RICHARD\r\x1C\r");
    // The second call sees the same waiting message and must not log it again, while the status
    // text stays.
    form->HL7WaitTimerTimer();
    form->HL7WaitTimerTimer();
    EXPECT_EQ(form->statusText(1), "1 HL7 message(s) wait: start the worklist.");
    EXPECT_TRUE(form->HL7WaitTimer->isActive());
    const QByteArray log = read(form->activityLogPath);
    EXPECT_EQ(log.count("HL7 messages wait while the worklist is stopped : 1"), 1) << log.toStdString();
    form->ToolButton1Click(); // start
    form->Timer1->stop();
    EXPECT_EQ(form->statusText(1), before);
}

TEST_F(IntakeWindowTest, dropped_files_go_into_the_job_folder_never_over_a_waiting_one_and_the_title_stays) {
    auto form = startedForm(false);
    QDir(root()).mkdir("drop");
    write(root() + "drop/a.txt", "dropped a");
    write(root() + "drop/b.dat", "dropped b");
    write(root() + "job/b.dat", "waiting b");
    QMimeData mime;
    // The events keep a pointer to this object, not a copy, so it has to outlive both. sendEvent
    // delivers at once, and the copies can be checked right after it.
    mime.setUrls({QUrl::fromLocalFile(root() + "drop/a.txt"), QUrl::fromLocalFile(root() + "drop/b.dat")});
    // The drag enters first: the application hands a drop only to the widget the drag entered.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &drop);
    EXPECT_EQ(read(root() + "job/a.txt"), "dropped a");
    EXPECT_EQ(read(root() + "job/b.dat"), "waiting b");
    EXPECT_EQ(read(root() + "job/b_1.dat"), "dropped b"); // beside the waiting one, not lost
    EXPECT_TRUE(QFile::exists(root() + "drop/a.txt"));
    // The title stays the program's; the status bar and the activity log name the dropped file.
    EXPECT_EQ(form->windowTitle(), "Orvane 2.1");
    EXPECT_EQ(form->statusText(2), "Dropped: " + root() + "drop/b.dat");
    const QString log = QString::fromUtf8(read(form->activityLogPath));
    EXPECT_TRUE(log.contains("Dropped file : " + root() + "drop/a.txt put in " + root() + "job/a.txt"))
        << log.toStdString();
    // Hidden files are included because QDir would otherwise leave out names that begin with a
    // dot.
    EXPECT_TRUE(QDir(root() + "job").entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(IntakeWindowTest, a_dropped_hl7_file_goes_into_the_hl7_folder_and_becomes_an_entry) {
    // The accession number as the delivered mapping takes it: from IPC, else from OBR.
    write(root() + "Portico/HL7.ini", "[HL7]\r\n0020000d=---\r\n00080050=IPC.1.1;OBR.18\r\n00100010=PID.5\r\n");
    auto form = startedForm(false);
    QDir(root()).mkdir("drop");
    // A message as a RIS exports it: plain text, UTF-8, segments ended by line feeds.
    write(root() + "drop/order.hl7", "MSH|^~\\&|RIS|H|ORV|S|20240515070509||ORM^O01|1|P|2.3\n"
                                     "PID|1||PAT7^^^H||NOV\xC3\x81KOV\xC3\x81^JANA\n"
                                     "ORC|NW|O1\nOBR|1|O1|F1|CT^HEAD|||20240516093000|||||||||||A-55\n");
    // The message has no IPC segment, so the accession number falls back to OBR.18, which is A-55.
    form->AcceptFiles({root() + "drop/order.hl7"});
    ASSERT_TRUE(QFile::exists(root() + "HL7/order.hl7"));
    EXPECT_TRUE(orv::readMessageFile(root() + "HL7/order.hl7").startsWith("MSH|"));
    EXPECT_TRUE(QDir(root() + "job").isEmpty());
    form->Timer1Timer(); // the order loop's tick: converted, then applied
    form->Timer1Timer();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows().value(0, "PatientNam"), QString::fromUtf8("NOVÁKOVÁ^JANA"));
    EXPECT_EQ(rows().value(0, "AccessionN"), "A-55");

    // Dropped again: its accession number is in the worklist, and the operator is asked first.
    MessageBox::setNextAnswer(orv::MsgAnswer::No);
    form->AcceptFiles({root() + "drop/order.hl7"});
    // The first drop asked nothing, so this is the only box. The first copy has already been
    // consumed, so the match comes from the accession number in the worklist, not from a file of
    // the same name.
    ASSERT_EQ(MessageBox::shown().size(), 1);
    EXPECT_EQ(MessageBox::shown()[0].caption, "Warning");
    EXPECT_TRUE(MessageBox::shown()[0].text.contains(QString::fromUtf8("NOVÁKOVÁ, JANA, accession A-55")))
        << MessageBox::shown()[0].text.toStdString();
    EXPECT_TRUE(QDir(root() + "HL7").entryList({"*.hl7"}, QDir::Files).isEmpty());
    EXPECT_TRUE(form->statusText(2).startsWith("Not taken (already there): "));
    // Answered Yes, it goes in all the same.
    MessageBox::setNextAnswer(orv::MsgAnswer::Yes);
    form->AcceptFiles({root() + "drop/order.hl7"});
    EXPECT_TRUE(QFile::exists(root() + "HL7/order.hl7"));
}

TEST_F(IntakeWindowTest, an_order_file_dropped_twice_asks_before_the_second_while_the_first_still_waits) {
    auto form = startedForm(false);
    QDir(root()).mkdir("drop");
    write(root() + "drop/o.txt", "[Worklist]\r\nAction=NEW\r\n00100010=DOE^JOHN\r\n00080050=ACC9\r\n");
    // The source is made readable by everyone to show that the copy does not inherit this. QFile
    // reports the rights of the current user beside those of the owner, which is why the expected
    // set below names both.
    QFile::setPermissions(root() + "drop/o.txt", QFile::permissions(root() + "drop/o.txt") | QFile::ReadOther);
    form->AcceptFiles({root() + "drop/o.txt"});
    EXPECT_TRUE(MessageBox::shown().isEmpty());
    // The copy holds a patient's order: the owner's and the group's only, whatever its source was.
    EXPECT_EQ(QFile::permissions(root() + "job/o.txt"),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
    MessageBox::setNextAnswer(orv::MsgAnswer::No);
    // No tick has run, so ACC9 is not in the worklist yet and the duplicate can only be found
    // among the waiting files.
    form->AcceptFiles({root() + "drop/o.txt"});
    ASSERT_EQ(MessageBox::shown().size(), 1);
    EXPECT_TRUE(MessageBox::shown()[0].text.contains("the same file waits to be taken")) << MessageBox::shown()[0].text.toStdString();
    EXPECT_EQ(QDir(root() + "job").entryList(QDir::Files), QStringList{"o.txt"});
}

} // namespace

namespace {

TEST_F(IntakeWindowTest, a_drop_before_the_job_folder_is_known_copies_nothing_anywhere) {
    auto form = makeForm(); // the start-up sequence has not run
    QDir(root()).mkdir("drop");
    write(root() + "drop/a.txt", "dropped a");
    QDir(root()).mkdir("elsewhere");
    const QString here = QDir::currentPath();
    // With no job folder known, a target path made from an empty folder name could be relative and
    // land in the current directory. An empty folder is made current so that such a copy would
    // show up.
    QDir::setCurrent(root() + "elsewhere");
    form->AcceptFiles({root() + "drop/a.txt"});
    // The current directory belongs to the whole process, so it is put back before anything else
    // runs.
    QDir::setCurrent(here);
    EXPECT_TRUE(QDir(root() + "elsewhere").entryList(QDir::Files).isEmpty());
    EXPECT_EQ(form->windowTitle(), "Orvane 2.1");
}

} // namespace
