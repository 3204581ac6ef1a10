// What the operator sees of the window's state: the toggle's icon, the filter field, and an SCP
// that ended without being asked to.
#include "common/childwatch.h"
#include "common/inifile.h"
#include "common/testing/eventwait.h"
#include "listener/listenerservice.h"
#include "prefs/form4.h"
#include "scp/worklistservice.h"
#include "shell/mainwindow.h"
#include "widgets/messagebox.h"
#include "windowtest.h"
#include "worklistdb/worklistgridmodel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

#include <csignal>

using orv::MessageBox;
using orv::MsgAnswer;

namespace {

// Keeps the event loop running while it waits, so timers and process signals of the window are
// handled, and gives false when the time runs out first.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    return orv::testing::waitWithEvents(done, timeoutMs);
}

// Renders at the toolbar's icon size, so that two icons can be compared pixel by pixel.
QImage iconImage(const QIcon& icon) {
    return icon.pixmap(24, 24).toImage();
}

// The style's icon as it shows, centred on the toolbar's 24-pixel canvas.
QImage styleIconImage(const QStyle* style, QStyle::StandardPixmap which) {
    const QPixmap pm = style->standardIcon(which).pixmap(24, 24);
    // QImage's comparison takes the format into account, so the tests convert the button's image
    // to this same format first.
    QImage canvas(24, 24, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels; without the fill, the border around a smaller icon
    // would differ at random.
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    // A style may deliver less than the size asked for: a 16-pixel icon is drawn at (24 - 16) / 2
    // = 4, while a 24-pixel one lands at 0.
    p.drawPixmap((24 - pm.width()) / 2, (24 - pm.height()) / 2, pm);
    p.end();
    return canvas;
}

class OperatorWindowTest : public WindowTest {};

TEST_F(OperatorWindowTest, the_toggle_shows_the_icon_of_what_a_click_does) {
    auto form = makeForm();
    form->FormActivate(); // autostart missing: stopped
    const QStyle* style = form->style();
    EXPECT_EQ(caption(form->ToolButton1->text()), "Start Worklist");
    EXPECT_EQ(iconImage(form->ToolButton1->icon()).convertToFormat(QImage::Format_ARGB32_Premultiplied),
              styleIconImage(style, QStyle::SP_MediaPlay));
    // Starting asks nothing. Only the stop further down needs a queued answer.
    form->ToolButton1->click();
    EXPECT_EQ(caption(form->ToolButton1->text()), "Stop Worklist");
    EXPECT_EQ(iconImage(form->ToolButton1->icon()).convertToFormat(QImage::Format_ARGB32_Premultiplied),
              styleIconImage(style, QStyle::SP_MediaStop));
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    form->ToolButton1->click();
    EXPECT_EQ(iconImage(form->ToolButton1->icon()).convertToFormat(QImage::Format_ARGB32_Premultiplied),
              styleIconImage(style, QStyle::SP_MediaPlay));
}

TEST_F(OperatorWindowTest, every_toolbar_caption_sits_on_one_baseline) {
    auto form = makeForm();
    form->show();
    QList<int> heights;
    for (QToolButton* b : form->ToolBar1->findChildren<QToolButton*>()) {
        // QToolBar also owns a button of its own, the one for entries that do not fit, and it must
        // not be measured with the others.
        if (!b->objectName().startsWith("ToolButton")) continue;
        // The caption is laid out below the icon's actual size.
        EXPECT_EQ(b->icon().actualSize(QSize(24, 24)), QSize(24, 24)) << b->objectName().toStdString();
        heights.append(b->sizeHint().height());
    }
    // Fixes the number of buttons checked, and keeps heights.first() below from being called on an
    // empty list.
    ASSERT_EQ(heights.size(), 9);
    EXPECT_EQ(std::count(heights.begin(), heights.end(), heights.first()), heights.size());
}

TEST_F(OperatorWindowTest, opening_the_filter_panel_puts_the_cursor_in_the_field_and_enter_applies_it) {
    auto form = makeForm();
    form->show();
    form->FormActivate();
    // A widget reports focus only inside the active window, so hasFocus() below depends on this.
    QApplication::setActiveWindow(form.get());
    // Focus starts in the grid, so finding it in the field later shows that the click moved it.
    form->DBGrid1->setFocus();
    form->ToolButton9->click();
    EXPECT_TRUE(form->edit1->hasFocus());
    QTest::keyClicks(form->edit1, "DOE");
    // Applying the filter reads the panel's text into the grid statement's parameter.
    QTest::keyClick(form->edit1, Qt::Key_Return);
    // The typed text is not part of the statement: it is bound to the parameter ?1, which is why
    // the test looks for the placeholder and not for DOE.
    EXPECT_TRUE(form->ADOQuery1->statement().contains("orv_contains(AccessionN, ?1)"));
    form->ToolButton9->click(); // hidden: no filter
    EXPECT_FALSE(form->ADOQuery1->statement().contains("?1"));
    form->ToolButton9->click();
    EXPECT_TRUE(form->edit1->hasFocus());
    EXPECT_EQ(form->edit1->selectedText(), "DOE"); // typing replaces the last filter
}

TEST_F(OperatorWindowTest, an_scp_that_ends_unasked_is_logged_shown_and_started_again) {
    QFile script(root() + "Portico/orvfind");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // With `exec` the shell turns into the sleep process, so the watched process id is the one
    // that sleeps, and killing it leaves no child behind.
    script.write("#!/bin/sh\nexec sleep 60\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    auto form = makeForm();
    form->FormActivate();
    // A check every 100 ms lets the restart happen well within the 5 seconds that waitFor allows.
    form->service->watch().setCheckInterval(100);
    form->ToolButton1->click(); // start
    const qint64 first = form->service->watch().pid();
    // Stops the test before the kill if nothing was started: a process id of 0 would send SIGKILL
    // to the whole process group, this test included.
    ASSERT_GT(first, 0);
    ::kill(pid_t(first), SIGKILL);
    // The id may read 0 between the end and the restart, so the wait asks for one that is both
    // above 0 and different from the first.
    ASSERT_TRUE(waitFor([&] {
        const qint64 now = form->service->watch().pid();
        return now > 0 && now != first;
    }));
    const qint64 second = form->service->watch().pid();
    EXPECT_TRUE(form->statusText(0).startsWith("Orvane on port 1024 is active. Restarted at "))
        << form->statusText(0).toStdString();
    QFile log(form->activityLogPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // One unasked end must give exactly one entry, however many checks have run since.
    EXPECT_EQ(text.count("ended without being asked to"), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(QString("(process %1)").arg(first)));

    // Stopped by the operator: killing the SCP starts nothing.
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    // The stop comes before the kill, so the watch has to treat this end as wanted.
    form->ToolButton1->click();
    ::kill(pid_t(second), SIGKILL);
    // The condition is never met, so this simply runs events for 400 ms, about four check
    // intervals, in which a wrong restart would show up.
    waitFor([] { return false; }, 400);
    EXPECT_EQ(form->service->watch().pid(), 0);
    EXPECT_EQ(form->statusText(0), "Orvane on port 1024 is not active.");
}

TEST_F(OperatorWindowTest, an_hl7_listener_that_ends_unasked_is_logged_shown_and_started_again) {
    QFile script(root() + "orvlisten");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexec sleep 60\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // FormActivate reads this setting and starts the listener by itself, so no button is clicked
    // here.
    config().writeBool("main", "HL7Active", true);

    auto form = makeForm();
    // Set before the activation because the listener is already started in there; the SCP test can
    // do it later, just before its click.
    form->listener->watch().setCheckInterval(100);
    form->FormActivate();
    const qint64 first = form->listener->watch().pid();
    ASSERT_GT(first, 0);
    EXPECT_EQ(form->statusText(1), "HL7 server on port 8901 is active.");
    ::kill(pid_t(first), SIGKILL);
    ASSERT_TRUE(waitFor([&] {
        const qint64 now = form->listener->watch().pid();
        return now > 0 && now != first;
    }));
    EXPECT_TRUE(form->statusText(1).startsWith("HL7 server on port 8901 is active. Restarted at "))
        << form->statusText(1).toStdString();
    QFile log(form->activityLogPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The process id in the text ties the entry to the listener that was killed and not to its
    // successor.
    EXPECT_TRUE(
        QString::fromUtf8(log.readAll())
            .contains(
                QString("The HL7 listener orvlisten (process %1) ended without being asked to").arg(first)));
    const qint64 second = form->listener->watch().pid();
    form->listener->stop(); // as the close sequence does
    ::kill(pid_t(second), SIGKILL);
    // Again a plain 400 ms of event handling, long enough for several checks to pass without a
    // restart.
    waitFor([] { return false; }, 400);
    EXPECT_EQ(form->listener->watch().pid(), 0);
}

TEST_F(OperatorWindowTest, the_status_bar_and_the_tray_tell_the_state_of_the_scp_and_the_listener) {
    standInScp(root());
    // A fatal assertion inside a helper leaves only the helper, so the test has to check for it
    // and return by itself.
    if (HasFatalFailure()) return;
    // Samples one pixel near the top centre of the 64-pixel icon. The colours are only compared
    // with each other, so the test does not depend on particular shades.
    const auto trayColour = [](const TForm1& form) {
        return form.TrayIcon1->icon().pixmap(64, 64).toImage().pixelColor(32, 6).name();
    };

    auto form = makeForm();
    form->FormActivate();
    EXPECT_EQ(form->statusText(0), "Orvane on port 11112 is not active. AE title ORVANE.");
    EXPECT_EQ(form->statusText(1), "HL7 server on port 8901 is not active.");
    EXPECT_EQ(form->trayState(), TForm1::TrayState::Stopped);
    // The tooltip is the window title followed by the texts of both status panels, one per line.
    EXPECT_EQ(form->TrayIcon1->toolTip(), "Orvane 2.1\nOrvane on port 11112 is not active. AE title ORVANE.\n"
                                          "HL7 server on port 8901 is not active.");
    const QString stopped = trayColour(*form);

    form->ToolButton1->click(); // start
    EXPECT_EQ(form->statusText(0), "Orvane on port 11112 is active. AE title ORVANE.");
    EXPECT_EQ(form->trayState(), TForm1::TrayState::Running);
    EXPECT_TRUE(form->TrayIcon1->toolTip().contains("Orvane on port 11112 is active."));
    const QString running = trayColour(*form);
    EXPECT_NE(running, stopped);

    // The listener's port is in use: the panel keeps saying so, and the tray asks for a look.
    emit form->Form4->hl7StateChanged(8902, "HL7 Port 8902 Already in use. Check your settings please.");
    EXPECT_EQ(form->statusText(1),
              "HL7 server on port 8902 is not active. HL7 Port 8902 Already in use. Check your settings please.");
    // The SCP is still running at this point, so a listener problem takes precedence over the
    // running state in the tray.
    EXPECT_EQ(form->trayState(), TForm1::TrayState::Attention);
    EXPECT_NE(trayColour(*form), running);
    EXPECT_NE(trayColour(*form), stopped);
    form->service->watch().release();
}

} // namespace
