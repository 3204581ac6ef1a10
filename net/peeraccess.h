#pragma once
// Who may talk to the programs: the lists of allowed peers in the settings files.
//   dicom.ini [sscscp] AllowedPeers, MppsPeers: "CT1, MR2@10.0.0.7, US3@us3.example.org"
//   config.ini [main] HL7AllowedHosts:           "10.0.0.20, 10.1.0.0/16, ris.example.org"
// Entries are separated by commas. A host is a numeric IPv4 or IPv6 address, a subnet written as
// address/prefix length, or a host name, looked up once when the list is read. A list left empty
// lets every peer in, as before these settings existed; a list whose entries cannot be read lets
// no one in, never everyone.
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>

namespace orv {

// A numeric network address. An IPv4 peer of a dual-stack socket ("::ffff:10.0.0.7") is the IPv4
// address.
struct NetAddress {
    bool v6 = false;
    std::array<quint8, 16> bytes{}; // IPv4 in the first four

    static std::optional<NetAddress> parse(const QString& text);
    // The address of a connected socket's peer; none when the socket has none.
    static std::optional<NetAddress> peerOf(int socket);
    QString toString() const;
    bool operator==(const NetAddress&) const = default;
};

// The addresses a host name stands for; empty when it does not resolve.
using HostLookup = std::function<QList<NetAddress>(const QString& name)>;
// The system's resolver (blocking).
QList<NetAddress> lookUpHost(const QString& name);

// One host of a list and the networks it stands for.
class HostRule {
public:
    // `why` is empty when the text names a host; otherwise it says why not, and the rule matches
    // no address.
    static HostRule parse(const QString& text, const HostLookup& lookup, QString& why);
    bool matches(const NetAddress& address) const;
    const QString& text() const { return text_; }

private:
    struct Net {
        NetAddress address;
        int prefix = 0;
    };
    QString text_;
    QList<Net> nets_;
};

// HL7AllowedHosts: the hosts a sender may connect from.
class HostList {
public:
    static HostList parse(const QString& text, const HostLookup& lookup = lookUpHost);
    // The setting is empty: every host.
    bool isOpen() const { return open_; }
    bool allows(const NetAddress& from) const;
    // Entries that cannot be used and why, for the log at start.
    const QStringList& problems() const { return problems_; }
    // "any host", or the entries as written.
    QString describe() const;

private:
    bool open_ = true;
    QList<HostRule> rules_;
    QStringList problems_;
};

// AllowedPeers, MppsPeers: calling AE titles, each from any host or, written "AE@host", from that
// host only. AE titles compare exactly; blanks around them are not significant (DICOM PS3.5, AE).
class PeerList {
public:
    static PeerList parse(const QString& text, const HostLookup& lookup = lookUpHost);
    // The setting is empty: every peer.
    bool isOpen() const { return open_; }
    bool allows(const QString& callingAe, const NetAddress& from) const;
    // Why the peer is not let in, naming the setting `key`; empty when it is.
    QString refusal(const QString& callingAe, const NetAddress& from, const QString& key) const;
    bool names(const QString& aeTitle) const;
    const QStringList& problems() const { return problems_; }
    // "anyone", or the entries: "CT1, MR2 from 10.0.0.7".
    QString describe() const;
    QStringList aeTitles() const;

private:
    struct Rule {
        QString aeTitle;
        std::optional<HostRule> host; // none: from any host
    };
    bool open_ = true;
    QList<Rule> rules_;
    QStringList problems_;
};

// The worklist SCP's two lists together.
struct PeerAccess {
    PeerList peers; // AllowedPeers: who may open an association at all
    PeerList mpps;  // MppsPeers: who of them may report performed procedure steps; empty: all of them

    // Why an association is refused; empty when it goes on.
    QString associationRefusal(const QString& callingAe, const NetAddress& from) const;
    // Why an MPPS request of an accepted peer is refused; empty when it may report.
    QString mppsRefusal(const QString& callingAe, const NetAddress& from) const;
    // For the log at start: entries that cannot be used, and MppsPeers entries that AllowedPeers
    // keeps out.
    QStringList problems() const;
};

} // namespace orv
