// The real Orvane on a copy of the delivered program folder with autostart on: order files and
// message files dropped into its folders become worklist rows.
#include "common/inifile.h"
#include "common/messagefile.h"
#include "common/testing/installedprogram.h"
#include "common/testing/mllppeer.h"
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
    // The bytes as they stand, over one raw connection, once the listener listens; the
    // acknowledgements that come back, in order.
    QList<QByteArray> sendRaw(const QByteArray& bytes, int answers) {
        std::unique_ptr<orv::testing::Peer> peer;
        waitFor([&] {
            peer = std::make_unique<orv::testing::Peer>(quint16(hl7Port));
            return peer->connected();
        });
        QList<QByteArray> acks;
        if (!peer->connected() || !peer->send(bytes)) return acks;
        for (int i = 0; i < answers; ++i)
            acks << orv::testing::msaOf(peer->readAck(10000).value_or(""));
        return acks;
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
    // The listener refuses the result message before it acknowledges it: the sender hears why,
    // and nothing of it reaches the intake.
    void expectResultRefused(const QString& ack) {
        EXPECT_TRUE(ack.contains("MSA|AR|MSG00001|Order control RE is not a worklist order")) << ack.toStdString();
        EXPECT_TRUE(ack.contains("ERR|ORC^1^1^103&Table value not found&HL70357|")) << ack.toStdString();
        EXPECT_TRUE(logged().filter("Order control RE").isEmpty()) << activityLog().toStdString();
        EXPECT_TRUE(QDir(root() + "fail").entryList(QDir::Files).isEmpty());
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

    expectResultRefused(orv::testing::sendOverMllp(root(), hl7Port, message("RE", "20240516141500")));
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_EQ(logged().filter("UPDATE - AccessionNumber found for file : ").size(), 1);
    EXPECT_EQ(logged().filter("DELETE - AccessionNumber found for file : ").size(), 1);
}

TEST_F(OrderLifeTest, the_same_life_sent_in_one_burst_ends_the_same) {
    const QString acks = orv::testing::sendOverMllp(
        root(), hl7Port,
        QStringList{message("NW", "20240516093000"), message("XO", "20240516141500"),
                    message("CA", "20240516141500"), message("RE", "20240516141500")});
    EXPECT_EQ(acks.count("MSA|AA|"), 3) << acks.toStdString();
    expectResultRefused(acks);
    ASSERT_TRUE(waitFor([this] {
        return logged().filter("Check Order file : ").size() == 3 &&
               logged().filter("Move file : ").size() == 3;
    })) << activityLog().toStdString();
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_TRUE(modalityQuery().isEmpty());
    EXPECT_EQ(logged().filter(QRegularExpression("^Order control (NW|XO|CA) ")).size(), 3);
    EXPECT_EQ(QDir(root() + "job").entryList(QDir::Files), QStringList());
}

// One frame holding two messages, and a batch: each message becomes its own entry, under its own
// patient, and each gets its own acknowledgement.
TEST_F(OrderLifeTest, two_messages_in_one_frame_and_a_batch_become_entries_each_under_its_own_patient) {
    const auto body = [](const char* id, const char* accession, const char* patient) {
        QString m = orv::testing::orderMessage("NW", true, accession, "20240516093000", patient);
        m.replace("|MSG00001|", QString("|%1|").arg(id));
        return m.mid(1).chopped(2).toLatin1(); // without start byte and end block
    };
    const QByteArray frame = "\x0B" + body("F1", "ACC-F1", "FIRST^FRIEDA") + body("F2", "ACC-F2", "SECOND^SAM") +
                             "\x1C\r";
    EXPECT_EQ(sendRaw(frame, 2), (QList<QByteArray>{"AA|F1", "AA|F2"}));
    const QByteArray batch = "\x0B" "FHS|^~\\&|RIS|HOSP\rBHS|^~\\&|RIS|HOSP\r" +
                             body("B1", "ACC-B1", "THIRD^THEA") + body("B2", "ACC-B2", "FOURTH^FINN") +
                             "BTS|2\rFTS|1\r\x1C\r";
    EXPECT_EQ(sendRaw(batch, 2), (QList<QByteArray>{"AA|B1", "AA|B2"}));

    const QStringList expected{"FIRST^FRIEDA|ACC-F1", "SECOND^SAM|ACC-F2", "THIRD^THEA|ACC-B1",
                               "FOURTH^FINN|ACC-B2"};
    ASSERT_TRUE(waitFor([&] {
        return db.query("SELECT PatientNam FROM DICOMWorkList;").size() == 4;
    })) << activityLog().toStdString();
    for (const QString& entry : expected) {
        const orv::Rows r = rowsOf("AccessionN", entry.section('|', 1));
        ASSERT_EQ(r.size(), 1) << entry.toStdString();
        EXPECT_EQ(r.value(0, "PatientNam"), entry.section('|', 0, 0));
    }
    bool answered = false;
    QStringList answers;
    waitFor([&] {
        answers = orv::testing::worklistAnswers(root(), program.dicomIni().readString("sscscp", "TCPPort", ""),
                                                {"0010,0010", "0008,0050"}, {"0010,0010", "0008,0050"}, &answered);
        return answered;
    });
    ASSERT_TRUE(answered) << "findscu failed";
    answers.sort();
    QStringList sorted = expected;
    sorted.sort();
    EXPECT_EQ(answers, sorted);
}

// A demographics update is no order: refused before its acknowledgement, it never becomes an entry.
TEST_F(OrderLifeTest, an_adt_is_refused_and_makes_no_entry) {
    const QString adt = "\x0BMSH|^~\\&|RIS|HOSP|ORVANE|SITE|20240515070000||ADT^A08|ADT-1|P|2.3\r"
                        "EVN|A08|20240515070000\rPID|1||PAT123^^^HOSP^MR||MUSTERMANN^ERIKA^M||19650812|F\r\x1C\r";
    const QString ack = orv::testing::sendOverMllp(root(), hl7Port, adt);
    EXPECT_TRUE(ack.contains("MSA|AR|ADT-1|")) << ack.toStdString();
    EXPECT_TRUE(ack.contains("ERR|MSH^1^9^200&")) << ack.toStdString();
    // An order sent after it is an entry: by then the refused message would have been one too.
    send({message("NW", "20240516093000")});
    ASSERT_TRUE(waitFor([this] { return entries().size() == 1; })) << activityLog().toStdString();
    EXPECT_EQ(db.query("SELECT PatientNam FROM DICOMWorkList;").size(), 1);
    EXPECT_EQ(logged().filter("Check Order file : ").size(), 1);
    EXPECT_TRUE(QDir(root() + "fail").entryList(QDir::Files).isEmpty());
}

} // namespace
