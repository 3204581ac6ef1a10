#pragma once
// Tests of the real programs: a copy of the delivered program folder in a temporary folder, the
// real Orvane started on it headless, and small helpers for waiting and free loopback ports.
#include "common/testing/stagingdir.h"
#include "common/inifile.h"
#include "common/killprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orv::testing {

inline void copyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    for (const QFileInfo& e :
         QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (e.isDir())
            copyTree(e.filePath(), to + "/" + e.fileName());
        else
            QFile::copy(e.filePath(), to + "/" + e.fileName());
    }
}

// A loopback port nobody listens on right now.
inline int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// Polls `done` every 20 ms until it holds or `ms` have passed. The default is generous: the real
// programs start, settle and take files slowly on a loaded machine, and a wait that holds ends at
// once.
inline bool waitFor(const std::function<bool()>& done, int ms = 30000) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (done()) return true;
        QThread::msleep(20);
    }
    return done();
}

class InstalledProgram {
public:
    enum class Start { Started, AlreadyRunning, Failed };

    // Lays down the delivered program folder: the programs, the service folder with its settings,
    // definition and mapping files and the delivered database; no settings of an earlier run.
    InstalledProgram() {
        for (const char* part : {"Orvane", "orvlisten", "orvrest"})
            QFile::copy(orv::test::staged("/") + part, root() + part);
        for (const QFileInfo& e : QDir(orv::test::staged("/Portico")).entryInfoList(QDir::Files)) {
            if (e.fileName() == "config.ini" || e.fileName() == "odbc.ini") continue;
            QDir().mkpath(root() + "Portico");
            QFile::copy(e.filePath(), root() + "Portico/" + e.fileName());
        }
        QFile(root() + "Portico/odbc.ini").open(QIODevice::WriteOnly);
        QDir().mkpath(root() + "Portico/database");
        for (const char* db : {"Orvdb.mdb", "empty.mdb"})
            QFile::copy(orv::test::staged("/Portico/database/") + db,
                        root() + "Portico/database/" + db);
        // The worklist SCP gets a port of its own, out of other tests' way.
        dicomIni().writeString("sscscp", "TCPPort", " " + QString::number(freeLoopbackPort()));
    }
    ~InstalledProgram() { stop(); }

    QString root() const { return dir_.path() + "/"; }
    orv::IniFile config() const { return orv::IniFile(root() + "Portico/config.ini"); }
    orv::IniFile dicomIni() const { return orv::IniFile(root() + "Portico/dicom.ini"); }
    QString databasePath() const { return root() + "Portico/database/Orvdb.mdb"; }
    // Settings for a start with the worklist on and the HL7 listener on a free loopback port,
    // which it gives.
    int serveHl7OnFreePort() const {
        const int port = freeLoopbackPort();
        orv::IniFile ini = config();
        ini.writeBool("Main", "autostart", true);
        ini.writeBool("Main", "HL7Active", true);
        ini.writeInteger("Main", "HL7Port", port);
        return port;
    }
    QProcess& process() { return program_; }

    // Starts Orvane headless and waits until its start-up sequence has made its working folders.
    // The single instance is machine-wide: when another Orvane runs, this one ends at once.
    Start start() {
        QDir(root() + "log").removeRecursively();
        if (QFile::exists(root() + "Portico/config.ini")) config().writeString("Main", "RestToken", "");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("ODBCSYSINI");
        program_.setProcessEnvironment(env);
        program_.start(root() + "Orvane", {});
        if (!program_.waitForStarted(5000)) return Start::Failed;
        waitFor([this] {
            program_.waitForFinished(0); // notices an early end without an event loop
            // The start-up makes "log", "HL7" and "job" one after the other.
            return (QDir(root() + "log").exists() && QDir(root() + "HL7").exists() &&
                    QDir(root() + "job").exists()) ||
                   program_.state() != QProcess::Running;
        });
        // Then until the whole start-up is over: its last step writes a REST token into an empty
        // "RestToken". A test that opened the database before would hold it while the start-up's
        // compaction swaps the file, and read a file that is no longer the worklist.
        waitFor(
            [this] {
                program_.waitForFinished(0);
                return !config().readString("Main", "RestToken", "").isEmpty() ||
                       program_.state() != QProcess::Running;
            },
            15000);
        if (program_.state() == QProcess::Running) return Start::Started;
        return program_.readAllStandardError().contains("Orvane is already running") ? Start::AlreadyRunning
                                                                                     : Start::Failed;
    }

    // Ends Orvane abruptly, and the children it started from this folder (they outlive it).
    void stop() {
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished(5000);
        }
        orv::KillProcessByNameIn(root() + "orvlisten", root());
        orv::KillProcessByNameIn(root() + "orvrest", root());
        orv::KillProcessByNameIn(root() + "Portico/orvfind", root());
    }

private:
    QTemporaryDir dir_;
    QProcess program_;
};

// A test on the real Orvane: `configure()` writes the settings the test needs, then Orvane starts.
// The single instance is machine-wide, so the test is skipped when another Orvane already runs.
class RunningProgramTest : public ::testing::Test {
protected:
    virtual void configure() {}
    void SetUp() override {
        configure();
        const InstalledProgram::Start started = program.start();
        if (started == InstalledProgram::Start::AlreadyRunning)
            GTEST_SKIP() << "another Orvane runs on this machine";
        ASSERT_EQ(started, InstalledProgram::Start::Started);
    }
    QString root() const { return program.root(); }

    InstalledProgram program;
};

} // namespace orv::testing
