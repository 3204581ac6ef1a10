// Application acknowledgements: the order loop makes one for each message whose MSH-16 asks, once
// every order of it is applied or refused, and the sender hands them to the system that sent the
// orders.
#include "common/testing/installedprogram.h"
#include "common/testing/mllppeer.h"
#include "hl7/messagefile.h"
#include "intake/appacksender.h"
#include "intake/tests/orderloopfixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

using namespace orv::testing;

namespace {

// Builds one framed message from RIS|HOSP with a single patient. MSH-15 is fixed at AL; MSH-16,
// which decides whether the loop answers, is the caller's. `orders` has to end with a carriage
// return, as the frame end follows it directly.
QString message(const QString& controlId, const QString& msh16, const QString& orders,
                const QString& type = "ORM^O01") {
    return "\x0BMSH|^~\\&|RIS|HOSP|ORVANE|SITE|20240515070000||" + type + "|" + controlId + "|P|2.5.1|||AL|" +
           msh16 + "\rPID|1||P77^^^HOSP^MR||DOE^JANE||19700101|F\r" + orders + "\x1C\r";
}
// The filler number is the placer number with its first character replaced by F, so P1 gives F1.
// The eleven separators after OBR-7 put the accession number into OBR-18, with RP1 and SPS1 in
// OBR-19 and OBR-20.
QString orders(const QString& control, const QString& placer, const QString& accession = "ACC1") {
    return "ORC|" + control + "|" + placer + "|F" + placer.mid(1) + "\rOBR|1|" + placer + "|F" +
           placer.mid(1) + "|CT1^CT HEAD|||20240516093000" + QString(11, '|') + accession + "|RP1|SPS1\r";
}

// The order loop fixture with a folder for acknowledgements. Tests hand messages in through
// receive() and read what the loop queued through acknowledgements(); nothing is sent here.
class AppAckLoopTest : public OrderLoopTest {
protected:
    void SetUp() override {
        OrderLoopTest::SetUp();
        // An OrderLoop takes its folders by value when it is constructed, so this has to be set
        // before makeLoop().
        files.appAckFolder = path("hl7/outgoing/");
        makeLoop();
        mapping();
    }
    // Writes the messages under rising numbers (000, 001, ...), so that name order is arrival
    // order, and ticks until the HL7 folder and the job folder are both empty. Twenty ticks are
    // the limit: a file that stays behind makes the test's own checks fail instead of hanging it.
    void receive(const QStringList& messages) {
        for (const QString& m : messages)
            orv::writeMessageFile(
                path(QString("hl7/20240515_070509_%1.hl7").arg(received++, 3, 10, QChar('0'))), m);
        for (int i = 0; i < 20 && !(filesIn(path("hl7")).isEmpty() && filesIn(path("job")).isEmpty()); ++i)
            loop->Tick();
    }
    // The acknowledgements waiting to be sent, oldest first, each as its segments.
    QList<QStringList> acknowledgements() {
        QList<QStringList> acks;
        // Drops the start byte and the last three characters, "\r\x1C\r", so that split() leaves
        // no empty segment at the end.
        for (const QString& name : filesIn(path("hl7/outgoing")))
            acks << orv::readMessageFile(path("hl7/outgoing/" + name)).mid(1).chopped(3).split('\r');
        return acks;
    }
    // Counts on over several receive() calls in a test, so no message file name is used twice.
    int received = 0;
};

TEST_F(AppAckLoopTest, an_applied_order_is_acknowledged_aa_once_it_is_in_the_worklist) {
    receive({message("M1", "AL", orders("NW", "P1"))});
    ASSERT_EQ(rows().size(), 1);
    const QList<QStringList> acks = acknowledgements();
    ASSERT_EQ(acks.size(), 1) << logged().join('\n').toStdString();
    // Sender and receiver change places against the order message: RIS|HOSP now stands in MSH-5
    // and MSH-6. The time is that of the frozen clock, not the order's.
    EXPECT_TRUE(acks[0].value(0).startsWith("MSH|^~\\&|ORVANE|SITE|RIS|HOSP|20240515070510||ORR^O02|"))
        << acks[0].value(0).toStdString();
    EXPECT_EQ(acks[0].value(1), "MSA|AA|M1");
    EXPECT_EQ(acks[0].value(2), "ORC|OK|P1|F1");
    EXPECT_EQ(logged().filter("Application acknowledgement ").size(), 1) << logged().join('\n').toStdString();
}

// The listener acknowledged the order before the loop refused it: the sender learns it now.
TEST_F(AppAckLoopTest, an_order_refused_after_its_acknowledgement_is_acknowledged_ar_with_the_reason) {
    // M1 cancels P1 before any entry exists. The cancel itself is answered AA, and it is
    // remembered, so the later new order M2 for P1 is refused.
    receive({message("M1", "AL", "ORC|CA|P1|F1\r"), message("M2", "AL", orders("NW", "P1"))});
    EXPECT_TRUE(rows().isEmpty());
    const QList<QStringList> acks = acknowledgements();
    ASSERT_EQ(acks.size(), 2) << logged().join('\n').toStdString();
    EXPECT_EQ(acks[0].value(1), "MSA|AA|M1");
    EXPECT_EQ(
        acks[1].value(1),
        "MSA|AR|M2|Order P1 / F1 from RIS\\F\\HOSP procedure RP1\\S\\SPS1 was cancelled before, no entry "
        "made");
    // The first three components, which name segment, occurrence and field in other refusals, are
    // empty here: the refusal lies in no single field.
    EXPECT_TRUE(acks[1].value(2).startsWith("ERR|^^^207&")) << acks[1].value(2).toStdString();
    EXPECT_EQ(acks[1].value(3), "ORC|UA|P1|F1");
}

TEST_F(AppAckLoopTest, a_message_of_two_orders_is_acknowledged_once_naming_the_order_refused) {
    // The cancel of P2 makes the second order of M2 fail while its first can be applied. M2 asks
    // with ER, for errors, and one refused order is enough to bring the answer.
    receive({message("M1", "AL", "ORC|CA|P2|F2\r"),
             message("M2", "ER", orders("NW", "P1") + orders("NW", "P2"))});
    EXPECT_EQ(rows().size(), 1);
    const QList<QStringList> acks = acknowledgements();
    ASSERT_EQ(acks.size(), 2) << logged().join('\n').toStdString();
    EXPECT_TRUE(acks[1].value(1).startsWith("MSA|AR|M2|Order P2 / F2")) << acks[1].value(1).toStdString();
    EXPECT_TRUE(acks[1].value(1).endsWith("(order 2 of 2)")) << acks[1].value(1).toStdString();
    // The message as a whole is AR, yet P1 was applied. The sender learns this from the ORC of
    // each order: OK for P1, UA for P2.
    EXPECT_EQ(acks[1].filter("ORC|"), QStringList({"ORC|OK|P1|F1", "ORC|UA|P2|F2"}));
}

TEST_F(AppAckLoopTest, msh_16_says_when_an_acknowledgement_is_wanted) {
    // All four orders succeed, so ER (errors) stays silent, as do NE and an empty field; SU
    // (success) is the one that gets an answer.
    receive({message("M1", "ER", orders("NW", "P1")), message("M2", "NE", orders("NW", "P2")),
             message("M3", "", orders("NW", "P3")), message("M4", "SU", orders("NW", "P4"))});
    EXPECT_EQ(rows().size(), 4);
    const QList<QStringList> acks = acknowledgements();
    ASSERT_EQ(acks.size(), 1);
    EXPECT_EQ(acks[0].value(1), "MSA|AA|M4");
}

// A message the loop cannot convert is refused whole, with the field that would not fit.
TEST_F(AppAckLoopTest, a_message_set_aside_before_conversion_is_acknowledged_ar_naming_its_field) {
    // The accession number is 25 characters long against a limit of 16, so the message fails in
    // conversion and no order of it reaches the worklist.
    receive({message("M1", "AL", orders("NW", "P1", "ACC-2026-0000000000000001"))});
    EXPECT_TRUE(rows().isEmpty());
    const QList<QStringList> acks = acknowledgements();
    ASSERT_EQ(acks.size(), 1) << logged().join('\n').toStdString();
    EXPECT_EQ(acks[0].value(1),
              "MSA|AR|M1|Accession Number (0008,0050) is 25 characters long, at most 16 fit");
    // The place and code are given twice: together in ERR-1, then separately in ERR-2 and ERR-3.
    // OBR^1^18 is field 18 of the first OBR, the field that the accession number was read from.
    EXPECT_EQ(acks[0].value(2),
              "ERR|OBR^1^18^102&Data type error&HL70357|OBR^1^18|102^Data type error^HL70357|E");
}

TEST_F(AppAckLoopTest, an_omi_is_acknowledged_ori_o24) {
    // The IPC is sent back unchanged behind the order's other segments, so that the sender can
    // match the answer to its scheduled step.
    receive({message("M1", "AL", orders("NW", "P1") + "IPC|ACC1|RP1|1.2.3|SPS1\r", "OMI^O23^OMI_O23")});
    const QList<QStringList> acks = acknowledgements();
    ASSERT_EQ(acks.size(), 1) << logged().join('\n').toStdString();
    EXPECT_TRUE(acks[0].value(0).contains("|ORI^O24^ORI_O24|")) << acks[0].value(0).toStdString();
    EXPECT_EQ(acks[0].value(4), "IPC|ACC1|RP1|1.2.3|SPS1");
}

// The program ended between the orders of a message: what the first came to is in the database.
TEST_F(AppAckLoopTest, orders_applied_before_a_restart_are_acknowledged_as_applied) {
    // A tick handles at least one order file even without time, so a budget of 0 stops it between
    // the two orders.
    loop->setTickBudgetMs(0);
    orv::writeMessageFile(path("hl7/20240515_070509_000.hl7"),
                          message("M1", "AL", orders("NW", "P1") + orders("NW", "P2")));
    loop->Tick(); // converts both, applies the first
    ASSERT_EQ(rows().size(), 1);
    // The new loop starts with empty memory of outcomes. That P1 was applied must now come from
    // the database, or the message could not be answered AA.
    makeLoop();
    for (int i = 0; i < 5; ++i)
        loop->Tick();
    ASSERT_EQ(rows().size(), 2);
    const QList<QStringList> acks = acknowledgements();
    ASSERT_EQ(acks.size(), 1) << logged().join('\n').toStdString();
    EXPECT_EQ(acks[0].value(1), "MSA|AA|M1");
}

// Uses the plain loop fixture and sets no appAckFolder, so there is nowhere to put an
// acknowledgement although MSH-16 asks for one.
TEST_F(OrderLoopTest, without_a_host_for_them_no_acknowledgement_is_made_and_the_log_says_why) {
    mapping();
    orv::writeMessageFile(path("hl7/20240515_070509_000.hl7"), message("M1", "AL", orders("NW", "P1")));
    loop->Tick();
    EXPECT_EQ(rows().size(), 1);
    EXPECT_FALSE(QDir(path("hl7/outgoing")).exists());
    EXPECT_TRUE(
        logged().contains("No application acknowledgement for HL7 message M1 of HL7 file : "
                          "20240515_070509_000.hl7 - its MSH-16 asks for one (AL), but HL7AppAckHost and "
                          "HL7AppAckPort are not set"))
        << logged().join('\n').toStdString();
}

// ---------------------------------------------------------------- sending them

class AppAckSenderTest : public testing::Test {
protected:
    void SetUp() override {
        // QCoreApplication keeps references to argc and argv for its whole life, so they are
        // static. One instance serves all tests of the process.
        static int argc = 1;
        static char name[] = "intake_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath("outgoing");
    }
    QString path(const QString& name) const { return dir.path() + "/" + name; }
    // The file name decides the sending order. `controlId` is the acknowledgement's own ID in
    // MSH-10; the MSA names the order message M1 in every case.
    void queue(const QString& name, const QString& controlId) {
        orv::writeMessageFile(path("outgoing/" + name),
                              "\x0BMSH|^~\\&|ORVANE|SITE|RIS|HOSP|20240515070510||ORR^O02|" + controlId +
                                  "|P|2.5|||AL|NE\rMSA|AA|M1\r\x1C\r");
    }
    std::unique_ptr<orv::AppAckSender> sender(quint16 port) {
        orv::AppAckSender::Settings where{"127.0.0.1", port, 20, 200, 2000};
        auto s = std::make_unique<orv::AppAckSender>(path("outgoing/"), path("fail/"), where,
                                                     [this](const QString& line) { lines << line; });
        s->start();
        return s;
    }
    // Runs the event loop until `done` holds, for at most `ms`.
    bool runUntil(const std::function<bool()>& done, int ms = 20000) {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired() && !done())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Asks once more, so a condition met by the last round of events counts even when the
        // deadline has passed.
        return done();
    }

    QTemporaryDir dir;
    QStringList lines;
};

TEST_F(AppAckSenderTest, sends_each_acknowledgement_in_its_order_and_removes_it_once_accepted) {
    MllpReceiver ris("CA");
    queue("1.hl7", "A1");
    queue("2.hl7", "A2");
    auto s = sender(ris.port());
    // Waits for idle() as well as for the empty folder, so that the count of two frames below is
    // taken with the sender at rest.
    ASSERT_TRUE(runUntil([&] { return filesIn(path("outgoing")).isEmpty() && s->idle(); }))
        << lines.join('\n').toStdString();
    const QList<QByteArray> frames = ris.frames();
    ASSERT_EQ(frames.size(), 2);
    EXPECT_TRUE(frames[0].startsWith("\x0BMSH|^~\\&|ORVANE|SITE|RIS|HOSP|20240515070510||ORR^O02|A1|"));
    EXPECT_TRUE(frames[0].endsWith("\rMSA|AA|M1\r\x1C\r"));
    EXPECT_TRUE(frames[1].contains("|ORR^O02|A2|"));
    EXPECT_EQ(lines.filter("sent to 127.0.0.1:").size(), 2) << lines.join('\n').toStdString();
}

TEST_F(AppAckSenderTest, one_the_receiver_refuses_goes_to_the_fail_folder_and_the_next_follows) {
    MllpReceiver ris("CR");
    queue("1.hl7", "A1");
    auto s = sender(ris.port());
    ASSERT_TRUE(runUntil([&] { return QFile::exists(path("fail/1.hl7")); }))
        << lines.join('\n').toStdString();
    // The same receiver now accepts, with AA instead of CA; both codes count as accepted. Two
    // frames in total show that the refused A1 was not tried again.
    ris.setAnswer("AA");
    queue("2.hl7", "A2");
    ASSERT_TRUE(runUntil([&] { return filesIn(path("outgoing")).isEmpty() && ris.frames().size() == 2; }));
    EXPECT_EQ(lines.filter("ERROR : Application acknowledgement A1 refused by 127.0.0.1:").size(), 1)
        << lines.join('\n').toStdString();
}

// A receiver that is away, silent or in error: the acknowledgement stays and goes once it answers,
// and the ones after it wait for it.
TEST_F(AppAckSenderTest, one_not_accepted_stays_and_is_sent_again_before_the_next) {
    // Nothing listens on this port, so no connection comes about and both files must stay.
    const int port = freeLoopbackPort();
    queue("1.hl7", "A1");
    queue("2.hl7", "A2");
    auto s = sender(quint16(port));
    ASSERT_TRUE(runUntil([&] { return !lines.filter("not delivered").isEmpty(); }));
    EXPECT_EQ(filesIn(path("outgoing")), QStringList({"1.hl7", "2.hl7"}));

    // Takes frames but gives no answer. A second frame therefore means that the sender gave up
    // waiting and tried again.
    MllpReceiver silent("");
    s = sender(silent.port());
    ASSERT_TRUE(runUntil([&] { return silent.frames().size() >= 2; })) << lines.join('\n').toStdString();
    for (const QByteArray& frame : silent.frames())
        EXPECT_TRUE(frame.contains("|A1|")) << "the first is sent again, the second waits";

    // CE reports an error where CR refuses: the file stays in the queue and is not moved to the
    // fail folder.
    MllpReceiver busy("CE");
    s = sender(busy.port());
    ASSERT_TRUE(runUntil([&] { return busy.frames().size() >= 2; }));
    EXPECT_EQ(filesIn(path("outgoing")).size(), 2);

    busy.setAnswer("CA");
    ASSERT_TRUE(runUntil([&] { return filesIn(path("outgoing")).isEmpty(); }))
        << lines.join('\n').toStdString();
    // A2 as the last frame shows that it went out after A1 had been accepted.
    EXPECT_TRUE(busy.frames().constLast().contains("|A2|"));
}

} // namespace
