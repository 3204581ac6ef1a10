#pragma once
// The worklist SCP's TLS port: DCMTK's TLS layer over OpenSSL with the certificate and key that
// dicom.ini names, DICOM's BCP 195 non-downgrading profile (TLS 1.2 and later), and, when client
// certificates are required, only peers whose certificate a CA of TLSCACertificates signed (the
// IHE secure node's mutual authentication).
#include "net/accesssettings.h"

#include <memory>

class DcmTransportLayer;

namespace orv {

struct TransportLayerDeleter {
    void operator()(DcmTransportLayer* layer) const;
};
using TransportLayerPtr = std::unique_ptr<DcmTransportLayer, TransportLayerDeleter>;

// Reads and checks the files once, at start. Null, with the reason in `error`, when the TLS port
// cannot be offered (a file unreadable, a key that does not match its certificate, a key with a
// passphrase: no passphrase is ever asked for or stored).
TransportLayerPtr makeTlsLayer(const TlsSettings& tls, QString& error);

} // namespace orv
