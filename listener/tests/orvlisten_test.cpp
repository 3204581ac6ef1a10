// The built orvlisten program, started on a free port, against raw peers and mllp_send.
#include "common/fd.h"
#include "common/inifile.h"
#include "common/testing/stagingdir.h"
#include "hl7/messagefile.h"
#include "testpeer.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>

namespace {

using orvtest::EB;
using orvtest::msaOf;
using orvtest::ormFrame;
using orvtest::Peer;
using orvtest::RunningListener;
using orvtest::SB;

// Each test starts the real program on a folder of its own and judges it from outside: by the
// acknowledgements on the socket and the files left in the folder.
class OrvlistenTest : public testing::Test {
protected:
    void SetUp() override {
        orvtest::ensureCoreApplication();
        ASSERT_TRUE(dir_.isValid());
    }

    QString prefix() const { return dir_.path() + u'/'; }
    // Names begin with the receive time, so sorting by name gives the order of arrival that the
    // tests index into.
    QStringList stored() const { return QDir(dir_.path()).entryList({"*.hl7"}, QDir::Files, QDir::Name); }
    // Hidden files count here, so a temporary file left behind makes this differ from stored().
    // Folders are not listed.
    QStringList everything() const {
        return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    QString text(const QString& name) const { return orv::readMessageFile(dir_.filePath(name)); }

    // Runs mllp_send on a file of messages; its standard output holds one acknowledgement a line.
    QByteArray mllpSend(quint16 port, const QByteArray& fileContent, const QStringList& extra = {}) {
        // Placed beside the test's folder, not in it, where everything() would count it: for
        // /tmp/abc the file is /tmp/abc-send.txt.
        QFile file(dir_.path() + "/../" + QFileInfo(dir_.path()).fileName() + "-send.txt");
        file.open(QIODevice::WriteOnly);
        file.write(fileContent);
        // Closing writes out the buffered content before mllp_send opens the file.
        file.close();
        QProcess send;
        send.start(QStringLiteral("mllp_send"),
                   QStringList{"--file", file.fileName(), "--port", QString::number(port)} + extra +
                       QStringList{"127.0.0.1"});
        EXPECT_TRUE(send.waitForFinished(20000));
        file.remove();
        EXPECT_EQ(send.exitCode(), 0) << send.readAllStandardError().toStdString();
        return send.readAllStandardOutput();
    }

    static void requireMllpSend() {
        if (QStandardPaths::findExecutable(QStringLiteral("mllp_send")).isEmpty())
            GTEST_SKIP() << "mllp_send (python3-hl7) is not installed";
    }

    QTemporaryDir dir_;
};

// mllp_send takes messages split at 0x1C, strips the start byte and carriage returns around
// them, and frames each again: this is what goes over the wire.
QByteArray asMllpSendSendsIt(const QByteArray& frame) {
    // Takes off 1 start byte and 2 end bytes. The five bytes 0x0B A \r 0x1C \r become A \r, then
    // A, and are sent as 0x0B A 0x1C \r, without the last segment's carriage return.
    QByteArray body = frame.mid(1, frame.size() - 3);
    while (body.endsWith('\r'))
        body.chop(1);
    return SB + body + EB;
}

TEST_F(OrvlistenTest, an_order_sent_with_mllp_send_is_accepted_and_stored_byte_for_byte) {
    requireMllpSend();
    RunningListener listener(prefix());
    ASSERT_TRUE(listener.running());
    const QByteArray output = mllpSend(listener.port(), ormFrame("ORD0001"));
    EXPECT_TRUE(output.contains("\rMSA|AA|ORD0001\r")) << output.toStdString();
    // Fatal, as the next line takes the first element of the list.
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(text(stored()[0]), QString::fromLatin1(asMllpSendSendsIt(ormFrame("ORD0001"))));
    EXPECT_EQ(everything(), stored()) << "no temporary file is left";
}

TEST_F(OrvlistenTest, three_messages_on_one_connection_give_three_acks_and_three_files_in_order) {
    requireMllpSend();
    RunningListener listener(prefix());
    const QByteArray output = mllpSend(listener.port(), ormFrame("M1") + ormFrame("M2") + ormFrame("M3"));
    // Segments inside an acknowledgement end with carriage returns, so a line feed only separates
    // one acknowledgement from the next.
    const QList<QByteArray> acks = output.trimmed().split('\n');
    ASSERT_EQ(acks.size(), 3) << output.toStdString();
    const char* ids[] = {"M1", "M2", "M3"};
    const QStringList files = stored();
    ASSERT_EQ(files.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // trimmed() also takes a carriage return off the very end of the output, so one is added
        // for the last segment to be closed.
        EXPECT_EQ(msaOf(acks[i] + '\r'), QByteArray("AA|") + ids[i]);
        EXPECT_EQ(text(files[i]), QString::fromLatin1(asMllpSendSendsIt(ormFrame(ids[i]))));
    }
}

TEST_F(OrvlistenTest, a_line_feed_separated_file_sent_loosely_is_stored_with_carriage_returns) {
    requireMllpSend();
    RunningListener listener(prefix());
    // Without start byte and end block, and with line feeds below, this is the plain text file
    // that --loose is meant for.
    QByteArray file = ormFrame("LF1").mid(1).chopped(2);
    file.replace('\r', '\n');
    const QByteArray output = mllpSend(listener.port(), file + "\n", {"--loose"});
    EXPECT_TRUE(output.contains("\rMSA|AA|LF1\r")) << output.toStdString();
    ASSERT_EQ(stored().size(), 1);
    // The same bytes as if the order had been sent framed: the line feeds have become carriage
    // returns again.
    EXPECT_EQ(text(stored()[0]), QString::fromLatin1(asMllpSendSendsIt(ormFrame("LF1"))));
}

TEST_F(OrvlistenTest, the_acknowledgement_has_exactly_the_expected_bytes) {
    RunningListener listener(prefix());
    Peer peer(listener.port());
    ASSERT_TRUE(peer.send(ormFrame("EXACT-1")));
    // A missing acknowledgement becomes empty text here and in the other tests, so it fails the
    // comparison with a readable message.
    const QByteArray ack = peer.readAck().value_or("");
    // The pattern is anchored at both ends, so a stray byte before 0x0B or after the last carriage
    // return fails too. Only the 14-digit time and the 17-digit control ID are free; sender and
    // receiver have changed places compared with the order.
    static const QRegularExpression expected(QRegularExpression::anchoredPattern(
        "\\x0BMSH\\|\\^~\\\\&\\|RECEIVER\\|Orvane\\|RIS\\|HOSP\\|\\d{14}\\|\\|ACK\\^O01\\^ACK\\|\\d{17}\\|"
        "P\\|2\\.3\\rMSA\\|AA\\|EXACT-1\\r\\x1C\\r"));
    EXPECT_TRUE(expected.match(QString::fromLatin1(ack)).hasMatch()) << ack.toStdString();
}

TEST_F(OrvlistenTest, a_message_arriving_in_three_pieces_100_ms_apart_is_stored_whole) {
    RunningListener listener(prefix());
    Peer peer(listener.port());
    const QByteArray frame = ormFrame("PIECES");
    // Whole-number division: of 100 bytes the pieces would be 33, 33 and 34, the last one taking
    // the remainder.
    const qsizetype third = frame.size() / 3;
    ASSERT_TRUE(peer.send(frame.left(third)));
    // Without the pauses TCP could join the pieces and the listener might see the frame in a
    // single read.
    QThread::msleep(100);
    ASSERT_TRUE(peer.send(frame.mid(third, third)));
    QThread::msleep(100);
    ASSERT_TRUE(peer.send(frame.mid(2 * third)));
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AA|PIECES");
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(text(stored()[0]), QString::fromLatin1(frame));
}

TEST_F(OrvlistenTest, two_messages_in_one_write_are_each_stored_and_acknowledged_in_order) {
    RunningListener listener(prefix());
    Peer peer(listener.port());
    ASSERT_TRUE(peer.send(ormFrame("TWO-A") + ormFrame("TWO-B")));
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AA|TWO-A");
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AA|TWO-B");
    const QStringList files = stored();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(text(files[0]), QString::fromLatin1(ormFrame("TWO-A")));
    EXPECT_EQ(text(files[1]), QString::fromLatin1(ormFrame("TWO-B")));
}

TEST_F(OrvlistenTest, bytes_between_frames_are_skipped) {
    RunningListener listener(prefix());
    Peer peer(listener.port());
    // The lengths are given because a zero byte would otherwise end the text.
    ASSERT_TRUE(peer.send(QByteArray("\n\0", 2) + ormFrame("GAP-A") + QByteArray("\r\n\0\0", 4) +
                          ormFrame("GAP-B") + "\n"));
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AA|GAP-A");
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AA|GAP-B");
    const QStringList files = stored();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(text(files[0]), QString::fromLatin1(ormFrame("GAP-A")));
    EXPECT_EQ(text(files[1]), QString::fromLatin1(ormFrame("GAP-B")));
}

TEST_F(OrvlistenTest, a_frame_over_the_size_limit_is_refused_and_not_stored) {
    RunningListener listener(prefix());
    Peer peer(listener.port());
    QByteArray big = ormFrame("HUGE");
    // Inserted before the two end bytes, so the frame is still properly closed and only its size
    // is wrong.
    big.insert(big.size() - 2, QByteArray(8 * 1024 * 1024, 'x'));
    ASSERT_TRUE(peer.send(big));
    // The refusal can name HUGE although the frame was not kept, since the control ID stands near
    // its beginning. The longer wait allows for the 8 MiB on the way.
    EXPECT_EQ(msaOf(peer.readAck(20000).value_or("")), "AR|HUGE|Message too large");
    EXPECT_TRUE(stored().isEmpty());
    // The same connection goes on: a refused frame must not cost the sender the next order.
    ASSERT_TRUE(peer.send(ormFrame("AFTER")));
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AA|AFTER");
    EXPECT_EQ(stored().size(), 1);
}

TEST_F(OrvlistenTest, an_output_folder_that_cannot_be_written_gives_an_error_ack_and_no_file) {
    RunningListener listener(dir_.filePath("missing") + u'/');
    Peer peer(listener.port());
    ASSERT_TRUE(peer.send(ormFrame("NOWHERE")));
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AE|NOWHERE|Message not stored");
    EXPECT_TRUE(everything().isEmpty());
    // The listener does not create the output folder; a mistyped path would otherwise swallow
    // orders unnoticed.
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath("missing")));
}

// A sender that sends a new order and its cancel in one frame must never see the cancel stored
// while the order waits to be sent again.
TEST_F(OrvlistenTest, after_a_message_that_cannot_be_stored_nothing_more_of_its_frame_is_stored) {
    RunningListener listener(dir_.filePath("missing") + u'/', dir_.filePath("logs"));
    Peer peer(listener.port());
    // The first message loses its end block and the second its start byte, which makes one frame
    // with two messages.
    ASSERT_TRUE(peer.send(ormFrame("FIRST").chopped(2) + ormFrame("THEN").mid(1)));
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AE|FIRST|Message not stored");
    // The second message still gets an answer of its own, and the reason tells it apart from a
    // failure to write that message itself.
    EXPECT_EQ(msaOf(peer.readAck().value_or("")),
              "AE|THEN|Message not stored: an earlier message of its frame was not stored");
}

// Each refusal is one line in the day's log, with the peer and the reason; acceptances add none.
TEST_F(OrvlistenTest, refusals_are_logged_one_line_each_with_peer_and_reason) {
    const QString logs = dir_.filePath("logs");
    {
        // This listener lives only inside the block. The next one has a folder it can write to but
        // the same log folder, so the lines of both end up in one file.
        RunningListener listener(dir_.filePath("missing") + u'/', logs);
        Peer peer(listener.port());
        ASSERT_TRUE(peer.send(ormFrame("NOWHERE")));
        ASSERT_EQ(msaOf(peer.readAck().value_or("")), "AE|NOWHERE|Message not stored");
        // The MSH segment stops after the message type, so there is no field for the control ID.
        ASSERT_TRUE(peer.send(SB + "MSH|^~\\&|RIS|HOSP|ORV|SITE|20250304120000||ORM^O01\rPID|1\r" + EB));
        ASSERT_EQ(msaOf(peer.readAck().value_or("")), "AR||No message control ID");
    }
    RunningListener listener(prefix(), logs);
    Peer peer(listener.port());
    // An accepted message between the refusals and the reading of the log: the count of two lines
    // below shows that it added none.
    ASSERT_TRUE(peer.send(ormFrame("FINE")));
    ASSERT_EQ(msaOf(peer.readAck().value_or("")), "AA|FINE");

    const QStringList files = QDir(logs).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression("^orvlisten_\\d{8}\\.log$").match(files[0]).hasMatch())
        << files[0].toStdString();
    QFile log(QDir(logs).filePath(files[0]));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Every line ends with CR LF, so the empty piece after the last one is skipped.
    const QStringList lines = QString::fromUtf8(log.readAll()).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
    // The log says more than the sender is told: the acknowledgement stops at "Message not
    // stored", while the line also has the folder and the cause.
    const QRegularExpression ae(
        "^\\d{8} \\d\\d:\\d\\d:\\d\\d \\d{3} - AE to 127\\.0\\.0\\.1:\\d+ \\(control ID \"NOWHERE\"\\): "
        "Message not stored: .*missing.*cannot be created");
    EXPECT_TRUE(ae.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(
        QRegularExpression("- AR to 127\\.0\\.0\\.1:\\d+ \\(control ID \"\"\\): No message control ID$")
            .match(lines[1])
            .hasMatch())
        << lines[1].toStdString();
}

TEST_F(OrvlistenTest, a_message_without_control_id_gets_a_complete_reject_and_is_not_stored) {
    RunningListener listener(prefix());
    Peer peer(listener.port());
    ASSERT_TRUE(peer.send(SB + "MSH|^~\\&|RIS|HOSP|ORV|SITE|20250304120000||ORM^O01\rPID|1\r" + EB));
    const QByteArray ack = peer.readAck().value_or("");
    // Sending application and facility are read from the incomplete MSH segment and returned as
    // the receiver, so the reject still finds its way.
    EXPECT_TRUE(ack.startsWith("\x0BMSH|^~\\&|RECEIVER|Orvane|RIS|HOSP|")) << ack.toStdString();
    // There is no control ID to repeat, so its field stays empty between the two bars.
    EXPECT_EQ(msaOf(ack), "AR||No message control ID");
    // Points at the place of the error: the first MSH segment, field 10, where the control ID
    // belongs.
    EXPECT_TRUE(ack.contains("\rERR|MSH^1^10^101&Required field missing&HL70357|")) << ack.toStdString();
    EXPECT_TRUE(ack.endsWith("\r\x1C\r"));
    EXPECT_TRUE(stored().isEmpty());
}

TEST_F(OrvlistenTest, windows_1252_bytes_are_stored_as_their_characters) {
    RunningListener listener(prefix());
    Peer peer(listener.port());
    // In Windows-1252 0xFC is a small ü and 0xD6 a capital Ö; neither byte is valid UTF-8 here, so
    // reading the message as UTF-8 would lose the letters.
    ASSERT_TRUE(peer.send(ormFrame("CP1252", "M\xFCLLER^J\xD6RG")));
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AA|CP1252");
    ASSERT_EQ(stored().size(), 1);
    // 0xFC is the small letter, so the capital Ü of the literal is exchanged and the text looked
    // for is MüLLER^JÖRG.
    EXPECT_TRUE(text(stored()[0]).contains(QString::fromUtf8("MÜLLER^JÖRG").replace(u'Ü', u'ü')));
}

TEST_F(OrvlistenTest, many_connections_at_once_are_all_served) {
    RunningListener listener(prefix());
    constexpr int kPeers = 24;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(std::make_unique<Peer>(listener.port()));
        ASSERT_TRUE(peers.back()->connected());
    }
    // Every peer has sent half a message before any finishes: no peer may wait for another.
    for (int i = 0; i < kPeers; ++i)
        ASSERT_TRUE(peers[i]->send(ormFrame("C" + QByteArray::number(i)).left(40)));
    // Finished in reverse order, so the peer that started last is complete first and a listener
    // serving them strictly in turn would be found out.
    for (int i = kPeers - 1; i >= 0; --i)
        ASSERT_TRUE(peers[i]->send(ormFrame("C" + QByteArray::number(i)).mid(40)));
    // Connections have no fixed order among each other, so the files are compared as a set.
    QSet<QString> texts;
    for (int i = 0; i < kPeers; ++i) {
        EXPECT_EQ(msaOf(peers[i]->readAck().value_or("")), "AA|C" + QByteArray::number(i));
        texts.insert(QString::fromLatin1(ormFrame("C" + QByteArray::number(i))));
    }
    const QStringList files = stored();
    ASSERT_EQ(files.size(), kPeers);
    // remove() is true only once per text: a message stored twice, or mixed with another one's
    // bytes, fails here.
    for (const QString& f : files)
        EXPECT_TRUE(texts.remove(text(f))) << f.toStdString();
}

TEST_F(OrvlistenTest, a_killed_listener_never_leaves_a_half_written_message_file) {
    RunningListener listener(prefix());
    // A sender streams large messages; the listener is killed the moment a new file shows up in
    // the folder, which is while it is writing one.
    std::atomic<bool> stop = false;
    // Atomic because the sender's thread counts while this thread waits on it.
    std::atomic<int> acks = 0;
    // Written only by the sender's thread and read only after join(), so it needs no lock.
    std::vector<QByteArray> acknowledged;
    std::thread sender([&] {
        Peer peer(listener.port());
        for (int i = 0; !stop && i < 1000; ++i) {
            const QByteArray id = "K" + QByteArray::number(i);
            QByteArray frame = ormFrame(id);
            // 7 MiB keep the listener writing long enough to be hit in the middle, and the message
            // is still accepted; the note goes in before the end block.
            frame.insert(frame.size() - 2, "NTE|1||" + QByteArray(7 * 1024 * 1024, 'n') + "\r");
            // Once the listener is killed, sending or reading fails and the thread ends here or
            // two lines below.
            if (!peer.send(frame)) return;
            const auto ack = peer.readAck(5000);
            if (!ack) return;
            // Only an AA with the right control ID is a promise that the message is on disk.
            if (msaOf(*ack) == "AA|" + id) acknowledged.push_back(id);
            ++acks;
        }
    });
    // One bound for both waits, so a listener that hangs cannot hold up the test run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Two finished messages first, so that there is something to check after the kill.
    while (acks < 2 && std::chrono::steady_clock::now() < deadline)
        QThread::msleep(1);
    // Woken by the kernel the moment the next file is created, within the same bound.
    const orv::Fd watch(inotify_init1(IN_CLOEXEC));
    ASSERT_TRUE(watch);
    ASSERT_GE(inotify_add_watch(watch.get(), QFile::encodeName(dir_.path()).constData(), IN_CREATE), 0);
    // What the first wait has left of the 20 seconds; it can be negative if the deadline has just
    // passed.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{watch.get(), POLLIN, 0};
    // A negative timeout would make poll() wait without end, hence the lower bound of 0.
    poll(&ready, 1, int(std::max<qint64>(0, left.count())));
    listener.kill();
    stop = true;
    // The thread uses local variables of this test by reference, so it has to be over before they
    // are read or go away.
    sender.join();

    QSet<QString> ids;
    for (const QString& f : stored()) {
        QString t;
        // Every file under a final name has to be readable and complete, from the start byte to
        // the end block, including the one being written at the kill.
        ASSERT_NO_THROW(t = text(f)) << f.toStdString();
        EXPECT_TRUE(t.startsWith(u'\x0B') && t.endsWith(QStringLiteral("\x1C\r"))) << f.toStdString();
        // Counted from 0 with "MSH" itself, part 9 between the bars is the control ID.
        ids.insert(t.section(u'|', 9, 9));
    }
    EXPECT_GE(acknowledged.size(), 2u);
    // Checked in this direction only: a message may well be stored and its acknowledgement lost in
    // the kill, but never the other way round.
    for (const QByteArray& id : acknowledged)
        EXPECT_TRUE(ids.contains(QString::fromLatin1(id)))
            << "acknowledged but not stored: " << id.toStdString();

    // A new listener on the folder clears what the killed one left half-written.
    RunningListener again(prefix());
    ASSERT_TRUE(again.running());
    // The names with a leading dot are gone and the finished messages are the only files.
    EXPECT_EQ(everything(), stored());
}

// ---------------------------------------------------------------- one message at a time, only orders

TEST_F(OrvlistenTest, two_messages_in_one_frame_and_a_batch_each_give_two_files_and_two_acks) {
    RunningListener listener(prefix());
    Peer peer(listener.port());
    const QByteArray a = ormFrame("PIPE-A", "ALPHA^ANNA"), b = ormFrame("PIPE-B", "BETA^BERT");
    // One frame with two MSH segments, as some senders join messages.
    ASSERT_TRUE(peer.send(a.chopped(2) + b.mid(1)));
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AA|PIPE-A");
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AA|PIPE-B");
    const QByteArray c = ormFrame("BATCH-C", "GAMMA^GINA"), d = ormFrame("BATCH-D", "DELTA^DORA");
    // A batch in one frame: file and batch headers, two messages without framing of their own,
    // then the trailers.
    ASSERT_TRUE(peer.send(SB + "FHS|^~\\&|RIS|HOSP\rBHS|^~\\&|RIS|HOSP\r" + c.mid(1).chopped(2) +
                          d.mid(1).chopped(2) + "BTS|2\rFTS|1\r" + EB));
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AA|BATCH-C");
    EXPECT_EQ(msaOf(peer.readAck().value_or("")), "AA|BATCH-D");
    // Headers and trailers get no answer. That nothing more comes can only be shown for a limited
    // time, here 300 ms.
    EXPECT_FALSE(peer.readAck(300)) << "one acknowledgement per message";
    const QStringList files = stored();
    ASSERT_EQ(files.size(), 4);
    // Each file holds one message framed as if it had been sent alone; the batch's headers and
    // trailers are in none of them.
    const QByteArray expected[] = {a, b, c, d};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(text(files[i]), QString::fromLatin1(expected[i])) << files[i].toStdString();
}

TEST_F(OrvlistenTest, an_acknowledgement_sent_to_the_listener_gets_no_answer_and_no_file) {
    RunningListener listener(prefix());
    Peer peer(listener.port());
    // Well-formed and with a control ID, so only its message type can be the reason for the
    // silence.
    ASSERT_TRUE(peer.send(SB + "MSH|^~\\&|RIS|HOSP|RECEIVER|Orvane|20250304120000||ACK^O01^ACK|THEIRS|P|2.3\r"
                               "MSA|AA|MINE\r" +
                          EB));
    // Answering an acknowledgement could have two systems acknowledge each other without end.
    EXPECT_FALSE(peer.readAck(1000));
    EXPECT_TRUE(everything().isEmpty());
}

TEST_F(OrvlistenTest, an_adt_sent_with_mllp_send_is_refused_and_not_stored) {
    requireMllpSend();
    const QString logs = dir_.filePath("logs");
    RunningListener listener(prefix(), logs);
    const QByteArray output = mllpSend(
        listener.port(), SB + "MSH|^~\\&|RIS|HOSP|ORV|SITE|20250304120000||ADT^A08|ADT-1|P|2.3\r"
                              "EVN|A08|20250304120000\rPID|1||P1^^^HOSP||DOE^JOHN||19700101|M\r" +
                             EB);
    // The answer repeats the trigger event of the message, A08, not that of an order.
    EXPECT_TRUE(output.contains("|ACK^A08^ACK|")) << output.toStdString();
    // The caret separates components in HL7, so inside the text ADT^A08 is written with the escape
    // \S\.
    EXPECT_TRUE(output.contains("\rMSA|AR|ADT-1|Message type ADT\\S\\A08 is not an order")) << output.toStdString();
    // Field 9 of the MSH segment is the message type.
    EXPECT_TRUE(output.contains("\rERR|MSH^1^9^200&Unsupported message type&HL70357|")) << output.toStdString();
    // Lists files only, so the log folder inside the test's folder does not count.
    EXPECT_TRUE(everything().isEmpty());
    const QStringList files = QDir(logs).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QFile log(QDir(logs).filePath(files[0]));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().count("\r\n"), 1);
}

// ---------------------------------------------------------------- what the listener holds

// orvlisten copied into a program folder of its own, whose Portico/config.ini sets its limits.
QString listenerWithSettings(const QString& folder, const QList<std::pair<QString, int>>& keys) {
    // mkpath also creates the program folder above Portico, which the copy on the next line needs.
    QDir().mkpath(folder + "/Portico");
    QFile::copy(orv::test::staged("/orvlisten"), folder + "/orvlisten");
    orv::IniFile config(folder + "/Portico/config.ini");
    for (const auto& [key, value] : keys)
        config.writeInteger("main", key, value);
    return folder + "/orvlisten";
}

TEST_F(OrvlistenTest, many_connections_with_unfinished_frames_are_refused_or_ended_and_logged) {
    // Limits small enough to reach quickly: 4 connections, 1 MB held for all of them together and
    // 2 seconds to finish a message.
    const QString program = listenerWithSettings(
        dir_.filePath("program"), {{"HL7MaxConnections", 4}, {"HL7MaxHeldMB", 1}, {"HL7FrameSeconds", 2}});
    const QString logs = dir_.filePath("logs");
    QDir().mkpath(dir_.filePath("HL7"));
    RunningListener listener(dir_.filePath("HL7") + u'/', logs, program);
    ASSERT_TRUE(listener.running());
    QThread::msleep(200); // the start-up probe's connection is gone
    // Eight peers each begin a message of 600 KB and never finish it.
    std::vector<std::unique_ptr<Peer>> peers;
    // The short pauses let the listener deal with one connection before the next, so the first
    // four take the places and the other four are turned away.
    for (int i = 0; i < 8; ++i) {
        peers.push_back(std::make_unique<Peer>(listener.port()));
        ASSERT_TRUE(peers.back()->connected());
        QThread::msleep(20);
    }
    // The results are not checked, as sending to a refused connection may fail. The four others
    // together send about 2,400 KB, more than the 1 MB that may be held.
    for (int i = 0; i < 8; ++i)
        peers[i]->send(ormFrame("U" + QByteArray::number(i)).chopped(2) + QByteArray(600 * 1024, 'x'));
    // Refused peers are closed at once, the others after 2 seconds; 10 seconds leave room for a
    // slow machine.
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(peers[i]->closedByListener(10000)) << "peer " << i;
    EXPECT_TRUE(QDir(dir_.filePath("HL7")).entryList(QDir::Files | QDir::Hidden).isEmpty());

    const QStringList files = QDir(logs).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QFile log(QDir(logs).filePath(files[0]));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // The line feed at the end of the pattern makes the whole line count, with the name of the
    // setting that caused it.
    EXPECT_EQ(text.count(QRegularExpression(" - Connection refused from 127\\.0\\.0\\.1:\\d+: 4 connections open "
                                            "\\(HL7MaxConnections\\)\r\n")),
              4)
        << text.toStdString();
    // Four refused and four timed out account for all eight peers; a frame that outgrew the memory
    // is still ended by the time limit.
    EXPECT_EQ(text.count(QRegularExpression(" - Connection closed to 127\\.0\\.0\\.1:\\d+: Message not complete "
                                            "within 2 s of its start \\(HL7FrameSeconds\\)\r\n")),
              4)
        << text.toStdString();

    // The listener has let go of everything and serves the next sender.
    Peer next(listener.port());
    // This only works if the closed connections have given back their places and their memory.
    ASSERT_TRUE(next.send(ormFrame("NEXT")));
    EXPECT_EQ(msaOf(next.readAck().value_or("")), "AA|NEXT");
}

TEST(OrvlistenArgumentsTest, bad_arguments_or_a_port_in_use_end_the_program_silently) {
    orvtest::ensureCoreApplication();
    // Port 0 lets the system choose a free port. The socket stays open through the loop, so the
    // last case finds that port really in use.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::Any, 0));
    // In order: no arguments, no folder, an empty port, an empty folder, a port that is no number,
    // 0, one above 65535, and one already taken.
    const QStringList cases[] = {{},
                                 {"2575"},
                                 {"", "/tmp/"},
                                 {"2575", ""},
                                 {"abc", "/tmp/"},
                                 {"0", "/tmp/"},
                                 {"70000", "/tmp/"},
                                 {QString::number(taken.serverPort()), "/tmp/"}};
    for (const QStringList& args : cases) {
        QProcess p;
        p.start(orv::test::staged("/orvlisten"), args);
        // The program has to end by itself; a listener that started in spite of its arguments
        // would run into the 5 seconds.
        ASSERT_TRUE(p.waitForFinished(5000)) << args.join(' ').toStdString();
        EXPECT_NE(p.exitCode(), 0) << args.join(' ').toStdString();
        // readAll() takes standard output only, so standard error is checked separately. The exit
        // code is the only sign of failure.
        EXPECT_TRUE(p.readAll().isEmpty());
        EXPECT_TRUE(p.readAllStandardError().isEmpty());
    }
}

} // namespace
