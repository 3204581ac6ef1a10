#pragma once
// Test peers for the listener: a raw MLLP sender over a plain blocking socket with timeouts, and
// the running orvlisten program on a free loopback port.
#include "common/testing/mllppeer.h"
#include "common/testing/stagingdir.h"
#include "common/testing/qtprint.h"
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QThread>

namespace orvtest {

inline void ensureCoreApplication() {
    static int argc = 1;
    static char name[] = "listener_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

using orv::testing::EB;
using orv::testing::SB;

// An ORM^O01 as a RIS sends it, framed.
inline QByteArray ormFrame(const QByteArray& controlId, const QByteArray& patient = "DOE^JOHN") {
    return SB + "MSH|^~\\&|RIS|HOSP|ORVANE|SITE|20250304120000||ORM^O01|" + controlId + "|P|2.3\r" +
           "PID|1||P" + controlId + "^^^HOSP||" + patient + "||19700101|M\r" + "PV1|1|O\r" + "ORC|NW|A" +
           controlId + "||||||^^^20250305080000\r" + "OBR|1|A" + controlId +
           "||CTHEAD^CT HEAD|||20250305080000\r" + EB;
}

using orv::testing::msaOf;
using orv::testing::Peer;

inline quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

// The built orvlisten running on a free port with the given output prefix.
class RunningListener {
public:
    // Refusals are logged in `logFolder`, by default a hidden folder inside the output folder, so
    // no test writes beside its temporary folder.
    // `program`: another copy of orvlisten, one with a program folder (and settings) of its own.
    explicit RunningListener(const QString& outputPrefix, const QString& logFolder = {},
                             const QString& program = orv::test::staged("/orvlisten"))
        : prefix_(outputPrefix), logFolder_(logFolder.isEmpty() ? outputPrefix + ".log/" : logFolder),
          program_(program) {
        start();
    }
    ~RunningListener() { kill(); }

    bool running() const { return process_.state() == QProcess::Running; }
    quint16 port() const { return port_; }

    void start() {
        ensureCoreApplication();
        // A port found free may be taken again before the listener binds it: try a few.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = freePort();
            process_.start(program_,
                           {QString::number(port_), prefix_, logFolder_});
            if (!process_.waitForStarted(5000)) return;
            for (int i = 0; i < 100 && process_.state() == QProcess::Running; ++i) {
                if (Peer(port_).connected()) return;
                QThread::msleep(20);
            }
            process_.waitForFinished(1000);
        }
    }

    void kill() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill(); // SIGKILL, as the main program ends it
        process_.waitForFinished(5000);
    }

private:
    QString prefix_;
    QString logFolder_;
    QString program_;
    QProcess process_;
    quint16 port_ = 0;
};

} // namespace orvtest

// Readable failures for texts.
