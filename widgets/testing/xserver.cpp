/*
 * Gives tests a private X server with a window manager, and helpers that compare what Qt believes
 * about a window with what the server reports. The process ids, the display name and the reason
 * for being unavailable are shared by the start, wait and stop functions, which run in that order
 * around the tests. Queries start a command line tool and parse its text output, while the waiting
 * functions handle Qt events in short rounds until a condition holds or a deadline passes.
 */
#include "widgets/testing/xserver.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orv::testing {
namespace {

// Serves as flag and message at once: empty means ready. It starts filled, so tests skip when
// startXServer was never called.
QString unavailable = QStringLiteral("the X server was not started");
pid_t xvfbPid = -1;
pid_t wmPid = -1;
QString display;

pid_t spawn(const QString& program, const QStringList& arguments) {
    // The byte arrays own the text that argv points into. The list is filled completely before
    // pointers are taken, and it has to live until posix_spawn has returned.
    QList<QByteArray> storage{program.toLocal8Bit()};
    for (const QString& a : arguments)
        storage.append(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The X server and the window manager talk on stderr; keep the test's output readable.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so program must be a path, as findExecutable gives. The
    // child inherits the environment as it is at this moment.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

bool exited(pid_t pid) {
    int status = 0;
    // WNOHANG makes this a poll: the result is 0 while the child still runs. Once it has ended,
    // the same call collects it, so no zombie remains.
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

void stop(pid_t& pid) {
    // A pid of 0 or -1 must not reach kill, where it addresses a whole group of processes instead
    // of one child.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // The child gets three seconds to end by itself; after that SIGKILL ends it, and the blocking
    // waitpid collects it.
    QDeadlineTimer deadline(3000);
    while (!exited(pid)) {
        if (deadline.hasExpired()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            break;
        }
        QThread::msleep(20);
    }
    // Clears the caller's variable, so a second stop does nothing.
    pid = -1;
}

bool windowManagerReady() {
    // A failed xprop gives an empty text, which reads as not ready yet.
    return runXTool(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
}

} // namespace

QString xServerUnavailable() {
    return unavailable;
}

// Whether the lock file of display n names process pid (the X server writes its pid there).
bool holdsLock(int n, pid_t pid) {
    QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(n));
    if (!lock.open(QIODevice::ReadOnly)) return false;
    // The number is padded with blanks and ends in a newline, hence trimmed. A file without a
    // readable number gives 0, which matches no child.
    return lock.readAll().trimmed().toLongLong() == pid;
}

void startXServer() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
    if (xvfb.isEmpty() || openbox.isEmpty() || xprop.isEmpty()) {
        unavailable = QStringLiteral("needs Xvfb, openbox and xprop (scripts/install-deps.sh installs them)");
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return;
    }
    // A display number no other X server holds; the lock file is the X server's own claim.
    for (int n = 70 + int(::getpid() % 50); n < 400 && xvfbPid < 0; n += 7) {
        // The first number depends on the process id, so test programs running side by side tend
        // to begin apart. With pid 1234 the remainder is 34, and the numbers tried are 104, 111,
        // 118 and so on below 400.
        if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) continue;
        // Without -noreset the server would reset itself whenever its last client disconnects, and
        // a short-lived tool such as xprop can be that client.
        const pid_t pid = spawn(xvfb, {QStringLiteral(":%1").arg(n), "-screen", "0", "1280x800x24",
                                       "-nolisten", "tcp", "-noreset"});
        if (pid < 0) continue;
        QDeadlineTimer deadline(5000);
        bool up = false;
        while (!deadline.hasExpired() && !exited(pid)) {
            // Up when its socket is there and the display's lock names this Xvfb: another test's
            // Xvfb that took the same number a moment before holds both, and this one ends.
            if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) && holdsLock(n, pid)) {
                up = true;
                break;
            }
            QThread::msleep(20);
        }
        if (!up) {
            pid_t p = pid;
            if (!exited(p)) stop(p);
            continue;
        }
        // A set xvfbPid also ends the search, through the loop condition.
        xvfbPid = pid;
        display = QStringLiteral(":%1").arg(n);
    }
    if (xvfbPid < 0) {
        unavailable = QStringLiteral("Xvfb did not start on any free display");
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return;
    }
    // Set before openbox and xprop are started, since both find the server through the inherited
    // DISPLAY.
    qputenv("DISPLAY", display.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    wmPid = spawn(openbox, {"--sm-disable"});
    QDeadlineTimer deadline(10000);
    while (wmPid > 0 && !windowManagerReady() && !deadline.hasExpired())
        QThread::msleep(50);
    if (wmPid < 0 || !windowManagerReady()) {
        unavailable = QStringLiteral("openbox did not take over the X server %1").arg(display);
        return;
    }
    // Reached when both programs answer; from here on the tests no longer skip.
    unavailable.clear();
}

void awaitWindowManager() {
    if (!unavailable.isEmpty()) return;
    const auto clientCount = [] {
        // _NET_CLIENT_LIST(WINDOW): window id # 0x400007, 0x600003
        return int(runXTool(QStringLiteral("xprop"), {"-root", "_NET_CLIENT_LIST"}).count(QStringLiteral("0x")));
    };
    // One deadline covers both waits below: time spent on framing the probe is missing when
    // waiting for its removal.
    QDeadlineTimer deadline(30000);
    bool framed = false;
    {
        // The inner block destroys the probe before the client list is polled; while it lived, the
        // list could not become empty.
        QWidget probe;
        probe.setWindowTitle(QStringLiteral("window manager probe"));
        probe.resize(40, 40);
        while (!framed && !deadline.hasExpired()) {
            probe.show();
            framed = waitUntilFramed(&probe, 2000);
            if (!framed) probe.hide(); // unanswered: the next show maps it again
        }
    }
    while (framed && clientCount() > 0 && !deadline.hasExpired())
        settle(50);
    if (!framed || clientCount() > 0)
        unavailable = QStringLiteral("openbox on %1 framed no window within 30 s").arg(display);
}

void stopXServer() {
    // The window manager goes first because it is a client of the server and would otherwise lose
    // its connection while running.
    stop(wmPid);
    stop(xvfbPid);
}

QString runXTool(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    // Covers a tool that is missing, hangs, crashes or reports an error. The wait blocks without
    // handling Qt events, so the test's own windows stand still meanwhile.
    if (!p.waitForFinished(5000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString xWindowTitle(const QWidget* window) {
    // _NET_WM_NAME(UTF8_STRING) = "Warning"
    const QString out =
        runXTool(QStringLiteral("xprop"), {"-id", QString::number(window->winId()), "_NET_WM_NAME"});
    // The first and last quotes delimit the title, so quotes inside it survive: "Say \"hi\"" is
    // cut to Say \"hi\" and then unescaped to Say "hi". An empty title and a failed query both
    // give an empty text.
    const qsizetype open = out.indexOf(QLatin1Char('"'));
    const qsizetype close = out.lastIndexOf(QLatin1Char('"'));
    if (open < 0 || close <= open) return {};
    return out.mid(open + 1, close - open - 1).replace(QStringLiteral("\\\""), QStringLiteral("\""));
}

QRect xFrameGeometry(const QWidget* window) {
    const QString id = QString::number(window->winId());
    const QString info = runXTool(QStringLiteral("xwininfo"), {"-id", id});
    const auto field = [&](const QString& name) {
        const qsizetype at = info.indexOf(name);
        if (at < 0) return -1;
        return info.mid(at + name.size()).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    const int x = field(QStringLiteral("Absolute upper-left X:"));
    const int y = field(QStringLiteral("Absolute upper-left Y:"));
    const int w = field(QStringLiteral("Width:"));
    const int h = field(QStringLiteral("Height:"));
    // _NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom
    const QString extents =
        runXTool(QStringLiteral("xprop"), {"-id", id, "_NET_FRAME_EXTENTS"}).section('=', 1);
    const QStringList e = extents.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (w <= 0 || h <= 0 || e.size() != 4) return {};
    const int left = e[0].trimmed().toInt(), right = e[1].trimmed().toInt();
    const int top = e[2].trimmed().toInt(), bottom = e[3].trimmed().toInt();
    // For a client of 400 by 300 at (101, 120) with extents 1, 1, 20, 5, the frame starts at (100,
    // 100) and measures 402 by 325.
    return QRect(x - left, y - top, w + left + right, h + top + bottom);
}

bool waitUntilFramed(QWidget* window, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The top margin stays 0 until the window manager has reported a frame with a title bar,
        // so being exposed is not enough.
        if (window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed() &&
            window->windowHandle()->frameMargins().top() > 0)
            return true;
        // processEvents returns at once when nothing is pending; the pause keeps the loop from
        // using a full processor core.
        QThread::msleep(10);
    }
    return false;
}

void whenModalShown(std::function<void(QWidget*)> act, int timeoutMs, std::function<bool(QWidget*)> which) {
    // The modal window's own event loop drives this timer, which is how act runs while the test is
    // blocked in exec. As a child of qApp it needs the application object to exist.
    auto* timer = new QTimer(qApp);
    auto deadline = std::make_shared<QDeadlineTimer>(timeoutMs);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, deadline, act = std::move(act), which = std::move(which)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && (!which || which(modal)) && modal->windowHandle() && modal->windowHandle()->isExposed() &&
            modal->windowHandle()->frameMargins().top() > 0) {
            // The timer is stopped before act runs: act may handle events itself, and another
            // timeout would then call it a second time.
            timer->deleteLater();
            timer->stop();
            act(modal);
            return;
        }
        if (deadline->hasExpired()) {
            timer->deleteLater();
            timer->stop();
            ADD_FAILURE() << "no modal window was shown in time";
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        }
    });
    timer->start(20);
}

bool waitUntilSettled(QWidget* window, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    int agreeing = 0;
    QRect last;
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QRect x = xFrameGeometry(window);
        const bool agree = !x.isNull() && x == window->frameGeometry();
        // Counts consecutive rounds with the same agreed frame. If Qt and the server agree on A,
        // A, B, B, B, the count runs 1, 2, 1, 2, 3 and the fifth round succeeds; a disagreement
        // sets it back to 0.
        agreeing = agree ? (x == last ? agreeing + 1 : 1) : 0;
        last = x;
        if (agreeing >= 3) return true;
        QThread::msleep(30);
    }
    return false;
}

void settle(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

void saveScreenshot(const QString& name) {
    const QString folder = qEnvironmentVariable("ORV_SCREENSHOTS");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    // Lets pending paint events finish first, so the picture shows the current contents.
    QCoreApplication::processEvents();
    // The root window holds what the X server shows: every program's windows with their frames.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0).save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

} // namespace orv::testing
