#pragma once
// The computer's name, the addresses a modality or an HL7 sender can reach it on, and whether a
// TCP port is free, as the Preferences dialog shows and uses them.
#include <QList>
#include <QString>
#include <QStringList>

class QHostAddress;

namespace orv {

// The computer's name, or empty when the system cannot tell it; at most 256 characters.
QString hostName();
// The first IPv4 address among `addresses` as "%d.%d.%d.%d", or empty when there is none.
QString firstIPv4(const QList<QHostAddress>& addresses);
// The IPv4 addresses of the interfaces that are up, loopback left out (127.0.0.1 is of no use to
// a modality on another machine), in the system's order.
QStringList reachableIPv4(const QList<QHostAddress>& addresses);
QStringList machineAddresses();

// Whether a program could listen on `port` on every address now (a listener binds it the same way).
bool tcpPortFree(int port);

} // namespace orv
