// The real Orvane program, started from a program folder of its own.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

class ProgramTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath("Portico/database");
        ASSERT_TRUE(QFile::copy(ORV_PROGRAM_DIR "/Orvane", program()));
    }
    void TearDown() override {
        for (QProcess* p : {&first, &second})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
    }
    QString program() const { return dir.path() + "/Orvane"; }
    void start(QProcess& p) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(program(), {});
        ASSERT_TRUE(p.waitForStarted(5000));
    }
    // The start-up sequence has run once the log folder exists.
    bool waitForStartup() const {
        for (int i = 0; i < 200; ++i) {
            if (QDir(dir.path() + "/log").exists()) return true;
            QThread::msleep(25);
        }
        return false;
    }

    QTemporaryDir dir;
    QProcess first;
    QProcess second;
};

TEST_F(ProgramTest, a_second_start_says_it_is_already_running_and_ends_with_exit_code_0) {
    start(first);
    ASSERT_TRUE(waitForStartup());
    start(second);
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("Orvane is already running. Check in the SysTray!"));
    EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(ProgramTest, a_headless_start_runs_the_startup_sequence_in_its_own_folder) {
    start(first);
    ASSERT_TRUE(waitForStartup());
    for (const char* folder : {"HL7", "job", "log"}) EXPECT_TRUE(QDir(dir.path() + "/" + folder).exists()) << folder;
    for (int i = 0; i < 200 && !QFile::exists(dir.path() + "/Portico/dicom.ini"); ++i) QThread::msleep(25);
    QFile ini(dir.path() + "/Portico/dicom.ini");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains(QString("MAGDevice0 = " + dir.path() + "/Portico/").toUtf8()));
}

} // namespace
