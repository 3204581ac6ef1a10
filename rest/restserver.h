#pragma once
// The REST API on HTTP, through Qt's HTTP server: every request goes to RestApi, whatever its path,
// so the API alone decides what a request gets. Connections from a host that RestAllowedHosts does
// not list are closed as they are accepted, before anything is read, with a line in the activity
// log.
#include "common/peeraccess.h"

#include <QAbstractHttpServer>
#include <QHostAddress>

#include <functional>

namespace orv {

class RestApi;

class RestServer : public QAbstractHttpServer {
public:
    using Note = std::function<void(const QString&)>;
    RestServer(RestApi& api, HostList allowed, Note note, QObject* parent = nullptr);

    // Listens on `port` of `address`; false when the port cannot be opened.
    bool listen(const QHostAddress& address, quint16 port);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    RestApi& api_;
    HostList allowed_;
    Note note_;
};

} // namespace orv
