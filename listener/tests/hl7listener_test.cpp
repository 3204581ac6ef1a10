// The listener in this process, with short limits, driven by raw peers from the test thread.
#include "listener/hl7listener.h"

#include "common/messagefile.h"
#include "testpeer.h"

#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

using orvtest::ormFrame;
using orvtest::Peer;

constexpr int kIdleMs = 300;
constexpr qsizetype kMaxFrame = 2048;

class Hl7ListenerTest : public testing::Test {
protected:
    void SetUp() override {
        orvtest::ensureCoreApplication();
        ASSERT_TRUE(dir_.isValid());
        thread_.start();
        context_.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                listener_ = new orv::Hl7Listener(dir_.path() + u'/', {kIdleMs, kMaxFrame});
                listener_->setRefusalLog(orv::RefusalLog(dir_.filePath("log")));
                if (listener_->listen(0)) port_ = listener_->port();
            },
            Qt::BlockingQueuedConnection);
        ASSERT_NE(port_, 0);
    }
    void TearDown() override {
        QMetaObject::invokeMethod(
            &context_, [this] { delete listener_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    QStringList stored() const { return QDir(dir_.path()).entryList({"*.hl7"}, QDir::Files, QDir::Name); }

    QTemporaryDir dir_;
    QThread thread_;
    QObject context_;
    orv::Hl7Listener* listener_ = nullptr;
    quint16 port_ = 0;
};

TEST_F(Hl7ListenerTest, a_peer_that_sends_nothing_is_dropped_after_the_idle_timeout) {
    Peer peer(port_);
    ASSERT_TRUE(peer.connected());
    EXPECT_TRUE(peer.closedByListener(kIdleMs * 10));
}

TEST_F(Hl7ListenerTest, a_peer_that_stops_in_the_middle_of_a_message_is_dropped_and_nothing_is_stored) {
    Peer peer(port_);
    const QByteArray frame = ormFrame("HALF");
    ASSERT_TRUE(peer.send(frame.left(frame.size() / 2)));
    EXPECT_TRUE(peer.closedByListener(kIdleMs * 10));
    EXPECT_TRUE(stored().isEmpty());
}

TEST_F(Hl7ListenerTest, filler_alone_does_not_make_a_peer_a_sender) {
    Peer peer(port_);
    ASSERT_TRUE(peer.send(QByteArray("\r\n\0\0", 4)));
    EXPECT_TRUE(peer.closedByListener(kIdleMs * 10));
}

TEST_F(Hl7ListenerTest, a_sender_resting_between_messages_keeps_its_connection) {
    Peer peer(port_);
    ASSERT_TRUE(peer.send(ormFrame("FIRST")));
    ASSERT_EQ(orvtest::msaOf(peer.readAck().value_or("")), "AA|FIRST");
    EXPECT_FALSE(peer.closedByListener(kIdleMs * 3));
    ASSERT_TRUE(peer.send(ormFrame("SECOND")));
    EXPECT_EQ(orvtest::msaOf(peer.readAck().value_or("")), "AA|SECOND");
    EXPECT_EQ(stored().size(), 2);
}

TEST_F(Hl7ListenerTest, a_frame_over_the_limit_is_refused_and_the_connection_goes_on) {
    Peer peer(port_);
    QByteArray big = ormFrame("BIG");
    big.insert(big.size() - 2, QByteArray(kMaxFrame, 'x'));
    ASSERT_TRUE(peer.send(big));
    const QByteArray ack = peer.readAck().value_or("");
    EXPECT_EQ(orvtest::msaOf(ack), "AR|BIG|Message too large");
    EXPECT_TRUE(stored().isEmpty());
    ASSERT_TRUE(peer.send(ormFrame("SMALL")));
    EXPECT_EQ(orvtest::msaOf(peer.readAck().value_or("")), "AA|SMALL");
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(orv::readMessageFile(dir_.filePath(stored()[0])), QString::fromLatin1(ormFrame("SMALL")));
}

TEST_F(Hl7ListenerTest, an_oversized_frame_is_logged_with_the_peer_and_its_reason) {
    Peer peer(port_);
    ASSERT_TRUE(peer.send(ormFrame("HUGE" + QByteArray(kMaxFrame, 'x'))));
    ASSERT_EQ(orvtest::msaOf(peer.readAck().value_or("")).left(3), "AR|");
    const QStringList logs = QDir(dir_.filePath("log")).entryList(QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    QFile log(QDir(dir_.filePath("log")).filePath(logs[0]));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_EQ(text.count("\r\n"), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(" - AR to 127.0.0.1:")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("Message too large\r\n")) << text.toStdString();
}

TEST(RefusalLogTest, line_breaks_in_the_control_id_and_the_reason_stay_inside_the_one_line) {
    QTemporaryDir dir;
    const orv::RefusalLog log(dir.filePath("log"));
    log.write(orv::AckCode::Reject, "127.0.0.1:4000", "ID\r\n20240515 07:05:10 000 - AA", "bad\nreason");
    const QStringList logs = QDir(dir.filePath("log")).entryList(QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    QFile file(dir.filePath("log/" + logs[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_EQ(text.count("\n"), 1) << text.toStdString();
    EXPECT_TRUE(
        text.endsWith(" - AR to 127.0.0.1:4000 (control ID \"ID\\x0D\\x0A20240515 07:05:10 000 - AA\"): "
                      "bad\\x0Areason\r\n"))
        << text.toStdString();
}

TEST(RefusalLogTest, the_default_folder_is_log_beside_the_message_folder) {
    EXPECT_EQ(orv::RefusalLog::folderBeside("/opt/orvane/HL7/"), "/opt/orvane/log/");
    EXPECT_EQ(orv::RefusalLog::folderBeside("/opt/orvane/HL7"), "/opt/orvane/log/");
    EXPECT_EQ(orv::RefusalLog("/x/log").pathFor(QDateTime(QDate(2024, 5, 15), QTime(23, 59))),
              "/x/log/orvlisten_20240515.log");
}

} // namespace
