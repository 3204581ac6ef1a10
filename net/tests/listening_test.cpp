// Whether a process listens on a port: its own listening socket counts, another process's socket
// on the same port does not, nor does a socket that only connects.
#include "net/listening.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A loopback socket of this process bound to a free port, listening or not.
struct OwnSocket {
    explicit OwnSocket(bool listening) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); // not handed to the other process
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        if (listening) ::listen(fd, 1);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~OwnSocket() { ::close(fd); }
    int fd = -1;
    int port = 0;
};

TEST(ProcessListensOn, tells_its_own_listening_socket_from_another_process_and_from_a_bound_one) {
    const OwnSocket listening(true);
    EXPECT_TRUE(orv::processListensOn(::getpid(), listening.port));
    const OwnSocket boundOnly(false);
    EXPECT_FALSE(orv::processListensOn(::getpid(), boundOnly.port));

    // Another process listens on a port of its own.
    QProcess other;
    other.start("python3", {"-c", "import socket,sys,time\n"
                                  "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(1)\n"
                                  "print(s.getsockname()[1], flush=True); time.sleep(30)"});
    ASSERT_TRUE(other.waitForReadyRead(10000));
    const int otherPort = other.readAllStandardOutput().trimmed().toInt();
    ASSERT_GT(otherPort, 0);
    EXPECT_TRUE(orv::processListensOn(other.processId(), otherPort));
    EXPECT_FALSE(orv::processListensOn(::getpid(), otherPort));
    EXPECT_FALSE(orv::processListensOn(other.processId(), listening.port));
    other.kill();
    other.waitForFinished(5000);
    EXPECT_FALSE(orv::processListensOn(other.processId(), otherPort)); // gone
}

} // namespace
