#pragma once
// A raw MLLP peer for end-to-end tests: a connection to 127.0.0.1 over a plain blocking socket,
// which sends bytes exactly as given (several messages in one frame, a batch, half a frame) and
// reads every acknowledgement that comes back, each wait bounded.
#include <QByteArray>
#include <QtGlobal>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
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

// The MSA segment's code and control ID, "AA|CTRL", from an acknowledgement frame.
inline QByteArray msaOf(const QByteArray& ack) {
    const qsizetype at = ack.indexOf("\rMSA|");
    if (at < 0) return {};
    const qsizetype end = ack.indexOf('\r', at + 1);
    return ack.mid(at + 5, end - at - 5);
}

} // namespace orv::testing
