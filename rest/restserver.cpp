#include "rest/restserver.h"

#include "rest/restapi.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>

#include <unistd.h>

namespace orv {

namespace {

// Judges each connection by its peer's address before Qt reads a byte of it.
class GuardedTcpServer : public QTcpServer {
public:
    GuardedTcpServer(const HostList& allowed, RestServer::Note note, QObject* parent)
        : QTcpServer(parent), allowed_(allowed), note_(std::move(note)) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        const std::optional<NetAddress> from = NetAddress::peerOf(int(descriptor));
        if (from && allowed_.allows(*from)) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        ::close(int(descriptor));
        note_(QStringLiteral("REST connection refused from %1: host not in RestAllowedHosts")
                  .arg(from ? from->toString() : QStringLiteral("an unknown address")));
    }

private:
    const HostList& allowed_;
    RestServer::Note note_;
};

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

RestServer::RestServer(RestApi& api, HostList allowed, Note note, QObject* parent)
    : QAbstractHttpServer(parent), api_(api), allowed_(std::move(allowed)), note_(std::move(note)) {}

bool RestServer::listen(const QHostAddress& address, quint16 port) {
    auto* server = new GuardedTcpServer(allowed_, note_, this);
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
    r.body = request.body();
    QHostAddress peer = request.remoteAddress();
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    if (mapped) peer = QHostAddress(v4);
    r.peer = peer.toString();
    const RestResponse response = api_.handle(r);
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(QHttpServerResponder::StatusCode(response.status));
    for (const auto& [key, value] : response.headers)
        responder.writeHeader(key, value);
    // A 204 carries no body and so no length (RFC 9110, 8.6).
    if (response.status != 204) responder.writeHeader("Content-Length", QByteArray::number(response.body.size()));
    responder.writeBody(response.body);
    return true;
}

void RestServer::missingHandler(const QHttpServerRequest&, QTcpSocket*) {
    // handleRequest takes every request.
}

} // namespace orv
