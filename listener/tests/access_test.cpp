// Who may send to the built orvlisten: HL7AllowedHosts, HL7BindAddress and the TLS port, with
// mllp_send, raw peers from a second loopback address (127.0.0.2 stands for another host) and a
// TLS client, certificates made by openssl. Each test runs a copy of orvlisten in a program folder
// of its own, whose Portico/config.ini it reads.
#include "common/testing/testcertificates.h"
#include "net/listening.h"
#include "testpeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using orvtest::msaOf;
using orvtest::ormFrame;
using orvtest::Peer;

// Runs the real program as a child process in a temporary folder. A test calls start() with its
// config lines, sends orders through mllpSend(), a Peer or sendOverTls(), and then judges by the
// acknowledgement, the stored files and the log.
class ListenerAccessTest : public testing::Test {
protected:
    void SetUp() override {
        orvtest::ensureCoreApplication();
        ASSERT_TRUE(dir_.isValid());
        QDir(dir_.path()).mkpath("Portico");
        QDir(dir_.path()).mkpath("hl7");
        // Copied rather than run in place, so that the program finds this test's
        // Portico/config.ini in its own folder and not a shared one.
        ASSERT_TRUE(QFile::copy(orv::test::staged("/orvlisten"), root() + "orvlisten"));
    }
    void TearDown() override { stop(); }
    // Waits for the process to end, since start() uses the same QProcess again and the folder is
    // removed after the test. Stopping twice does no harm.
    void stop() {
        process_.kill();
        process_.waitForFinished(5000);
    }

    QString root() const { return dir_.path() + "/"; }
    static const orv::testing::TestCertificates& certificates() { return orv::testing::testCertificates(); }

    // Writes config.ini and starts the copy; true once it listens on its port (and its TLS port).
    bool start(const QByteArray& config, quint16 tlsPort = 0) {
        QFile ini(root() + "Portico/config.ini");
        // Opening for writing empties the file, so a second start() in one test does not inherit
        // the settings of the first.
        ini.open(QIODevice::WriteOnly);
        ini.write("[main]\r\n" + config);
        ini.close();
        port_ = orvtest::freePort();
        // The arguments are the port, the message folder and the log folder; stored() and log()
        // read these same two folders.
        process_.start(root() + "orvlisten", {QString::number(port_), root() + "hl7/", root() + "log/"});
        if (!process_.waitForStarted(5000)) return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000 && process_.state() == QProcess::Running) {
            // Asks whether this very process holds the port, so another program that took it in
            // the meantime does not count as a successful start.
            if (orv::processListensOn(process_.processId(), port_) &&
                (tlsPort == 0 || orv::processListensOn(process_.processId(), tlsPort)))
                return true;
            QThread::msleep(20);
        }
        return false;
    }
    QStringList stored() const { return QDir(root() + "hl7").entryList({"*.hl7"}, QDir::Files); }
    // Reads the log afresh on each call and joins the files of all days, so a run across midnight
    // loses no lines.
    QString log() const {
        QString all;
        for (const QFileInfo& f : QDir(root() + "log").entryInfoList({"orvlisten_*"}, QDir::Files)) {
            QFile file(f.filePath());
            file.open(QIODevice::ReadOnly);
            all += QString::fromUtf8(file.readAll());
        }
        return all;
    }
    // The child process writes its log in its own time, so the text is polled for up to 5 s. The
    // log is returned even when the text never came, which lets the caller's expectation fail with
    // what was there.
    QString waitForLog(const QString& text) const {
        QElapsedTimer t;
        t.start();
        while (!log().contains(text) && t.elapsed() < 5000)
            QThread::msleep(20);
        return log();
    }

    // mllp_send of one order to `host`; its output (the acknowledgement, if one came).
    QString mllpSend(const QString& host, const QByteArray& controlId) {
        const QString file = root() + "send.hl7";
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(ormFrame(controlId));
        f.close();
        QProcess send;
        send.start("mllp_send", {"--file", file, "--port", QString::number(port_), host});
        // An EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(send.waitForFinished(20000));
        // Both streams are joined, so a connection error of the tool shows up in the failure
        // message as well.
        return QString::fromLatin1(send.readAllStandardOutput() + send.readAllStandardError());
    }

    // One order over TLS with `certificate` (none: without one); the acknowledgement, or empty.
    QByteArray sendOverTls(quint16 port, const QString& certificate, const QString& key, const QByteArray& controlId) {
        QSslSocket socket;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        // The client trusts the test CA alone, so the handshake also proves that the listener
        // presents a certificate issued under it.
        config.setCaCertificates(QSslCertificate::fromPath(certificates().caCertificate()));
        if (!certificate.isEmpty()) {
            config.setLocalCertificateChain(QSslCertificate::fromPath(certificate));
            QFile k(key);
            k.open(QIODevice::ReadOnly);
            config.setPrivateKey(QSslKey(k.readAll(), QSsl::Rsa));
        }
        socket.setSslConfiguration(config);
        socket.setPeerVerifyName("localhost");
        socket.connectToHostEncrypted("127.0.0.1", port);
        if (!socket.waitForEncrypted(5000)) return {};
        socket.write(ormFrame(controlId));
        QByteArray ack;
        QElapsedTimer t;
        t.start();
        // With TLS 1.3 a client can finish its handshake before the server turns its certificate
        // down. The refusal then shows as a closed connection, which ends the loop with an empty
        // result instead of waiting the full 5 s.
        while (!ack.contains(orvtest::EB) && t.elapsed() < 5000 && socket.state() == QAbstractSocket::ConnectedState) {
            socket.waitForReadyRead(200);
            ack += socket.readAll();
        }
        return ack;
    }

    // The client CA file is named only when client certificates are required; otherwise the
    // listener runs with server authentication alone.
    QByteArray tlsConfig(quint16 tlsPort, bool requireClientCertificate) {
        const orv::testing::TestCertificates& c = certificates();
        QByteArray s = "HL7TLSPort=" + QByteArray::number(tlsPort) + "\r\nHL7TLSCertificate=" +
                       c.serverCertificate().toUtf8() + "\r\nHL7TLSPrivateKey=" + c.serverKey().toUtf8() + "\r\n";
        if (requireClientCertificate)
            s += "HL7TLSRequireClientCertificate=1\r\nHL7TLSCACertificates=" + c.caCertificate().toUtf8() + "\r\n";
        return s;
    }

    static void requireMllpSend() {
        if (QStandardPaths::findExecutable("mllp_send").isEmpty()) GTEST_SKIP() << "mllp_send (python3-hl7) is not installed";
    }

    // Declared before the process, so it is destroyed after it and the folder outlives the program
    // running in it.
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;

};

TEST_F(ListenerAccessTest, mllp_send_from_a_host_not_allowed_gets_no_ack_and_is_logged) {
    requireMllpSend();
    // Only the host at 127.0.0.2 may send; mllp_send comes from 127.0.0.1.
    ASSERT_TRUE(start("HL7AllowedHosts=127.0.0.2\r\n"));
    const QString out = mllpSend("127.0.0.1", "REFUSED1");
    // No MSA segment at all is expected: a refused host gets no negative acknowledgement either,
    // only a log line.
    EXPECT_FALSE(out.contains("MSA|")) << out.toStdString();
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_TRUE(waitForLog("Connection refused").contains(QRegularExpression(
        R"(Connection refused from 127\.0\.0\.1:\d+: host not in HL7AllowedHosts)")))
        << log().toStdString();

    // The third argument is the address the peer sends from. It reaches the same port as the
    // refused sender, so only the source address differs.
    Peer allowed(port_, "127.0.0.1", "127.0.0.2");
    ASSERT_TRUE(allowed.connected());
    ASSERT_TRUE(allowed.send(ormFrame("ALLOWED1")));
    const std::optional<QByteArray> ack = allowed.readAck();
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(msaOf(*ack), "AA|ALLOWED1");
    EXPECT_EQ(stored().size(), 1);
}

TEST_F(ListenerAccessTest, without_allowed_hosts_every_sender_is_acknowledged_as_before) {
    ASSERT_TRUE(start({}));
    for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
        Peer peer(port_, "127.0.0.1", from);
        ASSERT_TRUE(peer.send(ormFrame("ANY")));
        const std::optional<QByteArray> ack = peer.readAck();
        ASSERT_TRUE(ack.has_value()) << from;
        EXPECT_EQ(msaOf(*ack), "AA|ANY");
    }
}

TEST_F(ListenerAccessTest, the_listener_listens_only_on_its_bind_address) {
    requireMllpSend();
    ASSERT_TRUE(start("HL7BindAddress=127.0.0.2\r\n"));
    EXPECT_FALSE(Peer(port_, "127.0.0.1").connected());
    EXPECT_TRUE(mllpSend("127.0.0.2", "BOUND1").contains("MSA|AA|BOUND1"));
}

TEST_F(ListenerAccessTest, a_bind_address_that_cannot_be_read_keeps_the_listener_from_listening_anywhere) {
    // A setting that cannot be read must not fall back to listening on every address, so the
    // program has to end with exit code 1 and give its reason in the log.
    EXPECT_FALSE(start("HL7BindAddress=the-server\r\n"));
    EXPECT_TRUE(process_.waitForFinished(5000));
    EXPECT_EQ(process_.exitCode(), 1);
    EXPECT_TRUE(log().contains("Setting HL7BindAddress: \"the-server\" is not a numeric address; not listening"))
        << log().toStdString();
}

TEST_F(ListenerAccessTest, an_order_over_tls_is_acknowledged_beside_the_plain_port) {
    const quint16 tlsPort = orvtest::freePort();
    ASSERT_TRUE(start(tlsConfig(tlsPort, false), tlsPort)) << log().toStdString();
    EXPECT_EQ(msaOf(sendOverTls(tlsPort, {}, {}, "SECURE1")), "AA|SECURE1");
    Peer plain(port_);
    ASSERT_TRUE(plain.send(ormFrame("PLAIN1")));
    EXPECT_EQ(msaOf(plain.readAck().value_or(QByteArray())), "AA|PLAIN1");
    // Both orders land in the same message folder, whichever port they came through.
    EXPECT_EQ(stored().size(), 2);

    // MLLP without TLS on the TLS port gets nothing.
    Peer wrong(tlsPort);
    // Sending succeeds because the TCP connection stands; the bytes are simply no TLS handshake,
    // so no message is ever read from them.
    ASSERT_TRUE(wrong.send(ormFrame("WRONG1")));
    EXPECT_FALSE(wrong.readAck(2000).has_value());
    EXPECT_EQ(stored().size(), 2);
}

TEST_F(ListenerAccessTest, with_client_certificates_required_a_sender_without_one_gets_no_ack) {
    const quint16 tlsPort = orvtest::freePort();
    ASSERT_TRUE(start(tlsConfig(tlsPort, true), tlsPort)) << log().toStdString();
    const orv::testing::TestCertificates& c = certificates();
    EXPECT_EQ(msaOf(sendOverTls(tlsPort, c.clientCertificate(), c.clientKey(), "MUTUAL1")), "AA|MUTUAL1");
    EXPECT_EQ(sendOverTls(tlsPort, {}, {}, "NOCERT1"), QByteArray());
    // This sender does present a certificate, so having one is not enough. Only the first of the
    // three orders is stored.
    EXPECT_EQ(sendOverTls(tlsPort, c.strangerCertificate(), c.strangerKey(), "STRANGER1"), QByteArray());
    EXPECT_EQ(stored().size(), 1);
    EXPECT_GE(waitForLog("TLS handshake failed").count("TLS handshake failed"), 2) << log().toStdString();
}

TEST_F(ListenerAccessTest, a_tls_port_that_cannot_be_opened_is_logged_and_the_plain_port_serves) {
    const orv::testing::TestCertificates& c = certificates();
    const struct {
        QByteArray keyLine;
        QString why;
    } cases[] = {
        {"", "no private key file is set"},
        // A key of another certificate would fail every handshake.
        {"HL7TLSPrivateKey=" + c.clientKey().toUtf8() + "\r\n",
         "the private key " + c.clientKey() + " does not belong to the certificate " + c.serverCertificate()},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.why.toStdString());
        const quint16 tlsPort = orvtest::freePort();
        // No TLS port is passed to start(), since this one must stay closed and waiting for it
        // would make start() fail. Each case takes a new port number, which also makes its log
        // line unique.
        ASSERT_TRUE(start("HL7TLSPort=" + QByteArray::number(tlsPort) + "\r\nHL7TLSCertificate=" +
                          c.serverCertificate().toUtf8() + "\r\n" + each.keyLine));
        // The log holds the earlier cases' lines too: wait for this case's own.
        const QString line = QStringLiteral("Setting HL7TLSPort: TLS port %1 not opened: %2").arg(tlsPort).arg(each.why);
        EXPECT_TRUE(waitForLog(line).contains(line)) << log().toStdString();
        EXPECT_FALSE(orv::processListensOn(process_.processId(), tlsPort));
        Peer plain(port_);
        ASSERT_TRUE(plain.send(ormFrame("PLAIN2")));
        EXPECT_EQ(msaOf(plain.readAck().value_or(QByteArray())), "AA|PLAIN2");
        // The next case rewrites config.ini and starts the same QProcess again, so the program of
        // this case has to be gone first.
        stop();
    }
}

} // namespace
