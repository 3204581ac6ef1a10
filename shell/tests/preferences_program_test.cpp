// The Preferences dialog's Saves against the real children: the main window runs in this process
// on a laid-down program folder, starts the real orvfind and orvlisten, and real peers (echoscu,
// mllp_send) reach them where the dialog moved them. It stops every orvfind and orvlisten of the
// machine by name: run it only in a process and network namespace of its own.
#include "common/paths.h"
#include "common/testing/installedprogram.h"
#include "intake/tests/ormmessage.h"
#include "listener/listenerservice.h"
#include "modal.h"
#include "prefs/form4.h"
#include "scp/worklistservice.h"
#include "shell/mainwindow.h"
#include "widgets/messagebox.h"
#include "worklistdb/database.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using orv::MessageBox;
using orv::MsgAnswer;
using orv::testing::freeLoopbackPort;

namespace {

class PreferencesProgramTest : public testing::Test {
protected:
    void SetUp() override {
        qunsetenv("ODBCSYSINI"); // the program sets its own, from its service folder
        orv::setProgramFolder(program.root());
        MessageBox::resetForTest();
    }
    void TearDown() override {
        if (form) {
            form->service->watch().release();
            form->listener->watch().release();
        }
        form.reset();
        orv::database().close();
        MessageBox::resetForTest();
        program.stop();
    }
    void start() {
        form = std::make_unique<TForm1>();
        form->FormActivate();
    }
    void inPreferences(const std::function<void(TForm4&)>& act) {
        TForm4* prefs = form->Form4;
        whenShown(prefs, [&] { act(*prefs); });
        form->ToolButton5->click();
    }
    // echoscu to the SCP under this called AE title; true when the verification succeeded.
    static bool echo(int port, const QString& calledAe) {
        QProcess echoscu;
        echoscu.start("echoscu",
                      {"-to", "5", "-aet", "PREFTEST", "-aec", calledAe, "127.0.0.1", QString::number(port)});
        return echoscu.waitForFinished(15000) && echoscu.exitStatus() == QProcess::NormalExit &&
               echoscu.exitCode() == 0;
    }
    // mllp_send of one order message; its output (the acknowledgement), empty when none came.
    QString send(int port) {
        const QString file = program.root() + "order.hl7";
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(orv::testing::ormMessage("PREFS^PAULA").toLatin1());
        f.close();
        QProcess sender;
        sender.start("mllp_send", {"--file", file, "--port", QString::number(port), "127.0.0.1"});
        sender.waitForFinished(15000);
        return QString::fromLatin1(sender.readAllStandardOutput() + sender.readAllStandardError());
    }
    static bool accepts(int port) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port));
        return probe.waitForConnected(1000);
    }

    orv::testing::InstalledProgram program;
    std::unique_ptr<TForm1> form;
};

TEST_F(PreferencesProgramTest,
       the_dicom_save_restarts_the_scp_and_a_modality_reaches_it_on_the_new_port_and_ae_title) {
    start();
    ASSERT_FALSE(form->service->isRunning());
    const int port = freeLoopbackPort();
    inPreferences([&](TForm4& prefs) {
        prefs.Edit1->setText("PREFSCP");
        prefs.Edit2->setText(QString::number(port));
        MessageBox::setNextAnswer(MsgAnswer::Yes);
        prefs.Button2->click();
    });
    EXPECT_TRUE(form->service->isRunning());
    EXPECT_TRUE(orv::testing::waitFor([&] { return echo(port, "PREFSCP"); }, 20000));
    EXPECT_FALSE(echo(port, "ORVANE")); // the old AE title is no longer called
    EXPECT_TRUE(form->statusText(0).startsWith(QString("Orvane on port %1 is active.").arg(port)));
}

TEST_F(PreferencesProgramTest, the_hl7_save_moves_the_listener_a_port_in_use_keeps_it_and_active_off_stops_it) {
    const int first = freeLoopbackPort();
    program.config().writeBool("Main", "HL7Active", true);
    program.config().writeInteger("Main", "HL7Port", first);
    start();
    ASSERT_TRUE(orv::testing::waitFor([&] { return accepts(first); }));

    const int moved = freeLoopbackPort();
    inPreferences([&](TForm4& prefs) {
        prefs.PageControl1->setCurrentIndex(1);
        prefs.Edit4->setText(QString::number(moved));
        prefs.Button8->click();
        EXPECT_TRUE(prefs.isVisible());
    });
    EXPECT_TRUE(MessageBox::shown().isEmpty());
    EXPECT_EQ(form->statusText(1), QString("HL7 server on port %1 is active.").arg(moved));
    const QString ack = send(moved);
    EXPECT_TRUE(ack.contains("MSA|AA|MSG00001")) << ack.toStdString();
    EXPECT_FALSE(accepts(first));

    // Saved again on the port it listens on: the listener is started anew there.
    inPreferences([&](TForm4& prefs) { prefs.Button8->click(); });
    EXPECT_TRUE(MessageBox::shown().isEmpty());
    EXPECT_TRUE(send(moved).contains("MSA|AA|MSG00001"));

    // Another program holds the next port: the listener that works goes on, the settings stay,
    // and the status bar keeps saying why.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, 0));
    const int taken = holder.serverPort();
    inPreferences([&](TForm4& prefs) {
        prefs.Edit4->setText(QString::number(taken));
        prefs.Button8->click();
    });
    ASSERT_EQ(MessageBox::shown().size(), 1);
    const QString inUse = QString("HL7 Port %1 Already in use. Check your settings please.").arg(taken);
    EXPECT_TRUE(MessageBox::shown()[0].text.startsWith(inUse)) << MessageBox::shown()[0].text.toStdString();
    EXPECT_TRUE(MessageBox::shown()[0].text.contains(QString("goes on listening on port %1").arg(moved)));
    EXPECT_EQ(MessageBox::shown()[0].caption, "Orvane 2.1");
    EXPECT_EQ(form->statusText(1), QString("HL7 server on port %1 is active. ").arg(moved) + inUse);
    EXPECT_TRUE(form->listener->isActive());
    EXPECT_TRUE(send(moved).contains("MSA|AA|MSG00001"));
    EXPECT_EQ(program.config().readInteger("main", "HL7Port", 0), moved); // unchanged

    // "Active" off: the listener stops acknowledging at once.
    inPreferences([&](TForm4& prefs) {
        prefs.CheckBox5->setChecked(false);
        prefs.Button8->click();
    });
    EXPECT_FALSE(form->listener->isActive());
    EXPECT_TRUE(orv::testing::waitFor([&] { return !accepts(moved); }));
    EXPECT_EQ(form->statusText(1), QString("HL7 server on port %1 is not active.").arg(moved));
    EXPECT_FALSE(program.config().readBool("main", "HL7Active", true));
}

} // namespace
