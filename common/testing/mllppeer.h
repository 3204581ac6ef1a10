#pragma once
// A raw MLLP peer for end-to-end tests: a connection to 127.0.0.1 over a plain blocking socket,
// which sends bytes exactly as given (several messages in one frame, a batch, half a frame) and
// reads every acknowledgement that comes back, each wait bounded.
#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace orv::testing {

inline const QByteArray SB("\x0B");
inline const QByteArray EB("\x1C\r");

// A connection to 127.0.0.1 speaking MLLP over a blocking socket; every wait is bounded.
class Peer {
public:
    // `to` another loopback address than 127.0.0.1; `from` the address the connection comes from
    // (a second loopback address stands for another host).
    explicit Peer(quint16 port, const char* to = "127.0.0.1", const char* from = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (from) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &source.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        ::inet_pton(AF_INET, to, &addr.sin_addr);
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

    // Everything received and not yet taken as an acknowledgement (any protocol's answer).
    const QByteArray& received() const { return buffer_; }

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

// A small MLLP receiver on 127.0.0.1, on a thread of its own: it takes connections one after the
// other, keeps each frame it receives and answers it with an acknowledgement of `answer` (MSA-1:
// "CA", "AR"…; empty: it answers nothing and closes the connection). Stands for the system that
// receives application acknowledgements.
class MllpReceiver {
public:
    explicit MllpReceiver(QByteArray answer = "CA") : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~MllpReceiver() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    MllpReceiver(const MllpReceiver&) = delete;
    MllpReceiver& operator=(const MllpReceiver&) = delete;

    quint16 port() const { return port_; }
    void setAnswer(const QByteArray& answer) {
        std::lock_guard lock(mutex_);
        answer_ = answer;
    }
    // The frames received so far, in order, each from its start byte to its end block.
    QList<QByteArray> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            QByteArray buffer;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!stop_ && std::chrono::steady_clock::now() < deadline) {
                pollfd c{client, POLLIN, 0};
                if (::poll(&c, 1, 50) <= 0) continue;
                char chunk[4096];
                const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                buffer.append(chunk, n);
                const qsizetype end = buffer.indexOf(EB);
                if (end < 0) continue;
                const QByteArray frame = buffer.left(end + 2);
                QByteArray answer;
                {
                    std::lock_guard lock(mutex_);
                    frames_.append(frame);
                    answer = answer_;
                }
                if (!answer.isEmpty()) {
                    const QByteArray controlId = frame.split('|').value(9);
                    const QByteArray ack = SB + "MSH|^~\\&|RIS|HOSP|ORVANE|SITE|20260101000000||ACK|A" +
                                           controlId + "|P|2.5\rMSA|" + answer + "|" + controlId + "\r" + EB;
                    ::send(client, ack.constData(), size_t(ack.size()), MSG_NOSIGNAL);
                }
                break;
            }
            ::close(client);
        }
    }

    int fd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    QByteArray answer_;
    QList<QByteArray> frames_;
    std::thread thread_;
};

// The MSA segment's code and control ID, "AA|CTRL", from an acknowledgement frame.
inline QByteArray msaOf(const QByteArray& ack) {
    const qsizetype at = ack.indexOf("\rMSA|");
    if (at < 0) return {};
    const qsizetype end = ack.indexOf('\r', at + 1);
    return ack.mid(at + 5, end - at - 5);
}

} // namespace orv::testing
