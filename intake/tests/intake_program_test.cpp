// The real Orvane on a copy of the delivered program folder with autostart on: order files and
// message files dropped into its folders become worklist rows.
#include "common/messagefile.h"
#include "intake/tests/ormmessage.h"
#include "shell/inifile.h"
#include "worklistdb/database.h"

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

namespace {

void copyTree(const QString& from, const QString& to) {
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
int freePort() {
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

bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (done()) return true;
        QThread::msleep(20);
    }
    return done();
}

class IntakeProgramTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* part : {"Orvane", "Portico/orvdsn", "Portico/orvfind", "Portico/libOrvOdbcSetup.so",
                                 "Portico/odbcinst.ini", "Portico/dicom.ini", "Portico/dicom.sql",
                                 "Portico/HL7.ini", "Portico/WorklistQuery.sql"}) {
            QDir().mkpath(QFileInfo(root() + part).path());
            ASSERT_TRUE(QFile::copy(QString(ORV_PROGRAM_DIR "/") + part, root() + part)) << part;
        }
        copyTree(ORV_PROGRAM_DIR "/Portico/database", root() + "Portico/database");
        orv::IniFile(root() + "Portico/config.ini").writeBool("Main", "autostart", true);
        // The worklist SCP is not what is tested here: a port of its own keeps it out of the way.
        orv::IniFile(root() + "Portico/dicom.ini")
            .writeString("sscscp", "TCPPort", QString::number(freePort()));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ODBCSYSINI", root() + "Portico");
        program.setProcessEnvironment(env);
        program.start(root() + "Orvane", {});
        ASSERT_TRUE(program.waitForStarted(5000));
        ASSERT_TRUE(waitFor([this] {
            program.waitForFinished(0); // notices an early end without an event loop
            return QDir(root() + "log").exists() || program.state() != QProcess::Running;
        }));
        if (program.state() != QProcess::Running &&
            program.readAllStandardError().contains("Orvane is already running"))
            GTEST_SKIP() << "another Orvane runs on this machine";
        ASSERT_EQ(program.state(), QProcess::Running);
        db.setDatabasePath(root() + "Portico/database/Orvdb.mdb");
    }
    void TearDown() override {
        db.close();
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }

    QString root() const { return dir.path() + "/"; }
    // An order file written elsewhere and copied into the job folder, as another system would.
    void dropOrder(const QString& name, const QByteArray& text) {
        const QString outside = root() + "outside/" + name;
        QDir().mkpath(root() + "outside");
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        ASSERT_TRUE(QFile::copy(outside, root() + "job/" + name));
    }
    QString activityLog() const {
        const QStringList logs = QDir(root() + "log").entryList({"Jobs_*.log"}, QDir::Files);
        if (logs.isEmpty()) return {};
        QFile f(root() + "log/" + logs.first());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The log's messages without their stamps.
    QStringList logged() const {
        QStringList lines;
        for (const QString& l : activityLog().split("\r\n", Qt::SkipEmptyParts))
            lines.append(l.mid(24));
        return lines;
    }
    orv::Rows rowsOf(const QString& column, const QString& value) {
        return db.query("SELECT * FROM DICOMWorkList WHERE " + column + " = ?;", {value});
    }

    QTemporaryDir dir;
    QProcess program;
    orv::Database db;
};

TEST_F(IntakeProgramTest, order_files_become_rows_are_filed_and_logged) {
    dropOrder("a.txt",
              "[Worklist]\r\nAction=NEW\r\n00100010=DOE^JOHN\r\n0020000D=1.2.3.4\r\n00080060=CT\r\n");
    ASSERT_TRUE(waitFor([this] { return QFile::exists(root() + "bck_txt/a.txt"); }));
    orv::Rows r = rowsOf("StudyInsta", "1.2.3.4");
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r.value(0, "PatientNam"), "DOE^JOHN");
    EXPECT_EQ(r.value(0, "Modality"), "CT");
    EXPECT_FALSE(QFile::exists(root() + "job/a.txt"));
    EXPECT_EQ(logged(), QStringList({"Check Order file : a.txt", "Action = NEW for file : a.txt",
                                     "Move file : a.txt to " + root() + "bck_txt/a.txt"}));

    dropOrder("b.txt", "[Worklist]\r\nAction=UPDATE\r\n00100010=ROE^JANE\r\n0020000D=5.6.7\r\n");
    ASSERT_TRUE(waitFor([this] { return QFile::exists(root() + "bck_txt/b.txt"); }));
    r = rowsOf("StudyInsta", "5.6.7");
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r.value(0, "PatientNam"), "ROE^JANE");
    EXPECT_EQ(logged().mid(3), QStringList({"Check Order file : b.txt", "Action = UPDATE for file : b.txt",
                                            "UPDATE - StudyUID NOT found for file : b.txt",
                                            "Jobfile set for NEW on file : b.txt", "Check Order file : b.txt",
                                            "Action = NEW for file : b.txt",
                                            "Move file : b.txt to " + root() + "bck_txt/b.txt"}));

    dropOrder("c.txt", "[Worklist]\r\nAction=NEW\r\n0020000D=8.8.8\r\n");
    ASSERT_TRUE(waitFor([this] { return QFile::exists(root() + "fail/c.txt"); }));
    EXPECT_TRUE(rowsOf("StudyInsta", "8.8.8").isEmpty());
    EXPECT_EQ(logged().mid(10),
              QStringList({"Check Order file : c.txt", "ERROR : No Patient Name in file : c.txt",
                           "File moved to : " + root() + "fail/c.txt"}));
}

TEST_F(IntakeProgramTest, a_message_file_becomes_a_row_with_the_mapped_values) {
    // Written under another name and renamed, as the HL7 listener does.
    orv::writeMessageFile(root() + "HL7/20240515_070509_000.tmp", orv::testing::ormMessage());
    ASSERT_TRUE(
        QFile::rename(root() + "HL7/20240515_070509_000.tmp", root() + "HL7/20240515_070509_000.hl7"));
    ASSERT_TRUE(waitFor([this] { return !rowsOf("AccessionN", "ACC778899").isEmpty(); }));
    const orv::Rows r = rowsOf("AccessionN", "ACC778899");
    ASSERT_EQ(r.size(), 1);
    EXPECT_TRUE(r.value(0, "StudyInsta").startsWith("1.254.54.5."));
    EXPECT_EQ(r.value(0, "PatientNam"), "MUSTERMANN^ERIKA^M");
    EXPECT_EQ(r.value(0, "PatientID"), "PAT123");
    EXPECT_EQ(r.value(0, "PatientBir"), "19650812");
    EXPECT_EQ(r.value(0, "PatientSex"), "F");
    EXPECT_EQ(r.value(0, "ReferringP"), "5678^REFER^ANNA");
    EXPECT_EQ(r.value(0, "ReqPhysici"), "5678^REFER^ANNA");
    EXPECT_EQ(r.value(0, "ReqProcDes"), "CT HEAD WITHOUT CONTRAST");
    EXPECT_EQ(r.value(0, "Modality"), "CT");
    EXPECT_EQ(r.value(0, "StartDate"), "20240516");
    EXPECT_EQ(r.value(0, "StartTime"), "093000");
    EXPECT_EQ(r.value(0, "SchedPSID"), "SPS1001");
    EXPECT_EQ(r.value(0, "ReqProcID"), "RP1001");
    EXPECT_EQ(r.value(0, "ReqProcPri"), "R");
    EXPECT_TRUE(QDir(root() + "HL7").entryList(QDir::Files).isEmpty());
}

} // namespace
