// The listener in this process, with short limits, driven by raw peers from the test thread.
#include "listener/hl7listener.h"

#include "hl7/messagefile.h"
#include "testpeer.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

using orvtest::EB;
using orvtest::msaOf;
using orvtest::ormFrame;
using orvtest::Peer;
using orvtest::SB;

// Short, so that the tests which wait for a timeout stay quick. They allow ten times as much, 3 s,
// before they call the connection still open.
constexpr int kIdleMs = 300;
// How long a test waits for what must come: generous, since a wait that holds ends at once.
constexpr int kWaitMs = 30'000;
// In bytes. An ordinary test order fits, and one with this many filler bytes added is certain to
// exceed it.
constexpr qsizetype kMaxFrame = 2048;

// The listener lives on a thread of its own while the test thread blocks on its sockets; on one
// thread the two would wait for each other. Everything that touches the listener is passed to that
// thread through context_, and the caller waits until it is done.
class Hl7ListenerTest : public testing::Test {
protected:
    void SetUp() override {
        orvtest::ensureCoreApplication();
        ASSERT_TRUE(dir_.isValid());
        thread_.start();
        // Calls made through context_ now run on the listener's thread. The move has to be made
        // from the thread that owns the object, here the test's.
        context_.moveToThread(&thread_);
        start({kIdleMs, kMaxFrame});
    }
    void TearDown() override {
        // Before quit(): the blocking call in stop() needs a running event loop on the other
        // thread and would wait forever without one.
        stop();
        thread_.quit();
        thread_.wait();
    }
    // A listener of other limits in place of the one running.
    void start(orv::ListenerLimits limits, bool trainingEntries = false) {
        // Also run on the very first start, when listener_ is still null and the delete does
        // nothing.
        stop();
        // Stays 0 when listen() fails, which the check at the end of the function reports.
        port_ = 0;
        QMetaObject::invokeMethod(
            &context_,
            [=, this] {
                // Created on the listener's thread, so its sockets and timers belong to that
                // thread's event loop.
                listener_ = new orv::Hl7Listener(dir_.path() + u'/', limits);
                listener_->setRefusalLog(orv::RefusalLog(dir_.filePath("log")));
                listener_->setTrainingEntries(trainingEntries);
                // Port 0 lets the system pick a free one, so tests running side by side do not
                // collide.
                if (listener_->listen(0)) port_ = listener_->port();
            },
            Qt::BlockingQueuedConnection);
        ASSERT_NE(port_, 0);
    }
    void stop() {
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                // Qt objects with live sockets and timers must be deleted on their own thread,
                // hence not directly from the test.
                delete listener_;
                listener_ = nullptr;
            },
            Qt::BlockingQueuedConnection);
    }
    // What the listener holds of unfinished frames, read on its own thread.
    qsizetype heldBytes() {
        // The lambda may write to this local variable by reference because the call blocks until
        // it has run.
        qsizetype held = 0;
        QMetaObject::invokeMethod(
            &context_, [&] { held = listener_->heldBytes(); }, Qt::BlockingQueuedConnection);
        return held;
    }
    // Sorted by name, and the tests with several messages take that order for the order of
    // arrival.
    QStringList stored() const { return QDir(dir_.path()).entryList({"*.hl7"}, QDir::Files, QDir::Name); }
    QString text(const QString& name) const { return orv::readMessageFile(dir_.filePath(name)); }
    // The lines of the listener's log.
    QStringList logged() const {
        // One entry for each event, as CR LF ends a log line and the empty rest after the last one
        // is skipped. No log folder yet gives an empty list, which is how tests see that nothing
        // was logged.
        QStringList lines;
        const QDir logs(dir_.filePath("log"));
        for (const QString& name : logs.entryList(QDir::Files)) {
            QFile log(logs.filePath(name));
            if (log.open(QIODevice::ReadOnly))
                lines += QString::fromUtf8(log.readAll()).split("\r\n", Qt::SkipEmptyParts);
        }
        return lines;
    }

    QTemporaryDir dir_;
    QThread thread_;
    QObject context_;
    orv::Hl7Listener* listener_ = nullptr;
    quint16 port_ = 0;
};

// An HL7 message of any type, framed.
QByteArray frameOf(const QByteArray& type, const QByteArray& controlId, const QByteArray& rest = {},
                   const QByteArray& processing = "P", const QByteArray& msh15 = {}) {
    // MSH-1 is the field separator itself, so "2.5" is MSH-12 and the three separators after it
    // lead to MSH-15, the accept acknowledgement condition.
    QByteArray msh = "MSH|^~\\&|RIS|HOSP|ORV|SITE|20250304120000||" + type + "|" + controlId + "|" + processing + "|2.5";
    if (!msh15.isEmpty()) msh += "|||" + msh15;
    return SB + msh + "\r" + rest + EB;
}
// The least that passes the screening: a patient with a name, a new order (NW) and its OBR.
const QByteArray kOrder = "PID|1||P1^^^HOSP||DOE^JOHN\rORC|NW|A1\rOBR|1|A1||CT^CT HEAD\r";

TEST_F(Hl7ListenerTest, a_peer_that_sends_nothing_is_dropped_after_the_idle_timeout) {
    Peer peer(port_);
    ASSERT_TRUE(peer.connected());
    EXPECT_TRUE(peer.closedByListener(kIdleMs * 10));
    EXPECT_TRUE(logged().isEmpty()) << "a peer that never began a message is no event";
}

TEST_F(Hl7ListenerTest, a_peer_that_stops_in_the_middle_of_a_message_is_dropped_and_nothing_is_stored) {
    Peer peer(port_);
    const QByteArray frame = ormFrame("HALF");
    // Half a frame has its start byte but no end block, so the listener is left waiting for the
    // rest.
    ASSERT_TRUE(peer.send(frame.left(frame.size() / 2)));
    EXPECT_TRUE(peer.closedByListener(kIdleMs * 10));
    EXPECT_TRUE(stored().isEmpty());
    const QStringList lines = logged();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(" - Connection closed to 127.0.0.1:")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("in the middle of a message")) << lines[0].toStdString();
}

TEST_F(Hl7ListenerTest, filler_alone_does_not_make_a_peer_a_sender) {
    Peer peer(port_);
    // The length is given because a plain string would end at the first zero byte and only CR LF
    // would be sent.
    ASSERT_TRUE(peer.send(QByteArray("\r\n\0\0", 4)));
    EXPECT_TRUE(peer.closedByListener(kIdleMs * 10));
}

TEST_F(Hl7ListenerTest, a_sender_resting_between_messages_keeps_its_connection) {
    Peer peer(port_);
    ASSERT_TRUE(peer.send(ormFrame("FIRST")));
    ASSERT_EQ(msaOf(peer.readAck().value_or("")), "AA|FIRST");
    // 900 ms of silence, three idle timeouts: once a peer has sent a whole message, a pause no
    // longer costs it the connection.
    EXPECT_FALSE(peer.closedByListener(kIdleMs * 3));
    ASSERT_TRUE(peer.send(ormFrame("SECOND")));
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AA|SECOND");
    EXPECT_EQ(stored().size(), 2);
}

TEST_F(Hl7ListenerTest, a_frame_over_the_limit_is_refused_and_the_connection_goes_on) {
    Peer peer(port_);
    QByteArray big = ormFrame("BIG");
    // Put before the two bytes of the end block, so the frame is still complete and its header
    // intact. That is why the refusal can name the control ID.
    big.insert(big.size() - 2, QByteArray(kMaxFrame, 'x'));
    ASSERT_TRUE(peer.send(big));
    const QByteArray ack = peer.readAck().value_or("");
    EXPECT_EQ(msaOf(ack), "AR|BIG|Message too large");
    EXPECT_TRUE(stored().isEmpty());
    // Sent on the same connection: this works only if the listener has read the oversized frame to
    // its end and found the next start byte.
    ASSERT_TRUE(peer.send(ormFrame("SMALL")));
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AA|SMALL");
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(text(stored()[0]), QString::fromLatin1(ormFrame("SMALL")));
}

TEST_F(Hl7ListenerTest, an_oversized_frame_is_logged_with_the_peer_and_its_reason) {
    Peer peer(port_);
    // Here the control ID itself runs past the limit, so only the kind of answer is compared and
    // not the ID it names.
    ASSERT_TRUE(peer.send(ormFrame("HUGE" + QByteArray(kMaxFrame, 'x'))));
    ASSERT_EQ(msaOf(peer.readAck().value_or("")).left(3), "AR|");
    const QStringList lines = logged();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(" - AR to 127.0.0.1:")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("Message too large")) << lines[0].toStdString();
}

// ---------------------------------------------------------------- one message at a time

TEST_F(Hl7ListenerTest, messages_of_one_frame_are_stored_and_answered_one_by_one) {
    // A larger frame limit, so that several messages in one frame are judged one by one and not as
    // too large.
    start({kIdleMs, 64 * 1024});
    const QByteArray one = frameOf("ORM^O01", "ONE", kOrder);
    const QByteArray two = frameOf("OMI^O23^OMI_O23", "TWO", kOrder);
    Peer peer(port_);
    // Two messages sent one after another inside one frame.
    ASSERT_TRUE(peer.send(one.chopped(2) + two.mid(1)));
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AA|ONE");
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AA|TWO");
    // A batch.
    ASSERT_TRUE(peer.send(SB + "FHS|^~\\&|RIS\rBHS|^~\\&|RIS\r" + frameOf("ORM^O01", "B1", kOrder).mid(1).chopped(2) +
                          frameOf("ORM^O01", "B2", kOrder).mid(1).chopped(2) + "BTS|2\rFTS|1\r" + EB));
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AA|B1");
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AA|B2");
    EXPECT_FALSE(peer.readAck(300)) << "one acknowledgement per message, none for the envelope";
    const QStringList files = stored();
    ASSERT_EQ(files.size(), 4);
    // Each message is stored in a frame of its own, as if it had been sent alone; the batch's
    // envelope segments do not get into the files.
    EXPECT_EQ(text(files[0]), QString::fromLatin1(one));
    EXPECT_EQ(text(files[1]), QString::fromLatin1(two));
    EXPECT_EQ(text(files[2]), QString::fromLatin1(frameOf("ORM^O01", "B1", kOrder)));
    EXPECT_EQ(text(files[3]), QString::fromLatin1(frameOf("ORM^O01", "B2", kOrder)));
}

// A refused message among good ones is answered in its place; the others are stored.
TEST_F(Hl7ListenerTest, a_refused_message_in_a_batch_does_not_hold_back_the_others) {
    start({kIdleMs, 64 * 1024});
    Peer peer(port_);
    ASSERT_TRUE(peer.send(SB + "BHS|^~\\&|RIS\r" + frameOf("ORM^O01", "G1", kOrder).mid(1).chopped(2) +
                          frameOf("ADT^A08", "BAD", "PID|1||P1||DOE^JOHN\r").mid(1).chopped(2) +
                          frameOf("ORM^O01", "G2", kOrder).mid(1).chopped(2) + "BTS|3\r" + EB));
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AA|G1");
    // Comes between the two acceptances: answers keep the order of the messages, which a sender
    // may rely on to match them.
    EXPECT_TRUE(msaOf(peer.readAck().value_or("")).startsWith("AR|BAD|"));
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AA|G2");
    const QStringList files = stored();
    ASSERT_EQ(files.size(), 2);
    EXPECT_TRUE(text(files[0]).contains("|G1|"));
    EXPECT_TRUE(text(files[1]).contains("|G2|"));
}

// ---------------------------------------------------------------- only orders

TEST_F(Hl7ListenerTest, an_acknowledgement_gets_no_answer_and_is_not_stored) {
    Peer peer(port_);
    ASSERT_TRUE(peer.send(frameOf("ACK^O01^ACK", "THEIRS", "MSA|AA|MINE\r")));
    EXPECT_FALSE(peer.readAck(500));
    ASSERT_TRUE(peer.send(ormFrame("AFTER")));
    // The next answer on the connection is for AFTER, so no late answer to the acknowledgement was
    // on its way either.
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AA|AFTER");
    ASSERT_EQ(stored().size(), 1);
    EXPECT_TRUE(text(stored()[0]).contains("|AFTER|"));
    const QStringList lines = logged();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(" - No answer to 127.0.0.1:")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains("(control ID \"THEIRS\")")) << lines[0].toStdString();
}

TEST_F(Hl7ListenerTest, another_message_type_is_refused_with_its_error_and_one_log_line) {
    Peer peer(port_);
    ASSERT_TRUE(peer.send(frameOf("ADT^A08", "DEMOG", "PID|1||P1||DOE^JOHN\r")));
    const QByteArray ack = peer.readAck().value_or("");
    // In the acknowledgement the "^" of the type is escaped as \S\, since it would otherwise split
    // MSA-3 into components. The log line below keeps the plain "^".
    EXPECT_EQ(msaOf(ack), "AR|DEMOG|Message type ADT\\S\\A08 is not an order: only ORM\\S\\O01 and OMI\\S\\O23 are");
    EXPECT_TRUE(ack.contains("\rERR|MSH^1^9^200&Unsupported message type&HL70357|MSH^1^9^1^1|200^")) << ack.toStdString();
    // The answer's type takes over the trigger of the refused message, A08, although that message
    // is no order.
    EXPECT_TRUE(ack.contains("|ACK^A08^ACK|")) << ack.toStdString();
    EXPECT_TRUE(stored().isEmpty());
    const QStringList lines = logged();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(" - AR to 127.0.0.1:")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("(control ID \"DEMOG\"): Message type ADT^A08 is not an order: only ORM^O01 and "
                                  "OMI^O23 are"))
        << lines[0].toStdString();
}

// ---------------------------------------------------------------- training and enhanced mode

TEST_F(Hl7ListenerTest, a_training_message_is_acknowledged_and_logged_but_not_stored) {
    Peer peer(port_);
    ASSERT_TRUE(peer.send(frameOf("ORM^O01", "TRAIN", kOrder, "T")));
    const QByteArray ack = peer.readAck().value_or("");
    EXPECT_EQ(msaOf(ack), "AA|TRAIN");
    // The acknowledgement carries the sender's processing ID back, so it is marked as training
    // too.
    EXPECT_TRUE(ack.contains("|T|2.5\r")) << ack.toStdString();
    EXPECT_TRUE(stored().isEmpty());
    const QStringList lines = logged();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(" - AA to 127.0.0.1:")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("Training message (processing ID T): not stored (HL7TrainingEntries)"))
        << lines[0].toStdString();
}

TEST_F(Hl7ListenerTest, a_training_message_is_stored_when_the_setting_asks_for_entries) {
    start({kIdleMs, kMaxFrame}, true);
    Peer peer(port_);
    // Uses D where the test above uses T, so both training codes are covered between them.
    ASSERT_TRUE(peer.send(frameOf("ORM^O01", "TRAIN", kOrder, "D")));
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AA|TRAIN");
    EXPECT_EQ(stored().size(), 1);
}

TEST_F(Hl7ListenerTest, enhanced_mode_gets_accept_acknowledgements_only_when_asked) {
    Peer peer(port_);
    ASSERT_TRUE(peer.send(frameOf("ORM^O01", "NEVER", kOrder, "P", "NE")));
    ASSERT_TRUE(peer.send(frameOf("ORM^O01", "ERRONLY", kOrder, "P", "ER")));
    ASSERT_TRUE(peer.send(frameOf("ORM^O01", "ALWAYS", kOrder, "P", "AL")));
    ASSERT_TRUE(peer.send(frameOf("ADT^A01", "ERRONLY2", "PID|1||P1||DOE\r", "P", "ER")));
    // The first answer to arrive is for the third message: NE asks for none, and ER asks for one
    // only on an error, which a stored order is not.
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "CA|ALWAYS");
    EXPECT_TRUE(msaOf(peer.readAck().value_or("")).startsWith("CR|ERRONLY2|"));
    EXPECT_FALSE(peer.readAck(300));
    // The three orders are stored whether or not an acknowledgement was asked for; the refused ADT
    // is not.
    EXPECT_EQ(stored().size(), 3);
}

// ---------------------------------------------------------------- what the listener holds

TEST_F(Hl7ListenerTest, a_frame_that_trickles_in_is_ended_after_the_frame_time) {
    // The third limit is the time for a whole frame, 600 ms. The idle timeout of 5 s is kept far
    // above it, so that it cannot be what ends the connection.
    start({5000, kMaxFrame, 600});
    Peer peer(port_);
    const QByteArray frame = ormFrame("SLOW");
    // A byte every 100 ms: never silent for the idle timeout, never complete in the frame time.
    bool closed = false;
    // Stops one byte short, so the frame cannot become complete even if the listener fails to end
    // it. closedByListener(100) gives the pause between two bytes.
    for (qsizetype i = 0; i < frame.size() - 1 && !closed; ++i) {
        closed = !peer.send(frame.mid(i, 1)) || peer.closedByListener(100);
    }
    EXPECT_TRUE(closed || peer.closedByListener(1000));
    EXPECT_TRUE(stored().isEmpty());
    const QStringList lines = logged();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(" - Connection closed to 127.0.0.1:")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("Message not complete within 0.6 s of its start (HL7FrameSeconds)"))
        << lines[0].toStdString();
}

TEST_F(Hl7ListenerTest, connections_over_the_limit_are_refused_and_logged) {
    // The second peer rests in the middle of a message while the third is refused: its idle time
    // is far longer than a loaded machine may take for that.
    start({60'000, kMaxFrame, 60'000, 2});
    // Held by pointer so that the test can close this connection in the middle, with reset().
    auto first = std::make_unique<Peer>(port_);
    Peer second(port_);
    ASSERT_TRUE(first->send(ormFrame("C1")));
    ASSERT_EQ(msaOf(first->readAck().value_or("")), "AA|C1");
    // Twenty bytes open a frame without ending it; the peer takes up the second of the two places.
    ASSERT_TRUE(second.send(ormFrame("C2").left(20)));
    {
        Peer third(port_);
        EXPECT_TRUE(third.closedByListener(kWaitMs));
    }
    // Read before the attempts further down, which may be refused as well and would add lines of
    // their own.
    const QStringList lines = logged();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(" - Connection refused from 127.0.0.1:")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(": 2 connections open (HL7MaxConnections)")) << lines[0].toStdString();
    // The refused third connection must not have disturbed the second: its frame goes on where it
    // stopped.
    ASSERT_TRUE(second.send(ormFrame("C2").mid(20)));
    EXPECT_EQ(msaOf(second.readAck().value_or("")), "AA|C2");
    // A place that comes free is taken again, once the listener has seen its peer go. Until then
    // an attempt is refused, which ends it at once; an attempt let in waits for its answer.
    first.reset();
    bool served = false;
    const QDeadlineTimer deadline(kWaitMs);
    while (!served && !deadline.hasExpired()) {
        Peer next(port_);
        served = next.send(ormFrame("C3")) && msaOf(next.readAck(kWaitMs).value_or("")) == "AA|C3";
        if (!served) QThread::msleep(20);
    }
    EXPECT_TRUE(served);
}

TEST_F(Hl7ListenerTest, frames_that_find_no_room_are_answered_try_again_and_the_room_comes_back) {
    // The first peer rests in the middle of its frame for as long as the second is answered.
    start({60'000, 64 * 1024, 60'000, 64, 48 * 1024});
    const QByteArray big = ormFrame("BIG1", "DOE^" + QByteArray(30 * 1024, 'x'));
    const QByteArray big2 = ormFrame("BIG2", "DOE^" + QByteArray(30 * 1024, 'x'));
    Peer first(port_), second(port_);
    ASSERT_TRUE(first.send(big.left(big.size() - 10)));
    // Once the listener holds what the first sent, the second frame does not fit beside it: cut,
    // read to its end, answered AE.
    const QDeadlineTimer deadline(kWaitMs);
    // Polled because a finished send() does not mean that the listener has read the bytes. Sent
    // too early, the second frame might find room and be accepted.
    while (heldBytes() < 30 * 1024 && !deadline.hasExpired())
        QThread::msleep(5);
    ASSERT_GE(heldBytes(), 30 * 1024);
    ASSERT_TRUE(second.send(big2));
    const QByteArray busy = second.readAck().value_or("");
    // AE and not AR: nothing is wrong with the message itself, so the same one may be sent again
    // later. The error therefore names no field, as the empty location "^^^" shows.
    EXPECT_EQ(msaOf(busy), "AE|BIG2|Listener busy: message not stored (HL7MaxHeldMB)");
    EXPECT_TRUE(busy.contains("\rERR|^^^207&Application internal error&HL70357|")) << busy.toStdString();
    ASSERT_TRUE(first.send(big.right(10)));
    // The refusal took no room from the first peer, whose frame is completed and stored.
    EXPECT_EQ(msaOf(first.readAck().value_or("")), "AA|BIG1");
    // Sent again, it fits now.
    ASSERT_TRUE(second.send(big2));
    EXPECT_EQ(msaOf(second.readAck().value_or("")), "AA|BIG2");
    EXPECT_EQ(stored().size(), 2);
    const QStringList lines = logged();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(" - AE to 127.0.0.1:")) << lines[0].toStdString();
}

TEST(RefusalLogTest, line_breaks_in_the_control_id_and_the_reason_stay_inside_the_one_line) {
    QTemporaryDir dir;
    const orv::RefusalLog log(dir.filePath("log"));
    // The control ID is made to look like the end of this line and the start of another, accepted
    // one.
    log.write(orv::AckCode::Reject, "127.0.0.1:4000", "ID\r\n20240515 07:05:10 000 - AA", "bad\nreason");
    const QStringList logs = QDir(dir.filePath("log")).entryList(QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    QFile file(dir.filePath("log/" + logs[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // One line feed in the file, the one that ends the line; those in the control ID and the
    // reason have become \x0A.
    EXPECT_EQ(text.count("\n"), 1) << text.toStdString();
    // Compared from the end only, since the line starts with the current time.
    EXPECT_TRUE(
        text.endsWith(" - AR to 127.0.0.1:4000 (control ID \"ID\\x0D\\x0A20240515 07:05:10 000 - AA\"): "
                      "bad\\x0Areason\r\n"))
        << text.toStdString();
}

TEST(RefusalLogTest, the_default_folder_is_log_beside_the_message_folder) {
    EXPECT_EQ(orv::RefusalLog::folderBeside("/opt/orvane/HL7/"), "/opt/orvane/log/");
    // Without the trailing separator the result is the same: it is removed before the parent
    // folder is taken, or "HL7" itself would count as the parent.
    EXPECT_EQ(orv::RefusalLog::folderBeside("/opt/orvane/HL7"), "/opt/orvane/log/");
    // The folder is given without a separator and gets one. The name depends on the date alone, so
    // 23:59 still belongs to the file of 15 May.
    EXPECT_EQ(orv::RefusalLog("/x/log").pathFor(QDateTime(QDate(2024, 5, 15), QTime(23, 59))),
              "/x/log/orvlisten_20240515.log");
}

} // namespace
