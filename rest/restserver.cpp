#include "rest/restserver.h"

#include "rest/restapi.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#include <sys/socket.h>
#include <unistd.h>

namespace orv {

namespace {

// A request's whole size on the wire: its head and the API's largest body (chunk sizes count too).
constexpr qsizetype kMaxRequest = RestServer::kMaxHead + RestApi::kMaxBody;
// How long a refused connection is read and thrown away after its answer, so the client reads the
// answer before the connection ends.
constexpr int kLingerMs = 2000;

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

// What Qt's parser skips before a request line.
bool isLeadingSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v';
}

QString addressOf(QHostAddress peer) {
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    if (mapped) peer = QHostAddress(v4);
    return peer.toString();
}

} // namespace

// One connection, read ahead of the HTTP server's parser: its slot on readyRead runs before the
// parser's (connected first), sees each chunk of bytes once as it arrives, and keeps the count of
// the request's bytes and a copy of its head until the head is whole.
class RestConnection : public QObject {
public:
    RestConnection(QTcpSocket* socket, RestServer& server)
        : QObject(socket), socket_(socket), server_(server), peer_(addressOf(socket->peerAddress())) {
        server_.connections_.insert(socket_, this);
        // The whole request fits; one byte more tells that it does not.
        socket_->setReadBufferSize(kMaxRequest + 1);
        connect(socket_, &QTcpSocket::readyRead, this, &RestConnection::arrived);
        connect(socket_, &QTcpSocket::bytesWritten, this, &RestConnection::written);
        // Counted no more once closed, though the socket goes later.
        connect(socket_, &QTcpSocket::disconnected, this, &RestConnection::release);
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &RestConnection::expired);
        timer_.start(server_.limits_.requestTimeoutMs);
    }
    ~RestConnection() override { release(); }

    // HTTPS: the handshake runs first, under the connection's timer; `handOn` gives the connection
    // to the HTTP server once it is encrypted.
    void startTls(QSslSocket* socket, const QSslConfiguration& config, std::function<void()> handOn) {
        handshaking_ = true;
        socket->setSslConfiguration(config);
        // The answer is out when its encrypted bytes are.
        connect(socket, &QSslSocket::encryptedBytesWritten, this, &RestConnection::written);
        connect(socket, &QSslSocket::encrypted, this, [this, handOn = std::move(handOn)] {
            handshaking_ = false;
            handOn();
        });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
            if (handshaking_) endHandshake(QStringLiteral("TLS handshake failed: ") + socket->errorString());
        });
        socket->startServerEncryption();
    }

    // The parser has read a whole request, which has been answered; what follows it belongs to the
    // next one.
    void requestRead() {
        const qsizetype next = socket_->bytesAvailable();
        server_.held_ -= requestBytes_ - next;
        requestBytes_ = carried_ = next;
        headDone_ = false;
        requestText_.clear();
        head_ = socket_->peek(std::min(next, RestServer::kMaxHead + 1));
        timer_.start(server_.limits_.requestTimeoutMs);
    }

private:
    void release() {
        server_.held_ -= requestBytes_;
        requestBytes_ = carried_ = 0;
        server_.connections_.remove(socket_);
    }

    void arrived() {
        if (closing_) {
            discard();
            return;
        }
        if (socket_->state() != QAbstractSocket::ConnectedState) return; // released
        const qint64 available = socket_->bytesAvailable();
        // Bytes left after a request were counted when they came; the parser reads them now.
        const qint64 fresh = std::max<qint64>(available - carried_, 0);
        carried_ = 0;
        if (fresh > 0) {
            if (requestBytes_ == 0) timer_.start(server_.limits_.requestTimeoutMs); // a request begins
            requestBytes_ += fresh;
            server_.held_ += fresh;
            if (!headDone_ && head_.size() <= RestServer::kMaxHead) {
                const qint64 take = std::min<qint64>(fresh, RestServer::kMaxHead + 1 - head_.size());
                head_ += socket_->peek(available - fresh + take).mid(available - fresh);
            }
        }
        if (!headDone_ && !readHead()) return;
        // The connection whose bytes find no room is the one refused.
        if (fresh > 0 && server_.held_ > server_.limits_.maxHeldBytes) {
            refuse(503, QStringLiteral("requests being received hold more than %1 MB (RestMaxHeldMB)")
                            .arg(server_.limits_.maxHeldBytes >> 20));
            return;
        }
        // These bytes may end this request and begin another: judged once the parser has read them.
        if (requestBytes_ > kMaxRequest) QMetaObject::invokeMethod(this, &RestConnection::checkSize, Qt::QueuedConnection);
    }

    void checkSize() {
        if (!closing_ && requestBytes_ > kMaxRequest)
            refuse(413, QStringLiteral("a body of more than %1 bytes").arg(RestApi::kMaxBody));
    }

    // Looks for the end of the head (the first empty line, as the parser finds it) and judges its
    // Content-Length; false when the request was refused.
    bool readHead() {
        qsizetype start = 0;
        while (start < head_.size() && isLeadingSpace(head_[start]))
            ++start;
        const qsizetype lineEnd = head_.indexOf('\n', start);
        if (lineEnd >= 0 && requestText_.isEmpty()) {
            const QList<QByteArray> words = head_.mid(start, lineEnd - start).trimmed().split(' ');
            requestText_ = QString::fromLatin1((words.value(0) + ' ' + words.value(1)).left(200));
        }
        qsizetype end = -1;
        if (lineEnd >= 0) {
            const qsizetype crlf = head_.indexOf("\n\r\n", lineEnd), lf = head_.indexOf("\n\n", lineEnd);
            end = crlf < 0 ? lf : lf < 0 ? crlf : std::min(crlf, lf);
        }
        if (end < 0) {
            if (head_.size() <= RestServer::kMaxHead) return true;
            refuse(431, QStringLiteral("a request head of more than %1 bytes").arg(RestServer::kMaxHead));
            return false;
        }
        headDone_ = true;
        const QByteArray fields = head_.mid(lineEnd + 1, end - lineEnd);
        head_.clear();
        for (const QByteArray& line : fields.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0 || line.left(colon).trimmed().toLower() != "content-length") continue;
            bool number = false;
            const qulonglong length = line.mid(colon + 1).trimmed().toULongLong(&number);
            if (number && length > qulonglong(RestApi::kMaxBody)) {
                refuse(413, QStringLiteral("a body of %1 bytes, more than %2").arg(length).arg(RestApi::kMaxBody));
                return false;
            }
            break; // the parser takes the first
        }
        return true;
    }

    // Whether a request has begun: more than the blank lines clients may send after a body.
    bool requestBegun() const {
        return headDone_ || std::any_of(head_.begin(), head_.end(), [](char c) { return !isLeadingSpace(c); });
    }

    // A connection whose handshake failed or took too long: the HTTP server never had it.
    void endHandshake(const QString& why) {
        handshaking_ = false;
        server_.note_(QStringLiteral("REST connection closed to %1: %2").arg(peer_, why));
        socket_->abort();
        socket_->deleteLater();
    }

    void expired() {
        if (handshaking_) {
            endHandshake(QStringLiteral("TLS handshake not done within %1 s (RestRequestSeconds)")
                             .arg(server_.limits_.requestTimeoutMs / 1000));
        } else if (closing_) {
            socket_->abort();
        } else if (requestBegun()) {
            refuse(408, QStringLiteral("request not complete within %1 s (RestRequestSeconds)")
                            .arg(server_.limits_.requestTimeoutMs / 1000));
        } else {
            if (unsent() > 0)
                server_.note_(QStringLiteral("REST connection closed to %1: the answer not taken within %2 s "
                                             "(RestRequestSeconds)")
                                  .arg(peer_)
                                  .arg(server_.limits_.requestTimeoutMs / 1000));
            // Silent between requests: closed without a word, as HTTP allows.
            socket_->abort();
        }
    }

    void written() {
        if (handshaking_) return; // the handshake's time runs from the accept, whatever it sends
        if (closing_) {
            // Judged once the signal's sender is done: on HTTPS, bytesWritten comes while the
            // encrypted bytes are still on their way to the socket's buffer.
            QMetaObject::invokeMethod(this, &RestConnection::endWhenSent, Qt::QueuedConnection);
        } else if (!requestBegun()) {
            // A client taking a long answer slowly is no idle one.
            timer_.start(server_.limits_.requestTimeoutMs);
        }
    }

    // The answer of a refused request is out: the client is told no more comes.
    void endWhenSent() {
        if (closing_ && unsent() == 0) ::shutdown(int(socket_->socketDescriptor()), SHUT_WR);
    }

    // Bytes of answers not yet on the wire: on HTTPS, those encrypted and not yet sent too.
    qint64 unsent() const {
        const auto* ssl = qobject_cast<const QSslSocket*>(socket_);
        return socket_->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
    }

    // Answers `status` and ends the connection: the parser reads nothing more, what the request
    // holds is let go, and what still comes is read and thrown away until the client has the answer
    // and closes, or kLingerMs pass.
    void refuse(int status, const QString& reason) {
        closing_ = true;
        QObject::disconnect(socket_, &QTcpSocket::readyRead, &server_, nullptr);
        if (socket_->isTransactionStarted()) socket_->commitTransaction();
        server_.held_ -= requestBytes_;
        requestBytes_ = carried_ = 0;
        head_.clear();
        socket_->setReadBufferSize(64 * 1024);
        const RestResponse response = server_.api_.refuseUnread(peer_, requestText_, status, reason);
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
        for (const auto& [key, value] : response.headers)
            out += key + ": " + value + "\r\n";
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n" +
               response.body;
        socket_->write(out);
        socket_->flush();
        discard();
        written();
        timer_.start(kLingerMs);
    }

    void discard() {
        while (socket_->bytesAvailable() > 0)
            socket_->skip(socket_->bytesAvailable());
    }

    QTcpSocket* socket_;
    RestServer& server_;
    const QString peer_;
    QTimer timer_;
    qsizetype requestBytes_ = 0; // of the request being received, counted as they arrive
    qsizetype carried_ = 0;      // of those, bytes the parser had not read when the last request ended
    QByteArray head_;            // the request's head so far, until it is whole
    bool headDone_ = false;
    QString requestText_; // "POST /worklists", for the log, once the request line is there
    bool closing_ = false;
    bool handshaking_ = false; // HTTPS, until the connection is encrypted
};

// Judges each connection by its peer's address and the number open before Qt reads a byte of it.
class RestListener : public QTcpServer {
public:
    RestListener(RestServer& server) : QTcpServer(&server), server_(server) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        const std::optional<NetAddress> from = NetAddress::peerOf(int(descriptor));
        const QString peer = from ? from->toString() : QStringLiteral("an unknown address");
        if (!from || !server_.allowed_.allows(*from)) {
            ::close(int(descriptor));
            server_.note_(QStringLiteral("REST connection refused from %1: host not in RestAllowedHosts").arg(peer));
            return;
        }
        if (server_.connections_.size() >= server_.limits_.maxConnections) {
            ::close(int(descriptor));
            server_.note_(QStringLiteral("REST connection refused from %1: %2 connections open (RestMaxConnections)")
                              .arg(peer)
                              .arg(server_.connections_.size()));
            return;
        }
        QTcpSocket* socket = server_.tls_ ? new QSslSocket(this) : new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            ::close(int(descriptor));
            return;
        }
        // Connected to readyRead before the HTTP server's parser.
        auto* connection = new RestConnection(socket, server_);
        if (!server_.tls_) {
            addPendingConnection(socket);
            return;
        }
        connection->startTls(static_cast<QSslSocket*>(socket), *server_.tls_, [this, socket] {
            addPendingConnection(socket);
            // Qt's own accept has passed: the HTTP server is told of this connection now.
            emit newConnection();
        });
    }

private:
    RestServer& server_;
};

namespace {

QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "OTHER";
    }
}

} // namespace

RestServer::RestServer(RestApi& api, HostList allowed, Note note, RestLimits limits, QObject* parent)
    : QAbstractHttpServer(parent), api_(api), allowed_(std::move(allowed)), note_(std::move(note)), limits_(limits) {}

RestServer::~RestServer() {
    // The sockets, and their connections with them, go before the counts they keep.
    qDeleteAll(findChildren<RestListener*>(Qt::FindDirectChildrenOnly));
}

bool RestServer::listen(const QHostAddress& address, quint16 port) {
    auto* server = new RestListener(*this);
    if (!server->listen(address, port)) {
        delete server;
        return false;
    }
    bind(server);
    return true;
}

bool RestServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    RestRequest r;
    r.method = methodName(request.method());
    r.path = request.url().path();
    r.query = request.query();
    r.authorization = request.value("Authorization");
    r.ifMatch = request.value("If-Match");
    r.body = request.body();
    r.peer = addressOf(request.remoteAddress());
    const RestResponse response = api_.handle(r);
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(QHttpServerResponder::StatusCode(response.status));
    for (const auto& [key, value] : response.headers)
        responder.writeHeader(key, value);
    // A 204 carries no body and so no length (RFC 9110, 8.6).
    if (response.status != 204) responder.writeHeader("Content-Length", QByteArray::number(response.body.size()));
    responder.writeBody(response.body);
    // The silence allowed before the next request runs from here.
    if (RestConnection* connection = connections_.value(socket)) connection->requestRead();
    return true;
}

void RestServer::missingHandler(const QHttpServerRequest&, QTcpSocket*) {
    // handleRequest takes every request.
}

} // namespace orv
