#pragma once
// Test peers for the listener: a raw MLLP sender over a plain blocking socket with timeouts, and
// the running orvlisten program on a free loopback port.
#include "common/testing/stagingdir.h"
#include "common/testing/qtprint.h"
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QThread>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvtest {

inline void ensureCoreApplication() {
    static int argc = 1;
    static char name[] = "listener_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

inline const QByteArray SB("\x0B");
inline const QByteArray EB("\x1C\r");

// An ORM^O01 as a RIS sends it, framed.
inline QByteArray ormFrame(const QByteArray& controlId, const QByteArray& patient = "DOE^JOHN") {
    return SB + "MSH|^~\\&|RIS|HOSP|ORVANE|SITE|20250304120000||ORM^O01|" + controlId + "|P|2.3\r" +
           "PID|1||P" + controlId + "^^^HOSP||" + patient + "||19700101|M\r" + "PV1|1|O\r" + "ORC|NW|A" +
           controlId + "||||||^^^20250305080000\r" + "OBR|1|A" + controlId +
           "||CTHEAD^CT HEAD|||20250305080000\r" + EB;
}

// A connection to 127.0.0.1 speaking MLLP over a blocking socket; every wait is bounded.
class Peer {
public:
    explicit Peer(quint16 port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Peer() {
        if (fd_ >= 0) ::close(fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool connected() const { return connected_; }

    bool send(const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::send(fd_, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += n;
        }
        return true;
    }

    // The next acknowledgement frame, or nothing when none comes within the time or the peer closes.
    std::optional<QByteArray> readAck(int timeoutMs = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const qsizetype end = buffer_.indexOf(EB);
            if (end >= 0) {
                QByteArray ack = buffer_.left(end + 2);
                buffer_.remove(0, end + 2);
                return ack;
            }
            if (!fill(deadline)) return std::nullopt;
        }
    }

    // True when the listener closes the connection within the time.
    bool closedByListener(int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (fill(deadline)) {
        }
        return eof_;
    }

private:
    bool fill(std::chrono::steady_clock::time_point deadline) {
        if (eof_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(chunk, n);
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
    QByteArray buffer_;
};

// The MSA segment's code and control ID, "AA|CTRL", from an acknowledgement frame.
inline QByteArray msaOf(const QByteArray& ack) {
    const qsizetype at = ack.indexOf("\rMSA|");
    if (at < 0) return {};
    const qsizetype end = ack.indexOf('\r', at + 1);
    return ack.mid(at + 5, end - at - 5);
}

inline quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

// The built orvlisten running on a free port with the given output prefix.
class RunningListener {
public:
    // Refusals are logged in `logFolder`, by default a hidden folder inside the output folder, so
    // no test writes beside its temporary folder.
    explicit RunningListener(const QString& outputPrefix, const QString& logFolder = {})
        : prefix_(outputPrefix), logFolder_(logFolder.isEmpty() ? outputPrefix + ".log/" : logFolder) {
        start();
    }
    ~RunningListener() { kill(); }

    bool running() const { return process_.state() == QProcess::Running; }
    quint16 port() const { return port_; }

    void start() {
        ensureCoreApplication();
        // A port found free may be taken again before the listener binds it: try a few.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = freePort();
            process_.start(orv::test::staged("/orvlisten"),
                           {QString::number(port_), prefix_, logFolder_});
            if (!process_.waitForStarted(5000)) return;
            for (int i = 0; i < 100 && process_.state() == QProcess::Running; ++i) {
                if (Peer(port_).connected()) return;
                QThread::msleep(20);
            }
            process_.waitForFinished(1000);
        }
    }

    void kill() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill(); // SIGKILL, as the main program ends it
        process_.waitForFinished(5000);
    }

private:
    QString prefix_;
    QString logFolder_;
    QProcess process_;
    quint16 port_ = 0;
};

} // namespace orvtest

// Readable failures for texts.
