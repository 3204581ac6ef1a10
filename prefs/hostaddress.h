#pragma once
// The computer's name and its IPv4 address, as the Preferences dialog shows them.
#include <QList>
#include <QString>

class QHostAddress;

namespace orv {

// The computer's name, or empty when the system cannot tell it; at most 256 characters.
QString hostName();
// The first IPv4 address among `addresses` as "%d.%d.%d.%d", or empty when there is none.
QString firstIPv4(const QList<QHostAddress>& addresses);

} // namespace orv
