#include "prefs/hostaddress.h"

#include <QHostAddress>
#include <QHostInfo>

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

} // namespace orv
