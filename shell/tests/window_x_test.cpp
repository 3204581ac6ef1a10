// The real main window under an X server with a window manager: where it is placed, what it
// saves, and the titles the window manager shows.
#include "shell/about.h"
#include "shell/mainwindow.h"
#include "widgets/messagebox.h"
#include "widgets/testing/xserver.h"
#include "windowtest.h"
#include "worklistdb/database.h"
#include "worklistdb/testing/worklistfixture.h"
#include "worklistdb/worklistgridmodel.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QToolButton>

using orv::MessageBox;
using orv::MsgAnswer;
namespace xt = orv::testing;

namespace {

QRect storedFrame(const orv::IniFile& ini) {
    return QRect(ini.readInteger("main", "left", -1), ini.readInteger("main", "top", -1),
                 ini.readInteger("main", "width", -1), ini.readInteger("main", "height", -1));
}

class WindowOnScreenTest : public WindowTest {
protected:
    void SetUp() override {
        ORV_REQUIRE_XSERVER();
        WindowTest::SetUp();
    }

    // Starts the main window as the program does and waits until the window manager has framed
    // it and the stored place is applied: the window's frame is the X server's, and stays so.
    std::unique_ptr<TForm1> start() {
        auto form = makeForm();
        form->show();
        EXPECT_TRUE(xt::waitUntilFramed(form.get()));
        EXPECT_TRUE(xt::waitUntilSettled(form.get()));
        return form;
    }

    void closeFromToolbar(TForm1& form) {
        MessageBox::setNextAnswer(MsgAnswer::Yes);
        form.ToolButton4->click();
        xt::settle();
    }
};

TEST_F(WindowOnScreenTest, ten_toolbar_close_and_start_cycles_leave_the_window_where_the_operator_left_it) {
    orv::IniFile ini = config();
    orv::writeGeometry(ini, orv::WindowGeometry{80, 150, 900, 520});

    auto form = start();
    EXPECT_EQ(xt::xFrameGeometry(form.get()), QRect(150, 80, 900, 520));
    // The operator drags the window elsewhere (the window manager moves the frame).
    xt::runXTool("xdotool", {"windowmove", "--sync", QString::number(form->winId()), "310", "170"});
    EXPECT_TRUE(xt::waitUntilSettled(form.get()));
    const QRect left = xt::xFrameGeometry(form.get());
    ASSERT_FALSE(left.isNull());
    EXPECT_EQ(left.size(), QSize(900, 520));
    closeFromToolbar(*form);
    EXPECT_EQ(storedFrame(config()), left);
    form.reset();
    xt::saveScreenshot("mainwindow_cycle_0");

    for (int cycle = 1; cycle <= 10; ++cycle) {
        form = start();
        EXPECT_EQ(xt::xFrameGeometry(form.get()), left) << "start " << cycle;
        EXPECT_EQ(form->frameGeometry(), left) << "start " << cycle;
        closeFromToolbar(*form);
        EXPECT_EQ(storedFrame(config()), left) << "close " << cycle;
        form.reset();
    }
}

struct PlacementCase {
    const char* name;
    orv::WindowGeometry stored; // top, left, width, height
    QRect expected;             // on the 1280x800 screen of the test's X server
};

class WindowPlacementOnScreen : public WindowOnScreenTest,
                                public testing::WithParamInterface<PlacementCase> {};

TEST_P(WindowPlacementOnScreen, a_restored_window_keeps_its_title_bar_on_the_screen_and_comes_back_from_off_screen) {
    const PlacementCase c = GetParam();
    orv::IniFile ini = config();
    if (c.stored.width > 0) orv::writeGeometry(ini, c.stored);
    auto form = start();
    xt::saveScreenshot(QStringLiteral("placement_%1").arg(QLatin1String(c.name)));
    const QRect frame = xt::xFrameGeometry(form.get());
    EXPECT_EQ(frame.size(), c.expected.size());
    // openbox itself nudges a window that hangs over the screen's bottom edge by a few pixels.
    EXPECT_NEAR(frame.left(), c.expected.left(), 16);
    EXPECT_NEAR(frame.top(), c.expected.top(), 16);
    // The title bar is the part of the frame above the client area.
    EXPECT_GE(form->geometry().top() - frame.top(), 10);
    EXPECT_GE(frame.top(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stored, WindowPlacementOnScreen,
    testing::Values(PlacementCase{"default", {0, 0, 0, 0}, QRect(0, 0, 1024, 600)},
                    PlacementCase{"above_the_screen", {-300, 100, 800, 500}, QRect(100, 0, 800, 500)},
                    PlacementCase{"far_right_and_below", {5000, 4000, 800, 500}, QRect(480, 300, 800, 500)},
                    PlacementCase{"saved_on_a_wider_screen", {100, 1500, 1024, 600}, QRect(256, 100, 1024, 600)},
                    PlacementCase{"larger_than_the_screen", {0, 0, 2000, 1500}, QRect(0, 0, 1280, 800)}),
    [](const testing::TestParamInfo<PlacementCase>& p) { return std::string(p.param.name); });

class CaptionsOnScreen : public WindowOnScreenTest {
protected:
    QString titleOfNextModal(const std::function<void()>& open) {
        QString title;
        xt::whenModalShown([&](QWidget* modal) {
            title = xt::xWindowTitle(modal);
            xt::saveScreenshot(QStringLiteral("caption_%1").arg(modal->windowTitle()));
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                box->button(QMessageBox::No) ? box->button(QMessageBox::No)->click() : box->reject();
            else if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        });
        open();
        return title;
    }
};

TEST_F(CaptionsOnScreen, the_main_window_the_delete_question_and_the_about_box_show_their_exact_captions) {
    orv::database().setDatabasePath(dir.path() + "/Portico/database/Orvdb.mdb");
    orv::testing::insertWorklistRow(orv::database(),
                                    {{"WLID", "1"},
                                     {"StudyInsta", "1.2.1"},
                                     {"StartDate", "99991231"}, // kept by the old-row removal
                                     {"StartTime", "0900"},
                                     {"PatientNam", "NOVAK^PETR"}});
    auto form = start();
    EXPECT_EQ(xt::xWindowTitle(form.get()), "Orvane 2.1");
    xt::saveScreenshot("caption_main_window");
    MessageBox::resetForTest(); // from here on the boxes really show
    EXPECT_EQ(titleOfNextModal([&] { form->ToolButton2->click(); }), "wARNING");
    EXPECT_EQ(form->ADOQuery1->rowCount(), 1); // answered No
    EXPECT_EQ(titleOfNextModal([&] { form->ToolButton8->click(); }), "About");
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    form->ToolButton4->click();
}

} // namespace
