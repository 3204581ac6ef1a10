// Database maintenance through the real main window: the start-up's compaction, clean start and
// old-row removal, and the clear database operation with a stand-in worklist SCP.
#include "common/appexec.h"
#include "common/clock.h"
#include "common/inifile.h"
#include "common/sqlite.h"
#include "common/testing/stagingdir.h"
#include "dicom/schemaversion.h"
#include "scp/gui/tablestructure.h"
#include "scp/worklistservice.h"
#include "shell/mainwindow.h"
#include "widgets/messagebox.h"
#include "windowtest.h"
#include "worklistdb/database.h"
#include "worklistdb/testing/worklistfixture.h"
#include "worklistdb/worklistgridmodel.h"

#include <QApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using orv::MessageBox;
using orv::MsgAnswer;

namespace {

// Polls every 20 ms for at most `ms`.
bool eventually(const std::function<bool()>& done, int ms) {
    // The condition is asked once more after the loop, so a change during the last sleep still
    // counts. The thread sleeps without handling Qt events, so this suits waiting for another
    // process, such as a script writing a file, but not for a timer or a signal of the window.
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QThread::msleep(20);
    return done();
}

// Each test begins with one row for each day from 13 to 16 May and the clock on the 15th, so a
// normal start removes two rows and keeps two. Tests prepare files and settings first and then
// call start(), because compaction, clean start and row removal happen during the activation.
class MaintenanceWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        orv::Clock::freeze(QDateTime(QDate(2024, 5, 15), QTime(7, 5, 10))); // a Wednesday
        // The program's end is counted instead of carried out, so an operation that finishes by
        // ending the program returns to the test.
        TForm1::defaultProgramEnd = [this] { ++programEnds; };
        orv::Database db(dbPath());
        for (const char* date : {"20240513", "20240514", "20240515", "20240516"})
            orv::testing::insertWorklistRow(db, {{"WLID", QString("w") + date}, {"StartDate", date}});
    }
    void TearDown() override {
        // The window goes first, while the hook and the folder it works in still exist. The hook
        // is then put back because the lambda holds a pointer to this fixture, which is about to
        // be destroyed.
        form.reset();
        TForm1::defaultProgramEnd = savedProgramEnd;
        WindowTest::TearDown();
    }
    QString dbPath() const { return root() + "Portico/database/Orvdb.mdb"; }
    QString templatePath() const { return root() + "Portico/database/empty.mdb"; }
    // Opens a connection of its own, so it reports what the file holds and not what the window
    // shows. It works for backups and templates as well; a set is returned because row order does
    // not matter here.
    static QSet<QString> wlids(const QString& path) {
        orv::Database db(path);
        const orv::Rows rows = db.query("SELECT WLID FROM DICOMWorkList;");
        QSet<QString> ids;
        for (int r = 0; r < rows.size(); ++r)
            ids.insert(rows.value(r, 0));
        return ids;
    }
    void start(const QStringList& arguments = {}) {
        // The new window is built before the assignment destroys an old one. A test that starts
        // twice therefore resets form itself, or two windows would exist on one database for a
        // moment.
        form = std::make_unique<TForm1>(arguments);
        form->FormActivate();
        ASSERT_TRUE(gridSettled(*form));
        killed.clear(); // from here on: the kills of the operation under test
    }
    QStringList gridWlids() const {
        QStringList ids;
        for (int r = 0; r < form->ADOQuery1->rowCount(); ++r)
            ids << form->ADOQuery1->wlid(r);
        return ids;
    }
    // A log that cannot be opened gives an empty string, so a check that some text is absent also
    // passes when there is no log at all.
    QString activityLog() const {
        QFile log(form->activityLogPath);
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }
    // A stand-in worklist SCP: a shell script in the service folder.
    void installScp(const QString& body) {
        const QString path = root() + "Portico/orvfind";
        QFile script(path);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(("#!/bin/sh\n" + body + "\n").toUtf8());
        // Closed before it is run, since Linux refuses to execute a file that is still open for
        // writing. The script needs the execute right as well, which a newly written file lacks.
        script.close();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void makeTemplate(const QString& wlid) {
        // QFile::copy does not overwrite, so an old template has to go first. The copy brings the
        // full schema, and its single row names the template, so a test can tell which one was
        // used or kept. The date in 2099 protects that row from the old-row removal after a clean
        // start.
        QFile::remove(templatePath());
        ASSERT_TRUE(QFile::copy(dbPath(), templatePath()));
        orv::Database db(templatePath());
        db.exec("DELETE FROM DICOMWorkList;");
        orv::testing::insertWorklistRow(db, {{"WLID", wlid}, {"StartDate", "20990101"}});
    }
    QString errorReports() const {
        QString texts;
        // Only boxes with the program's own caption count as errors; questions and warnings carry
        // other captions and are left out.
        for (const orv::ShownMessage& m : MessageBox::shown())
            if (m.caption == "Orvane 2.1") texts += m.text + "\n";
        return texts;
    }

    std::unique_ptr<TForm1> form;
    int programEnds = 0;
    // Initialised when the fixture is constructed, before SetUp replaces the hook, so it holds the
    // original one.
    const TForm1::ProgramEnd savedProgramEnd = TForm1::defaultProgramEnd;
};

TEST_F(MaintenanceWindowTest, the_start_compacts_keeps_the_weekday_backup_and_removes_old_rows) {
    start();
    const QString backup =
        root() + "Portico/database/Orvdb." + orv::formatDateTime("dddd", orv::Clock::now());
    // All four rows are in the backup although two are gone from the grid, which shows that it is
    // made before the removal.
    EXPECT_EQ(wlids(backup), QSet<QString>({"w20240513", "w20240514", "w20240515", "w20240516"}));
    EXPECT_EQ(gridWlids(), QStringList({"w20240515", "w20240516"}));
    EXPECT_EQ(wlids(dbPath()), QSet<QString>({"w20240515", "w20240516"}));
    EXPECT_FALSE(QFileInfo::exists(root() + "Portico/database/Orvdb.ok"));
    EXPECT_FALSE(activityLog().contains("compaction"));
    EXPECT_TRUE(errorReports().isEmpty()) << errorReports().toStdString();
}

TEST_F(MaintenanceWindowTest, a_database_another_process_holds_is_not_swapped_and_the_log_says_why) {
    QProcess holder;
    // The shell opens the database as descriptor 3, and exec turns the same process into sleep,
    // which keeps the descriptor. So kill() hits the very process that holds the file. The word
    // printed after opening is what the test waits for, so the window never starts too early.
    holder.start("/bin/sh", {"-c", "exec 3<\"$0\"; echo open; exec sleep 30", dbPath()});
    ASSERT_TRUE(holder.waitForReadyRead(5000));
    start();
    holder.kill();
    holder.waitForFinished();
    EXPECT_FALSE(QFileInfo::exists(root() + "Portico/database/Orvdb." +
                                   orv::formatDateTime("dddd", orv::Clock::now())));
    const QStringList lines = activityLog().split("\r\n", Qt::SkipEmptyParts);
    // Exactly two lines, the skipped compaction before the removal: a held file prevents the swap
    // and the weekday backup, but not the deletion of rows.
    ASSERT_EQ(lines.size(), 2) << activityLog().toStdString();
    EXPECT_TRUE(lines[0].contains("Database compaction skipped: the database is in use by process"))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains("Old-row removal : 2 entries with a start date before 20240515 removed"))
        << lines[1].toStdString();
    // the start goes on with the unchanged file
    EXPECT_EQ(gridWlids(), QStringList({"w20240515", "w20240516"}));
}

TEST_F(MaintenanceWindowTest, the_old_rows_go_by_remove_days) {
    // With 0, today's entry goes as well: w20240515 is removed here, while the starts that leave
    // RemoveDays unset keep it.
    config().writeInteger("Main", "RemoveDays", 0);
    start();
    EXPECT_EQ(gridWlids(), QStringList({"w20240516"}));
}

// Nothing disappears without a trace: an entry without a valid start date (a walk-in typed before
// the editor gave one today's date) is kept, and named once a day however often Orvane starts.
TEST_F(MaintenanceWindowTest, the_removal_logs_what_it_removed_and_names_each_undated_entry_once_a_day) {
    {
        // The two rows differ in kind: one has no start date, the other has one that is not
        // written as yyyymmdd. Both are kept, and the log gives the second one's text as the
        // reason. The block closes this connection before the first start.
        orv::Database db(dbPath());
        orv::testing::insertWorklistRow(db, {{"WLID", "wundated"}, {"PatientNam", "WALK^IN"}});
        orv::testing::insertWorklistRow(db, {{"WLID", "wtypo"}, {"StartDate", "2024-05-10"}});
    }
    const QString undated = "Old-row removal : entry wundated (WALK^IN) has no start date, kept";
    const QString typo =
        "Old-row removal : entry wtypo has no start date (\"2024-05-10\" is no date yyyymmdd), kept";
    struct Start {
        const char* name;
        QDateTime at;
        int removed;
        bool named;
    };
    // Traced through the rows: on the 15th those of the 13th and 14th go, so 2; at noon none is
    // left to remove, so 0; on the 16th the row of the 15th has become old, so 1. The undated rows
    // are named again only when the date changes.
    const Start starts[] = {
        {"the first start of the day", QDateTime(QDate(2024, 5, 15), QTime(7, 5, 10)), 2, true},
        {"a second start that day", QDateTime(QDate(2024, 5, 15), QTime(12, 0, 0)), 0, false},
        {"the next day", QDateTime(QDate(2024, 5, 16), QTime(7, 0, 0)), 1, true},
    };
    for (const Start& s : starts) {
        SCOPED_TRACE(s.name);
        orv::Clock::freeze(s.at);
        start();
        // The second round expects the names to be absent, which works only as long as the log
        // read here does not contain the lines of an earlier start.
        const QString log = activityLog();
        EXPECT_TRUE(
            log.contains(QStringLiteral("Old-row removal : %1 entries with a start date before %2 removed")
                             .arg(s.removed)
                             .arg(orv::formatDateTime("yyyymmdd", s.at))))
            << log.toStdString();
        EXPECT_EQ(log.contains(undated), s.named) << log.toStdString();
        EXPECT_EQ(log.contains(typo), s.named) << log.toStdString();
        EXPECT_TRUE(wlids(dbPath()).contains("wundated"));
        EXPECT_TRUE(wlids(dbPath()).contains("wtypo"));
        form.reset();
        // The shared connection outlives the window, so it is closed separately to let the next
        // start open the file afresh.
        orv::database().close();
    }
}

// A user's database of the first delivery is upgraded in place by the start, its entries kept.
TEST_F(MaintenanceWindowTest, the_start_upgrades_a_database_of_an_earlier_version_in_place) {
    QFile::remove(dbPath());
    {
        QFile sql(QStringLiteral(SCHEMA_FIXTURES "/v0-1-first-delivery.sql"));
        ASSERT_TRUE(sql.open(QIODevice::ReadOnly));
        orv::SqliteHandle db;
        // SQLITE_OPEN_CREATE is needed because the database was removed above. The handle closes
        // with this block, before the window's start works on the file.
        ASSERT_EQ(orv::openSqlite(QFile::encodeName(dbPath()).constData(),
                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, db),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db.get(), sql.readAll().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        // Kept by the removal: of the examination day.
        ASSERT_EQ(sqlite3_exec(db.get(), "UPDATE DICOMWorkList SET StartDate = '20240515';", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
    }
    start();
    EXPECT_TRUE(activityLog().contains(
        QStringLiteral("Worklist database upgraded from version 0 to %1").arg(orv::kSchemaVersion)))
        << activityLog().toStdString();
    EXPECT_TRUE(errorReports().isEmpty()) << errorReports().toStdString();
    // Sorted because only the presence of both entries matters here, not the order of the grid.
    QStringList shown = gridWlids();
    shown.sort();
    EXPECT_EQ(shown, QStringList({"20261214090000000", "20261215100000000"}));
    orv::Database db(dbPath());
    EXPECT_EQ(db.query("PRAGMA user_version;").value(0, 0), QString::number(orv::kSchemaVersion));
    // A count of 0 shows that the table exists after the upgrade and is empty; without the table
    // there would be no count to read.
    EXPECT_EQ(db.query("SELECT count(*) FROM HL7ORDERS;").value(0, 0), "0");
}

// A database a newer Orvane made is that version's: the start says so and leaves the file as it
// is, not even compacted; the order loop, the grid and the children stay off.
TEST_F(MaintenanceWindowTest, a_database_of_a_newer_version_stops_the_start_and_is_left_as_it_is) {
    {
        orv::Database db(dbPath());
        db.exec(QStringLiteral("PRAGMA user_version = %1;").arg(orv::kSchemaVersion + 1));
    }
    const auto bytes = [this] {
        QFile f(dbPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // Taken after the version was raised and before the start, so any later write to the file
    // makes a difference.
    const QByteArray before = bytes();
    // Switched on so that the stopped timer checked below is the result of the refused database
    // and not of the setting.
    config().writeBool("Main", "autostart", true);
    start();
    EXPECT_TRUE(errorReports().contains("cannot be used: the worklist database is of version"))
        << errorReports().toStdString();
    EXPECT_TRUE(errorReports().contains("it was left unchanged")) << errorReports().toStdString();
    EXPECT_TRUE(activityLog().contains("Database compaction skipped: the database is of version"))
        << activityLog().toStdString();
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->ADOQuery1->rowCount(), 0);
    form.reset();
    // Both users of the file are closed before the comparison, so that a write made on closing
    // would be noticed too.
    orv::database().close();
    EXPECT_EQ(bytes(), before);
}

TEST_F(MaintenanceWindowTest, clean_start_needs_exactly_clean) {
    makeTemplate("template");
    // The comparison is case-sensitive: "Clean" is ignored and the worklist stays. The second
    // start, with "clean", replaces the database, and just the template's own row is left.
    start({"Clean"});
    EXPECT_EQ(gridWlids(), QStringList({"w20240515", "w20240516"}));
    form.reset();
    orv::database().close();
    start({"clean"});
    EXPECT_EQ(gridWlids(), QStringList({"template"}));
}

TEST_F(MaintenanceWindowTest, a_clean_start_without_template_ends_the_start_at_the_old_row_removal) {
    config().writeBool("Main", "autostart", true);
    start({"clean"});
    // The old database is already gone when the missing template is noticed, so this start leaves
    // no database file behind.
    EXPECT_FALSE(QFileInfo::exists(dbPath()));
    EXPECT_FALSE(errorReports().isEmpty());
    EXPECT_EQ(form->ADOQuery1->rowCount(), 0);
    EXPECT_FALSE(form->Timer1->isActive()); // the steps after the removal do not run
}

TEST_F(MaintenanceWindowTest, clear_database_answered_no_does_nothing) {
    installScp("exit 0");
    start();
    // Set after the start, so that the answer is there for the question of ClearDatabase.
    MessageBox::setNextAnswer(MsgAnswer::No);
    form->ClearDatabase();
    ASSERT_EQ(MessageBox::shown().size(), 1);
    // The question says what Yes does: every entry goes, the backup that keeps them, the end.
    const QString question = MessageBox::shown()[0].text;
    EXPECT_TRUE(question.startsWith("Clear Database ?\n\nEvery entry of the worklist is deleted"))
        << question.toStdString();
    EXPECT_TRUE(question.contains(root() + "Portico/database/backup_20240515070510_Orvdb.mdb"))
        << question.toStdString();
    EXPECT_TRUE(question.contains("Orvane then ends")) << question.toStdString();
    EXPECT_EQ(MessageBox::shown()[0].caption, "Question");
    EXPECT_EQ(MessageBox::shown()[0].icon, orv::MsgIcon::Question);
    EXPECT_EQ(MessageBox::shown()[0].buttons, orv::MsgButtons::YesNo);
    EXPECT_EQ(programEnds, 0);
    // The backup named in the question is made only after a Yes, and the SCP is not stopped before
    // it either.
    EXPECT_TRUE(QDir(root() + "Portico/database").entryList({"backup_*"}).isEmpty());
    EXPECT_TRUE(killed.isEmpty());
}

TEST_F(MaintenanceWindowTest, clear_database_backs_up_rebuilds_makes_the_template_and_ends_the_program) {
    // The SCP runs in the service folder with "-r" and empties the worklist table.
    installScp("pwd > ../scp-run.txt; echo \"$@\" >> ../scp-run.txt\n"
               "sqlite3 database/Orvdb.mdb 'DELETE FROM DICOMWorkList;'");
    makeTemplate("old template");
    start();
    bool busyWhileWaiting = false;
    // The busy cursor is gone again when ClearDatabase returns, so it is sampled in the signal
    // sent just before the SCP runs. overrideCursor() is null when none is set, hence the check
    // before its shape is read.
    QObject::connect(form->app2, &orv::TsfAppExec::BeforeExecute, [&] {
        busyWhileWaiting =
            QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    });
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    form->ClearDatabase();
    EXPECT_TRUE(errorReports().isEmpty()) << errorReports().toStdString();
    EXPECT_EQ(programEnds, 1);
    EXPECT_TRUE(busyWhileWaiting);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    QFile run(root() + "scp-run.txt");
    ASSERT_TRUE(run.open(QIODevice::ReadOnly));
    // pwd prints the resolved path, so the expected one is canonical too; the temporary folder may
    // be reached through a symbolic link. The second line is the argument list.
    EXPECT_EQ(QString::fromUtf8(run.readAll()), QFileInfo(root() + "Portico").canonicalFilePath() + "\n-r\n");
    EXPECT_EQ(QDir::currentPath(), QFileInfo(root()).canonicalFilePath());
    // The reset stops the SCP, the end the listener and the REST server: no child outlives the
    // program.
    EXPECT_EQ(killed, QStringList({"orvfind", "orvlisten", "orvrest"}));
    EXPECT_FALSE(form->service->watch().isWatching());
    // Holds the two rows left by the start, so it was copied before the SCP emptied the table.
    EXPECT_EQ(wlids(root() + "Portico/database/backup_20240515070510_Orvdb.mdb"),
              QSet<QString>({"w20240515", "w20240516"}));
    EXPECT_TRUE(wlids(dbPath()).isEmpty());
    // The row "old template" is gone and none has taken its place, so the template was made anew
    // after the rebuild.
    EXPECT_TRUE(wlids(templatePath()).isEmpty());
    orv::Database check(templatePath());
    EXPECT_TRUE(
        check.query("SELECT name FROM sqlite_master WHERE name IN ('SUBMISSIONS','UIDMODS');").isEmpty());
}

TEST_F(MaintenanceWindowTest, clearing_a_database_without_the_scp_tables_completes) {
    {
        // The template is made without these two tables, as the test above checks. Here they are
        // missing from the beginning, and that must not count as an error. IF EXISTS lets the
        // setup work whether the delivered database has them or not.
        orv::Database db(dbPath());
        db.exec("DROP TABLE IF EXISTS SUBMISSIONS;");
        db.exec("DROP TABLE IF EXISTS UIDMODS;");
    }
    installScp("sqlite3 database/Orvdb.mdb 'DELETE FROM DICOMWorkList;'");
    start();
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    form->ClearDatabase();
    EXPECT_TRUE(errorReports().isEmpty()) << errorReports().toStdString();
    EXPECT_EQ(programEnds, 1);
    EXPECT_TRUE(wlids(templatePath()).isEmpty());
}

TEST_F(MaintenanceWindowTest, without_the_scp_program_the_template_is_made_from_the_unchanged_database) {
    makeTemplate("old template");
    start();
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    form->ClearDatabase();
    EXPECT_EQ(programEnds, 1);
    // No script is installed, and a missing SCP program is not treated as a failed rebuild: the
    // old template is replaced, now by a copy that still holds both rows, and the program ends.
    EXPECT_EQ(wlids(templatePath()), QSet<QString>({"w20240515", "w20240516"}));
    EXPECT_EQ(wlids(dbPath()), QSet<QString>({"w20240515", "w20240516"}));
    EXPECT_TRUE(QFileInfo::exists(root() + "Portico/database/backup_20240515070510_Orvdb.mdb"));
}

TEST_F(MaintenanceWindowTest, a_failed_reset_keeps_the_previous_template_and_the_program) {
    struct Case {
        const char* name;
        const char* scp;
        const char* report;
    };
    // The three ways to fail: the script succeeds but has deleted the database, it runs longer
    // than the wait allowed, or it ends with exit code 1. In each of them the program must go on
    // and the old template must survive.
    const Case cases[] = {
        {"the connection cannot open", "rm database/Orvdb.mdb", "Unable to open the database"},
        {"the SCP hangs", "exec sleep 30", "did not finish rebuilding"},
        {"the rebuild fails", "echo 'orvfind -r: no DSN' >&2; exit 1",
         "could not rebuild the database (exit code 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shown boxes add up over the rounds, and the report of an earlier case could otherwise
        // satisfy the check of a later one.
        MessageBox::resetForTest();
        installScp(c.scp);
        makeTemplate("old template");
        start();
        // Shortens the wait so that the hanging script, which sleeps 30 seconds, is given up after
        // 0.3. It is set in every round because start() builds a new window.
        form->scpRebuildWaitMs = 300;
        MessageBox::setNextAnswer(MsgAnswer::Yes);
        form->ClearDatabase();
        EXPECT_EQ(programEnds, 0);
        EXPECT_TRUE(errorReports().contains(c.report)) << errorReports().toStdString();
        EXPECT_EQ(wlids(templatePath()), QSet<QString>({"old template"}));
        // The backup is made before the step that fails, and it stays although the reset was given
        // up.
        EXPECT_EQ(wlids(root() + "Portico/database/backup_20240515070510_Orvdb.mdb"),
                  QSet<QString>({"w20240515", "w20240516"}));
        EXPECT_EQ(QDir::currentPath(), QFileInfo(root()).canonicalFilePath());
        // The clock is frozen, so the next round would use the same backup name; the file is
        // removed to prove that each round makes its own.
        QFile::remove(root() + "Portico/database/backup_20240515070510_Orvdb.mdb");
        // The first case deletes the database. It is restored from the weekday backup, which the
        // start wrote before removing old rows, so it has four rows again and the next start
        // removes two of them once more.
        if (!QFileInfo::exists(dbPath()))
            QFile::copy(root() + "Portico/database/Orvdb." + orv::formatDateTime("dddd", orv::Clock::now()),
                        dbPath());
        form.reset();
        orv::database().close();
    }
}

TEST_F(MaintenanceWindowTest, after_a_failed_reset_a_running_service_serves_again) {
    config().writeBool("Main", "autostart", true);
    // Called with -r the script hangs, so the rebuild fails; called in any other way it leaves a
    // file as proof that the service was started.
    installScp("case \"$1\" in -r) exec sleep 30;; *) echo \"$1\" >> ../served.txt;; esac");
    makeTemplate("old template");
    start();
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(root() + "served.txt"); }, 5000));
    // Removed after the first start has been seen, so that its return shows a start made after the
    // failed reset.
    QFile::remove(root() + "served.txt");
    form->scpRebuildWaitMs = 300;
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    form->ClearDatabase();
    EXPECT_EQ(programEnds, 0);
    EXPECT_TRUE(errorReports().contains("did not finish rebuilding")) << errorReports().toStdString();
    EXPECT_EQ(killed, QStringList({"orvfind", "orvfind"})); // after the run, and before the new start
    EXPECT_TRUE(eventually([&] { return QFileInfo::exists(root() + "served.txt"); }, 5000));
    // The button offers to stop the worklist, so the window also regards the service as running
    // again.
    EXPECT_EQ(caption(form->ToolButton1->text()), "Stop Worklist");
}

} // namespace

namespace {

// Changing the worklist fields: a new field through the table structure editor, dicom.sql written
// anew (the old one kept as a backup), the reset, the HL7 mapping, and the program's end.
TEST_F(MaintenanceWindowTest, a_new_field_reaches_the_definition_file_the_mapping_and_ends_the_program) {
    installScp("exit 0");
    QFile::copy(orv::test::staged("/Portico/dicom.sql"), root() + "Portico/dicom.sql");
    makeTemplate("old template");
    start();
    // Answers are queued and used in the order they were set, so both are given before the call:
    // this one for the first question, the later one for the rebuild.
    MessageBox::setNextAnswer(MsgAnswer::Yes); // Proceed?
    // The editor and its entry form block their caller, so each is operated by a zero timer that
    // fires once its event loop runs. The inner timer has to be set before the click on
    // ToolButton3, because that click returns only after Button1 has closed the entry form. Save
    // follows after that.
    QTimer::singleShot(0, [this] {
        QTimer::singleShot(0, [this] {
            form->Form5->Form3->Edit1->setText("00400012");
            form->Form5->Form3->Edit2->setText("PreMedication");
            form->Form5->Form3->Edit3->setText("OBR.13");
            form->Form5->Form3->Button1->click();
        });
        form->Form5->ToolButton3->click(); // Add Records
        form->Form5->ToolButton4->click(); // Save
    });
    MessageBox::setNextAnswer(MsgAnswer::Yes); // Rebuild Database?
    form->ChangeWorklistFields();
    // Asserted, since the files checked below are complete only when the operation has run to its
    // end.
    ASSERT_EQ(programEnds, 1) << errorReports().toStdString();
    QStringList shown;
    for (const orv::ShownMessage& m : MessageBox::shown())
        shown << m.caption + ": " + m.text;
    EXPECT_EQ(shown,
              QStringList({"WARNING: Changing the Structure table could lead to an error !\r\n\r\nProceed?",
                           "Warning: Rebuild Database?"}));
    QFile definition(root() + "Portico/dicom.sql");
    ASSERT_TRUE(definition.open(QIODevice::ReadOnly));
    // The tag typed as 00400012 is split into group 0x0040 and element 0x0012, and the new field
    // comes last, directly before the closing brace.
    EXPECT_TRUE(definition.readAll().endsWith(
        "{ 0x0040, 0x0012, \"PreMedication\", 16, SQL_C_CHAR, DT_STR, \"OBR.13\" }\r\n}\r\n"));
    EXPECT_TRUE(QFileInfo::exists(root() + "Portico/backup_20240515070510_dicom.sql"));
    // The .new file is an intermediate of the rewrite and must not remain beside the finished
    // definition.
    EXPECT_FALSE(QFileInfo::exists(root() + "Portico/dicom.sql.new"));
    // The same tag, undivided, is the key in the mapping file, so later messages fill the field
    // from OBR.13.
    EXPECT_EQ(orv::IniFile(root() + "Portico/HL7.ini").readString("HL7", "00400012", ""), "OBR.13");
}

TEST_F(MaintenanceWindowTest, declining_or_an_empty_table_structure_changes_nothing) {
    installScp("exit 0");
    QFile::copy(orv::test::staged("/Portico/dicom.sql"), root() + "Portico/dicom.sql");
    start();
    // The first pass ends at this No. The second goes through the editor with an emptied Structure
    // table, so that saving finds nothing to write.
    MessageBox::setNextAnswer(MsgAnswer::No);
    form->ChangeWorklistFields();
    orv::database().exec("DELETE FROM Structure;");
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    QTimer::singleShot(0, [this] { form->Form5->ToolButton4->click(); });
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    // The last of three queued answers; it closes the notice that the table structure holds no
    // field.
    MessageBox::setNextAnswer(MsgAnswer::Ok);
    form->ChangeWorklistFields();
    EXPECT_EQ(programEnds, 0);
    EXPECT_TRUE(MessageBox::shown().last().text.startsWith("The table structure holds no field"));
    QFile definition(root() + "Portico/dicom.sql");
    QFile delivered(orv::test::staged("/Portico/dicom.sql"));
    ASSERT_TRUE(definition.open(QIODevice::ReadOnly) && delivered.open(QIODevice::ReadOnly));
    // Compared byte for byte with the delivered file. Together with the missing backup this shows
    // that the empty table is refused before the definition is touched.
    EXPECT_EQ(definition.readAll(), delivered.readAll());
    EXPECT_TRUE(QDir(root() + "Portico").entryList({"backup_*"}).isEmpty());
}

} // namespace
