// The real Orvane on a copy of the delivered program folder with autostart on: order files and
// message files dropped into its folders become worklist rows.
#include "common/inifile.h"
#include "common/messagefile.h"
#include "common/testing/installedprogram.h"
#include "common/testing/peers.h"
#include "intake/tests/ormmessage.h"
#include "worklistdb/database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using orv::testing::waitFor;

namespace {

class IntakeProgramTest : public orv::testing::RunningProgramTest {
protected:
    void configure() override {
        program.config().writeBool("Main", "autostart", true);
        db.setDatabasePath(program.databasePath());
    }
    void TearDown() override { db.close(); }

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
    ASSERT_TRUE(waitFor([this] { return QFile::exists(root() + "bck_txt/b.txt"); }))
        << activityLog().toStdString();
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
    EXPECT_EQ(r.value(0, "ReferringP"), "REFER^ANNA"); // the doctor's ID is no part of the name
    EXPECT_EQ(r.value(0, "ReqPhysici"), "REFER^ANNA");
    EXPECT_EQ(r.value(0, "ReqProcDes"), "CT HEAD WITHOUT CONTRAST");
    EXPECT_EQ(r.value(0, "Modality"), "CT");
    EXPECT_EQ(r.value(0, "StartDate"), "20240516");
    EXPECT_EQ(r.value(0, "StartTime"), "093000");
    EXPECT_EQ(r.value(0, "SchedPSID"), "SPS1001");
    EXPECT_EQ(r.value(0, "ReqProcID"), "RP1001");
    EXPECT_EQ(r.value(0, "ReqProcPri"), "ROUTINE");
    EXPECT_EQ(r.value(0, "ReqCodeVal"), "CTHEAD");
    EXPECT_EQ(r.value(0, "ReqCodeMea"), "CT HEAD WITHOUT CONTRAST");
    EXPECT_TRUE(QDir(root() + "HL7").entryList(QDir::Files).isEmpty());
}

// ---------------------------------------------------------------- the life of an order over HL7

// Orvane with its listener and worklist SCP: a RIS sends an order, changes it and cancels it over
// HL7, and a modality asks the worklist between the steps.
class OrderLifeTest : public IntakeProgramTest {
protected:
    void configure() override {
        IntakeProgramTest::configure();
        hl7Port = orv::testing::freeLoopbackPort();
        program.config().writeBool("Main", "HL7Active", true);
        program.config().writeInteger("Main", "HL7Port", hl7Port);
    }
    static QString message(const char* control, const char* start) {
        return orv::testing::orderMessage(control, true, "ACC778899", start, "LIFE^LENA");
    }
    void send(const QStringList& messages) {
        const QString ack = orv::testing::sendOverMllp(root(), hl7Port, messages);
        ASSERT_EQ(ack.count("MSA|AA|"), messages.size()) << ack.toStdString();
    }
    // What the modality sees: patient name, accession number, start date and time.
    // The worklist SCP may still be starting: a query it refuses is tried again for a while, and
    // one that keeps failing is a failure, never an empty worklist.
    QStringList modalityQuery() {
        QStringList answers;
        bool answered = false;
        waitFor([&] {
            answers = orv::testing::worklistAnswers(
                root(), program.dicomIni().readString("sscscp", "TCPPort", ""),
                {"0010,0010", "0008,0050", "0040,0100[0].0008,0060=CT", "0040,0100[0].0040,0002",
                 "0040,0100[0].0040,0003"},
                {"0010,0010", "0008,0050", "0040,0002", "0040,0003"}, &answered);
            return answered;
        });
        EXPECT_TRUE(answered) << "findscu failed";
        return answers;
    }
    orv::Rows entries() { return rowsOf("AccessionN", "ACC778899"); }
    // The result message ends in fail/ with its line.
    void expectResultRefused() {
        ASSERT_TRUE(waitFor([this] { return logged().filter("Order control RE").size() == 1; }))
            << activityLog().toStdString();
        const QStringList refused = logged().filter("Order control RE");
        EXPECT_TRUE(refused[0].startsWith("ERROR : HL7 file not converted : ")) << refused[0].toStdString();
        EXPECT_TRUE(refused[0].endsWith(" - Order control RE is not a worklist order"));
        const QStringList failed = QDir(root() + "fail").entryList({"*.hl7"}, QDir::Files);
        ASSERT_EQ(failed.size(), 1);
        EXPECT_TRUE(orv::readMessageFile(root() + "fail/" + failed[0]).contains("ORC|RE|"));
    }

    int hl7Port = 0;
};

TEST_F(OrderLifeTest, a_new_order_is_found_changed_in_place_and_gone_when_cancelled) {
    send({message("NW", "20240516093000")});
    ASSERT_TRUE(waitFor([this] { return entries().size() == 1; })) << activityLog().toStdString();
    const QString uid = entries().value(0, "StudyInsta");
    EXPECT_EQ(modalityQuery(), QStringList{"LIFE^LENA|ACC778899|20240516|093000"});

    send({message("XO", "20240516141500")});
    ASSERT_TRUE(waitFor([this] { return entries().value(0, "StartTime") == "141500"; }))
        << activityLog().toStdString();
    const orv::Rows changed = entries();
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.value(0, "StudyInsta"), uid);
    EXPECT_EQ(modalityQuery(), QStringList{"LIFE^LENA|ACC778899|20240516|141500"});

    send({message("CA", "20240516141500")});
    ASSERT_TRUE(waitFor([this] { return entries().isEmpty(); })) << activityLog().toStdString();
    EXPECT_TRUE(modalityQuery().isEmpty());

    send({message("RE", "20240516141500")});
    expectResultRefused();
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_EQ(logged().filter("UPDATE - AccessionNumber found for file : ").size(), 1);
    EXPECT_EQ(logged().filter("DELETE - AccessionNumber found for file : ").size(), 1);
}

TEST_F(OrderLifeTest, the_same_life_sent_in_one_burst_ends_the_same) {
    send({message("NW", "20240516093000"), message("XO", "20240516141500"), message("CA", "20240516141500"),
          message("RE", "20240516141500")});
    expectResultRefused();
    ASSERT_TRUE(waitFor([this] {
        return logged().filter("Check Order file : ").size() == 3 &&
               logged().filter("Move file : ").size() == 3;
    })) << activityLog().toStdString();
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_TRUE(modalityQuery().isEmpty());
    EXPECT_EQ(logged().filter(QRegularExpression("^Order control (NW|XO|CA) ")).size(), 3);
    EXPECT_EQ(QDir(root() + "job").entryList(QDir::Files), QStringList());
}

} // namespace
