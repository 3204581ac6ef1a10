// The real Orvane with its listener and worklist SCP, fed as real RIS feeds send orders: mllp_send
// (or a raw MLLP peer) sends, findscu asks as a modality would, and a small MLLP receiver stands for
// the RIS that gets the application acknowledgements. Each flow is one case of which order a
// message names and whose patient it is.
#include "common/inifile.h"
#include "common/testing/installedprogram.h"
#include "common/testing/mllppeer.h"
#include "common/testing/peers.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using orv::testing::waitFor;

namespace {

// One order message: sender (MSH-3|MSH-4), time, control ID, MSH-15|MSH-16, patient and orders.
struct Message {
    QString orders;
    QString controlId;
    QString sender = "RIS|HOSP";
    QString time = "20240515070000";
    QString pid3 = "P77^^^HOSP^MR";
    QString pid5 = "DOE^JANE";
    QString ackModes; // "NE|AL": MSH-15 and MSH-16; empty: original mode
    QString text() const {
        return "\x0BMSH|^~\\&|" + sender + "|ORVANE|SITE|" + time + "||ORM^O01|" + controlId + "|P|2.3.1" +
               (ackModes.isEmpty() ? QString() : "|||" + ackModes) + "\rPID|1||" + pid3 + "||" + pid5 +
               "||19700101|F\rPV1|1|O\r" + orders + "\x1C\r";
    }
};

QString orc(const QString& control, const QString& placer, const QString& filler = {},
            const QString& tq = {}) {
    return "ORC|" + control + "|" + placer + "|" + filler + "||SC||" + tq + "\r";
}
// An OBR with its numbers, service, start (OBR-7, may be empty), accession number, procedure IDs and
// modality.
QString obr(const QString& placer, const QString& filler, const QString& service, const QString& start,
            const QString& accession, const QString& procedureId = {}, const QString& modality = "CT") {
    QStringList f(25);
    f[0] = "OBR";
    f[1] = "1";
    f[2] = placer;
    f[3] = filler;
    f[4] = service;
    f[7] = start;
    f[18] = accession;
    f[19] = procedureId;
    f[20] = procedureId.isEmpty() ? QString() : "S" + procedureId;
    f[24] = modality;
    return f.join('|') + "\r";
}

class OrderFeedProgramTest : public orv::testing::RunningProgramTest {
protected:
    void configure() override {
        hl7Port = program.serveHl7OnFreePort();
        orv::IniFile config = program.config();
        config.writeString("Main", "HL7AppAckHost", "127.0.0.1");
        config.writeInteger("Main", "HL7AppAckPort", ris.port());
    }
    QString activityLog() const {
        const QStringList logs = QDir(root() + "log").entryList({"Jobs_*.log"}, QDir::Files);
        QFile f(root() + "log/" + logs.value(0));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Sends with mllp_send, one message a connection, and expects each accepted.
    void send(const Message& m) {
        const QString ack = orv::testing::sendOverMllp(root(), hl7Port, m.text());
        ASSERT_TRUE(ack.contains("MSA|AA|" + m.controlId)) << ack.toStdString();
        ++sent;
    }
    // The orders handled: every message sent has its orders in bck_txt/ or fail/.
    bool handled(int orders) const {
        return QDir(root() + "bck_txt").entryList(QDir::Files).size() +
                   QDir(root() + "fail").entryList({"*.txt"}, QDir::Files).size() >=
               orders;
    }
    // What a modality sees: "patient ID|name|accession|modality|start date|start time", sorted.
    QStringList worklist() {
        QStringList answers;
        bool answered = false;
        waitFor([&] {
            answers = orv::testing::worklistAnswers(
                root(), program.dicomIni().readString("sscscp", "TCPPort", ""),
                {"0010,0020", "0010,0010", "0008,0050", "0040,0100[0].0008,0060", "0040,0100[0].0040,0002",
                 "0040,0100[0].0040,0003"},
                {"0010,0020", "0010,0010", "0008,0050", "0008,0060", "0040,0002", "0040,0003"}, &answered);
            return answered;
        });
        EXPECT_TRUE(answered) << "findscu failed";
        answers.sort();
        return answers;
    }
    // The worklist once `orders` orders are handled.
    QStringList worklistAfter(int orders) {
        EXPECT_TRUE(waitFor([&] { return handled(orders); })) << activityLog().toStdString();
        return worklist();
    }

    orv::testing::MllpReceiver ris{"CA"};
    int hl7Port = 0;
    int sent = 0;
};

TEST_F(OrderFeedProgramTest, a_cancel_of_one_of_two_obrs_without_ids_leaves_the_other_with_its_accession) {
    send({orc("NW", "P1") + obr("P1", "", "CT1^CT HEAD", "20240516093000", "ACC1") +
              obr("P1", "", "MR2^MR KNEE", "20240516100000", "ACC2", {}, "MR"),
          "M1"});
    EXPECT_EQ(worklistAfter(2),
              QStringList({"P77|DOE^JANE|ACC1|CT|20240516|093000", "P77|DOE^JANE|ACC2|MR|20240516|100000"}));
    send({orc("CA", "P1") + obr("P1", "", "CT1^CT HEAD", "", "ACC1"), "M2"});
    EXPECT_EQ(worklistAfter(3), QStringList({"P77|DOE^JANE|ACC2|MR|20240516|100000"}));
}

TEST_F(OrderFeedProgramTest, a_cancel_of_two_orders_under_one_orc_removes_both) {
    send({orc("NW", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "20240516093000", "ACC1"), "M1"});
    send({orc("NW", "P2", "F2") + obr("P2", "F2", "MR2^MR KNEE", "20240516100000", "ACC2", {}, "MR"), "M2"});
    EXPECT_EQ(worklistAfter(2).size(), 2);
    send({orc("CA", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "", "ACC1") +
              obr("P2", "F2", "MR2^MR KNEE", "", "ACC2", {}, "MR"),
          "M3"});
    EXPECT_EQ(worklistAfter(4), QStringList());
}

TEST_F(OrderFeedProgramTest, a_change_with_a_new_procedure_id_changes_the_one_entry) {
    send({orc("NW", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "20240516093000", "ACC1", "RP1"), "M1"});
    EXPECT_EQ(worklistAfter(1), QStringList({"P77|DOE^JANE|ACC1|CT|20240516|093000"}));
    send({orc("XO", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "20240516140000", "ACC1", "RP9"), "M2"});
    EXPECT_EQ(worklistAfter(2), QStringList({"P77|DOE^JANE|ACC1|CT|20240516|140000"}));
}

TEST_F(OrderFeedProgramTest, the_same_order_number_from_two_senders_is_two_orders) {
    Message ct{orc("NW", "6001") + obr("6001", "", "CT1^CT HEAD", "20240516093000", "ACC1"), "A1",
               "RIS_A|HOSP"};
    Message echo{orc("NW", "6001") + obr("6001", "", "US1^US ECHO", "20240516110000", "ACC9", {}, "US"), "C1",
                 "CARDIO|HOSP"};
    send(ct);
    send(echo);
    EXPECT_EQ(worklistAfter(2),
              QStringList({"P77|DOE^JANE|ACC1|CT|20240516|093000", "P77|DOE^JANE|ACC9|US|20240516|110000"}));
    // The same for another patient: the cardiology order is no order of the first patient's.
    Message other = echo;
    other.orders = orc("NW", "6002") + obr("6002", "", "US1^US ECHO", "20240516120000", "ACC8", {}, "US");
    other.controlId = "C2";
    other.pid3 = "P88^^^HOSP^MR";
    Message first = ct;
    first.orders = orc("NW", "6002") + obr("6002", "", "CT1^CT HEAD", "20240516080000", "ACC7");
    first.controlId = "A2";
    send(first);
    send(other);
    EXPECT_EQ(worklistAfter(4).size(), 4);
    EXPECT_TRUE(QDir(root() + "fail").entryList(QDir::Files).isEmpty()) << activityLog().toStdString();
}

TEST_F(OrderFeedProgramTest, a_cancel_naming_the_namespace_finds_the_order_with_its_universal_id) {
    send({orc("NW", "PZ1^RIS^1.2.3^ISO") + obr("", "", "CT1^CT HEAD", "20240516093000", "ACC1"), "M1"});
    EXPECT_EQ(worklistAfter(1).size(), 1);
    send({orc("CA", "PZ1^RIS"), "M2", "ENGINE|HOSP"});
    EXPECT_EQ(worklistAfter(2), QStringList());
}

// An interface engine sends its queue again: the older order undoes no later change.
TEST_F(OrderFeedProgramTest, an_older_order_sent_again_after_a_change_changes_nothing) {
    const Message made{
        orc("NW", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "20240516093000", "ACC1", "RP1"), "M1"};
    Message changed{orc("XO", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "20240516140000", "ACC1", "RP1"),
                    "M2"};
    changed.time = "20240515080000";
    send(made);
    send(changed);
    EXPECT_EQ(worklistAfter(2), QStringList({"P77|DOE^JANE|ACC1|CT|20240516|140000"}));
    send(made);
    EXPECT_EQ(worklistAfter(3), QStringList({"P77|DOE^JANE|ACC1|CT|20240516|140000"}));
    EXPECT_TRUE(activityLog().contains(
        "NOTHING - Message M1 of 20240515070000 is older than the order's last change"))
        << activityLog().toStdString();
}

TEST_F(OrderFeedProgramTest, the_patient_is_the_medical_record_number_and_the_legal_name) {
    Message m{orc("NW", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "20240516093000", "ACC1"), "M1"};
    m.pid3 = "123-45-6789^^^SSA^SS~P77^^^HOSP^MR";
    m.pid5 = "~YORK^YARA^^^^^L";
    send(m);
    EXPECT_EQ(worklistAfter(1), QStringList({"P77|YORK^YARA|ACC1|CT|20240516|093000"}));

    // Without a usable Patient ID the listener refuses the message: the sender hears why.
    for (const QString& pid3 : {QString(), QString("~"), QString("\"\""), QString("123-45-6789^^^SSA^SS")}) {
        Message none{orc("NW", "P2", "F2") + obr("P2", "F2", "MR2^MR KNEE", "20240516100000", "ACC2"), "M2"};
        none.pid3 = pid3;
        const QString ack = orv::testing::sendOverMllp(root(), hl7Port, none.text());
        EXPECT_TRUE(ack.contains("MSA|AR|M2|No Patient ID in PID-3"))
            << pid3.toStdString() << ack.toStdString();
        EXPECT_TRUE(ack.contains("ERR|PID^1^3^101&Required field missing&HL70357|PID^1^3^1^1|"))
            << ack.toStdString();
    }
    EXPECT_EQ(worklist().size(), 1);
}

// HL7 v2.3.1 feeds leave OBR-7 empty and give the start in ORC-7.4 or OBR-27.4.
TEST_F(OrderFeedProgramTest, a_start_in_the_orders_timing_schedules_the_entry_then) {
    send({orc("NW", "P1", "F1", "^^^20240516071500^^R") + obr("P1", "F1", "CT1^CT HEAD", "", "ACC1"), "M1"});
    QString withObr27 = obr("P2", "F2", "MR2^MR KNEE", "", "ACC2", {}, "MR");
    withObr27.chop(1);
    send({orc("NW", "P2", "F2") + withObr27 + "|||^^^202405161145^^R\r", "M2"});
    EXPECT_EQ(worklistAfter(2),
              QStringList({"P77|DOE^JANE|ACC1|CT|20240516|071500", "P77|DOE^JANE|ACC2|MR|20240516|1145"}));
}

// MSH-15 NE, MSH-16 AL: no accept acknowledgement on the connection; the application
// acknowledgement comes to the RIS once the order is in the worklist.
TEST_F(OrderFeedProgramTest, never_an_accept_acknowledgement_and_always_an_application_one) {
    Message m{orc("NW", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "20240516093000", "ACC1"), "M1"};
    m.ackModes = "NE|AL";
    std::unique_ptr<orv::testing::Peer> peer;
    ASSERT_TRUE(waitFor([&] {
        peer = std::make_unique<orv::testing::Peer>(quint16(hl7Port));
        return peer->connected();
    }));
    ASSERT_TRUE(peer->send(m.text().toLatin1()));
    ASSERT_TRUE(waitFor([&] { return !ris.frames().isEmpty(); })) << activityLog().toStdString();
    const QByteArray ack = ris.frames().constFirst();
    EXPECT_TRUE(ack.contains("|ORR^O02|")) << ack.constData();
    EXPECT_TRUE(ack.contains("\rMSA|AA|M1\r")) << ack.constData();
    EXPECT_EQ(worklist().size(), 1);
    EXPECT_FALSE(peer->readAck(1000).has_value()) << peer->received().constData();
    EXPECT_TRUE(waitFor([&] { return QDir(root() + "HL7/outgoing").entryList(QDir::Files).isEmpty(); }))
        << "delivered, so no longer waiting";
}

// A cancel that came before its order: the order is acknowledged AA by the listener, then refused by
// the order loop; the RIS learns it from the application acknowledgement.
TEST_F(OrderFeedProgramTest, an_order_refused_after_its_acknowledgement_reaches_the_ris_as_ar) {
    Message cancel{orc("CA", "P1", "F1"), "M1"};
    cancel.ackModes = "AL|ER";
    Message order{orc("NW", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "20240516093000", "ACC1"), "M2"};
    order.ackModes = "AL|ER";
    for (const Message& m : {cancel, order}) {
        const QString ack = orv::testing::sendOverMllp(root(), hl7Port, m.text());
        ASSERT_TRUE(ack.contains("MSA|CA|" + m.controlId)) << ack.toStdString();
    }
    ASSERT_TRUE(waitFor([&] { return !ris.frames().isEmpty(); })) << activityLog().toStdString();
    const QByteArray ack = ris.frames().constFirst();
    EXPECT_TRUE(
        ack.contains("\rMSA|AR|M2|Order P1 / F1 from RIS\\F\\HOSP procedure OBR-4 CT1 was cancelled before, "
                     "no entry made\r"))
        << ack.constData();
    EXPECT_TRUE(ack.contains("\rORC|UA|P1|F1|")) << ack.constData();
    EXPECT_EQ(ris.frames().size(), 1) << "ER: the cancel that was applied is not acknowledged";
    EXPECT_TRUE(worklist().isEmpty());
    EXPECT_EQ(QDir(root() + "fail").entryList({"*.txt"}, QDir::Files).size(), 1);
}

} // namespace
