/*
 * Runs the built orvfind as a child process for tests and watches it from outside. start() picks a
 * port, writes the settings and polls with echoscu; output read on the way gathers in log_, which
 * is kept across restarts. The process counts and the memory figure come from /proc, so they need
 * Linux.
 */
#include "runningscp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>
#include <gtest/gtest.h>

namespace orv::test {

// Port 0 lets the system choose. The socket closes on return, which leaves the port for orvfind to
// bind; 0 means that listening failed.
quint16 freePort() {
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0)) return 0;
    return s.serverPort();
}

bool RunningScp::start(const QByteArray& settings, const QStringList& args, const QString& calledAe) {
    stop();
    port_ = freePort();
    if (port_ == 0) return false;
    folder_.writeFile(QStringLiteral("dicom.ini"), "[sscscp]\r\nTCPPort= " + QByteArray::number(port_) + "\r\n" + settings);
    process_ = folder_.start(args);
    QElapsedTimer t;
    t.start();
    // The time is checked between attempts only, so one slow echoscu call can carry the wait
    // beyond ten seconds.
    while (t.elapsed() < 10000) {
        if (runTool(QStringLiteral("echoscu"), {QStringLiteral("-aet"), echoAe_, QStringLiteral("-aec"), calledAe,
                                                echoHost_, QString::number(port_)})
                .exitCode == 0)
            return true;
        QThread::msleep(100);
    }
    return false;
}

QString RunningScp::stop() {
    if (!process_) return {};
    // waitForFinished(0) lets QProcess notice an exit it has not handled yet; state() alone could
    // still say Running.
    if (process_->state() == QProcess::NotRunning || process_->waitForFinished(0))
        ADD_FAILURE() << "orvfind ended during the test: "
                      << (process_->exitStatus() == QProcess::CrashExit ? "crash or signal" : "exit code ")
                      << process_->exitCode() << "\n"
                      << progress().toStdString();
    process_->kill();
    process_->waitForFinished(5000);
    log_ += QString::fromUtf8(process_->readAllStandardOutput());
    process_.reset();
    return log_;
}

QString RunningScp::progress() {
    if (!process_) return log_;
    // Reads at least once, then goes on until 100 ms pass without new output.
    do
        log_ += QString::fromUtf8(process_->readAllStandardOutput());
    while (process_->waitForReadyRead(100));
    return log_;
}

QString RunningScp::waitForLog(const QString& text, int times, int ms) {
    QElapsedTimer t;
    t.start();
    QString log = progress();
    while (log.count(text) < times && t.elapsed() < ms)
        log = progress();
    return log;
}

QList<qint64> RunningScp::childProcesses() const {
    QList<qint64> out;
    if (!process_) return out;
    // Every thread's children: the listening process has one thread, the file names it.
    const QString task = QStringLiteral("/proc/%1/task").arg(pid());
    for (const QString& tid : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(task + QLatin1Char('/') + tid + QStringLiteral("/children"));
        if (!f.open(QIODevice::ReadOnly)) continue;
        // The kernel separates the ids with spaces and leaves one at the end, so empty pieces are
        // skipped.
        for (const QByteArray& p : f.readAll().split(' '))
            if (!p.trimmed().isEmpty()) out << p.trimmed().toLongLong();
    }
    return out;
}

bool RunningScp::waitForNoChildren(int ms) const {
    QElapsedTimer t;
    t.start();
    while (!childProcesses().isEmpty()) {
        if (t.elapsed() > ms) return false;
        QThread::msleep(20);
    }
    return true;
}

int RunningScp::threads() const {
    if (!process_) return 0;
    return int(QDir(QStringLiteral("/proc/%1/task").arg(pid())).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

qint64 RunningScp::residentKb() const {
    return process_ ? residentKbOf(pid()) : 0;
}

qint64 residentKbOf(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    static const QRegularExpression rss(QStringLiteral(R"(VmRSS:\s+(\d+) kB)"));
    // Without a match the captured text is empty and converts to 0.
    return rss.match(QString::fromLatin1(f.readAll())).captured(1).toLongLong();
}

} // namespace orv::test
