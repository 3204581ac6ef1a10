#pragma once
// A TLS server port of Qt's TLS over OpenSSL (the HL7 listener's TLS port, the REST API's HTTPS):
// TLS 1.2 or later with the certificate and key that config.ini names, and, when client
// certificates are required, only peers whose certificate a CA of the CA certificates file signed.
#include "net/accesssettings.h"

#include <QSslConfiguration>
#include <optional>

namespace orv {

// Reads and checks the files once, at start. None, with the reason in `error`, when the port
// cannot be offered (a file unreadable, a key that does not belong to the certificate, a key with a
// passphrase: no passphrase is asked for or stored).
std::optional<QSslConfiguration> makeServerTls(const TlsSettings& tls, QString& error);

} // namespace orv
