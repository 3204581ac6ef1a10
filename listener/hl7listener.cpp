#include "listener/hl7listener.h"

#include "common/clock.h"
#include "hl7/hl7.h"
#include "listener/mllpframer.h"
#include "listener/received.h"
#include "listener/screening.h"

#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

namespace orv {
namespace {

QString peerOf(const QTcpSocket& socket) {
    QHostAddress address = socket.peerAddress();
    // An IPv4 peer of a dual-stack socket reads as "::ffff:a.b.c.d".
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) address = QHostAddress(v4);
    return address.toString() + QLatin1Char(':') + QString::number(socket.peerPort());
}

} // namespace

// One peer's connection: its own framer, its own timers, its acknowledgements in the order of its
// messages. Lives as a child of the listener and deletes itself when the peer is gone.
class Hl7Connection : public QObject {
    Q_OBJECT
public:
    Hl7Connection(QTcpSocket* socket, Hl7Listener& listener)
        : QObject(&listener), socket_(socket), listener_(listener),
          // A frame larger than all the room there is would never find room: it is too large.
          framer_(std::min(listener.limits_.maxFrameBytes, listener.limits_.maxHeldBytes)),
          peer_(peerOf(*socket)) {
        ++listener_.connections_;
        socket_->setParent(this);
        // An acknowledgement is one small write the sender waits for: no Nagle delay.
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket_->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        // Bounded reads: a fast sender cannot make the socket buffer grow without limit.
        socket_->setReadBufferSize(256 * 1024);
        idle_.setSingleShot(true);
        idle_.setInterval(listener.limits_.idleTimeoutMs);
        connect(&idle_, &QTimer::timeout, this, &Hl7Connection::silent);
        frameTime_.setSingleShot(true);
        frameTime_.setInterval(listener.limits_.frameTimeoutMs);
        connect(&frameTime_, &QTimer::timeout, this, &Hl7Connection::tooSlow);
        connect(socket_, &QTcpSocket::readyRead, this, &Hl7Connection::ServerSocket1ClientRead);
        connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        connect(socket_, &QTcpSocket::errorOccurred, this, &Hl7Connection::drop);
        idle_.start();
        if (socket_->bytesAvailable() > 0) ServerSocket1ClientRead();
    }

    ~Hl7Connection() override {
        --listener_.connections_;
        listener_.held_ -= held_;
    }

private slots:
    void ServerSocket1ClientRead() {
        while (socket_->bytesAvailable() > 0 && connected()) {
            const QByteArray chunk = socket_->read(socket_->readBufferSize());
            // This connection may hold what the others leave of the listener's room.
            framer_.setRoom(listener_.limits_.maxHeldBytes - (listener_.held_ - held_));
            const bool wasInFrame = framer_.inFrame();
            std::vector<MllpFramer::Frame> frames = framer_.feed(chunk);
            listener_.held_ += framer_.held() - held_;
            held_ = framer_.held();
            // The time of a frame runs from its start block; a frame begun after others in this
            // chunk starts its own.
            if (!framer_.inFrame())
                frameTime_.stop();
            else if (!wasInFrame || !frames.empty())
                frameTime_.start();
            for (MllpFramer::Frame& frame : frames) {
                // A peer gone in between gets nothing more; what it sent unacknowledged it sends again.
                if (!connected()) return;
                answerFrame(frame);
                deliveredOne_ = true;
            }
        }
        // A sender between whole messages may rest as long as it likes; before its first message
        // and in the middle of one, silence means a peer that is gone or not speaking MLLP.
        if (deliveredOne_ && !framer_.inFrame())
            idle_.stop();
        else
            idle_.start();
    }

    void silent() {
        if (framer_.inFrame())
            listener_.refusals_.write("Connection closed to", peer_, std::nullopt,
                                      "Nothing arrived for " + seconds(listener_.limits_.idleTimeoutMs) +
                                          " s in the middle of a message");
        drop();
    }

    void tooSlow() {
        listener_.refusals_.write("Connection closed to", peer_, std::nullopt,
                                  "Message not complete within " + seconds(listener_.limits_.frameTimeoutMs) +
                                      " s of its start (HL7FrameSeconds)");
        drop();
    }

    void drop() {
        idle_.stop();
        frameTime_.stop();
        socket_->abort();
        deleteLater();
    }

private:
    bool connected() const { return socket_->state() == QAbstractSocket::ConnectedState; }
    static QByteArray seconds(int ms) { return QByteArray::number(ms / 1000.0); }

    void answerFrame(const MllpFramer::Frame& frame) {
        if (frame.cut != MllpFramer::Cut::None) {
            // Only the head is left: the first header answers for the whole frame.
            const MessageHeader head = decodeReceived(frame.bytes).header;
            if (head.found && head.messageCode() == "ACK") return;
            if (frame.cut == MllpFramer::Cut::TooLarge)
                refuse(head, {AckCode::Reject, "Message too large", Hl7Error{kApplicationInternalError, {}}});
            else
                refuse(head, {AckCode::Error, "Listener busy: message not stored (HL7MaxHeldMB)",
                              Hl7Error{kApplicationInternalError, {}}});
            return;
        }
        // Messages sent one after another in one frame and the messages of a batch are each
        // checked, stored and answered on their own, in the order they stand. Once one cannot be
        // stored, none after it is: the sender sends them again in their order, and a later
        // message (a cancel) never overtakes an earlier one (its order).
        bool storing = true;
        for (const QByteArray& bytes : splitMessages(frame.bytes)) {
            if (!connected()) return;
            storing = answerMessage(decodeReceived(bytes), storing);
        }
    }

    // False when the message was to be stored and is not.
    bool answerMessage(const ReceivedMessage& message, bool storing) {
        const MessageHeader& header = message.header;
        const Screening screening = screenMessage(message, listener_.mapping_, listener_.patientIds_);
        switch (screening.verdict) {
        case Verdict::NoAnswer:
            // Two systems that answer each other's acknowledgements would never stop.
            listener_.refusals_.write("No answer to", peer_, header.controlId, screening.reason);
            return true;
        case Verdict::Refuse:
            refuse(header, {AckCode::Reject, screening.reason, screening.error});
            return true;
        case Verdict::Training:
            if (!listener_.trainingEntries_) {
                listener_.refusals_.write(AckCode::Accept, peer_, header.controlId.value_or(QByteArray()),
                                          screening.reason + ": not stored (HL7TrainingEntries)");
                reply(header, {});
                return true;
            }
            break;
        case Verdict::Accept:
            break;
        }
        const Answer notStored{AckCode::Error, "Message not stored", Hl7Error{kApplicationInternalError, {}}};
        if (!storing) {
            refuse(header, {notStored.code, "Message not stored: an earlier message of its frame was not stored",
                            notStored.error});
            return false;
        }
        try {
            listener_.store_.store(message.text);
        } catch (const std::exception& e) {
            // Not stored, so not accepted: the sender keeps the message and sends it again. The
            // log says why; the sender only hears that it was not stored.
            listener_.refusals_.write(AckCode::Error, peer_, header.controlId.value_or(QByteArray()),
                                      QByteArray("Message not stored: ") + e.what());
            reply(header, notStored);
            return false;
        }
        reply(header, {});
        return true;
    }

    // A refusal: one line in the log, whether or not the sender asked to hear of it.
    void refuse(const MessageHeader& header, const Answer& answer) {
        listener_.refusals_.write(answer.code, peer_, header.controlId.value_or(QByteArray()), answer.reason);
        reply(header, answer);
    }

    void reply(const MessageHeader& header, const Answer& answer) {
        if (!wantsAcknowledgement(header, answer.code)) return;
        socket_->write(acknowledgement(header, answer, acknowledgementControlId(Clock::stamp()), Clock::now()));
        // Out in one write, now: the sender may be blocked on this very acknowledgement.
        socket_->flush();
    }

    QTcpSocket* socket_;
    Hl7Listener& listener_;
    MllpFramer framer_;
    const QString peer_;
    QTimer idle_;
    QTimer frameTime_;
    qsizetype held_ = 0;
    bool deliveredOne_ = false;
};

Hl7Listener::Hl7Listener(const QString& outputPrefix, ListenerLimits limits, QObject* parent)
    : QObject(parent), store_(outputPrefix), limits_(limits) {
    connect(&ServerSocket1, &QTcpServer::newConnection, this, &Hl7Listener::ServerSocket1Accept);
    // A TLS connection is handed on once its handshake is done.
    connect(&ServerSocket2, &QSslServer::pendingConnectionAvailable, this, &Hl7Listener::ServerSocket2Accept);
    connect(&ServerSocket2, &QSslServer::errorOccurred, this,
            [this](QSslSocket* socket, QAbstractSocket::SocketError) {
                if (socket->isEncrypted()) return; // the connection's own errors are its business
                refusals_.write("Connection refused from", peerOf(*socket), std::nullopt,
                                "TLS handshake failed: " + socket->errorString().toUtf8());
            });
    ServerSocket1.admit = ServerSocket2.admit = [this](qintptr socket) { return admit(socket); };
}

bool Hl7Listener::listen(quint16 port, const QHostAddress& bind) {
    store_.removeLeftovers();
    return ServerSocket1.listen(bind, port);
}

bool Hl7Listener::listenSecure(quint16 port, const QSslConfiguration& config, const QHostAddress& bind) {
    ServerSocket2.setSslConfiguration(config);
    return ServerSocket2.listen(bind, port);
}

bool Hl7Listener::admit(qintptr socket) {
    const std::optional<NetAddress> from = NetAddress::peerOf(int(socket));
    if (from && allowed_.allows(*from)) return true;
    QTcpSocket closing;
    closing.setSocketDescriptor(socket);
    refusals_.write("Connection refused from", peerOf(closing), std::nullopt, "host not in HL7AllowedHosts");
    closing.abort();
    return false;
}

void Hl7Listener::ServerSocket1Accept() {
    serve(ServerSocket1);
}

void Hl7Listener::ServerSocket2Accept() {
    serve(ServerSocket2);
}

void Hl7Listener::serve(QTcpServer& server) {
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        if (connections_ >= limits_.maxConnections) {
            refusals_.write("Connection refused from", peerOf(*socket), std::nullopt,
                            QByteArray::number(connections_) + " connections open (HL7MaxConnections)");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        new Hl7Connection(socket, *this);
    }
}

} // namespace orv

#include "hl7listener.moc"
