// Debug mode run as an operator would, with the real worklist SCP on a private X server: the
// verbose SCP's output appears in the Realtime Log as a modality queries, a second entry takes
// the output over, and closing the windows leaves one normal SCP serving.
#include "common/paths.h"
#include "common/testing/eventwait.h"
#include "common/testing/installedprogram.h"
#include "scp/gui/realtimelog.h"
#include "scp/worklistservice.h"
#include "shell/mainwindow.h"
#include "widgets/messagebox.h"
#include "widgets/testing/xserver.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <gtest/gtest.h>

using orv::MessageBox;
using orv::MsgAnswer;
using orv::testing::waitWithEvents;
namespace xt = orv::testing;

namespace {

// Runs the real main window inside the test process against an installed program folder, with
// autostart and the HL7 listener off, so no SCP runs until a test enters debug mode. What the
// verbose SCP prints is read from the log window; which SCPs live is read from /proc.
class DebugModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ORV_REQUIRE_XSERVER();
        orv::setProgramFolder(program.root().chopped(1));
        qunsetenv("ODBCSYSINI"); // the window names this folder's ODBC configuration itself
        // Both settings must be written before FormActivate, whose start-up sequence reads them
        // once.
        program.config().writeBool("Main", "autostart", false);
        program.config().writeBool("Main", "HL7Active", false);
        MessageBox::resetForTest();
        form = std::make_unique<TForm1>();
        form->show();
        form->FormActivate();
        ASSERT_FALSE(form->service->isRunning());
    }
    void TearDown() override {
        form.reset();
        MessageBox::resetForTest();
    }

    // Finds the new log window by comparing the top-level windows before and after the call, so a
    // second entry does not return the first window, still open. The Yes must be queued
    // beforehand, as the question comes up inside EnterDebugMode. Null when no window opened.
    QPointer<TFRealTimeLogForm> enter() {
        MessageBox::setNextAnswer(MsgAnswer::Yes);
        const QWidgetList windows = QApplication::topLevelWidgets();
        const QSet<QWidget*> before(windows.begin(), windows.end());
        form->EnterDebugMode();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (!before.contains(w))
                if (auto* log = qobject_cast<TFRealTimeLogForm*>(w)) return log;
        return nullptr;
    }
    // A window already gone gives an empty text, so a waiting condition stays false instead of
    // crashing.
    static QString text(const TFRealTimeLogForm* w) { return w ? w->Memo1->toPlainText() : QString(); }
    QString port() const { return program.dicomIni().readString("sscscp", "TCPPort", "").trimmed(); }
    // The answer is not looked at; the query only has to reach the SCP. waitForFinished does not
    // run the window's event loop, so callers wait with events afterwards for the log to fill.
    void query(const QString& patient) {
        QProcess findscu;
        findscu.start("findscu", {"-W", "-aet", "CT1", "-aec", "ORVANE", "-k", "0010,0010=" + patient,
                                  "127.0.0.1", port()});
        findscu.waitForFinished(15000);
    }
    bool echo() {
        QProcess echoscu;
        echoscu.start("echoscu", {"-aet", "CT1", "-aec", "ORVANE", "127.0.0.1", port()});
        echoscu.waitForFinished(10000);
        return echoscu.exitStatus() == QProcess::NormalExit && echoscu.exitCode() == 0;
    }
    // The command lines of the SCPs running from this program folder.
    QStringList runningScps() const {
        QStringList lines;
        const QString image = program.root() + "Portico/orvfind";
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
            // Comparing the executable's link keeps out SCPs of other program folders; entries
            // that are no process have no such link and drop out too.
            if (QFile::symLinkTarget("/proc/" + pid + "/exe") != image) continue;
            QFile cmdline("/proc/" + pid + "/cmdline");
            if (cmdline.open(QIODevice::ReadOnly))
                lines << QString::fromLocal8Bit(cmdline.readAll()).replace('\0', ' ');
        }
        return lines;
    }

    orv::testing::InstalledProgram program;
    std::unique_ptr<TForm1> form;
};

TEST_F(DebugModeTest, the_verbose_scp_shows_live_and_closing_leaves_one_normal_scp) {
    QPointer<TFRealTimeLogForm> first = enter();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitle(), "Realtime Log");
    // Querying before this line appears could find no SCP on the port.
    ASSERT_TRUE(waitWithEvents([&] { return text(first).contains("listening on port " + port()); }, 10000))
        << text(first).toStdString();
    query("DEBUG^DORA");
    ASSERT_TRUE(waitWithEvents([&] { return text(first).contains("DEBUG^DORA"); }, 5000))
        << text(first).toStdString();
    EXPECT_TRUE(text(first).contains("C-FIND from CT1"));
    xt::saveScreenshot("realtime_log");

    // A second entry: its reader stops the first verbose SCP and runs its own.
    QPointer<TFRealTimeLogForm> second = enter();
    ASSERT_TRUE(second);
    ASSERT_TRUE(waitWithEvents([&] { return text(second).contains("listening on port " + port()); }, 10000))
        << text(second).toStdString();
    // Taken once the second SCP listens, so a later change could only mean that output still
    // reaches the first window.
    const QString firstBefore = text(first);
    query("SECOND^SAM");
    ASSERT_TRUE(waitWithEvents([&] { return text(second).contains("SECOND^SAM"); }, 5000));
    EXPECT_EQ(text(first), firstBefore);

    // Closing ends debug mode: the verbose SCP stops and the worklist service runs the normal one.
    first->close();
    second->close();
    EXPECT_TRUE(waitWithEvents([&] { return !first && !second; }, 2000));
    QStringList scps;
    ASSERT_TRUE(waitWithEvents(
        [&] {
            scps = runningScps();
            // The process can exist before it accepts associations, so it must also answer an
            // echo, tried only once exactly one is left.
            return scps.size() == 1 && echo();
        },
        10000))
        << scps.join('\n').toStdString();
    EXPECT_TRUE(scps[0].contains(" -^")) << scps[0].toStdString();
    EXPECT_FALSE(scps[0].contains(" -v"));
    EXPECT_TRUE(form->service->isRunning());
}

TEST_F(DebugModeTest, answering_no_opens_no_window_and_starts_nothing) {
    MessageBox::setNextAnswer(MsgAnswer::No);
    form->EnterDebugMode();
    EXPECT_EQ(MessageBox::shown().last().text, "Switch to Debug Mode?");
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<TFRealTimeLogForm*>(w), nullptr);
    // With autostart off nothing else starts an SCP, so an empty list shows that the refusal
    // started none.
    EXPECT_TRUE(runningScps().isEmpty());
}

} // namespace
