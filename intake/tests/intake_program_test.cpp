// The real Orvane on a copy of the delivered program folder with autostart on: order files and
// message files dropped into its folders become worklist rows.
#include "common/inifile.h"
#include "common/testing/installedprogram.h"
#include "common/testing/mllppeer.h"
#include "common/testing/peers.h"
#include "hl7/messagefile.h"
#include "intake/tests/ormmessage.h"
#include "worklistdb/database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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
    // The start-up's removal of old rows comes first, with how many went.
    EXPECT_TRUE(logged().value(0).startsWith("Old-row removal : 0 entries with a start date before "))
        << logged().value(0).toStdString();
    EXPECT_EQ(logged().mid(1), QStringList({"Check Order file : a.txt", "Action = NEW for file : a.txt",
                                            "Move file : a.txt to " + root() + "bck_txt/a.txt"}));

    dropOrder("b.txt", "[Worklist]\r\nAction=UPDATE\r\n00100010=ROE^JANE\r\n0020000D=5.6.7\r\n");
    ASSERT_TRUE(waitFor([this] { return QFile::exists(root() + "bck_txt/b.txt"); }))
        << activityLog().toStdString();
    r = rowsOf("StudyInsta", "5.6.7");
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r.value(0, "PatientNam"), "ROE^JANE");
    EXPECT_EQ(logged().mid(4), QStringList({"Check Order file : b.txt", "Action = UPDATE for file : b.txt",
                                            "UPDATE - StudyUID NOT found for file : b.txt",
                                            "Jobfile set for NEW on file : b.txt", "Check Order file : b.txt",
                                            "Action = NEW for file : b.txt",
                                            "Move file : b.txt to " + root() + "bck_txt/b.txt"}));

    dropOrder("c.txt", "[Worklist]\r\nAction=NEW\r\n0020000D=8.8.8\r\n");
    ASSERT_TRUE(waitFor([this] { return QFile::exists(root() + "fail/c.txt"); }));
    EXPECT_TRUE(rowsOf("StudyInsta", "8.8.8").isEmpty());
    EXPECT_EQ(logged().mid(11),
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
        hl7Port = program.serveHl7OnFreePort();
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
        EXPECT_TRUE(ack.contains("MSA|AR|RE141500|Order control RE is not a worklist order"))
            << ack.toStdString();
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
    waitFor([this] { return !logged().filter("DELETE - Order found for file : ").isEmpty(); });
    EXPECT_EQ(logged().filter("UPDATE - Order found for file : ").size(), 1);
    EXPECT_EQ(logged().filter("DELETE - Order found for file : ").size(), 1);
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

// Two procedures of one patient under one accession number, each an order of its own: a RIS
// changes one, resends the other and cancels it, and reports the first done. Each message acts on
// its own procedure, and the modality sees what the table holds.
TEST_F(OrderLifeTest, a_change_and_a_cancel_of_one_of_two_procedures_under_one_accession_change_only_it) {
    // The second procedure: its own placer and filler numbers and IDs, the same accession number.
    const auto second = [](const char* control, const char* start) {
        QString m = orv::testing::orderMessage(control, true, "ACC778899", start, "LIFE^LENA");
        m = orv::testing::withField(orv::testing::withField(m, "ORC", 2, "ORD1002"), "ORC", 3, "FIL2003");
        m = orv::testing::withField(orv::testing::withField(m, "OBR", 2, "ORD1002"), "OBR", 3, "FIL2003");
        m = orv::testing::withField(m, "OBR", 4, "CTCHEST^CT CHEST");
        return orv::testing::withField(orv::testing::withField(m, "OBR", 19, "RP1002"), "OBR", 20, "SPS1002");
    };
    QString both = message("NW", "20240516093000");
    both.chop(2); // "\x1C\r"
    const QString secondNew = second("NW", "20240516100000");
    both += secondNew.mid(secondNew.indexOf("ORC|"));
    send({both});
    ASSERT_TRUE(waitFor([this] { return entries().size() == 2; })) << activityLog().toStdString();
    const auto times = [this] {
        QStringList t;
        const orv::Rows r = entries();
        for (int i = 0; i < r.size(); ++i)
            t << r.value(i, "ReqProcDes") + "|" + r.value(i, "StartTime") + "|" + r.value(i, "StudyInsta");
        t.sort();
        return t;
    };
    const QStringList made = times();
    ASSERT_EQ(made.size(), 2);
    const QString ctHeadUid = made[1].section('|', 2), ctChestUid = made[0].section('|', 2);
    const auto seen = [this] {
        QStringList answers = modalityQuery();
        answers.sort();
        return answers;
    };
    EXPECT_EQ(seen(),
              QStringList({"LIFE^LENA|ACC778899|20240516|093000", "LIFE^LENA|ACC778899|20240516|100000"}));

    // A change of the second procedure: the first keeps its time.
    send({second("XO", "20240516141500")});
    ASSERT_TRUE(waitFor([&] { return times().contains("CT CHEST|141500|" + ctChestUid); }))
        << activityLog().toStdString();
    EXPECT_EQ(times(),
              QStringList({"CT CHEST|141500|" + ctChestUid, "CT HEAD WITHOUT CONTRAST|093000|" + ctHeadUid}));
    EXPECT_EQ(seen(),
              QStringList({"LIFE^LENA|ACC778899|20240516|093000", "LIFE^LENA|ACC778899|20240516|141500"}));

    // The second procedure's order sent again (its acknowledgement was lost): no second entry.
    send({second("NW", "20240516141500")});
    ASSERT_TRUE(waitFor([this] {
        return logged().filter("NEW - Order found, its entries updated").size() == 1;
    })) << activityLog().toStdString();
    EXPECT_EQ(entries().size(), 2);

    // A cancel of the second procedure: the first stays as it was.
    send({second("CA", "20240516141500")});
    ASSERT_TRUE(waitFor([this] { return entries().size() == 1; })) << activityLog().toStdString();
    EXPECT_EQ(times(), QStringList({"CT HEAD WITHOUT CONTRAST|093000|" + ctHeadUid}));
    EXPECT_EQ(seen(), QStringList({"LIFE^LENA|ACC778899|20240516|093000"}));

    // The RIS reports the first done: the entry stays in the table, the modality no longer sees it.
    send({orv::testing::withField(message("SC", "20240516093000"), "ORC", 5, "CM")});
    ASSERT_TRUE(waitFor([this] {
        return logged().filter("STATUS - Order found, entries marked COMPLETED").size() == 1;
    })) << activityLog().toStdString();
    EXPECT_EQ(entries().size(), 1);
    EXPECT_TRUE(seen().isEmpty());
    // Each message that was applied is in the archive of its day.
    const QStringList days = QDir(root() + "HL7archive").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    int archived = 0;
    for (const QString& day : days)
        archived += QDir(root() + "HL7archive/" + day).entryList(QDir::Files).size();
    EXPECT_EQ(archived, 5);
    // The administrator reads one with the program folder's tool.
    QProcess show;
    QStringList files;
    for (const QString& day : days)
        for (const QString& f : QDir(root() + "HL7archive/" + day).entryList(QDir::Files, QDir::Name))
            files << root() + "HL7archive/" + day + "/" + f;
    show.start(root() + "Portico/orvshowhl7", {files.value(3)});
    ASSERT_TRUE(show.waitForFinished(10000));
    EXPECT_EQ(show.exitCode(), 0);
    const QString text = QString::fromUtf8(show.readAllStandardOutput());
    EXPECT_TRUE(text.startsWith("MSH|^~\\&|RIS|HOSP|")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nORC|CA|ORD1002|FIL2003|")) << text.toStdString();
}

// One frame holding two messages, and a batch: each message becomes its own entry, under its own
// patient, and each gets its own acknowledgement.
TEST_F(OrderLifeTest, two_messages_in_one_frame_and_a_batch_become_entries_each_under_its_own_patient) {
    const auto body = [](const char* id, const char* accession, const char* patient) {
        QString m = orv::testing::orderMessage("NW", true, accession, "20240516093000", patient);
        m.replace("|NW093000|", QString("|%1|").arg(id));
        // Each an order of its own, with its own placer and filler numbers.
        for (const char* segment : {"ORC", "OBR"}) {
            m = orv::testing::withField(m, segment, 2, QString("ORD-%1").arg(id));
            m = orv::testing::withField(m, segment, 3, QString("FIL-%1").arg(id));
        }
        return m.mid(1).chopped(2).toLatin1(); // without start byte and end block
    };
    const QByteArray frame =
        "\x0B" + body("F1", "ACC-F1", "FIRST^FRIEDA") + body("F2", "ACC-F2", "SECOND^SAM") + "\x1C\r";
    EXPECT_EQ(sendRaw(frame, 2), (QList<QByteArray>{"AA|F1", "AA|F2"}));
    const QByteArray batch = "\x0B"
                             "FHS|^~\\&|RIS|HOSP\rBHS|^~\\&|RIS|HOSP\r" +
                             body("B1", "ACC-B1", "THIRD^THEA") + body("B2", "ACC-B2", "FOURTH^FINN") +
                             "BTS|2\rFTS|1\r\x1C\r";
    EXPECT_EQ(sendRaw(batch, 2), (QList<QByteArray>{"AA|B1", "AA|B2"}));

    const QStringList expected{"FIRST^FRIEDA|ACC-F1", "SECOND^SAM|ACC-F2", "THIRD^THEA|ACC-B1",
                               "FOURTH^FINN|ACC-B2"};
    ASSERT_TRUE(waitFor([&] { return db.query("SELECT PatientNam FROM DICOMWorkList;").size() == 4; }))
        << activityLog().toStdString();
    for (const QString& entry : expected) {
        const orv::Rows r = rowsOf("AccessionN", entry.section('|', 1));
        ASSERT_EQ(r.size(), 1) << entry.toStdString();
        EXPECT_EQ(r.value(0, "PatientNam"), entry.section('|', 0, 0));
    }
    bool answered = false;
    QStringList answers;
    waitFor([&] {
        answers =
            orv::testing::worklistAnswers(root(), program.dicomIni().readString("sscscp", "TCPPort", ""),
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
    const QString adt =
        "\x0BMSH|^~\\&|RIS|HOSP|ORVANE|SITE|20240515070000||ADT^A08|ADT-1|P|2.3\r"
        "EVN|A08|20240515070000\rPID|1||PAT123^^^HOSP^MR||MUSTERMANN^ERIKA^M||19650812|F\r\x1C\r";
    const QString ack = orv::testing::sendOverMllp(root(), hl7Port, adt);
    EXPECT_TRUE(ack.contains("MSA|AR|ADT-1|")) << ack.toStdString();
    EXPECT_TRUE(ack.contains("ERR|MSH^1^9^200&")) << ack.toStdString();
    // An order sent after it is an entry: by then the refused message would have been one too.
    send({message("NW", "20240516093000")});
    ASSERT_TRUE(waitFor([this] { return entries().size() == 1; })) << activityLog().toStdString();
    EXPECT_EQ(db.query("SELECT PatientNam FROM DICOMWorkList;").size(), 1);
    // The loop writes its log line once the entry is committed: wait for it, then count.
    waitFor([this] { return !logged().filter("Check Order file : ").isEmpty(); });
    EXPECT_EQ(logged().filter("Check Order file : ").size(), 1);
    EXPECT_TRUE(QDir(root() + "fail").entryList(QDir::Files).isEmpty());
}

// ---------------------------------------------------------------- outside input that must not hurt

// Order files from outside name paths outside the converted folder as their messages: the live
// database, a file elsewhere on the machine. Both orders go to fail/; nothing is deleted or moved,
// and the worklist goes on.
TEST_F(IntakeProgramTest, an_order_file_naming_a_path_outside_its_folder_deletes_and_moves_nothing) {
    const QString victim = root() + "outside/victim.hl7";
    QDir().mkpath(root() + "outside");
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("victim");
    v.close();
    dropOrder("a.txt", "[Worklist]\r\nAction=NEW\r\n00100010=DOE\r\n"
                       "MessageFile=../../Portico/database/Orvdb.mdb\r\nMessagePart=1/1\r\n");
    dropOrder("b.txt",
              "[Worklist]\r\nAction=NEW\r\nMessageFile=" + victim.toUtf8() + "\r\nMessagePart=1/1\r\n");
    ASSERT_TRUE(waitFor([this] { return QDir(root() + "fail").entryList(QDir::Files).size() == 2; }))
        << activityLog().toStdString();
    EXPECT_EQ(QDir(root() + "fail").entryList(QDir::Files), QStringList({"a.txt", "b.txt"}));
    EXPECT_TRUE(QFile::exists(program.databasePath()));
    ASSERT_TRUE(v.open(QIODevice::ReadOnly));
    EXPECT_EQ(v.readAll(), "victim");
    EXPECT_EQ(logged().filter("ERROR : MessageFile is not the name of a message in ").size(), 2)
        << activityLog().toStdString();

    dropOrder("c.txt", "[Worklist]\r\nAction=NEW\r\n00100010=NEXT\r\n0020000D=3.3.3\r\n");
    ASSERT_TRUE(waitFor([this] { return rowsOf("StudyInsta", "3.3.3").size() == 1; }))
        << activityLog().toStdString();
}

// Another system keeps the first order file in line open: the orders after it become rows
// meanwhile, and it is taken once its writer has closed it.
TEST_F(IntakeProgramTest, an_order_file_held_open_holds_up_no_other_order) {
    QFile held(root() + "job/0partial.txt");
    ASSERT_TRUE(held.open(QIODevice::WriteOnly));
    held.write("[Worklist]\r\nAction=NEW\r\n");
    held.flush();
    for (int i = 0; i < 3; ++i)
        dropOrder(QString("o%1.txt").arg(i), "[Worklist]\r\nAction=NEW\r\n00100010=FLOW^" +
                                                 QByteArray::number(i) + "\r\n0020000D=9.9." +
                                                 QByteArray::number(i) + "\r\n");
    ASSERT_TRUE(waitFor([this] { return db.query("SELECT 1 FROM DICOMWorkList;").size() == 3; }))
        << activityLog().toStdString();
    EXPECT_TRUE(QFile::exists(root() + "job/0partial.txt"));
    held.write("00100010=HELD^ORDER\r\n0020000D=9.9.99\r\n");
    held.close();
    ASSERT_TRUE(waitFor([this] { return rowsOf("StudyInsta", "9.9.99").size() == 1; }))
        << activityLog().toStdString();
    EXPECT_EQ(rowsOf("StudyInsta", "9.9.99").value(0, "PatientNam"), "HELD^ORDER");
}

// Orvane starts while another system is in the middle of an order file and pauses: the file's
// time is long settled, but its writer still holds it open, so it waits for the close.
class StartUpRaceTest : public IntakeProgramTest {
protected:
    void configure() override {
        IntakeProgramTest::configure();
        QDir().mkpath(root() + "job");
        held.setFileName(root() + "job/0held.txt");
        ASSERT_TRUE(held.open(QIODevice::WriteOnly));
        held.write("[Worklist]\r\nAction=NEW\r\n");
        held.flush();
        held.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    }
    QFile held;
};

TEST_F(StartUpRaceTest, an_order_file_being_written_when_orvane_starts_waits_for_its_writer) {
    // Taken after its 2 s of quiet: by then a file taken on its age alone would have gone first.
    dropOrder("after.txt", "[Worklist]\r\nAction=NEW\r\n00100010=AFTER\r\n0020000D=7.7.1\r\n");
    ASSERT_TRUE(waitFor([this] { return rowsOf("StudyInsta", "7.7.1").size() == 1; }))
        << activityLog().toStdString();
    EXPECT_TRUE(QFile::exists(root() + "job/0held.txt"));
    EXPECT_FALSE(activityLog().contains("0held.txt")) << activityLog().toStdString();
    held.write("00100010=LATE^WRITER\r\n0020000D=7.7.2\r\n");
    held.close();
    ASSERT_TRUE(waitFor([this] { return rowsOf("StudyInsta", "7.7.2").size() == 1; }))
        << activityLog().toStdString();
    EXPECT_EQ(rowsOf("StudyInsta", "7.7.2").value(0, "PatientNam"), "LATE^WRITER");
}

// The clock goes back an hour between two messages of one order, with the listener restarted in
// between (the autumn change, or a clock stepped back): the cancel's file name shows an earlier
// local time than its order's. Orvane still applies the order first, so nothing of it stays.
class ClockChangeTest : public IntakeProgramTest {
protected:
    static constexpr const char* kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    void SetUp() override {} // Orvane starts once the messages are in
    // orvlisten on its own, an hour back when asked, storing one message.
    void receive(const QString& message, bool hourBack) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (hourBack) {
            env.insert("LD_PRELOAD", kFaketime);
            env.insert("FAKETIME", "-1h");
            env.insert("DONT_FAKE_MONOTONIC", "1");
        }
        QDir().mkpath(root() + "HL7");
        QProcess listener;
        listener.setProcessEnvironment(env);
        listener.start(root() + "orvlisten", {QString::number(port), root() + "HL7/"});
        ASSERT_TRUE(listener.waitForStarted(5000));
        const QString ack = orv::testing::sendOverMllp(root(), port, message);
        listener.kill();
        listener.waitForFinished(5000);
        ASSERT_TRUE(ack.contains("MSA|AA|")) << ack.toStdString();
    }
    int port = orv::testing::freeLoopbackPort();
};

TEST_F(ClockChangeTest, a_cancel_received_after_the_clock_went_back_is_applied_after_its_order) {
    if (!QFile::exists(kFaketime)) GTEST_SKIP() << "libfaketime is not installed";
    const auto message = [](const char* control) {
        return orv::testing::orderMessage(control, true, "ACC778899", "20240516093000", "CLOCK^CLARA");
    };
    receive(message("NW"), false);
    receive(message("CA"), true);
    // By their local time the cancel comes first.
    const QStringList names = QDir(root() + "HL7").entryList({"*.hl7"}, QDir::Files, QDir::Name);
    ASSERT_EQ(names.size(), 2);
    EXPECT_TRUE(orv::readMessageFile(root() + "HL7/" + names[0]).contains("ORC|CA|"))
        << names.join(' ').toStdString();

    configure();
    const orv::testing::InstalledProgram::Start started = program.start();
    if (started == orv::testing::InstalledProgram::Start::AlreadyRunning)
        GTEST_SKIP() << "another Orvane runs on this machine";
    ASSERT_EQ(started, orv::testing::InstalledProgram::Start::Started);
    ASSERT_TRUE(waitFor([this] { return logged().filter("Move file : ").size() == 2; }))
        << activityLog().toStdString();
    EXPECT_TRUE(rowsOf("AccessionN", "ACC778899").isEmpty()) << activityLog().toStdString();
    const QStringList decisions = logged().filter(QRegularExpression("^Order control (NW|CA) "));
    ASSERT_EQ(decisions.size(), 2);
    EXPECT_TRUE(decisions[0].startsWith("Order control NW ")) << activityLog().toStdString();
    EXPECT_EQ(logged().filter("DELETE - Order found for file : ").size(), 1) << activityLog().toStdString();
}

} // namespace
