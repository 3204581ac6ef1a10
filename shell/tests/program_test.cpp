// The real Orvane program, started from a program folder of its own.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

void copyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    for (const QFileInfo& e : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (e.isDir())
            copyTree(e.filePath(), to + "/" + e.fileName());
        else
            QFile::copy(e.filePath(), to + "/" + e.fileName());
    }
}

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

// The whole delivered program folder, as an installation lays it down.
class InstalledProgramTest : public ProgramTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* part : {"Orvane", "Portico/orvdsn", "Portico/orvfind", "Portico/libOrvOdbcSetup.so",
                                 "Portico/odbcinst.ini", "Portico/dicom.ini", "Portico/dicom.sql"}) {
            QDir().mkpath(QFileInfo(dir.path() + "/" + part).path());
            ASSERT_TRUE(QFile::copy(QString(ORV_PROGRAM_DIR "/") + part, dir.path() + "/" + part)) << part;
        }
        copyTree(ORV_PROGRAM_DIR "/Portico/database", dir.path() + "/Portico/database");
    }
    void stop(QProcess& p) {
        p.kill();
        p.waitForFinished(5000);
    }
    QString isql(const QString& statement) {
        QProcess q;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ODBCSYSINI", dir.path() + "/Portico");
        q.setProcessEnvironment(env);
        q.start("isql", {"-b", "-v", "ORVANDB"});
        q.write(statement.toUtf8() + "\n");
        q.closeWriteChannel();
        q.waitForFinished(10000);
        return QString::fromUtf8(q.readAllStandardOutput() + q.readAllStandardError());
    }
    bool waitForDsn() const {
        for (int i = 0; i < 200; ++i) {
            QFile f(dir.path() + "/Portico/odbc.ini");
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains("[ORVANDB]")) return true;
            QThread::msleep(25);
        }
        return false;
    }
};

TEST_F(InstalledProgramTest, the_start_registers_the_database_and_a_deleted_database_is_made_again) {
    start(first);
    ASSERT_TRUE(waitForStartup());
    ASSERT_TRUE(waitForDsn());
    const QString tables = isql("select name from sqlite_master where type='table';");
    EXPECT_TRUE(tables.contains("DICOMWorkList")) << tables.toStdString();
    EXPECT_TRUE(tables.contains("Structure")) << tables.toStdString();
    stop(first);

    const QString db = dir.path() + "/Portico/database/Orvdb.mdb";
    ASSERT_TRUE(QFile::remove(db));
    QDir(dir.path() + "/log").removeRecursively();
    start(first);
    ASSERT_TRUE(waitForStartup());
    EXPECT_TRUE(QFileInfo(db).isFile());
    EXPECT_TRUE(isql("create table probe(x); insert into probe values (1);").contains("SQLRowCount"));
    QFile f(db);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.read(16).startsWith("SQLite format 3"));
}

} // namespace
