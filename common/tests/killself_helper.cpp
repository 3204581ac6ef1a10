#include "common/killprocess.h"

// Exits 1 when the call killed something, 0 when not; being killed itself shows as a signal.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    return orv::KillProcessByName(QString::fromLocal8Bit(argv[1])) ? 1 : 0;
}
