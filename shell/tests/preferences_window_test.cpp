// The Preferences dialog from the main window offscreen: when it can be opened, what its Saves
// change in the window, the grid query editor, and the main window's operations its buttons lead
// to. Children are stopped by name only on record.
#include "common/inifile.h"
#include "common/testing/qtprint.h"
#include "listener/listenerservice.h"
#include "modal.h"
#include "prefs/form4.h"
#include "scp/gui/tablestructure.h"
#include "scp/worklistservice.h"
#include "shell/mainwindow.h"
#include "widgets/folderdialog.h"
#include "widgets/messagebox.h"
#include "windowtest.h"
#include "worklistdb/database.h"
#include "worklistdb/gui/form7.h"
#include "worklistdb/testing/worklistfixture.h"
#include "worklistdb/worklistgridmodel.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTcpServer>
#include <gtest/gtest.h>

using orv::MessageBox;
using orv::MsgAnswer;

namespace {

// Gives each test a started window over a temporary database with two worklist rows. Tests reach
// the dialog through inPreferences and, one level deeper, the query editor through buildQuery;
// both prepare their actions with whenShown and then click the button that opens the modal dialog.
// Results have to be read inside those actions when they depend on the dialog still being open.
class PreferencesWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        orv::FolderDialog::resetForTest();
        orv::Clock::freeze(QDateTime(QDate(2024, 5, 14), QTime(7, 0)));
        // The path is set before the rows are inserted and the window is built, so both work on
        // the database in the temporary folder.
        orv::database().setDatabasePath(dir.path() + "/Portico/database/Orvdb.mdb");
        // The id is worked into the other fields to keep the rows apart: "2" gives study 1.2.2,
        // start time 0902, patient DOE^2 and patient id P2.
        for (const char* wlid : {"1", "2"})
            orv::testing::insertWorklistRow(orv::database(), {{"WLID", wlid},
                                                              {"StudyInsta", QString("1.2.") + wlid},
                                                              {"StartDate", "20240515"},
                                                              {"StartTime", QString("090") + wlid},
                                                              {"PatientNam", QString("DOE^") + wlid},
                                                              {"PatientID", QString("P") + wlid}});
        // Counts requests to end the program instead of carrying them out, which would take the
        // test process down. The hook is static and outlives the window, so TearDown has to put
        // the saved one back.
        TForm1::defaultProgramEnd = [this] { ++programEnds; };
        start();
    }
    void TearDown() override {
        // The window goes first, while the hook that uses this fixture's counter is still in
        // place.
        form.reset();
        TForm1::defaultProgramEnd = savedProgramEnd;
        orv::FolderDialog::resetForTest();
        WindowTest::TearDown();
    }
    void start() {
        form = makeForm();
        form->FormActivate();
        ASSERT_TRUE(gridSettled(*form));
        // Startup may already have recorded boxes and stopped names; clearing both lets the tests
        // count from zero.
        MessageBox::shown().clear();
        killed.clear();
    }
    // Opens Preferences from the toolbar and acts in it while it is open.
    void inPreferences(const std::function<void(TForm4&)>& act) {
        TForm4* prefs = form->Form4;
        // Must be set up before the click, which does not return until the modal dialog is closed.
        // For the same reason `act` and the locals it captures are still alive when it runs.
        whenShown(prefs, [&] { act(*prefs); });
        form->ToolButton5->click();
    }
    // "Build Query for main grid" with `text` typed into the editor and Save clicked; the editor
    // is closed afterwards if it is still open. Gives whether the editor was still open.
    bool buildQuery(TForm4& prefs, const QString& text, bool* closedAfterSave = nullptr) {
        // Visibility is noted inside the action because whenShown rejects an editor that is still
        // open as soon as the action ends; read afterwards, it would always be closed.
        bool openAfterSave = false;
        whenShown(prefs.Form7, [&] {
            prefs.Form7->Memo1->setPlainText(text);
            prefs.Form7->Button1->click();
            openAfterSave = prefs.Form7->isVisible();
            // Kept only when the save was refused, so a test can check that the typed text
            // survived.
            if (openAfterSave) editorTextAfterRefusal = prefs.Form7->Memo1->toPlainText();
        });
        // The first question, whether to proceed, is asked during this click and before the editor
        // opens, so callers queue its answer before calling buildQuery.
        prefs.Button3->click();
        if (closedAfterSave) *closedAfterSave = !openAfterSave;
        return openAfterSave;
    }
    // A file that cannot be opened reads as "<missing>", which keeps it apart from one that exists
    // but is empty. The suffix ".bak" selects the backup.
    QString queryFile(const QString& suffix = "") const {
        QFile f(root() + "Portico/WorklistQuery.sql" + suffix);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString("<missing>");
    }
    QStringList gridColumns() const {
        QStringList names;
        // The grid's own exam state column comes with every query that selects WLID.
        for (int c = 0; c < form->ADOQuery1->columnCount(); ++c)
            if (form->ADOQuery1->fieldName(c) != orv::WorklistGridModel::kStepStateField)
                names << form->ADOQuery1->fieldName(c);
        return names;
    }

    std::unique_ptr<TForm1> form;
    int programEnds = 0;
    QString editorTextAfterRefusal;
    // Initialised when the fixture is constructed, before SetUp replaces the hook, so it holds the
    // one that was there before.
    const TForm1::ProgramEnd savedProgramEnd = TForm1::defaultProgramEnd;
};

TEST_F(PreferencesWindowTest, preferences_opens_only_while_the_worklist_is_stopped_and_keeps_its_last_tab) {
    EXPECT_TRUE(form->ToolButton5->isEnabled());
    EXPECT_EQ(caption(form->ToolButton5->text()), "  Preferences  ");
    // Stays at -1 if the action never runs, so a dialog that did not open cannot pass for one
    // showing tab 0.
    int shownTab = -1;
    bool modal = false;
    inPreferences([&](TForm4& prefs) {
        shownTab = prefs.PageControl1->currentIndex();
        // Recorded while the dialog is up, and checked after it has closed.
        modal = prefs.isModal() && prefs.parentWidget() == form.get();
        // Left on the third tab; the second opening shows the same dialog object, which must still
        // be there.
        prefs.PageControl1->setCurrentIndex(2);
    });
    EXPECT_EQ(shownTab, 0);
    EXPECT_TRUE(modal);
    inPreferences([&](TForm4& prefs) { shownTab = prefs.PageControl1->currentIndex(); });
    EXPECT_EQ(shownTab, 2);

    form->ToolButton1->click(); // start the worklist
    EXPECT_FALSE(form->ToolButton5->isEnabled());
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    form->ToolButton1->click(); // and stop it
    EXPECT_TRUE(form->ToolButton5->isEnabled());
}

TEST_F(PreferencesWindowTest, the_dicom_save_with_the_restart_brings_the_window_into_the_running_state) {
    inPreferences([&](TForm4& prefs) {
        prefs.Edit2->setText("4242");
        // Answers the question about restarting that follows the save. It is queued first because
        // the click does not return until the question is answered.
        MessageBox::setNextAnswer(MsgAnswer::Yes);
        prefs.Button2->click();
    });
    EXPECT_FALSE(form->Form4->isVisible());
    // Every SCP is stopped before the start (the stand-in folder has none, so the watch tries
    // again at once).
    ASSERT_FALSE(killed.isEmpty());
    // Filtering keeps the names containing orvfind, so equal sizes mean that nothing else was
    // stopped, however often the start was tried.
    EXPECT_EQ(killed.filter("orvfind").size(), killed.size());
    EXPECT_TRUE(form->service->isRunning());
    EXPECT_TRUE(form->statusText(0).startsWith("Orvane on port 4242 is active."))
        << form->statusText(0).toStdString();
    EXPECT_EQ(caption(form->ToolButton1->text()), "Stop Worklist");
    EXPECT_TRUE(form->ToolButton1->isChecked());
    EXPECT_FALSE(form->ToolButton5->isEnabled());
    EXPECT_TRUE(form->ToolButton6->isEnabled());
    EXPECT_TRUE(form->Timer1->isActive());
    // A stop from the toolbar stops it again.
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    form->ToolButton1->click();
    EXPECT_FALSE(form->service->isRunning());
    EXPECT_EQ(form->statusText(0), "Orvane on port 4242 is not active.");
}

TEST_F(PreferencesWindowTest,
       the_query_editor_changes_the_grid_and_the_backup_holds_the_text_before_each_save) {
    // Exactly one column is left out by gridColumns, the exam state, which shows that the
    // delivered query selects WLID.
    ASSERT_EQ(gridColumns().size() + 1, form->ADOQuery1->columnCount());
    EXPECT_GT(gridColumns().size(), 3);
    // The text in place before any save, needed to check the first backup.
    const QString delivered = queryFile();
    inPreferences([&](TForm4& prefs) {
        // Answers are used up in the order they are queued: the first opens the editor, the second
        // confirms its save.
        MessageBox::setNextAnswer(MsgAnswer::Yes); // proceed
        MessageBox::setNextAnswer(MsgAnswer::Yes); // sure
        EXPECT_FALSE(buildQuery(prefs, "SELECT WLID, PatientNam\nFROM DICOMWorkList"));
    });
    ASSERT_TRUE(gridSettled(*form));
    EXPECT_FALSE(form->Form4->isVisible()); // the save closes Preferences
    QStringList asked;
    // Caption and text are joined with a colon. The second question's text itself begins with
    // WARNING, which is why the word stands twice in the expected entry.
    for (const orv::ShownMessage& m : MessageBox::shown())
        asked << m.caption + ": " + m.text;
    EXPECT_EQ(asked,
              QStringList({"WARNING: Changing the Worklist Query could lead to an error !\r\n\r\nProceed?",
                           "WARNING: WARNING: You are sure to change this settings ?"}));
    EXPECT_EQ(form->Form4->Form7->windowTitle(), "Build Query for main grid");
    EXPECT_EQ(gridColumns(), QStringList({"WLID", "PatientNam"}));
    EXPECT_EQ(form->ADOQuery1->rowCount(), 2);
    // The text was typed without a final line break and is stored with one.
    EXPECT_EQ(queryFile(), "SELECT WLID, PatientNam\nFROM DICOMWorkList\n");
    EXPECT_EQ(queryFile(".bak"), delivered);

    inPreferences([&](TForm4& prefs) {
        MessageBox::setNextAnswer(MsgAnswer::Yes);
        MessageBox::setNextAnswer(MsgAnswer::Yes);
        // This text already ends in a line break. The backup must now hold the first saved query
        // and no longer the delivered one, so it goes back a single step.
        buildQuery(prefs, "SELECT WLID, PatientID FROM DICOMWorkList\n");
    });
    ASSERT_TRUE(gridSettled(*form));
    EXPECT_EQ(gridColumns(), QStringList({"WLID", "PatientID"}));
    EXPECT_EQ(queryFile(".bak"), "SELECT WLID, PatientNam\nFROM DICOMWorkList\n");
}

TEST_F(PreferencesWindowTest, declining_the_query_editor_questions_changes_nothing) {
    const QString delivered = queryFile();
    inPreferences([&](TForm4& prefs) {
        MessageBox::setNextAnswer(MsgAnswer::No); // do not proceed: no editor
        int editorClosed = 0;
        // A dialog emits finished whenever it is closed, so the count would rise if the editor had
        // been opened and closed during the click.
        QObject::connect(prefs.Form7, &QDialog::finished, [&] { ++editorClosed; });
        prefs.Button3->click();
        EXPECT_EQ(editorClosed, 0);                // never shown
        MessageBox::setNextAnswer(MsgAnswer::Yes); // proceed
        MessageBox::setNextAnswer(MsgAnswer::No);  // not sure: the editor stays open
        // An edit that is never saved; it must be gone once the editor has returned and the dialog
        // has read its settings again.
        prefs.Edit1->setText("UNSAVED");
        // Declining the second question leaves the editor open, so buildQuery gives true and
        // whenShown closes it.
        EXPECT_TRUE(buildQuery(prefs, "SELECT WLID FROM DICOMWorkList"));
        EXPECT_TRUE(prefs.isVisible());
        // Back from the editor, the dialog shows the settings files again.
        EXPECT_EQ(prefs.Edit1->text(), "");
    });
    EXPECT_EQ(queryFile(), delivered);
    EXPECT_EQ(queryFile(".bak"), "<missing>");
    EXPECT_GT(gridColumns().size(), 3);
}

struct RejectedQuery {
    const char* name;
    const char* text;
    // Opens the filter panel before the query is tried, since the statement the grid runs differs
    // while a filter is shown.
    bool filterShown;
    const char* reason; // part of what the editor says
};

class PreferencesRejectsQuery : public PreferencesWindowTest,
                                public testing::WithParamInterface<RejectedQuery> {};

TEST_P(PreferencesRejectsQuery, a_query_the_grid_cannot_run_is_refused_and_kept_in_the_editor) {
    const RejectedQuery c = GetParam();
    if (c.filterShown) form->ToolButton9->click();
    ASSERT_TRUE(gridSettled(*form));
    const QString delivered = queryFile();
    // Remembered so that the end of the test can show the grid still runs its former query.
    const int columns = form->ADOQuery1->columnCount();
    inPreferences([&](TForm4& prefs) {
        // One answer is enough: a bad query is refused before the question whether the operator is
        // sure.
        MessageBox::setNextAnswer(MsgAnswer::Yes); // proceed
        EXPECT_TRUE(buildQuery(prefs, QString::fromUtf8(c.text)));
        EXPECT_TRUE(prefs.isVisible());
    });
    EXPECT_EQ(editorTextAfterRefusal, QString::fromUtf8(c.text));
    // The question whether to proceed, followed by the refusal. A third box would mean that the
    // query had passed the check.
    ASSERT_EQ(MessageBox::shown().size(), 2);
    const orv::ShownMessage& refusal = MessageBox::shown()[1];
    EXPECT_EQ(refusal.caption, "WARNING");
    // An OK button alone leaves the operator no way to save the query regardless.
    EXPECT_EQ(refusal.buttons, orv::MsgButtons::Ok);
    EXPECT_TRUE(refusal.text.contains(QLatin1String(c.reason), Qt::CaseInsensitive))
        << refusal.text.toStdString();
    EXPECT_EQ(queryFile(), delivered);
    EXPECT_EQ(queryFile(".bak"), "<missing>");
    EXPECT_EQ(form->ADOQuery1->columnCount(), columns);
    // Shows that refused statements were not run on the way: the delete would leave 0 rows, and
    // the insert would copy both and leave 4.
    EXPECT_EQ(orv::database().query("SELECT count(*) FROM DICOMWorkList;").value(0, 0), "2");
}

// The cases with an ORDER BY or a WHERE of their own are valid SQL by themselves; their syntax
// error comes from what the grid adds to the text. The names become part of the test names, where
// GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Queries, PreferencesRejectsQuery,
    testing::Values(
        RejectedQuery{"syntax_error", "SELEC * FROM DICOMWorkList", false, "syntax error"},
        RejectedQuery{"unknown_table", "SELECT * FROM WorkList", false, "no such table"},
        RejectedQuery{"unknown_column", "SELECT WLID, Nonsense FROM DICOMWorkList", false, "no such column"},
        RejectedQuery{"delete", "DELETE FROM DICOMWorkList", false, ""},
        RejectedQuery{"insert_select",
                      "INSERT INTO DICOMWorkList (WLID) SELECT WLID || 'x' FROM DICOMWorkList", false,
                      "only read rows"},
        RejectedQuery{"select_then_delete", "SELECT * FROM DICOMWorkList;\nDELETE FROM DICOMWorkList", false,
                      "multiple statements"},
        RejectedQuery{"own_order_by", "SELECT * FROM DICOMWorkList ORDER BY WLID", false, "syntax error"},
        RejectedQuery{"where_while_the_filter_is_shown", "SELECT * FROM DICOMWorkList WHERE WLID <> ''", true,
                      "syntax error"},
        RejectedQuery{"empty", "", false, "syntax error"}),
    [](const testing::TestParamInfo<RejectedQuery>& p) { return std::string(p.param.name); });

struct LeadsTo {
    const char* name;
    // A pointer to a member, because the table is built before there is any dialog; the test
    // applies it to the dialog it has opened.
    QPushButton* TForm4::*button;
    const char* question;
};

class PreferencesLeadsTo : public PreferencesWindowTest, public testing::WithParamInterface<LeadsTo> {};

TEST_P(PreferencesLeadsTo, the_button_leads_to_the_main_windows_operation) {
    const LeadsTo c = GetParam();
    inPreferences([&](TForm4& prefs) {
        // Declining ends the operation at its first question, so the test can tell which one was
        // reached without clearing or restructuring anything.
        MessageBox::setNextAnswer(MsgAnswer::No);
        (prefs.*c.button)->click();
    });
    // One box means that the refusal was accepted without a further question or an error.
    ASSERT_EQ(MessageBox::shown().size(), 1);
    EXPECT_TRUE(MessageBox::shown()[0].text.startsWith(QString::fromUtf8(c.question)))
        << MessageBox::shown()[0].text.toStdString();
    EXPECT_EQ(programEnds, 0);
    EXPECT_TRUE(killed.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, PreferencesLeadsTo,
    testing::Values(LeadsTo{"clear", &TForm4::Button6, "Clear Database ?"},
                    LeadsTo{"fields", &TForm4::Button1,
                            "Changing the Structure table could lead to an error !\r\n\r\nProceed?"}),
    [](const testing::TestParamInfo<LeadsTo>& p) { return std::string(p.param.name); });

TEST_F(PreferencesWindowTest, the_saved_job_folder_is_used_from_the_next_start_on) {
    const QString before = form->jobFolder;
    // Written without a final slash; the window adds one when it reads the setting, as the last
    // check shows.
    const QString chosen = root() + "orders";
    QDir().mkpath(chosen);
    inPreferences([&](TForm4& prefs) {
        prefs.PageControl1->setCurrentIndex(2);
        // The folder dialog opens inside the click on Button4, so its answer has to be waiting.
        // Button5 then saves the choice.
        orv::FolderDialog::setNextAnswer(chosen);
        prefs.Button4->click();
        prefs.Button5->click();
    });
    ASSERT_EQ(orv::FolderDialog::asked().size(), 1);
    EXPECT_EQ(orv::FolderDialog::asked()[0].startFolder, before);
    EXPECT_EQ(form->jobFolder, before); // this run goes on with its folder
    // Plays a restart of the program: the window is destroyed and the database closed before
    // start() builds a new window from the stored settings.
    form.reset();
    orv::database().close();
    start();
    EXPECT_EQ(form->jobFolder, chosen + "/");
}

TEST_F(PreferencesWindowTest, an_hl7_listener_that_cannot_be_started_is_no_port_in_use) {
    // No orvlisten in this program folder: the launcher fails, which is not a port in use.
    QTcpServer probe;
    // Port 0 lets the system pick a free port. The probe is closed again before the save, so the
    // dialog finds the port unused and the only failure left is the missing program.
    ASSERT_TRUE(probe.listen(QHostAddress::Any, 0));
    const QString port = QString::number(probe.serverPort());
    probe.close();
    inPreferences([&](TForm4& prefs) {
        prefs.Edit4->setText(port);
        prefs.CheckBox5->setChecked(true);
        prefs.Button8->click();
        // Unlike the save on the DICOM page, this one leaves the dialog open.
        EXPECT_TRUE(prefs.isVisible());
    });
    EXPECT_TRUE(MessageBox::shown().isEmpty());
    // One entry: a listener left from before is stopped by name once, ahead of the start.
    EXPECT_EQ(killed, QStringList({"orvlisten"}));
    EXPECT_TRUE(form->statusText(1).startsWith("HL7 server on port " + port + " is active."))
        << form->statusText(1).toStdString();
    // The settings are kept although the program could not be launched; only a port in use would
    // hold them back.
    EXPECT_EQ(config().readString("main", "HL7Port", ""), port);
    EXPECT_TRUE(config().readBool("main", "HL7Active", false));
    form->listener->watch().release();
}

} // namespace
