#pragma once
// The built orvfind serving from a temporary service folder: dicom.ini written with a free port,
// started, ready once it answers C-ECHO; its progress output and its processes looked into.
#include "odbcfixture.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace orv::test {

quint16 freePort();

class RunningScp {
public:
    explicit RunningScp(const ServiceFolder& folder) : folder_(folder) {}
    ~RunningScp() { stop(); }

    // Writes dicom.ini ("[sscscp]", TCPPort, then `settings`), starts orvfind with `args` and waits
    // up to 10 s for it to answer a C-ECHO called `calledAe`; false when it does not.
    bool start(const QByteArray& settings, const QStringList& args, const QString& calledAe);
    // The C-ECHO of start() calls as `callingAe` (echoscu's own by default) to `host`.
    void setEchoFrom(const QString& callingAe, const QString& host) {
        echoAe_ = callingAe;
        echoHost_ = host;
    }
    // Kills it and returns what it printed. One that ended by itself before crashed (or was killed
    // from outside): that fails the test.
    QString stop();
    bool running() const { return process_ && process_->state() == QProcess::Running; }

    // Its progress output so far (reading for another 100 ms while more comes).
    QString progress();
    // Waits up to `ms` until the progress output holds `text` `times` times; the output.
    QString waitForLog(const QString& text, int times = 1, int ms = 10000);

    quint16 port() const { return port_; }
    qint64 pid() const { return process_ ? process_->processId() : 0; }
    // Its processes besides the listening one: each association's, and just after the start the
    // preparation of the database.
    QList<qint64> childProcesses() const;
    // Waits up to `ms` for them to end; true when none is left.
    bool waitForNoChildren(int ms = 10000) const;
    int threads() const;
    qint64 residentKb() const; // VmRSS of the listening process

private:
    const ServiceFolder& folder_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    QString log_;
    QString echoAe_ = QStringLiteral("ECHOSCU");
    QString echoHost_ = QStringLiteral("127.0.0.1");
};

// The resident memory (VmRSS) of a process in kB; 0 when it is gone.
qint64 residentKbOf(qint64 pid);

} // namespace orv::test
