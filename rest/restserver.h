#pragma once
// The REST API on HTTP, through Qt's HTTP server: every request goes to RestApi, whatever its path,
// so the API alone decides what a request gets. Connections from a host that RestAllowedHosts does
// not list are closed as they are accepted, before anything is read, with a line in the activity
// log.
//
// Qt's HTTP server keeps a request's bytes in memory until the request is whole, however many they
// are, and waits for them as long as they take. So each connection's bytes are looked at as they
// arrive, before the server's parser reads them (RestConnection), and the connection is closed:
//   - at once past RestMaxConnections (logged with the peer);
//   - after RestRequestSeconds of silence before a request;
//   - with 408 when a request is not whole RestRequestSeconds after its first byte;
//   - with 413 when its Content-Length is over the API's body limit, or its bytes (a chunked body)
//     run past that limit and the head's;
//   - with 431 when its head (request line and header fields) runs past kMaxHead;
//   - with 503 when the requests being received would hold more than RestMaxHeldMB together.
// Refusals are lines of the activity log like every request. No socket holds more than one
// request's limit of unread bytes.
//
// With a TLS configuration (setTls) the port speaks HTTPS only: each connection's handshake runs
// first, and only an encrypted connection reaches the HTTP server. A connection in its handshake
// counts against RestMaxConnections, and one whose handshake fails or is not done within
// RestRequestSeconds is closed with a line naming the peer.
#include "net/peeraccess.h"
#include "rest/restsettings.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QHostAddress>
#include <QSslConfiguration>

#include <functional>
#include <optional>

namespace orv {

class RestApi;
class RestConnection;
class RestListener;

class RestServer : public QAbstractHttpServer {
public:
    using Note = std::function<void(const QString&)>;
    RestServer(RestApi& api, HostList allowed, Note note, RestLimits limits = {}, QObject* parent = nullptr);
    ~RestServer() override;

    // HTTPS with `config` on the ports listened on after this call.
    void setTls(const QSslConfiguration& config) { tls_ = config; }
    // Listens on `port` of `address`; false when the port cannot be opened.
    bool listen(const QHostAddress& address, quint16 port);

    // The longest request head read: the request line and the header fields with their line ends.
    static constexpr qsizetype kMaxHead = 64 * 1024;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    friend class RestConnection;
    friend class RestListener;

    RestApi& api_;
    HostList allowed_;
    Note note_;
    RestLimits limits_;
    std::optional<QSslConfiguration> tls_;
    QHash<const QTcpSocket*, RestConnection*> connections_;
    qsizetype held_ = 0; // bytes of the requests being received, on every connection
};

} // namespace orv
