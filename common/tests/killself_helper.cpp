#include "common/killprocess.h"

#include <QFile>
#include <QFileInfo>

// Exits 1 when the call killed something in the helper's own folder, 0 when not; being killed
// itself shows as a signal.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const QString folder = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).path();
    return orv::KillProcessByNameIn(QString::fromLocal8Bit(argv[1]), folder) ? 1 : 0;
}
