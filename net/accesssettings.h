#pragma once
// Who may talk to the worklist SCP and the HL7 listener, and how: the address each listens on,
// the lists of allowed peers (net/peeraccess.h) and the optional TLS port. Read by the programs
// at their start and shown read-only by the Preferences dialog.
//
// Portico/dicom.ini, section [sscscp]   Portico/config.ini, section [main]
//   BindAddress                            HL7BindAddress          empty: every address
//   AllowedPeers, MppsPeers                HL7AllowedHosts         empty: everyone
//   TLSPort                                HL7TLSPort              0 or missing: no TLS port
//   TLSCertificate, TLSPrivateKey          HL7TLSCertificate, HL7TLSPrivateKey   PEM files
//   TLSCACertificates                      HL7TLSCACertificates    PEM: who signs peers' certificates
//   TLSRequireClientCertificate            HL7TLSRequireClientCertificate       1: mutual TLS
// A relative file name is taken in the service folder Portico/, beside the settings files.
// The REST API takes the same files (RestTLSCertificate, RestTLSPrivateKey, RestTLSCACertificates,
// RestTLSRequireClientCertificate) without a port of its own: when any of them is set, its one port
// RestPort speaks HTTPS only.
#include "net/peeraccess.h"

#include <QString>

namespace orv {

class IniFile;

struct TlsSettings {
    int port = 0;                  // 0: no TLS port
    QString certificateFile;       // the program's certificate, PEM; its chain may follow it
    QString privateKeyFile;        // its key, PEM, not encrypted (kept readable by the owner only)
    QString caCertificatesFile;    // the certificates that sign the peers' certificates, PEM
    bool requireClientCertificate = false;

    bool enabled() const { return port != 0; }
    // Why the TLS port cannot be opened with these settings (beside a plain port `plainPort`);
    // empty when it can. Checks what can be checked without reading the certificates.
    QString problem(int plainPort) const;
    // "off", "port 2762" or "port 2762, client certificates required".
    QString describe() const;
};

struct ScpAccessSettings {
    QString bindAddress;  // BindAddress
    QString allowedPeers; // AllowedPeers
    QString mppsPeers;    // MppsPeers
    TlsSettings tls;
};
ScpAccessSettings readScpAccess(const IniFile& dicomIni);

struct ListenerAccessSettings {
    QString bindAddress;  // HL7BindAddress
    QString allowedHosts; // HL7AllowedHosts
    TlsSettings tls;
};
ListenerAccessSettings readListenerAccess(const IniFile& config);
// The REST API's TLS files; `port` is `restPort` when any RestTLS… key is set, else 0 (plain HTTP).
// Its problem() is asked with no plain port (0).
TlsSettings readRestTls(const IniFile& config, int restPort);

// The address to listen on: none for every address (an empty setting); false when the text is not
// a numeric address, and the program must not fall back to listening everywhere.
bool parseBindAddress(const QString& text, std::optional<NetAddress>& out);
// "every address" or the address as written.
QString describeBindAddress(const QString& text);

// What the Preferences dialog shows of these settings, read-only, one line each. Host names are
// shown as written, not looked up.
struct AccessSummary {
    QString bindAddress; // "every address", or the address
    QString peers;       // "anyone" / "any host", or the entries
    QString mppsPeers;   // the SCP's: "every allowed peer", or the entries
    QString tls;         // "off", "port 2762, client certificates required", and why it cannot open
};
AccessSummary summarize(const ScpAccessSettings& s, int plainPort);
AccessSummary summarize(const ListenerAccessSettings& s, int plainPort);

} // namespace orv
