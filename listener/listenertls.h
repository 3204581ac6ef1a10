#pragma once
// The listener's TLS port: MLLP inside TLS 1.2 or later (Qt's TLS over OpenSSL) with the
// certificate and key that config.ini names, and, when client certificates are required, only
// senders whose certificate a CA of HL7TLSCACertificates signed.
#include "common/accesssettings.h"

#include <QSslConfiguration>
#include <optional>

namespace orv {

// Reads the files once, at start. None, with the reason in `error`, when the TLS port cannot be
// offered (a file unreadable, a key with a passphrase: no passphrase is asked for or stored).
std::optional<QSslConfiguration> makeListenerTls(const TlsSettings& tls, QString& error);

} // namespace orv
