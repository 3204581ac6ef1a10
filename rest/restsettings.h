#pragma once
// The REST API's keys in section [main] of Portico/config.ini: whether Orvane runs the REST server
// orvrest, its port, the token every request but GET /health must bear, and who may connect (as
// the HL7 listener's HL7BindAddress and HL7AllowedHosts). Read by Orvane at start (it starts orvrest
// and makes the token) and by orvrest at its start.
//
//   RestActive        1: Orvane starts and watches orvrest                 default 0
//   RestPort          the HTTP port                                         default 8902
//   RestToken         "Authorization: Bearer <RestToken>"; made at start when empty
//   RestBindAddress   the numeric address orvrest listens on                empty: every address
//   RestAllowedHosts  comma-separated hosts, subnets or host names          empty: every host
//   RestRequestSeconds   silence before a request, and a request's time     default 30
//   RestMaxConnections   connections at once                               default 64
//   RestMaxHeldMB        requests being received, together                 default 16
//   RestTLSCertificate, RestTLSPrivateKey, RestTLSCACertificates, RestTLSRequireClientCertificate:
//     as the listener's HL7TLS… keys (net/accesssettings.h); any of them set: RestPort speaks
//     HTTPS only
#include "common/settingskeys.h"
#include "net/accesssettings.h"

#include <QString>

namespace orv {

class IniFile;

inline constexpr int kDefaultRestPort = setting::kRestPort.def;

// What orvrest holds and how long. A missing key, or a value that is not a positive number, gives
// the default.
struct RestLimits {
    // "RestRequestSeconds": a connection silent this long before a request, or a request not
    // complete this long after its first byte, is closed (the request answered 408).
    int requestTimeoutMs = setting::kRestRequestSeconds.def * 1000;
    // "RestMaxConnections": connections served at once; a further one is closed at once.
    int maxConnections = setting::kRestMaxConnections.def;
    // "RestMaxHeldMB": the bytes of requests being received, across all connections; the request
    // that finds no room is answered 503 and its connection closed.
    qsizetype maxHeldBytes = qsizetype(setting::kRestMaxHeldMB.def) << 20;
};

struct RestSettings {
    bool active = false;
    int port = kDefaultRestPort;
    QString token;
    QString bindAddress;
    QString allowedHosts;
    RestLimits limits;
    TlsSettings tls; // enabled(): HTTPS on `port`, nothing else
};
RestSettings readRestSettings(const IniFile& config);

// A token of 32 random bytes from the system's generator, as 64 hexadecimal digits.
QString newRestToken();
// Writes a new token into `config` when it holds none and gives the token in use. The token is a
// secret: it is never logged or shown.
QString ensureRestToken(IniFile& config);

// Whether `header` (the Authorization header's value) bears `token`: "Bearer <token>", the scheme
// without regard to case, compared in constant time. An empty token lets nobody in.
bool bearsToken(const QByteArray& header, const QString& token);

} // namespace orv
