#include "net/listening.h"

#include "common/procfs.h"

#include <QFile>
#include <QSet>
#include <QString>

namespace orv {

namespace {

// Inodes of the listening sockets on `port` in one table. A line reads
// "sl local_address rem_address st ... uid timeout inode ...", the local address as HEX:PORT in
// hexadecimal and the state 0A for LISTEN.
QSet<QByteArray> listeningInodes(const QString& table, int port) {
    QSet<QByteArray> inodes;
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly)) return inodes;
    file.readLine(); // the header
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() < 10 || fields[3] != "0A") continue;
        const qsizetype colon = fields[1].lastIndexOf(':');
        bool ok = false;
        if (colon < 0 || fields[1].mid(colon + 1).toInt(&ok, 16) != port || !ok) continue;
        inodes.insert(fields[9]);
    }
    return inodes;
}

} // namespace

bool processListensOn(qint64 pid, int port) {
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    QSet<QByteArray> inodes = listeningInodes(proc + QStringLiteral("net/tcp"), port);
    inodes.unite(listeningInodes(proc + QStringLiteral("net/tcp6"), port));
    if (inodes.isEmpty()) return false;
    for (const QString& target : procfs::openFileTargets(pid)) {
        // "socket:[12345]"
        if (target.contains(QLatin1String("socket:[")) && target.endsWith(QLatin1Char(']'))) {
            const qsizetype open = target.indexOf(QLatin1Char('['));
            if (inodes.contains(target.mid(open + 1, target.size() - open - 2).toLatin1())) return true;
        }
    }
    return false;
}

} // namespace orv
