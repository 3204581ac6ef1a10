/*
 * Reads the network settings of the worklist SCP, the HL7 listener and the REST API into plain
 * structs, and turns those structs into short texts for display. The readers take addresses and
 * lists as written and report no errors; TLS faults come out in problem(), a bad address in
 * parseBindAddress. TLS is on exactly when the port is not 0, so each reader sets it after readTls
 * has filled in the files.
 */
#include "net/accesssettings.h"

#include "common/inifile.h"
#include "common/settingskeys.h"

#include <QDir>
#include <QFileInfo>

namespace orv {

namespace {

// A file named in a settings file: relative names are taken in that file's folder.
QString fileBeside(const IniFile& ini, const QString& name) {
    // An empty name has to stay empty: joined to the folder it would give the folder's own path,
    // and the isEmpty() tests in problem() and readRestTls would take the key as set.
    if (name.isEmpty() || QDir::isAbsolutePath(name)) return name;
    return QFileInfo(ini.path()).absoluteDir().filePath(name);
}

// The keys of one TLS port.
struct TlsKeys {
    // Three members share a type, so a certificate and a key swapped in a caller's braces would
    // still compile; keep the order. They are references, and the struct serves one readTls call.
    const TextSetting& certificate;
    const TextSetting& privateKey;
    const TextSetting& caCertificates;
    const BoolSetting& requireClientCertificate;
};

TlsSettings readTls(const IniFile& ini, const TlsKeys& keys) {
    TlsSettings t;
    t.certificateFile = fileBeside(ini, readSetting(ini, keys.certificate));
    t.privateKeyFile = fileBeside(ini, readSetting(ini, keys.privateKey));
    t.caCertificatesFile = fileBeside(ini, readSetting(ini, keys.caCertificates));
    t.requireClientCertificate = readSetting(ini, keys.requireClientCertificate);
    return t;
}

QString unreadable(const QString& what, const QString& path) {
    if (path.isEmpty()) return QStringLiteral("no %1 file is set").arg(what);
    if (!QFileInfo(path).isReadable()) return QStringLiteral("the %1 file %2 cannot be read").arg(what, path);
    return {};
}

} // namespace

// Gives the first problem found. Port 0 counts as a problem here, so ask enabled() first, as
// tlsLine does. The range check also means a `plainPort` of 0 can't equal the port, which is how
// the REST API says it has no plain port.
QString TlsSettings::problem(int plainPort) const {
    if (port < 1 || port > 65535) return QStringLiteral("the TLS port %1 is not a port").arg(port);
    if (port == plainPort) return QStringLiteral("the TLS port %1 is the plain port").arg(port);
    if (QString why = unreadable(QStringLiteral("certificate"), certificateFile); !why.isEmpty()) return why;
    if (QString why = unreadable(QStringLiteral("private key"), privateKeyFile); !why.isEmpty()) return why;
    if (requireClientCertificate) {
        if (caCertificatesFile.isEmpty())
            return QStringLiteral("client certificates are required, but no CA certificates file says who "
                                  "signs them");
        if (QString why = unreadable(QStringLiteral("CA certificates"), caCertificatesFile); !why.isEmpty())
            return why;
    }
    return {};
}

QString TlsSettings::describe() const {
    if (!enabled()) return QStringLiteral("off");
    const QString on = QStringLiteral("port %1").arg(port);
    return requireClientCertificate ? on + QStringLiteral(", client certificates required") : on;
}

ScpAccessSettings readScpAccess(const IniFile& dicomIni) {
    using namespace setting;
    ScpAccessSettings s;
    s.bindAddress = readSetting(dicomIni, kBindAddress);
    s.allowedPeers = readSetting(dicomIni, kAllowedPeers);
    s.mppsPeers = readSetting(dicomIni, kMppsPeers);
    s.tls = readTls(dicomIni, {kTlsCertificate, kTlsPrivateKey, kTlsCaCertificates,
                               kTlsRequireClientCertificate});
    s.tls.port = readSetting(dicomIni, kTlsPort);
    return s;
}

ListenerAccessSettings readListenerAccess(const IniFile& config) {
    using namespace setting;
    ListenerAccessSettings s;
    s.bindAddress = readSetting(config, kHl7BindAddress);
    s.allowedHosts = readSetting(config, kHl7AllowedHosts);
    s.tls = readTls(config, {kHl7TlsCertificate, kHl7TlsPrivateKey, kHl7TlsCaCertificates,
                             kHl7TlsRequireClientCertificate});
    s.tls.port = readSetting(config, kHl7TlsPort);
    return s;
}

TlsSettings readRestTls(const IniFile& config, int restPort) {
    using namespace setting;
    TlsSettings t = readTls(config, {kRestTlsCertificate, kRestTlsPrivateKey, kRestTlsCaCertificates,
                                     kRestTlsRequireClientCertificate});
    // Any of the keys asks for HTTPS: one set alone stops orvrest with the reason instead of leaving
    // the API on plain HTTP.
    const bool asked = !t.certificateFile.isEmpty() || !t.privateKeyFile.isEmpty() ||
                       !t.caCertificatesFile.isEmpty() || t.requireClientCertificate;
    // With only the private key set and `restPort` 8443, the port becomes 8443 and problem(0)
    // answers "no certificate file is set".
    t.port = asked ? restPort : 0;
    return t;
}

// An empty `out` alone is ambiguous: blank text gives true and no address, bad text gives false
// and no address. Test the result before `out`.
bool parseBindAddress(const QString& text, std::optional<NetAddress>& out) {
    out.reset();
    if (text.trimmed().isEmpty()) return true;
    out = NetAddress::parse(text);
    return out.has_value();
}

QString describeBindAddress(const QString& text) {
    return text.trimmed().isEmpty() ? QStringLiteral("every address") : text.trimmed();
}

namespace {

// Takes the resolver's place in the summaries. A host name then yields no networks, but its rule
// keeps the text, which is all describe() needs.
QList<NetAddress> noLookup(const QString&) {
    return {};
}

QString tlsLine(const TlsSettings& tls, int plainPort) {
    if (!tls.enabled()) return tls.describe();
    const QString problem = tls.problem(plainPort);
    return problem.isEmpty() ? tls.describe() : tls.describe() + QStringLiteral(" -- not opened: ") + problem;
}

} // namespace

AccessSummary summarize(const ScpAccessSettings& s, int plainPort) {
    AccessSummary a;
    a.bindAddress = describeBindAddress(s.bindAddress);
    a.peers = PeerList::parse(s.allowedPeers, noLookup).describe();
    const PeerList mpps = PeerList::parse(s.mppsPeers, noLookup);
    // An open list describes itself as "anyone", which would be wrong here, as AllowedPeers still
    // decides who gets in at all.
    a.mppsPeers = mpps.isOpen() ? QStringLiteral("every allowed peer") : mpps.describe();
    a.tls = tlsLine(s.tls, plainPort);
    return a;
}

AccessSummary summarize(const ListenerAccessSettings& s, int plainPort) {
    AccessSummary a;
    a.bindAddress = describeBindAddress(s.bindAddress);
    a.peers = HostList::parse(s.allowedHosts, noLookup).describe();
    a.tls = tlsLine(s.tls, plainPort);
    return a;
}

} // namespace orv
