/*
 * Tells the computer's name, the IPv4 addresses other machines can reach it on, and whether a TCP
 * port can be bound now. machineAddresses gathers the addresses of the running interfaces and
 * passes them to reachableIPv4, which calls firstIPv4 on one address at a time to get its text.
 */
#include "prefs/hostaddress.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QTcpServer>

namespace orv {

QString hostName() {
    return QHostInfo::localHostName().left(256);
}

QString firstIPv4(const QList<QHostAddress>& addresses) {
    for (const QHostAddress& a : addresses) {
        bool isV4 = false;
        const quint32 v4 = a.toIPv4Address(&isV4);
        // An IPv4-mapped IPv6 address is an IPv4 address too.
        if (isV4)
            return QStringLiteral("%1.%2.%3.%4")
                .arg(v4 >> 24)
                .arg((v4 >> 16) & 0xFF)
                .arg((v4 >> 8) & 0xFF)
                .arg(v4 & 0xFF);
    }
    return {};
}

QStringList reachableIPv4(const QList<QHostAddress>& addresses) {
    QStringList out;
    for (const QHostAddress& a : addresses) {
        if (a.isLoopback()) continue;
        const QString v4 = firstIPv4({a});
        // firstIPv4 gives an empty text for an address with no IPv4 form, so plain IPv6 drops out
        // here.
        if (!v4.isEmpty() && !v4.startsWith(QLatin1String("127.")) && !out.contains(v4)) out.append(v4);
    }
    return out;
}

QStringList machineAddresses() {
    QList<QHostAddress> addresses;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        const auto flags = i.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& e : i.addressEntries())
            addresses.append(e.ip());
    }
    return reachableIPv4(addresses);
}

bool tcpPortFree(int port) {
    QTcpServer probe;
    // The answer holds for this moment only, because the probe gives the port back before
    // returning.
    const bool free = probe.listen(QHostAddress::Any, quint16(port));
    probe.close();
    return free;
}

} // namespace orv
