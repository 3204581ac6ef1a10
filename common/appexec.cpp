#include "common/appexec.h"

#include "common/cmdline.h"
#include "common/fd.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orv {
namespace {

TsfAppExec::OwnerNotifier& ownerNotifier() {
    static TsfAppExec::OwnerNotifier notifier = [](const QString& text, const QString& caption) {
        qWarning("%s: %s", qPrintable(caption), qPrintable(text));
    };
    return notifier;
}

// Everything the child needs, made before fork: between fork and exec only async-signal-safe
// calls are allowed (another thread may hold the allocator's lock at the moment of the fork).
struct ChildImage {
    ChildImage(const QString& program, const QStringList& arguments) : path(QFile::encodeName(program)) {
        strings.push_back(path);
        for (const QString& a : arguments)
            strings.push_back(a.toLocal8Bit());
        for (QByteArray& s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    QByteArray path;
    std::vector<QByteArray> strings;
    std::vector<char*> argv;
};

void reportStartError(int fd, int error) {
    while (::write(fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
}

// Runs in the forked child; reports a failed exec through the close-on-exec pipe.
[[noreturn]] void execChild(const ChildImage& image, int errorFd) {
    // Signal handlers and the blocked mask are the parent's business, not the child's.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        sigaction(s, &byDefault, nullptr);
    // Children inherit no handles besides standard input and output; the error pipe is already
    // close-on-exec. Kernels before 5.11 refuse the flag, and then only our own close-on-exec
    // handles are kept from the child.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    execve(image.path.constData(), image.argv.data(), environ);
    reportStartError(errorFd, errno);
    _exit(127);
}

// The errno the child reported, 0 when the pipe closed without one (the exec succeeded).
int readStartError(int fd) {
    int error = 0;
    ssize_t got;
    do {
        got = ::read(fd, &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

bool waitFor(pid_t pid, int& status) {
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r == pid;
}

} // namespace

void TsfAppExec::setOwnerNotifier(OwnerNotifier notifier) {
    ownerNotifier() = std::move(notifier);
}

TsfAppExec::TsfAppExec(QObject* owner) : QObject(owner) {
    if (owner && owner->isWidgetType())
        ownerWindow_ = owner;
    else if (ownerNotifier())
        ownerNotifier()(QStringLiteral("TsfExec can only be placed in a form"), QStringLiteral("Error"));
}

void TsfAppExec::Execute() {
    emit BeforeExecute(this);
    start();
    emit AfterExecute(this);
}

void TsfAppExec::start() {
    const ChildImage image(applicationName_, splitCommandLine(parameters_));
    const bool detach = !wait_;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        resultCode_ = errno;
        return;
    }
    Fd readEnd(fds[0]);
    Fd writeEnd(fds[1]);

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (detach) {
            // A child that is not waited for outlives us: it runs in a session of its own, and
            // its intermediate parent ends at once, so init adopts it and reaps it; we reap the
            // intermediate and leave no zombie.
            const pid_t grandchild = ::fork();
            if (grandchild < 0) reportStartError(fds[1], errno);
            if (grandchild != 0) _exit(0);
            ::setsid();
        }
        execChild(image, fds[1]);
    }
    if (pid < 0) {
        resultCode_ = errno;
        return;
    }
    writeEnd.reset();
    int status = 0;
    if (detach) waitFor(pid, status);
    // Blocks only until the program has been loaded (or failed to load).
    const int error = readStartError(readEnd.get());
    if (error != 0) {
        resultCode_ = error;
        if (!detach) waitFor(pid, status);
    } else {
        resultCode_ = -1;
        if (wait_) {
            if (!waitFor(pid, status))
                exitCode_ = 0;
            else if (WIFEXITED(status))
                exitCode_ = WEXITSTATUS(status);
            else
                exitCode_ = 128 + WTERMSIG(status);
        }
    }
}

} // namespace orv
