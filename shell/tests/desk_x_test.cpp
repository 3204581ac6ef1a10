// The front desk's day on a real X server with openbox, driven with real keys and clicks
// (xdotool): the record editor, the grid at 1024x768, the questions, the maximized window and a
// second start. Screenshots (ORV_SCREENSHOTS) show each as the operator sees it.
#include "common/testing/installedprogram.h"
#include "common/testing/stagingdir.h"
#include "prefs/form4.h"
#include "scp/gui/tablestructure.h"
#include "shell/mainwindow.h"
#include "widgets/messagebox.h"
#include "widgets/testing/xserver.h"
#include "windowtest.h"
#include "worklistdb/gui/frecord.h"
#include "worklistdb/testing/worklistfixture.h"
#include "worklistdb/worklistgridmodel.h"
#include "scp/worklistservice.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QToolTip>
#include <QImage>
#include <QScreen>
#include <QProcess>
#include <QTableView>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <QToolButton>

using orv::MessageBox;
using orv::MsgAnswer;
namespace xt = orv::testing;

namespace {

using orv::testing::settle;

// Real keys to the window that has the focus, as the operator types them.
void keys(const QStringList& names) {
    xt::runXTool("xdotool", QStringList{"key", "--delay", "40"} + names);
    settle();
}
void typeText(const QString& text) {
    xt::runXTool("xdotool", {"type", "--delay", "40", text});
    settle();
}

// Once a modal window that `which` accepts is on the screen (mapped and framed), calls act with it;
// act must close it. One still open after the time is rejected, so a test never hangs.
void whenModal(std::function<bool(QWidget*)> which, std::function<void(QWidget*)> act, int timeoutMs = 20000) {
    xt::whenModalShown(std::move(act), timeoutMs, std::move(which));
}

// Answers the next message box after looking at it: its title, its text and a screenshot.
struct SeenBox {
    QString title;
    QString text;
};
void answerNextBox(SeenBox& seen, const QString& screenshot, QMessageBox::StandardButton answer) {
    whenModal([](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
              [&seen, screenshot, answer](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        settle(200);
        seen = {xt::xWindowTitle(box), box->text()};
        xt::saveScreenshot(screenshot);
        if (QAbstractButton* b = box->button(answer)) b->click();
    });
}

const char* const kNames[] = {"NOVÁKOVÁ^JANA", "DVOŘÁK^ANTONÍN", "MÜLLER^HANS", "STRAẞE^JÜRGEN", "山田^太郎",
                              "佐藤^花子", "ŠŤASTNÝ^PETR", "SCHRÖDER^GRETE", "COOK^MARY", "O'BRIEN^SEÁN"};

class DeskOnScreen : public WindowTest {
protected:
    void SetUp() override {
        ORV_REQUIRE_XSERVER();
        WindowTest::SetUp();
        QFile::copy(orv::test::staged("/Portico/dicom.sql"), root() + "Portico/dicom.sql");
        orv::database().setDatabasePath(dir.path() + "/Portico/database/Orvdb.mdb");
    }
    void TearDown() override {
        form.reset();
        WindowTest::TearDown();
    }
    // Fifty orders of the day, with Czech, German and Japanese names and long procedure texts.
    void fiftyOrders() {
        orv::WriteTransaction t(orv::database());
        for (int i = 0; i < 50; ++i)
            orv::testing::insertWorklistRow(
                orv::database(),
                {{"WLID", QStringLiteral("w%1").arg(i, 2, 10, QLatin1Char('0'))},
                 {"StudyInsta", QStringLiteral("1.2.826.0.1.%1").arg(i)},
                 {"AccessionN", QStringLiteral("ACC%1").arg(7000 + i)},
                 {"PatientNam", QString::fromUtf8(kNames[i % 10])},
                 {"PatientID", QStringLiteral("P%1").arg(100 + i)},
                 {"PatientBir", QStringLiteral("19%1%2%3").arg(40 + i).arg(1 + i % 12, 2, 10, QLatin1Char('0')).arg(1 + i % 28, 2, 10, QLatin1Char('0'))},
                 {"PatientSex", i % 2 ? "M" : "F"},
                 {"Modality", QStringList({"CT", "MR", "US", "CR"})[i % 4]},
                 {"StartDate", "99991231"}, // kept by the start-up clean-up
                 {"StartTime", QStringLiteral("%1%2").arg(7 + i / 6, 2, 10, QLatin1Char('0')).arg((i % 6) * 10, 2, 10, QLatin1Char('0'))},
                 {"ReqProcDes", i % 3 ? "CT THORAX WITH CONTRAST, LOW DOSE PROTOCOL FOR FOLLOW-UP" : "MR KNEE LEFT"},
                 {"ScheduledA", "CT01"}});
        t.commit();
    }
    void start(const QRect& frame = QRect(0, 0, 1024, 768)) {
        orv::IniFile ini = config();
        orv::writeGeometry(ini, orv::WindowGeometry{frame.top(), frame.left(), frame.width(), frame.height()});
        form = makeForm();
        form->show();
        ASSERT_TRUE(xt::waitUntilFramed(form.get()));
        form->FormActivate();
        ASSERT_TRUE(gridSettled(*form));
        settle(500);
        xt::runXTool("xdotool", {"windowactivate", "--sync", QString::number(form->winId())});
        settle();
    }
    std::unique_ptr<TForm1> form;
};

TEST_F(DeskOnScreen, the_record_editor_takes_the_keys_in_its_values_and_says_which_field_is_wrong) {
    start();
    QString addTitle;
    QStringList typed;
    SeenBox refusal;
    const auto editor = [this](QWidget* w) { return w == form->Frecord; };
    whenModal(editor, [&](QWidget* modal) {
        addTitle = xt::xWindowTitle(modal);
        // The cursor stands in the first value: the keys go there, Tab goes from value to value.
        typeText("A-17");
        keys({"Tab"}); // ReferringPhysician: left empty
        keys({"Tab"});
        typeText("DOE^JANE");
        keys({"Return"}); // Enter goes on as Tab does
        typeText("P-4711");
        keys({"Tab"});
        typeText("15.03.19"); // a year cut short: refused, not stored
        keys({"Tab"});
        QTableWidget* list = form->Frecord->lijst;
        for (int row = 0; row < 5; ++row)
            typed << list->item(row, 0)->text() + "=" + list->item(row, 1)->text();
        // Every name shows whole, from its first letter: the list never scrolls sideways.
        for (int row = 0; row < list->rowCount(); ++row) {
            const QRect name = list->visualItemRect(list->item(row, 0));
            EXPECT_GE(name.left(), 0) << row;
            EXPECT_GE(name.width(), list->fontMetrics().horizontalAdvance(list->item(row, 0)->text())) << row;
        }
        xt::saveScreenshot("editor_add_typed");
        answerNextBox(refusal, "question_editor_date_refused", QMessageBox::Ok);
        keys({"alt+s"});
        // The cursor is back in the refused value: the operator types the whole date.
        keys({"ctrl+a"});
        typeText("15.03.1970");
        keys({"Tab"});
        keys({"alt+s"});
    });
    keys({"ctrl+n"});
    ASSERT_TRUE(gridSettled(*form));
    EXPECT_EQ(addTitle, "Add Worklist Record");
    EXPECT_EQ(typed, QStringList({"AccessionNumber=A-17", "ReferringPhysician=", "PatientName=DOE^JANE",
                                  "PatientID=P-4711", "PatientBirthDate=15.03.19"}));
    EXPECT_EQ(refusal.title, "Warning");
    EXPECT_TRUE(refusal.text.contains("PatientBirthDate: \"15.03.19\" is not a date")) << refusal.text.toStdString();
    ASSERT_EQ(form->ADOQuery1->rowCount(), 1);
    EXPECT_EQ(form->ADOQuery1->value(0, "PatientNam"), "DOE^JANE");
    EXPECT_EQ(form->ADOQuery1->value(0, "PatientBir"), "19700315");
    EXPECT_EQ(form->ADOQuery1->value(0, "ReferringP"), "");

    // A double click on the entry edits it, under its own title.
    QString editTitle;
    whenModal(editor, [&](QWidget* modal) {
        editTitle = xt::xWindowTitle(modal);
        // The Study Instance UID shows first; the cursor stands in the first field below it.
        EXPECT_EQ(form->Frecord->lijst->item(0, 0)->text(), "StudyInstanceUID");
        EXPECT_EQ(form->Frecord->lijst->currentRow(), 1);
        xt::saveScreenshot("editor_edit");
        // The first Escape gives the value in edit back, the second closes the dialog.
        keys({"Escape"});
        EXPECT_TRUE(modal->isVisible());
        keys({"Escape"});
    });
    QTableView* grid = form->DBGrid1;
    const QPoint at = grid->viewport()->mapToGlobal(
        grid->visualRect(form->ADOQuery1->index(0, form->ADOQuery1->fieldIndex("PatientNam"))).center());
    xt::runXTool("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click",
                             "--repeat", "2", "--delay", "80", "1"});
    QDeadlineTimer deadline(8000);
    while (editTitle.isEmpty() && !deadline.hasExpired())
        settle(100);
    EXPECT_EQ(editTitle, "Edit Worklist Record");
}

// After Add the keyboard is on the grid, on the entry just made: Enter edits it at once, without a
// click on the row first; after that editor closes the keys still act on the grid.
TEST_F(DeskOnScreen, after_add_the_keys_act_on_the_new_entry_at_once) {
    fiftyOrders();
    start();
    const auto editor = [this](QWidget* w) { return w == form->Frecord; };
    whenModal(editor, [&](QWidget*) {
        typeText("A-NEW");
        keys({"Tab"});
        keys({"Tab"});
        typeText("WALK^IN");
        keys({"Tab"});
        keys({"alt+s"});
    });
    keys({"ctrl+n"});
    const QString made = form->Frecord->savedWlid();
    ASSERT_FALSE(made.isEmpty()) << "the new entry was not saved";
    const auto marked = [this] {
        const QModelIndex current = form->DBGrid1->currentIndex();
        return current.isValid() ? form->ADOQuery1->wlid(current.row()) : QString();
    };
    ASSERT_TRUE(orv::testing::waitWithEvents(
        [&] { return !form->ADOQuery1->isRefreshing() && marked() == made; }, 20000));
    EXPECT_EQ(QApplication::focusWidget(), form->DBGrid1);
    xt::saveScreenshot("grid_after_add");

    QString edited;
    whenModal(editor, [&](QWidget*) {
        edited = form->Frecord->editedWlid();
        xt::saveScreenshot("editor_after_enter");
        keys({"Escape"});
        keys({"Escape"});
    });
    keys({"Return"});
    QDeadlineTimer deadline(8000);
    while (edited.isEmpty() && !deadline.hasExpired())
        settle(100);
    EXPECT_EQ(edited, made);
    EXPECT_FALSE(form->Frecord->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), form->DBGrid1);
    // The arrows move the mark from it.
    const int row = form->DBGrid1->currentIndex().row();
    keys({"Down"});
    EXPECT_EQ(form->DBGrid1->currentIndex().row(), row + 1);
}

TEST_F(DeskOnScreen, the_table_structure_record_dialog_shows_its_whole_title) {
    start();
    QString title;
    int frameWidth = 0;
    whenModal([](QWidget* w) { return qobject_cast<TForm3*>(w) != nullptr; }, [&](QWidget* modal) {
        settle(200);
        title = xt::xWindowTitle(modal);
        frameWidth = xt::xFrameGeometry(modal).width();
        xt::saveScreenshot("table_structure_record");
        qobject_cast<QDialog*>(modal)->reject();
    });
    auto editor = std::make_unique<TForm5>(orv::database(), form.get());
    editor->Form3->exec();
    EXPECT_EQ(title, "Add Table Structure Record");
    QFont bold = editor->Form3->font();
    bold.setBold(true);
    // The text, the window's icon and three title buttons.
    EXPECT_GE(frameWidth, QFontMetrics(bold).horizontalAdvance(title) + 100);
}

TEST_F(DeskOnScreen, the_grid_at_1024x768_shows_the_start_the_modality_and_the_patient_and_the_keys_work) {
    QFile::copy(orv::test::staged("/Portico/DBgrid.txt"), root() + "Portico/DBgrid.txt"); // as delivered
    fiftyOrders();
    start();
    EXPECT_EQ(xt::xFrameGeometry(form.get()), QRect(0, 0, 1024, 768));
    ASSERT_EQ(form->ADOQuery1->rowCount(), 50);
    QTableView* grid = form->DBGrid1;
    for (const char* field : {"StartDate", "StartTime", "Modality", "PatientNam", "PatientID", "PatientBir"}) {
        const int column = form->ADOQuery1->fieldIndex(field);
        const QRect cell = grid->visualRect(form->ADOQuery1->index(0, column));
        EXPECT_TRUE(grid->viewport()->rect().contains(cell)) << field;
    }
    xt::saveScreenshot("grid_1024x768");
    // A procedure text its column cuts short shows whole under the pointer.
    const QModelIndex procedure = form->ADOQuery1->index(1, form->ADOQuery1->fieldIndex("ReqProcDes"));
    grid->scrollTo(procedure);
    settle();
    const QPoint over = grid->viewport()->mapToGlobal(grid->visualRect(procedure).center());
    xt::runXTool("xdotool", {"mousemove", "--sync", QString::number(over.x()), QString::number(over.y())});
    EXPECT_TRUE(orv::testing::waitWithEvents([] { return QToolTip::isVisible(); }, 5000));
    EXPECT_EQ(QToolTip::text(), "CT THORAX WITH CONTRAST, LOW DOSE PROTOCOL FOR FOLLOW-UP");
    xt::saveScreenshot("grid_1024x768_tooltip");
    grid->scrollTo(form->ADOQuery1->index(0, 0));
    // Alt+F, the Filter button's mnemonic, opens the filter; the accents need not be typed.
    keys({"alt+f"});
    EXPECT_FALSE(form->Panel1->isHidden());
    typeText("novakova");
    keys({"Return"});
    ASSERT_TRUE(gridSettled(*form));
    EXPECT_EQ(form->ADOQuery1->rowCount(), 5);
    settle();
    xt::saveScreenshot("grid_1024x768_filtered");
}

TEST_F(DeskOnScreen, the_questions_say_what_happens) {
    fiftyOrders();
    start();
    MessageBox::resetForTest(); // from here on the boxes really show
    SeenBox remove, clear, port;
    form->DBGrid1->selectRow(3);
    answerNextBox(remove, "question_delete", QMessageBox::No);
    form->ToolButton2->click();
    EXPECT_EQ(remove.title, "wARNING");
    EXPECT_TRUE(remove.text.startsWith("Delete this record?\n\nPatient: ")) << remove.text.toStdString();
    EXPECT_EQ(form->ADOQuery1->rowCount(), 50);

    answerNextBox(clear, "question_clear_database", QMessageBox::No);
    form->ClearDatabase();
    EXPECT_EQ(clear.title, "Question");
    EXPECT_TRUE(clear.text.contains("backup_")) << clear.text.toStdString();
    EXPECT_TRUE(clear.text.contains("Orvane then ends"));

    whenModal([](QWidget* w) { return qobject_cast<TForm4*>(w) != nullptr; }, [&](QWidget* modal) {
        auto* prefs = qobject_cast<TForm4*>(modal);
        settle(200);
        prefs->PageControl1->setCurrentIndex(0);
        prefs->Edit2->setText("abc");
        answerNextBox(port, "question_scp_port_refused", QMessageBox::Ok);
        prefs->Button2->click();
        prefs->reject();
    });
    form->ToolButton5->click();
    EXPECT_EQ(port.title, "Warning");
    EXPECT_EQ(port.text, "The port must be a number from 1 to 65535.");

    // A dropped order already in the worklist: asked first, naming the entry.
    SeenBox again;
    QDir(root()).mkdir("drop");
    QFile order(root() + "drop/o.txt");
    ASSERT_TRUE(order.open(QIODevice::WriteOnly));
    order.write("[Worklist]\r\nAction=NEW\r\n00100010=COOK^MARY\r\n00080050=ACC7008\r\n");
    order.close();
    answerNextBox(again, "question_drop_already_there", QMessageBox::No);
    form->AcceptFiles({root() + "drop/o.txt"});
    EXPECT_TRUE(again.text.contains("COOK, MARY, accession ACC7008")) << again.text.toStdString();
    EXPECT_EQ(xt::xWindowTitle(form.get()), "Orvane 2.1");
}

TEST_F(DeskOnScreen, a_window_left_maximized_comes_back_maximized_over_its_normal_place) {
    orv::IniFile ini = config();
    orv::writeGeometry(ini, orv::WindowGeometry{80, 150, 900, 520, true});
    form = makeForm();
    form->show();
    ASSERT_TRUE(xt::waitUntilFramed(form.get()));
    settle(800);
    const auto state = [&] { return xt::runXTool("xprop", {"-id", QString::number(form->winId()), "_NET_WM_STATE"}); };
    EXPECT_TRUE(state().contains("_NET_WM_STATE_MAXIMIZED_VERT")) << state().toStdString();
    EXPECT_TRUE(form->isMaximized());
    xt::saveScreenshot("window_maximized");
    // Left maximized again: the normal place is what is kept.
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    form->ToolButton4->click();
    EXPECT_TRUE(config().readBool("main", "maximized", false));
    EXPECT_EQ(QRect(config().readInteger("main", "left", -1), config().readInteger("main", "top", -1),
                    config().readInteger("main", "width", -1), config().readInteger("main", "height", -1)),
              QRect(150, 80, 900, 520));
    form.reset();

    form = makeForm();
    form->show();
    ASSERT_TRUE(xt::waitUntilFramed(form.get()));
    settle(800);
    EXPECT_TRUE(form->isMaximized());
    form->showNormal();
    settle(800);
    EXPECT_EQ(xt::xFrameGeometry(form.get()), QRect(150, 80, 900, 520));
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    form->ToolButton4->click();
    EXPECT_FALSE(config().readBool("main", "maximized", true));
}

// The tray of a real panel (trayer): the icon sits in it, its colour and tooltip follow the state of
// the worklist and the listener, and a click brings the window back.
class TrayOnScreen : public DeskOnScreen {
protected:
    void SetUp() override {
        DeskOnScreen::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const QString trayer = QStandardPaths::findExecutable("trayer");
        if (trayer.isEmpty()) GTEST_SKIP() << "needs trayer, a system tray panel (scripts/install-deps.sh installs it)";
        panel.setProgram(trayer);
        panel.setArguments({"--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "120",
                            "--heighttype", "pixel", "--height", "32", "--transparent", "false", "--tint",
                            "0x303030", "--SetDockType", "true"});
        panel.start();
        ASSERT_TRUE(panel.waitForStarted(5000));
        ASSERT_TRUE(orv::testing::waitWithEvents([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000))
            << "trayer did not take the system tray";
    }
    void TearDown() override {
        DeskOnScreen::TearDown();
        if (panel.state() != QProcess::NotRunning) {
            panel.terminate();
            if (!panel.waitForFinished(3000)) {
                panel.kill();
                panel.waitForFinished(3000);
            }
        }
    }
    // The icon as the panel shows it: the screen's pixels where the panel placed it.
    QImage onScreen() const {
        const QRect at = form->TrayIcon1->geometry();
        return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage();
    }
    QProcess panel;
};

QString centreColour(const QImage& icon) {
    return icon.isNull() ? QString() : icon.pixelColor(icon.width() / 2, icon.height() / 5).name();
}

TEST_F(TrayOnScreen, the_icon_and_its_tooltip_follow_the_state_and_a_click_brings_the_window_back) {
    standInScp(root());
    if (HasFatalFailure()) return;
    start();

    form->hideToTray();
    const auto placed = [&] { return form->TrayIcon1->isVisible() && !form->TrayIcon1->geometry().isEmpty(); };
    ASSERT_TRUE(orv::testing::waitWithEvents(placed, 5000));
    settle(500);
    EXPECT_FALSE(form->isVisible());
    const QString stopped = centreColour(onScreen());
    xt::saveScreenshot("tray_stopped");

    form->ToolButton1->click(); // start the worklist
    settle(500);
    const QString running = centreColour(onScreen());
    EXPECT_NE(running, stopped);
    xt::saveScreenshot("tray_running");

    // The listener's port is in use: the icon asks for a look.
    emit form->Form4->hl7StateChanged(8902, "HL7 Port 8902 Already in use. Check your settings please.");
    settle(500);
    const QString attention = centreColour(onScreen());
    EXPECT_NE(attention, running);
    EXPECT_NE(attention, stopped);

    // The tooltip names both states, as the panel shows it under the pointer.
    const QPoint icon = form->TrayIcon1->geometry().center();
    xt::runXTool("xdotool", {"mousemove", "--sync", QString::number(icon.x()), QString::number(icon.y())});
    EXPECT_TRUE(orv::testing::waitWithEvents([] { return QToolTip::isVisible(); }, 5000));
    EXPECT_TRUE(QToolTip::text().contains("Orvane on port 11112 is active. AE title ORVANE.")) << QToolTip::text().toStdString();
    EXPECT_TRUE(QToolTip::text().contains("HL7 Port 8902 Already in use.")) << QToolTip::text().toStdString();
    xt::saveScreenshot("tray_tooltip");

    // A click on the icon brings the window back, in front.
    xt::runXTool("xdotool", {"click", "1"});
    EXPECT_TRUE(xt::waitUntilFramed(form.get()));
    settle(500);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(xt::runXTool("xdotool", {"getactivewindow"}).trimmed(), QString::number(form->winId()));
    const qint64 standIn = form->service->watch().pid();
    form->service->watch().release();
    if (standIn > 0) ::kill(pid_t(standIn), SIGKILL);
}

// The real program, started twice as the operator would.
TEST(SecondStartOnScreen, brings_the_running_window_forward) {
    ORV_REQUIRE_XSERVER();
    orv::testing::InstalledProgram program;
    const auto launch = [&](QProcess& p) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("ODBCSYSINI");
        p.setProcessEnvironment(env);
        p.start(program.root() + "Orvane", {});
        return p.waitForStarted(5000);
    };
    const auto windowOf = [](const QString& title) {
        return xt::runXTool("xdotool", {"search", "--name", "^" + title + "$"}).split('\n', Qt::SkipEmptyParts);
    };
    QProcess first;
    ASSERT_TRUE(launch(first));
    ASSERT_TRUE(orv::testing::waitFor([&] { return !windowOf("Orvane 2.1").isEmpty(); }, 20000));
    if (first.state() != QProcess::Running) GTEST_SKIP() << "another Orvane runs on this machine";
    const QString id = windowOf("Orvane 2.1").first();
    // Out of the way (no tray under openbox: minimized).
    xt::runXTool("xdotool", {"windowminimize", "--sync", id});
    const auto hidden = [&] {
        return xt::runXTool("xprop", {"-id", id, "_NET_WM_STATE"}).contains("_NET_WM_STATE_HIDDEN");
    };
    ASSERT_TRUE(orv::testing::waitFor(hidden, 5000));

    QProcess second;
    ASSERT_TRUE(launch(second));
    // The second start says so in its box; meanwhile the running window is back in front.
    ASSERT_TRUE(orv::testing::waitFor([&] { return !windowOf("Warning").isEmpty(); }, 20000));
    EXPECT_TRUE(orv::testing::waitFor([&] { return !hidden(); }, 5000));
    xt::saveScreenshot("second_start");
    xt::runXTool("xdotool", {"windowactivate", "--sync", windowOf("Warning").first()});
    xt::runXTool("xdotool", {"key", "Return"});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    first.kill();
    first.waitForFinished(5000);
}

} // namespace
