// The worklist service with a real child: a small program standing in for the SCP in a temporary
// service folder. The test ends children only by their process id.
#include "common/appexec.h"
#include "common/childwatch.h"
#include "common/clock.h"
#include "common/paths.h"
#include "common/testing/eventwait.h"
#include "scp/worklistservice.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace {

bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    return orv::testing::waitWithEvents(done, timeoutMs);
}

// The condition is never met, so this uses up the whole time while events go on; the result means
// nothing here.
void spin(int ms) {
    waitFor([] { return false; }, ms);
}

// The service is declared last because it takes the launcher's address and its kill callback uses
// the lists above. Members are destroyed in reverse order, so the service goes while these still
// exist.
class WatchedScp : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath("Portico");
        QDir(dir.path()).mkpath("log");
        orv::setProgramFolder(dir.path());
        // With exec the shell becomes the sleep, so the process id the launcher reports is the one
        // that lives on, and killing it leaves no second process behind.
        writeScp("#!/bin/sh\nexec sleep 60\n");
        // `starts` counts every attempt, while `started` takes only those that gave a process id.
        // The test with the missing program needs the difference.
        QObject::connect(&launcher, &orv::TsfAppExec::AfterExecute, [this](orv::TsfAppExec* app) {
            if (app->ProcessId() > 0) started.append(app->ProcessId());
            ++starts;
        });
        service.watch().setCheckInterval(100);
        // In milliseconds: the first restart comes at once, the next after 400, then 800. The
        // limits in the tests below are worked out from these and from the 100 ms check.
        service.watch().setPauses({0, 400, 800});
        QObject::connect(&service, &orv::WorklistService::scpEnded,
                         [this](const QString& line) { logLines.append(line); });
    }
    void TearDown() override {
        // Released before the kills, or the watch would take them for unexpected ends and start
        // new children.
        service.watch().release();
        for (qint64 pid : started)
            ::kill(pid_t(pid), SIGKILL);
        // The clock is shared by the whole program, so a time set by one test would otherwise
        // reach the next.
        orv::Clock::reset();
    }
    void writeScp(const QByteArray& script) {
        QFile f(dir.path() + "/Portico/orvfind");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(script);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool alive(qint64 pid) const { return orv::isRunning(orv::identifyProcess(pid)); }

    QTemporaryDir dir;
    orv::TsfAppExec launcher{nullptr};
    QStringList killedNames;
    QList<qint64> started;
    int starts = 0;
    QStringList logLines;
    // Stopping by image name would reach other programs of the machine: here it ends the
    // children this test started, by their process ids.
    orv::WorklistService service{&launcher, [this](const QString& name) {
                                     killedNames.append(name);
                                     for (qint64 pid : started)
                                         ::kill(pid_t(pid), SIGKILL);
                                     return true;
                                 }};
};

TEST_F(WatchedScp, an_scp_killed_while_running_is_logged_and_started_again_within_seconds) {
    service.setPort(11112);
    service.start();
    ASSERT_EQ(started.size(), 1);
    const qint64 first = started.first();
    ASSERT_TRUE(alive(first));
    // Long enough for about three checks at 100 ms.
    spin(300);
    EXPECT_TRUE(logLines.isEmpty()); // a living SCP is left alone

    ::kill(pid_t(first), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return started.size() == 2 && alive(started.last()); }));
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_TRUE(
        logLines[0].startsWith(QStringLiteral("The worklist SCP orvfind (process %1) ended without being "
                                              "asked to")
                                   .arg(first)))
        << logLines[0].toStdString();
    EXPECT_TRUE(service.isRunning());
    EXPECT_TRUE(service.statusText().startsWith("Orvane on port 11112 is active. Restarted at "))
        << service.statusText().toStdString();
    EXPECT_EQ(service.watch().pid(), started.last());
}

TEST_F(WatchedScp, repeated_ends_are_started_again_after_growing_pauses) {
    service.start();
    QList<qint64> pauses;
    for (int end = 0; end < 3; ++end) {
        const qsizetype before = started.size();
        ::kill(pid_t(started.last()), SIGKILL);
        // The pause is timed from the log line, not from the kill, so the up to 100 ms until the
        // watch notices the end are not counted in it.
        ASSERT_TRUE(waitFor([&] { return logLines.size() == end + 1; }));
        QElapsedTimer pause;
        pause.start();
        ASSERT_TRUE(waitFor([&] { return started.size() == before + 1; }));
        pauses.append(pause.elapsed());
    }
    // The pauses are 0, 400 and 800 ms. The lower limits are 50 ms short because the timer starts
    // a moment after the end was noticed.
    EXPECT_LT(pauses[0], 300);
    EXPECT_GE(pauses[1], 350);
    EXPECT_GE(pauses[2], 750);
}

TEST_F(WatchedScp, a_stop_the_operator_asked_for_is_never_undone) {
    service.start();
    const qint64 pid = started.last();
    service.stop();
    EXPECT_EQ(killedNames, QStringList({"orvfind"}));
    // The process must be gone first, so that the wait after it covers several checks that find no
    // SCP.
    ASSERT_TRUE(waitFor([&] { return !alive(pid); }));
    spin(600);
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(logLines.isEmpty());
    // 1024 is the service's port until setPort is called, which this test does not do.
    EXPECT_EQ(service.statusText(), "Orvane on port 1024 is not active.");
}

TEST_F(WatchedScp, an_scp_that_cannot_start_is_tried_again_with_pauses_not_in_a_loop) {
    QFile::remove(dir.path() + "/Portico/orvfind");
    service.start();
    spin(1500); // pauses 0, 400, 800: at most three more attempts
    // The first start plus the attempts after 0, 400 and 800 ms, 1200 ms in all, make four at most
    // within the 1500 ms.
    EXPECT_GE(starts, 2);
    EXPECT_LE(starts, 4);
    ASSERT_FALSE(logLines.isEmpty());
    EXPECT_TRUE(logLines[0].startsWith("The worklist SCP orvfind did not start"))
        << logLines[0].toStdString();
    // Once it can start, it runs and is watched again.
    writeScp("#!/bin/sh\nexec sleep 60\n");
    // Three seconds outlast the longest pause of 800 ms, so the next attempt falls within them.
    ASSERT_TRUE(waitFor([&] { return !started.isEmpty() && alive(started.last()); }, 3000));
    const int attempts = starts;
    spin(500);
    EXPECT_EQ(starts, attempts);
}

TEST_F(WatchedScp, the_daily_restart_watches_the_new_scp) {
    service.start();
    const qint64 before = started.last();
    // Any second within 00:01 will do: dailyRestart compares only hours and minutes.
    orv::Clock::setNow(QDateTime(QDate(2026, 12, 15), QTime(0, 1, 10)));
    service.dailyRestart();
    // Checked without waiting, as dailyRestart starts the new SCP before it returns.
    ASSERT_EQ(started.size(), 2);
    EXPECT_NE(service.watch().pid(), before);
    EXPECT_EQ(service.watch().pid(), started.last());
    spin(400);
    EXPECT_TRUE(logLines.isEmpty()); // the old SCP was stopped on purpose
}

} // namespace

// An own main, because the timers and queued events the tests wait for need a QCoreApplication
// that exists before the first test runs.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
