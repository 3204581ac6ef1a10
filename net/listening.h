#pragma once
// Whether a process listens on a TCP port: the kernel's socket tables of its network namespace
// (/proc/PID/net/tcp, tcp6) hold a socket in the LISTEN state on that port, and that socket is one
// of the process's own open files. A program that ends when it cannot bind its port (orvlisten)
// is thus told apart from another program that holds the port.
#include <QtGlobal>

namespace orv {

bool processListensOn(qint64 pid, int port);

} // namespace orv
