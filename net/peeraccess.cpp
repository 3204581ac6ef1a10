/*
 * Parses the comma-separated peer lists into rules and checks a caller's address, and for DICOM
 * its AE title, against them. HostRule::parse reduces addresses, subnets and resolved host names
 * to one form, a network with a prefix length, so a check is a comparison of bits and does no
 * lookup. Whether a list is open depends only on its text being blank; entries that fail are noted
 * in problems() and match nobody, so they can't open a list.
 */
#include "net/peeraccess.h"

#include "dicom/aetitle.h"

#include <QRegularExpression>
#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

namespace orv {

namespace {

// The entries of a list: comma-separated, blanks around them not significant, empty ones skipped.
QStringList entriesOf(const QString& text) {
    // "A, ,B" gives A and B; a lone "," gives nothing, though the text isn't blank, and the lists
    // then stay closed.
    QStringList out;
    for (const QString& part : text.split(QLatin1Char(',')))
        if (const QString entry = part.trimmed(); !entry.isEmpty()) out << entry;
    return out;
}

bool prefixMatches(const NetAddress& a, const NetAddress& b, int bits) {
    if (a.v6 != b.v6) return false;
    const int whole = bits / 8;
    if (std::memcmp(a.bytes.data(), b.bytes.data(), size_t(whole)) != 0) return false;
    const int rest = bits % 8;
    // For a full /128, `whole` is 16 and the read below would go past the array; this return
    // prevents it.
    if (rest == 0) return true;
    const quint8 mask = quint8(0xFF << (8 - rest));
    return (a.bytes[size_t(whole)] & mask) == (b.bytes[size_t(whole)] & mask);
}

int fullPrefix(const NetAddress& a) {
    return a.v6 ? 128 : 32;
}

} // namespace

std::optional<NetAddress> NetAddress::parse(const QString& text) {
    QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) t = t.mid(1, t.size() - 2);
    const QByteArray bytes = t.toLatin1();
    NetAddress a;
    // Only the first four bytes are written for IPv4; the others stay zero, which operator==
    // relies on, as it compares all sixteen.
    if (::inet_pton(AF_INET, bytes.constData(), a.bytes.data()) == 1) return a;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, bytes.constData(), &v6) != 1) return std::nullopt;
    static constexpr quint8 kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(v6.s6_addr, kMapped, sizeof kMapped) == 0) {
        std::memcpy(a.bytes.data(), v6.s6_addr + 12, 4);
        return a;
    }
    a.v6 = true;
    std::memcpy(a.bytes.data(), v6.s6_addr, 16);
    return a;
}

std::optional<NetAddress> NetAddress::peerOf(int socket) {
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&from), &len) != 0) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(from).sin6_addr, text, sizeof text);
    else if (from.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(from).sin_addr, text, sizeof text);
    // Going through text lets parse() fold mapped addresses into IPv4. For another socket family
    // the text is empty and the result is none.
    return parse(QString::fromLatin1(text));
}

QString NetAddress::toString() const {
    char out[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), out, sizeof out);
    return QString::fromLatin1(out);
}

QList<NetAddress> lookUpHost(const QString& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo could return the same address several times, once per
    // type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    QList<NetAddress> out;
    if (::getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &found) != 0) return out;
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = ai->ai_family == AF_INET
                              ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr)
                              : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
        if (!::inet_ntop(ai->ai_family, raw, text, sizeof text)) continue;
        if (const auto a = NetAddress::parse(QString::fromLatin1(text)); a && !out.contains(*a)) out << *a;
    }
    ::freeaddrinfo(found);
    return out;
}

HostRule HostRule::parse(const QString& text, const HostLookup& lookup, QString& why) {
    HostRule rule;
    rule.text_ = text.trimmed();
    why.clear();
    const QString& t = rule.text_;
    if (t.isEmpty()) {
        why = QStringLiteral("no host after \"@\"");
        return rule;
    }
    if (const qsizetype slash = t.indexOf(QLatin1Char('/')); slash >= 0) {
        const auto address = NetAddress::parse(t.left(slash));
        bool ok = false;
        const int prefix = t.mid(slash + 1).toInt(&ok);
        if (!address || !ok || prefix < 0 || prefix > fullPrefix(*address)) {
            why = QStringLiteral("\"%1\" is not a subnet (address/prefix length)").arg(t);
            return rule;
        }
        rule.nets_ << Net{*address, prefix};
        return rule;
    }
    if (const auto address = NetAddress::parse(t)) {
        rule.nets_ << Net{*address, fullPrefix(*address)};
        return rule;
    }
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    if (!hostName.match(t).hasMatch()) {
        why = QStringLiteral("\"%1\" is neither an address, a subnet nor a host name").arg(t);
        return rule;
    }
    for (const NetAddress& a : lookup(t))
        rule.nets_ << Net{a, fullPrefix(a)};
    if (rule.nets_.isEmpty()) why = QStringLiteral("host name \"%1\" not found").arg(t);
    return rule;
}

bool HostRule::matches(const NetAddress& address) const {
    for (const Net& n : nets_)
        if (prefixMatches(n.address, address, n.prefix)) return true;
    return false;
}

HostList HostList::parse(const QString& text, const HostLookup& lookup) {
    HostList list;
    list.open_ = text.trimmed().isEmpty();
    for (const QString& entry : entriesOf(text)) {
        QString why;
        list.rules_ << HostRule::parse(entry, lookup, why);
        if (!why.isEmpty()) list.problems_ << QStringLiteral("%1: %2; it lets no one in").arg(entry, why);
    }
    // Reached for text such as ",": not blank, yet without entries. A failed entry still adds its
    // rule above, so it doesn't lead here.
    if (!list.open_ && list.rules_.isEmpty()) list.problems_ << QStringLiteral("no host listed; no one is let in");
    return list;
}

bool HostList::allows(const NetAddress& from) const {
    if (open_) return true;
    for (const HostRule& r : rules_)
        if (r.matches(from)) return true;
    return false;
}

QString HostList::describe() const {
    if (open_) return QStringLiteral("any host");
    QStringList hosts;
    for (const HostRule& r : rules_)
        hosts << r.text();
    return hosts.isEmpty() ? QStringLiteral("no host") : hosts.join(QStringLiteral(", "));
}

PeerList PeerList::parse(const QString& text, const HostLookup& lookup) {
    PeerList list;
    list.open_ = text.trimmed().isEmpty();
    for (const QString& entry : entriesOf(text)) {
        // An AE title may hold "@" itself; a host never does.
        const qsizetype at = entry.lastIndexOf(QLatin1Char('@'));
        Rule rule;
        rule.aeTitle = (at < 0 ? entry : entry.left(at)).trimmed();
        QString why = rule.aeTitle.isEmpty() ? QStringLiteral("no AE title") : aeTitleProblem(rule.aeTitle);
        // The host is set even when its parsing fails: "CT1@" gets a rule that matches no address,
        // not one that admits CT1 from anywhere. It stays unset only without "@" or with a bad AE
        // title, and the check below uses that to drop the latter.
        if (why.isEmpty() && at >= 0) rule.host = HostRule::parse(entry.mid(at + 1), lookup, why);
        if (!why.isEmpty()) {
            list.problems_ << QStringLiteral("%1: %2; it lets no one in").arg(entry, why);
            // A rule whose AE title cannot be read matches nothing; one with a host that cannot be
            // used keeps its AE title, so a refusal of that AE says where it would be allowed.
            if (!rule.host) continue;
        }
        list.rules_ << rule;
    }
    // Unlike in HostList, bad entries may have been dropped; `problems_` then already says why the
    // list is empty.
    if (!list.open_ && list.rules_.isEmpty() && list.problems_.isEmpty())
        list.problems_ << QStringLiteral("no AE title listed; no one is let in");
    return list;
}

bool PeerList::allows(const QString& callingAe, const NetAddress& from) const {
    if (open_) return true;
    const QString ae = callingAe.trimmed();
    for (const Rule& r : rules_)
        if (r.aeTitle == ae && (!r.host || r.host->matches(from))) return true;
    return false;
}

bool PeerList::names(const QString& aeTitle) const {
    const QString ae = aeTitle.trimmed();
    for (const Rule& r : rules_)
        if (r.aeTitle == ae) return true;
    return false;
}

QString PeerList::refusal(const QString& callingAe, const NetAddress& from, const QString& key) const {
    if (allows(callingAe, from)) return {};
    const QString ae = callingAe.trimmed();
    if (!names(ae)) return QStringLiteral("calling AE title \"%1\" is not in %2").arg(ae, key);
    // At this point each rule for this AE title has a host, since one without would have let the
    // peer in, so the list of hosts isn't empty.
    QStringList hosts;
    for (const Rule& r : rules_)
        if (r.aeTitle == ae && r.host) hosts << r.host->text();
    // All four values go into one arg() call, so a "%2" inside the caller's AE title is not
    // replaced.
    return QStringLiteral("calling AE title \"%1\" is allowed by %2 only from %3, not from %4")
        .arg(ae, key, hosts.join(QStringLiteral(", ")), from.toString());
}

QString PeerList::describe() const {
    if (open_) return QStringLiteral("anyone");
    QStringList out;
    for (const Rule& r : rules_)
        out << (r.host ? QStringLiteral("%1 from %2").arg(r.aeTitle, r.host->text()) : r.aeTitle);
    return out.isEmpty() ? QStringLiteral("no one") : out.join(QStringLiteral(", "));
}

QStringList PeerList::aeTitles() const {
    QStringList out;
    for (const Rule& r : rules_)
        if (!out.contains(r.aeTitle)) out << r.aeTitle;
    return out;
}

QString PeerAccess::associationRefusal(const QString& callingAe, const NetAddress& from) const {
    return peers.refusal(callingAe, from, QStringLiteral("AllowedPeers"));
}

QString PeerAccess::mppsRefusal(const QString& callingAe, const NetAddress& from) const {
    if (mpps.allows(callingAe, from)) return {};
    // The title is listed, but for other hosts: this refusal names the hosts that would do.
    if (mpps.names(callingAe)) return mpps.refusal(callingAe, from, QStringLiteral("MppsPeers"));
    return QStringLiteral("calling AE title \"%1\" may query but not report performed procedure steps "
                          "(not in MppsPeers)")
        .arg(callingAe.trimmed());
}

QStringList PeerAccess::problems() const {
    QStringList out;
    for (const QString& p : peers.problems())
        out << QStringLiteral("AllowedPeers: ") + p;
    for (const QString& p : mpps.problems())
        out << QStringLiteral("MppsPeers: ") + p;
    // With AllowedPeers open nobody is kept out, so there is nothing to compare. Only titles are
    // compared, not hosts.
    if (!peers.isOpen())
        for (const QString& ae : mpps.aeTitles())
            if (!peers.names(ae))
                out << QStringLiteral("MppsPeers: %1 is not in AllowedPeers, so it cannot connect at all").arg(ae);
    return out;
}

} // namespace orv
