#include "listener/hl7listener.h"

#include "common/clock.h"
#include "listener/mllpframer.h"
#include "listener/received.h"

#include <QTcpSocket>
#include <QTimer>

namespace orv {

// One peer's connection: its own framer, its own idle timer, its acknowledgements in the order
// of its messages. Lives as a child of the listener and deletes itself when the peer is gone.
class Hl7Connection : public QObject {
    Q_OBJECT
public:
    Hl7Connection(QTcpSocket* socket, Hl7Listener& listener)
        : QObject(&listener), socket_(socket), listener_(listener), framer_(listener.limits_.maxFrameBytes) {
        socket_->setParent(this);
        // An acknowledgement is one small write the sender waits for: no Nagle delay.
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket_->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        // Bounded reads: a fast sender cannot make the socket buffer grow without limit.
        socket_->setReadBufferSize(256 * 1024);
        idle_.setSingleShot(true);
        idle_.setInterval(listener.limits_.idleTimeoutMs);
        connect(&idle_, &QTimer::timeout, this, &Hl7Connection::drop);
        connect(socket_, &QTcpSocket::readyRead, this, &Hl7Connection::ServerSocket1ClientRead);
        connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        connect(socket_, &QTcpSocket::errorOccurred, this, &Hl7Connection::drop);
        idle_.start();
        if (socket_->bytesAvailable() > 0) ServerSocket1ClientRead();
    }

private slots:
    void ServerSocket1ClientRead() {
        while (socket_->bytesAvailable() > 0 && connected()) {
            for (const MllpFramer::Frame& frame : framer_.feed(socket_->read(socket_->readBufferSize()))) {
                // A peer gone in between gets nothing more; what it sent unacknowledged it sends again.
                if (!connected()) return;
                socket_->write(answer(frame));
                // Out in one write, now: the sender may be blocked on this very acknowledgement.
                socket_->flush();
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

    void drop() {
        idle_.stop();
        socket_->abort();
        deleteLater();
    }

private:
    bool connected() const { return socket_->state() == QAbstractSocket::ConnectedState; }

    QByteArray answer(const MllpFramer::Frame& frame) {
        if (frame.oversized)
            return refuse(AckCode::Reject, decodeReceived(frame.bytes).controlId.value_or(QByteArray()),
                          "Message too large");
        const ReceivedMessage message = decodeReceived(frame.bytes);
        if (!message.controlId) return refuse(AckCode::Reject, {}, "No message control ID");
        try {
            listener_.store_.store(message.text);
        } catch (const std::exception& e) {
            // Not stored, so not accepted: the sender keeps the message and sends it again. The
            // log says why; the sender only hears that it was not stored.
            const QByteArray ack =
                acknowledgement(AckCode::Error, *message.controlId, Clock::now(), "Message not stored");
            listener_.refusals_.write(AckCode::Error, peer(), *message.controlId,
                                      QByteArray("Message not stored: ") + e.what());
            return ack;
        }
        return acknowledgement(AckCode::Accept, *message.controlId, Clock::now());
    }

    QByteArray refuse(AckCode code, const QByteArray& controlId, const QByteArray& reason) {
        listener_.refusals_.write(code, peer(), controlId, reason);
        return acknowledgement(code, controlId, Clock::now(), reason);
    }

    QString peer() const {
        QHostAddress address = socket_->peerAddress();
        // An IPv4 peer of a dual-stack socket reads as "::ffff:a.b.c.d".
        bool isV4 = false;
        const quint32 v4 = address.toIPv4Address(&isV4);
        if (isV4) address = QHostAddress(v4);
        return address.toString() + QLatin1Char(':') + QString::number(socket_->peerPort());
    }

    QTcpSocket* socket_;
    Hl7Listener& listener_;
    MllpFramer framer_;
    QTimer idle_;
    bool deliveredOne_ = false;
};

Hl7Listener::Hl7Listener(const QString& outputPrefix, ListenerLimits limits, QObject* parent)
    : QObject(parent), store_(outputPrefix), limits_(limits) {
    connect(&ServerSocket1, &QTcpServer::newConnection, this, &Hl7Listener::ServerSocket1Accept);
}

bool Hl7Listener::listen(quint16 port) {
    store_.removeLeftovers();
    return ServerSocket1.listen(QHostAddress::Any, port);
}

void Hl7Listener::ServerSocket1Accept() {
    while (QTcpSocket* socket = ServerSocket1.nextPendingConnection())
        new Hl7Connection(socket, *this);
}

} // namespace orv

#include "hl7listener.moc"
