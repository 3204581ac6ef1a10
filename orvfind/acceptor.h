#pragma once
// The listening process of the worklist SCP. It accepts connections, waits for each one's whole
// association request side by side with the others (bounded by a deadline), and hands a complete
// request to a process of its own, which reads it, serves the association and ends. So no peer
// holds back another, a crash ends one association only, and each association's memory goes back
// to the system when it ends. The listening process itself reads no more than the fixed head of a
// request; DICOM parsing happens only in the association's process.
#include "net/peeraccess.h"

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace orv {

class ServerLog;

// What the bytes of a connection so far say about its association request: an A-ASSOCIATE-RQ PDU
// (DICOM PS3.8 9.3.2) is the type 01, a reserved byte, a 32-bit big-endian length of the rest, then
// the protocol version, a reserved field, the called and the calling AE title (16 bytes each).
struct RequestCheck {
    enum State {
        Incomplete,  // more bytes to come
        Complete,    // the whole PDU is there: `size` bytes
        NotARequest, // the first PDU is of another type
        TooLarge,    // it announces more than the SCP takes
    };
    State state = Incomplete;
    quint8 pduType = 0;
    qint64 size = 0;   // of the whole PDU, once its head is there
    QString callingAe; // once its bytes are there, blanks trimmed, other than printable ASCII as '?'
};
RequestCheck checkAssociationRequest(QByteArrayView bytes, qint64 maxSize);

// The largest association request taken: real ones are a few kilobytes, even with every
// presentation context a modality may offer.
inline constexpr qint64 kMaxRequestBytes = 64 * 1024;

struct Peer {
    QString address; // numeric
    QString callingAe;
    bool secure = false; // came to the TLS port
    // On the TLS port, in the association's process: where it asks the listening process for its
    // place among the associations of its calling AE title once the request has shown that
    // (claimPlace); -1 on the plain port, whose requests are counted before they are handed on.
    int placeFd = -1;
    // "CALLING (address)", or the address alone while the calling AE title is unknown.
    QString describe() const;
};

struct AcceptorLimits {
    int maxAssociations = 40;
    // Associations of one calling AE title at once.
    int maxPerCallingAe = 10;
    int requestTimeoutSeconds = 10;
    // Connections waiting for their request at once; beyond it the one that has waited longest is
    // given up (a request that arrives whole is taken at once, so only idle ones wait that long).
    int maxWaiting = 512;
};

// The associations being served, counted by what a limit applies to: all of them, and those of each
// calling AE title. A further key (the peer's address, say) is counted beside these the same way.
// An association of the TLS port counts among all from its start, and among those of its calling
// AE title once its request, read after the handshake, has named it.
class AssociationCount {
public:
    void add(const Peer& peer); // its calling AE title counts when known
    void remove(const Peer& peer);
    // Counts a TLS association under the calling AE title its request named.
    void claim(const QString& callingAe) { ++byCallingAe_[callingAe]; }
    int total() const { return total_; }
    int ofCallingAe(const QString& callingAe) const { return byCallingAe_.value(callingAe); }

    // Why one more association is refused, for the log ("local limit exceeded (…)"); empty when it
    // is taken: by the count of all, and by that of its calling AE title.
    QString totalRefusal(const AcceptorLimits& limits) const;
    QString callingAeRefusal(const QString& callingAe, const AcceptorLimits& limits) const;

private:
    int total_ = 0;
    QHash<QString, int> byCallingAe_;
};

// In the process of a TLS association, once its request has named its calling AE title: asks the
// listening process whether that title has a place left; false with the reason in `why` when it
// has none. True at once for an association of the plain port.
bool claimPlace(const Peer& peer, const QString& callingAe, QString& why);

class Acceptor {
public:
    // Serves one connection in the association's own process: `socket` is blocking and holds the
    // whole request. The process ends when it returns.
    using Serve = std::function<void(int socket, const Peer& peer)>;

    Acceptor(ServerLog& log, AcceptorLimits limits);
    ~Acceptor(); // closes every socket; waits for the helper
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    // Opens the port on `bind`, or on every IPv4 address; false with the reason in `error`.
    bool listen(quint16 port, const std::optional<NetAddress>& bind, QString& error);
    // Opens the TLS port beside it. Its connections go to a process of their own at once: what
    // they send is encrypted, so their request is read there, after the handshake.
    bool listenSecure(quint16 port, const std::optional<NetAddress>& bind, QString& error);
    // Runs `work` in a process of its own beside the serving (preparing the database); the
    // acceptor waits for it before it is destroyed.
    void startHelper(const QString& name, const std::function<void()>& work);
    // Accepts and dispatches until a failure it cannot go on from; returns its reason.
    QString run(const Serve& serve);

private:
    struct Waiting {
        int fd = -1;
        Peer peer;
        qint64 acceptedMs = 0;
        qint64 received = 0; // bytes of the request seen so far
    };
    struct Child {
        Peer peer;
        int placeFd = -1; // the listening side of a TLS association's claimPlace
    };

    void acceptAll(int listenFd, bool secure);
    // Hands a connection of the TLS port to a process of its own.
    void dispatchSecure(Waiting& w, const Serve& serve);
    // Serves `w` in a process of its own; false when none can be made (errno says why).
    bool serveInChild(Waiting& w, const Serve& serve);
    // Looks at what has arrived without taking it off the connection.
    RequestCheck peek(Waiting& w);
    // True when the connection is settled (handed on or refused) and leaves the waiting list.
    bool examine(Waiting& w, short revents, const Serve& serve);
    void dispatch(Waiting& w, const RequestCheck& check, const Serve& serve);
    void giveUp(Waiting& w, const QString& why);
    void refuse(Waiting& w, qint64 requestSize, quint8 result, quint8 source, quint8 reason, const QString& why);
    void abortConnection(Waiting& w, quint8 reason, const QString& why);
    void reap();
    // Answers the claimPlace of a TLS association.
    void answerClaim(Child& child);
    // In a new process: drops every descriptor of the listening side but `keep`, and ends with
    // the listening process.
    void becomeChild(int keep);

    ServerLog& log_;
    AcceptorLimits limits_;
    int listenFd_ = -1;
    int secureFd_ = -1;
    QList<Waiting> secureNew_; // accepted on the TLS port, not yet handed on
    int wakeFds_[2] = {-1, -1}; // written by the SIGCHLD handler
    pid_t parentPid_ = 0;
    QList<Waiting> waiting_;
    QHash<pid_t, Child> children_;
    AssociationCount count_;
    pid_t helperPid_ = 0;
    QString helperName_;
    qint64 acceptPausedUntilMs_ = 0;
};

} // namespace orv
