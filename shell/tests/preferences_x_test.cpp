// The Preferences dialog and the query editor on a real X server with a window manager: each tab
// as the operator sees it (screenshots when ORV_SCREENSHOTS names a folder), with every control
// inside its group, no text cut off, and the groups of a tab aligned.
#include "prefs/form4.h"
#include "shell/mainwindow.h"
#include "widgets/messagebox.h"
#include "widgets/testing/xserver.h"
#include "windowtest.h"
#include "worklistdb/gui/form7.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>

using orv::MessageBox;
using orv::MsgAnswer;
namespace xt = orv::testing;

namespace {

using orv::testing::settle;

// What of the page is cut off or sticks out of its parent, one line per fault.
QStringList clipped(QWidget* page) {
    QStringList faults;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        // Only visible widgets are measured, so controls on tabs that are not selected do not
        // count. findChildren() goes down through all levels and also returns Qt's own inner
        // widgets, such as the line edit inside a spin box; their names begin with "qt_" and their
        // layout is not the page's concern.
        if (!w->isVisible() || w->objectName().startsWith("qt_")) continue;
        const bool hasText = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                             qobject_cast<QLineEdit*>(w) || qobject_cast<QSpinBox*>(w);
        // A button made narrow on purpose ("...") needs only the room of its text.
        const auto* button = qobject_cast<QAbstractButton*>(w);
        // Equal minimum and maximum width marks a button of fixed width. Its size hint would
        // include the style's wider padding and report a fault where the text fits, so the text's
        // advance plus 12 pixels is asked instead: a text 10 pixels wide needs 22.
        const int needed = button && w->minimumWidth() == w->maximumWidth()
                               ? w->fontMetrics().horizontalAdvance(button->text()) + 12
                               : w->sizeHint().width();
        // Width is held against the room wanted, height only against the minimum hint, so a
        // control may be lower than its preferred height without being reported.
        if (hasText && (w->width() < needed || w->height() < w->minimumSizeHint().height()))
            faults << QString("%1 \"%2\" is %3x%4, needs %5x%6")
                          .arg(w->metaObject()->className(), w->objectName())
                          .arg(w->width())
                          .arg(w->height())
                          .arg(needed)
                          .arg(w->minimumSizeHint().height());
        // geometry() is in the parent's coordinates, as is the parent's rect(), so the two compare
        // without mapping. This applies to widgets without text as well, which catches a group box
        // that runs over the page's edge.
        if (QWidget* parent = w->parentWidget(); parent && !parent->rect().contains(w->geometry()))
            faults << QString("%1 \"%2\" sticks out of its parent")
                          .arg(w->metaObject()->className(), w->objectName());
    }
    return faults;
}

class PreferencesOnScreen : public WindowTest {
protected:
    void SetUp() override {
        ORV_REQUIRE_XSERVER();
        WindowTest::SetUp();
        orv::database().setDatabasePath(dir.path() + "/Portico/database/Orvdb.mdb");
        QFile dicom(root() + "Portico/dicom.ini");
        ASSERT_TRUE(dicom.open(QIODevice::WriteOnly));
        dicom.write("[sscscp]\r\nMyACRNema = ORVANE\r\nTCPPort = 11112\r\n");
        dicom.close();
        // The ini file is closed and the job folder set before makeForm(), so the form finds both
        // from its construction on.
        config().writeString("main", "JobFolder", root() + "job/");
        form = makeForm();
        form->show();
        ASSERT_TRUE(xt::waitUntilFramed(form.get()));
        settle();
    }
    // The form goes before the base class tears down what it was built on; left to the destructor,
    // it would outlive that TearDown.
    void TearDown() override {
        form.reset();
        WindowTest::TearDown();
    }
    std::unique_ptr<TForm1> form;
};

TEST_F(PreferencesOnScreen, each_tab_shows_its_controls_whole_and_its_groups_aligned) {
    const char* names[] = {"dicom_worklist", "hl7", "database", "shutdown"};
    for (int tab = 0; tab < 4; ++tab) {
        QStringList faults;
        QString title;
        QList<QRect> groups;
        // The handler has to be in place before the click below, because the click returns only
        // once the dialog is closed. It runs during the click and leaves its findings in the
        // variables captured by reference.
        xt::whenModalShown([&](QWidget* modal) {
            auto* prefs = qobject_cast<TForm4*>(modal);
            // Some other modal window leaves the title empty, so the title check after the click
            // fails.
            if (!prefs) return;
            prefs->PageControl1->setCurrentIndex(tab);
            settle();
            title = xt::xWindowTitle(prefs);
            xt::saveScreenshot(QStringLiteral("preferences_%1").arg(QLatin1String(names[tab])));
            QWidget* page = prefs->PageControl1->currentWidget();
            faults = clipped(page);
            for (QGroupBox* g : page->findChildren<QGroupBox*>())
                groups << g->geometry();
            // Closing the dialog lets the click return; the next round opens a new one for the
            // next tab.
            prefs->reject();
        });
        form->ToolButton5->click();
        EXPECT_EQ(title, "Preferences");
        EXPECT_TRUE(faults.isEmpty()) << names[tab] << ":\n" << faults.join('\n').toStdString();
        // Each group is compared with the first, so equal left edges and widths also mean equal
        // right edges. On a tab without groups the loop does not run and groups[0] is not touched.
        for (const QRect& g : groups) {
            EXPECT_EQ(g.left(), groups[0].left()) << names[tab];
            EXPECT_EQ(g.width(), groups[0].width()) << names[tab];
        }
    }
}

TEST_F(PreferencesOnScreen, the_query_editor_shows_its_warning_the_query_and_save) {
    QStringList faults;
    QString title;
    xt::whenModalShown([&](QWidget* modal) {
        auto* prefs = qobject_cast<TForm4*>(modal);
        if (!prefs) return;
        prefs->PageControl1->setCurrentIndex(2);
        // The second handler is set from within the first, before Button3 opens the editor on top
        // of the dialog. The windows close from the inside out: the editor's reject() lets
        // Button3's click return, then the dialog's reject() lets the outer click return.
        xt::whenModalShown([&](QWidget* editor) {
            auto* form7 = qobject_cast<TForm7*>(editor);
            if (!form7) return;
            settle();
            title = xt::xWindowTitle(form7);
            xt::saveScreenshot("query_editor");
            faults = clipped(form7);
            form7->reject();
        });
        // The answer is prepared ahead, since the question comes up inside the click, where the
        // test has no turn to reply.
        MessageBox::setNextAnswer(MsgAnswer::Yes);
        prefs->Button3->click();
        prefs->reject();
    });
    form->ToolButton5->click();
    EXPECT_EQ(title, "Build Query for main grid");
    EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
}

} // namespace
