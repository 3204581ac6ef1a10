#include "orvfind/acceptor.h"

#include "orvfind/serverlog.h"

#include <QElapsedTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv {

namespace {

// PDU types and the fields of the refusals sent without reading further (PS3.8 9.3.1, 9.3.4, 9.3.8).
constexpr quint8 kAssociateRq = 0x01, kAssociateRj = 0x03, kAbort = 0x07;
constexpr quint8 kRejectedTransient = 2;
constexpr quint8 kSourceProviderPresentation = 3;
constexpr quint8 kReasonTemporaryCongestion = 1, kReasonLocalLimitExceeded = 2;
constexpr quint8 kAbortSourceProvider = 2;
constexpr quint8 kAbortUnrecognizedPdu = 1, kAbortUnexpectedPdu = 2, kAbortInvalidParameter = 6;
constexpr qsizetype kHeadBytes = 6, kCallingAeAt = 26, kAeBytes = 16;

int g_wakeWrite = -1;

void onChildEnded(int) {
    const int saved = errno;
    if (g_wakeWrite >= 0) {
        const char b = 0;
        [[maybe_unused]] const ssize_t n = ::write(g_wakeWrite, &b, 1);
    }
    errno = saved;
}

qint64 nowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

QString aeTitleAt(QByteArrayView bytes, qsizetype at) {
    QString out;
    for (qsizetype i = at; i < at + kAeBytes; ++i) {
        const uchar c = uchar(bytes[i]);
        out += c >= 0x20 && c < 0x7f ? QChar(c) : QChar(u'?');
    }
    return out.trimmed();
}

// A listening socket on `port` of `bind`, or of every IPv4 address; -1 with the reason in `error`.
int openListening(quint16 port, const std::optional<NetAddress>& bind, QString& error) {
    sockaddr_storage a{};
    socklen_t len = 0;
    if (bind && bind->v6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&v6.sin6_addr, bind->bytes.data(), 16);
        len = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(a);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        if (bind)
            std::memcpy(&v4.sin_addr, bind->bytes.data(), 4);
        else
            v4.sin_addr.s_addr = htonl(INADDR_ANY);
        len = sizeof v4;
    }
    const int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        error = QStringLiteral("cannot listen on port %1%2: %3")
                    .arg(port)
                    .arg(bind ? QStringLiteral(" of ") + bind->toString() : QString())
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

QString signalName(int sig) {
    const char* name = ::sigabbrev_np(sig);
    return name ? QStringLiteral("SIG%1").arg(QLatin1String(name)) : QString::number(sig);
}

// Sends a short PDU without waiting: a fresh connection's send buffer always takes it.
void sendPdu(int fd, quint8 type, quint8 a, quint8 b, quint8 c) {
    const char pdu[10] = {char(type), 0, 0, 0, 0, 4, 0, char(a), char(b), char(c)};
    [[maybe_unused]] const ssize_t n = ::send(fd, pdu, sizeof pdu, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Takes what has arrived off the connection, so closing it does not reset it and lose the
// refusal just sent.
void drain(int fd, qint64 bytes) {
    char buf[4096];
    while (bytes > 0) {
        const ssize_t n = ::recv(fd, buf, size_t(std::min<qint64>(bytes, sizeof buf)), MSG_DONTWAIT);
        if (n <= 0) return;
        bytes -= n;
    }
}

} // namespace

RequestCheck checkAssociationRequest(QByteArrayView bytes, qint64 maxSize) {
    RequestCheck c;
    if (bytes.isEmpty()) return c;
    c.pduType = quint8(bytes[0]);
    if (c.pduType != kAssociateRq) {
        c.state = RequestCheck::NotARequest;
        return c;
    }
    if (bytes.size() < kHeadBytes) return c;
    const auto byte = [&](qsizetype i) { return quint32(uchar(bytes[i])); };
    c.size = kHeadBytes + qint64(byte(2) << 24 | byte(3) << 16 | byte(4) << 8 | byte(5));
    if (bytes.size() >= kCallingAeAt + kAeBytes) c.callingAe = aeTitleAt(bytes, kCallingAeAt);
    if (c.size > maxSize)
        c.state = RequestCheck::TooLarge;
    else if (bytes.size() >= c.size)
        c.state = RequestCheck::Complete;
    return c;
}

void AssociationCount::add(const Peer& peer) {
    ++total_;
    if (!peer.callingAe.isEmpty()) ++byCallingAe_[peer.callingAe];
}

void AssociationCount::remove(const Peer& peer) {
    --total_;
    if (peer.callingAe.isEmpty()) return;
    const auto it = byCallingAe_.find(peer.callingAe);
    if (it != byCallingAe_.end() && --it.value() <= 0) byCallingAe_.erase(it);
}

QString AssociationCount::totalRefusal(const AcceptorLimits& limits) const {
    if (total_ < limits.maxAssociations) return {};
    return QStringLiteral("local limit exceeded (%1 associations)").arg(limits.maxAssociations);
}

QString AssociationCount::callingAeRefusal(const QString& callingAe, const AcceptorLimits& limits) const {
    if (ofCallingAe(callingAe) < limits.maxPerCallingAe) return {};
    return QStringLiteral("local limit exceeded (%1 associations of %2, MaxAssociationsPerPeer)")
        .arg(limits.maxPerCallingAe)
        .arg(callingAe);
}

bool claimPlace(const Peer& peer, const QString& callingAe, QString& why) {
    if (peer.placeFd < 0) return true;
    // Named as the listening process names the titles it reads itself (aeTitleAt).
    QByteArray title;
    for (const QChar c : callingAe.left(int(kAeBytes)))
        title += c.unicode() >= 0x20 && c.unicode() < 0x7f ? char(c.unicode()) : '?';
    title = title.trimmed();
    if (::send(peer.placeFd, title.constData(), size_t(title.size()), MSG_NOSIGNAL) < 0) return true;
    // The listening process answers at once; one that does not is gone, and this process ends with
    // it (becomeChild), so the association is not refused for want of an answer.
    pollfd p{peer.placeFd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return true;
    char answer[256];
    const ssize_t n = ::recv(peer.placeFd, answer, sizeof answer, 0);
    if (n <= 0 || answer[0] == '1') return true;
    why = QString::fromUtf8(answer + 1, qsizetype(n - 1));
    return false;
}

QString Peer::describe() const {
    return callingAe.isEmpty() ? address : QStringLiteral("%1 (%2)").arg(callingAe, address);
}

Acceptor::Acceptor(ServerLog& log, AcceptorLimits limits) : log_(log), limits_(limits) {
    parentPid_ = ::getpid();
}

Acceptor::~Acceptor() {
    for (const Waiting& w : waiting_)
        ::close(w.fd);
    for (const Waiting& w : secureNew_)
        ::close(w.fd);
    if (listenFd_ >= 0) ::close(listenFd_);
    if (secureFd_ >= 0) ::close(secureFd_);
    // The helper is waited for: it uses the log and the settings of this process's context.
    if (helperPid_ > 0) {
        int status = 0;
        while (::waitpid(helperPid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (wakeFds_[0] >= 0) {
        ::signal(SIGCHLD, SIG_DFL);
        g_wakeWrite = -1;
        ::close(wakeFds_[0]);
        ::close(wakeFds_[1]);
    }
}

bool Acceptor::listenSecure(quint16 port, const std::optional<NetAddress>& bind, QString& error) {
    secureFd_ = openListening(port, bind, error);
    return secureFd_ >= 0;
}

bool Acceptor::listen(quint16 port, const std::optional<NetAddress>& bind, QString& error) {
    listenFd_ = openListening(port, bind, error);
    if (listenFd_ < 0) return false;
    if (::pipe2(wakeFds_, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = QStringLiteral("cannot make a pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    g_wakeWrite = wakeFds_[1];
    struct sigaction sa{};
    sa.sa_handler = onChildEnded;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGCHLD, &sa, nullptr);
    return true;
}

void Acceptor::becomeChild(int keep) {
    ::signal(SIGCHLD, SIG_DFL);
    g_wakeWrite = -1;
    // A child holding the listening socket would keep the port from the next start of the SCP, and
    // one holding another connection would keep that connection open after it was given up.
    for (int fd : {listenFd_, secureFd_, wakeFds_[0], wakeFds_[1]})
        if (fd >= 0 && fd != keep) ::close(fd);
    for (const QList<Waiting>* list : {&waiting_, &secureNew_})
        for (const Waiting& w : *list)
            if (w.fd != keep) ::close(w.fd);
    for (const Child& c : std::as_const(children_))
        if (c.placeFd >= 0) ::close(c.placeFd);
    // The SCP is stopped by ending its listening process: its associations end with it, as
    // they would were they threads of it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parentPid_) ::_exit(0);
}

void Acceptor::startHelper(const QString& name, const std::function<void()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        becomeChild(-1);
        try {
            work();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    if (pid < 0) {
        log_.line(QStringLiteral("%1 not started: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    helperPid_ = pid;
    helperName_ = name;
}

QString Acceptor::run(const Serve& serve) {
    for (;;) {
        const qint64 now = nowMs();
        const bool accepting = now >= acceptPausedUntilMs_;
        QList<pollfd> fds;
        fds.append({listenFd_, short(accepting ? POLLIN : 0), 0});
        fds.append({wakeFds_[0], POLLIN, 0});
        fds.append({secureFd_, short(accepting ? POLLIN : 0), 0}); // ignored while -1
        qint64 wake = accepting ? -1 : acceptPausedUntilMs_;
        for (const Waiting& w : waiting_) {
            fds.append({w.fd, POLLIN | POLLRDHUP, 0});
            const qint64 deadline = w.acceptedMs + qint64(limits_.requestTimeoutSeconds) * 1000;
            wake = wake < 0 ? deadline : std::min(wake, deadline);
        }
        // The TLS associations that may ask for their place, after the waiting connections.
        const qsizetype claimsAt = fds.size();
        QList<pid_t> claiming;
        for (auto it = children_.cbegin(); it != children_.cend(); ++it)
            if (it->placeFd >= 0) {
                fds.append({it->placeFd, POLLIN, 0});
                claiming.append(it.key());
            }
        const int timeout = wake < 0 ? -1 : int(std::clamp<qint64>(wake - now, 0, 60000));
        const int n = ::poll(fds.data(), nfds_t(fds.size()), timeout);
        if (n < 0 && errno != EINTR)
            return QStringLiteral("poll failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));

        if (n > 0 && (fds[1].revents & POLLIN)) {
            char buf[256];
            while (::read(wakeFds_[0], buf, sizeof buf) > 0) {
            }
        }
        // Claims first: a TLS association whose answer waits holds its peer's handshake up.
        for (qsizetype i = 0; n > 0 && i < claiming.size(); ++i)
            if (fds[claimsAt + i].revents) {
                const auto it = children_.find(claiming[i]);
                if (it != children_.end()) answerClaim(it.value());
            }
        reap(); // also frees the places that the connections below may take

        // Settled connections leave the list; fds[3 + i] belongs to waiting_[i] as it was polled.
        QList<Waiting> still;
        const qint64 after = nowMs();
        for (qsizetype i = 0; i < waiting_.size(); ++i) {
            Waiting& w = waiting_[i];
            const short revents = n > 0 ? fds[3 + i].revents : 0;
            if (revents && examine(w, revents, serve)) continue;
            if (after >= w.acceptedMs + qint64(limits_.requestTimeoutSeconds) * 1000) {
                peek(w); // for the calling AE title of the line, when it came
                giveUp(w, QStringLiteral("association request not readable: not complete within %1 s")
                              .arg(limits_.requestTimeoutSeconds));
                continue;
            }
            still.append(w);
        }
        waiting_ = still;

        if (n > 0 && (fds[0].revents & POLLIN)) acceptAll(listenFd_, false);
        if (n > 0 && (fds[2].revents & POLLIN)) acceptAll(secureFd_, true);
        for (Waiting& w : secureNew_)
            dispatchSecure(w, serve);
        secureNew_.clear();
    }
}

void Acceptor::acceptAll(int listenFd, bool secure) {
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: the connection that has waited longest makes room; with none
                // waiting, accepting pauses a moment instead of spinning on the listening socket.
                if (!waiting_.isEmpty()) {
                    Waiting oldest = waiting_.takeFirst();
                    giveUp(oldest, QStringLiteral("association request not complete while no more connections "
                                                  "could be taken (%1)")
                                       .arg(QString::fromLocal8Bit(std::strerror(errno))));
                    continue;
                }
                acceptPausedUntilMs_ = nowMs() + 100;
            }
            return;
        }
        Waiting w;
        w.fd = fd;
        // Numeric; an IPv4 peer of an IPv6 socket as its IPv4 address.
        w.peer.address = NetAddress::peerOf(fd).value_or(NetAddress{}).toString();
        w.peer.secure = secure;
        w.acceptedMs = nowMs();
        if (secure) {
            secureNew_.append(w);
            continue;
        }
        waiting_.append(w);
        if (waiting_.size() > limits_.maxWaiting) {
            Waiting oldest = waiting_.takeFirst();
            giveUp(oldest, QStringLiteral("association request not complete while %1 other connections waited")
                               .arg(limits_.maxWaiting));
        }
    }
}

RequestCheck Acceptor::peek(Waiting& w) {
    int available = 0;
    if (::ioctl(w.fd, FIONREAD, &available) != 0) available = 0;
    QByteArray head(qsizetype(std::min<qint64>(available, kMaxRequestBytes)), Qt::Uninitialized);
    ssize_t got = 0;
    if (!head.isEmpty()) got = std::max<ssize_t>(0, ::recv(w.fd, head.data(), size_t(head.size()), MSG_PEEK | MSG_DONTWAIT));
    w.received = got;
    const RequestCheck check = checkAssociationRequest(QByteArrayView(head.constData(), got), kMaxRequestBytes);
    if (!check.callingAe.isEmpty()) w.peer.callingAe = check.callingAe;
    return check;
}

bool Acceptor::examine(Waiting& w, short revents, const Serve& serve) {
    const RequestCheck check = peek(w);
    switch (check.state) {
    case RequestCheck::Complete:
        dispatch(w, check, serve);
        return true;
    case RequestCheck::NotARequest:
        abortConnection(w, check.pduType >= 0x02 && check.pduType <= 0x07 ? kAbortUnexpectedPdu : kAbortUnrecognizedPdu,
                        QStringLiteral("not an association request (PDU type %1)")
                            .arg(check.pduType, 2, 16, QLatin1Char('0')));
        return true;
    case RequestCheck::TooLarge:
        abortConnection(w, kAbortInvalidParameter,
                        QStringLiteral("association request of %1 bytes, more than %2").arg(check.size).arg(kMaxRequestBytes));
        return true;
    case RequestCheck::Incomplete:
        break;
    }
    if (revents & (POLLRDHUP | POLLHUP | POLLERR)) {
        // The peer closed its side (or the connection broke) before its request was whole; one that
        // sent nothing at all (a port check) goes without a line.
        if (w.received > 0)
            log_.line(QStringLiteral("Association from %1 refused: association request not readable: "
                                     "connection closed after %2 bytes")
                          .arg(w.peer.describe())
                          .arg(w.received));
        ::close(w.fd);
        return true;
    }
    // The connection is polled again only once the whole head, then the whole request is there,
    // not for every byte of a peer that sends them one by one.
    const int wanted = int(check.size > 0 ? check.size : kHeadBytes);
    ::setsockopt(w.fd, SOL_SOCKET, SO_RCVLOWAT, &wanted, sizeof wanted);
    return false;
}

void Acceptor::dispatch(Waiting& w, const RequestCheck& check, const Serve& serve) {
    QString why = count_.totalRefusal(limits_);
    if (why.isEmpty()) why = count_.callingAeRefusal(w.peer.callingAe, limits_);
    if (!why.isEmpty()) {
        refuse(w, check.size, kRejectedTransient, kSourceProviderPresentation, kReasonLocalLimitExceeded,
               why);
        return;
    }
    if (!serveInChild(w, serve))
        refuse(w, check.size, kRejectedTransient, kSourceProviderPresentation, kReasonTemporaryCongestion,
               QStringLiteral("no process for it: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
}

void Acceptor::dispatchSecure(Waiting& w, const Serve& serve) {
    // No refusal can be sent before the handshake: the connection is closed with its line. Its
    // calling AE title is judged in its own process, once its request has been read (claimPlace).
    if (const QString why = count_.totalRefusal(limits_); !why.isEmpty())
        giveUp(w, why + QStringLiteral(", on the TLS port"));
    else if (!serveInChild(w, serve))
        giveUp(w, QStringLiteral("no process for it: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
}

bool Acceptor::serveInChild(Waiting& w, const Serve& serve) {
    // A TLS association asks for its place through its end of this pair (claimPlace).
    int place[2] = {-1, -1};
    if (w.peer.secure && ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, place) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        if (place[0] >= 0) {
            ::close(place[0]);
            ::close(place[1]);
        }
        return false;
    }
    if (pid == 0) {
        becomeChild(w.fd);
        if (place[0] >= 0) ::close(place[0]);
        w.peer.placeFd = place[1];
        const int flags = ::fcntl(w.fd, F_GETFL);
        ::fcntl(w.fd, F_SETFL, flags & ~O_NONBLOCK);
        const int one = 1;
        ::setsockopt(w.fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
        try {
            serve(w.fd, w.peer);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    if (place[1] >= 0) ::close(place[1]);
    children_.insert(pid, Child{w.peer, place[0]});
    count_.add(w.peer);
    ::close(w.fd);
    return true;
}

void Acceptor::answerClaim(Child& child) {
    char title[64];
    const ssize_t n = ::recv(child.placeFd, title, sizeof title, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // Asked once: an association whose process closed its end, asked already, or sent something
    // else asks no more.
    const QString callingAe = n > 0 ? QString::fromLatin1(title, qsizetype(n)).trimmed() : QString();
    QByteArray answer = "1";
    if (n > 0) {
        const QString why = count_.callingAeRefusal(callingAe, limits_);
        if (why.isEmpty()) {
            child.peer.callingAe = callingAe;
            count_.claim(callingAe);
        } else {
            answer = '0' + why.toUtf8(); // the association's process refuses it and logs it
        }
        [[maybe_unused]] const ssize_t sent =
            ::send(child.placeFd, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ::close(child.placeFd);
    child.placeFd = -1;
}

void Acceptor::giveUp(Waiting& w, const QString& why) {
    log_.line(QStringLiteral("Association from %1 refused: %2").arg(w.peer.describe(), why));
    ::close(w.fd);
}

void Acceptor::refuse(Waiting& w, qint64 requestSize, quint8 result, quint8 source, quint8 reason,
                      const QString& why) {
    drain(w.fd, requestSize);
    sendPdu(w.fd, kAssociateRj, result, source, reason);
    ::shutdown(w.fd, SHUT_WR);
    giveUp(w, why);
}

void Acceptor::abortConnection(Waiting& w, quint8 reason, const QString& why) {
    int available = 0;
    if (::ioctl(w.fd, FIONREAD, &available) == 0) drain(w.fd, available);
    sendPdu(w.fd, kAbort, 0, kAbortSourceProvider, reason);
    ::shutdown(w.fd, SHUT_WR);
    giveUp(w, why);
}

void Acceptor::reap() {
    int status = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        QString how;
        if (WIFSIGNALED(status))
            how = QStringLiteral("signal %1 (%2)").arg(WTERMSIG(status)).arg(signalName(WTERMSIG(status)));
        else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            how = QStringLiteral("exit code %1").arg(WEXITSTATUS(status));
        if (pid == helperPid_) {
            helperPid_ = 0;
            if (!how.isEmpty()) log_.line(QStringLiteral("%1 ended abnormally: %2").arg(helperName_, how));
            continue;
        }
        const auto it = children_.constFind(pid);
        if (it == children_.cend()) continue;
        // Its own process ended; the others and the listening go on.
        if (!how.isEmpty())
            log_.line(QStringLiteral("Association from %1 ended abnormally: %2").arg(it->peer.describe(), how));
        if (it->placeFd >= 0) ::close(it->placeFd);
        count_.remove(it->peer);
        children_.erase(it);
    }
}

} // namespace orv
