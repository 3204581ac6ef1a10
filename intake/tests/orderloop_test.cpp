#include "common/clock.h"
#include "common/messagefile.h"
#include "intake/hl7order.h"
#include "intake/orderloop.h"
#include "intake/tests/ormmessage.h"
#include "intake/tests/testfiles.h"
#include "worklistdb/database.h"
#include "worklistdb/testing/worklistfixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv::testing;

namespace {

const QDateTime kNow(QDate(2024, 5, 15), QTime(7, 5, 10, 123));

// A program folder with a worklist database of the delivered fields, the loop over it, and the
// clock stopped at 2024-05-15 07:05:10.123.
class OrderLoopTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* f : {"hl7", "job", "log", "Portico/database"})
            QDir(dir.path()).mkpath(f);
        createWorklistDatabase(path("Portico/database/Orvdb.mdb"));
        db.setDatabasePath(path("Portico/database/Orvdb.mdb"));
        files.hl7Folder = path("hl7/");
        files.jobFolder = path("job/");
        files.failFolder = path("fail/");
        files.backupFolder = path("bck_txt/");
        files.activityLog = path("log/Jobs_20240515_070500.log");
        files.conversion = {path("Portico/HL7.ini"), path("tmp.dat"), path("job/")};
        loop = std::make_unique<orv::OrderLoop>(files, db);
        orv::Clock::freeze(kNow);
    }
    void TearDown() override { orv::Clock::reset(); }

    QString path(const QString& name) const { return dir.path() + "/" + name; }
    void order(const QString& name, std::initializer_list<const char*> lines) {
        writeSettled(path("job/" + name), orderText(lines));
    }
    // The activity log's messages, without their stamps.
    QStringList logged() const {
        QStringList lines;
        for (const QString& l :
             QString::fromUtf8(readAll(files.activityLog)).split("\r\n", Qt::SkipEmptyParts)) {
            EXPECT_TRUE(l.startsWith("20240515 07:05:10 123 - ")) << l.toStdString();
            lines.append(l.mid(24));
        }
        return lines;
    }
    orv::Rows rows() { return db.query("SELECT * FROM DICOMWorkList ORDER BY WLID;"); }
    void addRow(const QString& wlid, const QString& uid, const QString& name) {
        insertWorklistRow(db,
                          {{"WLID", wlid}, {"StudyInsta", uid}, {"PatientNam", name}, {"Modality", "MR"}});
    }
    void mapping() {
        writeAll(path("Portico/dicom.sql"), definitionFile());
        orv::BuildHL7Mapping(path("Portico/dicom.sql"), path("Portico/HL7.ini"));
    }

    QTemporaryDir dir;
    orv::Database db;
    orv::OrderLoopFiles files;
    std::unique_ptr<orv::OrderLoop> loop;
};

TEST_F(OrderLoopTest, a_tick_with_nothing_to_do_writes_nothing_and_never_opens_the_database) {
    loop->Tick();
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(QFile::exists(files.activityLog));
    EXPECT_FALSE(QDir(path("bck_txt")).exists());
}

TEST_F(OrderLoopTest, new_inserts_one_row_with_made_values_and_files_the_order_in_the_backup_folder) {
    order("a.txt", {"Action=NEW", "00100010=DOE^JOHN", "00100020=P1", "00080060=CT"});
    loop->Tick();
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r.value(0, "WLID"), "20240515070510123");
    EXPECT_EQ(r.value(0, "StudyInsta"), "1.2.256.2024.5.15.123.7.5.10");
    EXPECT_EQ(r.value(0, "PatientNam"), "DOE^JOHN");
    EXPECT_EQ(r.value(0, "PatientID"), "P1");
    EXPECT_EQ(r.value(0, "Modality"), "CT");
    EXPECT_EQ(r.value(0, "StartDate"), "20240515");
    EXPECT_EQ(r.value(0, "StartTime"), "070510");
    EXPECT_EQ(r.value(0, "AccessionN"), "");
    EXPECT_EQ(logged(), QStringList({"Check Order file : a.txt", "Action = NEW for file : a.txt",
                                     "Move file : a.txt to " + path("bck_txt/a.txt")}));
    EXPECT_TRUE(filesIn(path("job")).isEmpty());
    EXPECT_EQ(filesIn(path("bck_txt")), QStringList{"a.txt"});
}

TEST_F(OrderLoopTest, new_keeps_the_values_the_order_gives_and_stores_sql_characters_as_written) {
    order("a.txt", {"action=new", "00100010=O'Brien^\"Pat\"; DROP TABLE Structure; --", "0020000D=1.2.3.4",
                    "00400002=20250101", "00400003=0830"});
    loop->Tick();
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r.value(0, "PatientNam"), "O'Brien^\"Pat\"; DROP TABLE Structure; --");
    EXPECT_EQ(r.value(0, "StudyInsta"), "1.2.3.4");
    EXPECT_EQ(r.value(0, "StartDate"), "20250101");
    EXPECT_EQ(r.value(0, "StartTime"), "0830");
    EXPECT_EQ(db.readStructure().size(), orv::defaultStructure().size());
}

TEST_F(OrderLoopTest, delete_removes_every_row_of_the_uid_and_no_row_is_no_error) {
    addRow("1", "1.2.3", "A");
    addRow("2", "1.2.3", "B");
    addRow("3", "9.9.9", "C");
    order("a.txt", {"Action=DELETE", "00100010=X", "0020000D=1.2.3"});
    order("b.txt", {"Action=Delete", "00100010=X", "0020000D=7.7.7"});
    loop->Tick();
    loop->Tick();
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r.value(0, "WLID"), "3");
    EXPECT_EQ(logged(), QStringList({"Check Order file : a.txt", "Action = DELETE for file : a.txt",
                                     "Move file : a.txt to " + path("bck_txt/a.txt"),
                                     "Check Order file : b.txt", "Action = DELETE for file : b.txt",
                                     "Move file : b.txt to " + path("bck_txt/b.txt")}));
}

TEST_F(OrderLoopTest, update_rewrites_every_structure_column_of_the_entry_but_not_its_wlid) {
    addRow("1", "1.2.3", "OLD^NAME");
    addRow("2", "4.5.6", "OTHER");
    order("a.txt", {"Action=UPDATE", "00100010=NEW^NAME", "0020000d=1.2.3", "00100020=P9"});
    loop->Tick();
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 2);
    EXPECT_EQ(r.value(0, "WLID"), "1");
    EXPECT_EQ(r.value(0, "StudyInsta"), "1.2.3");
    EXPECT_EQ(r.value(0, "PatientNam"), "NEW^NAME");
    EXPECT_EQ(r.value(0, "PatientID"), "P9");
    EXPECT_EQ(r.value(0, "Modality"), ""); // missing from the order: emptied
    EXPECT_EQ(r.value(0, "StartDate"), "20240515");
    EXPECT_EQ(r.value(0, "StartTime"), "070510");
    EXPECT_EQ(r.value(1, "PatientNam"), "OTHER");
    EXPECT_EQ(r.value(1, "Modality"), "MR");
    EXPECT_EQ(logged(), QStringList({"Check Order file : a.txt", "Action = UPDATE for file : a.txt",
                                     "UPDATE - StudyUID found for file : a.txt",
                                     "Move file : a.txt to " + path("bck_txt/a.txt")}));
}

TEST_F(OrderLoopTest, update_of_an_unknown_uid_becomes_a_new_on_the_next_tick) {
    order("a.txt", {"Action=UPDATE", "00100010=DOE^JANE", "0020000D=5.5.5"});
    loop->Tick();
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(filesIn(path("job")), QStringList{"a.txt"});
    EXPECT_EQ(orv::readOrderFile(path("job/a.txt")).value("action"), "New");
    loop->Tick();
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r.value(0, "StudyInsta"), "5.5.5");
    EXPECT_EQ(r.value(0, "PatientNam"), "DOE^JANE");
    EXPECT_EQ(logged(), QStringList({"Check Order file : a.txt", "Action = UPDATE for file : a.txt",
                                     "UPDATE - StudyUID NOT found for file : a.txt",
                                     "Jobfile set for NEW on file : a.txt", "Check Order file : a.txt",
                                     "Action = NEW for file : a.txt",
                                     "Move file : a.txt to " + path("bck_txt/a.txt")}));
}

struct RejectCase {
    const char* label;
    QByteArray text;
    const char* error;
};
void PrintTo(const RejectCase& c, std::ostream* os) {
    *os << c.label;
}

class RejectedOrderTest : public OrderLoopTest, public testing::WithParamInterface<RejectCase> {};

TEST_P(RejectedOrderTest, goes_to_the_fail_folder_without_touching_the_database) {
    addRow("1", "1.2.3", "KEEP");
    writeSettled(path("job/a.txt"), GetParam().text);
    loop->Tick();
    EXPECT_EQ(rows().size(), 1);
    EXPECT_EQ(filesIn(path("fail")), QStringList{"a.txt"});
    EXPECT_TRUE(filesIn(path("job")).isEmpty());
    EXPECT_FALSE(QDir(path("bck_txt")).exists());
    EXPECT_EQ(logged(), QStringList({"Check Order file : a.txt", QString(GetParam().error) + "a.txt",
                                     "File moved to : " + path("fail/a.txt")}));
}

INSTANTIATE_TEST_SUITE_P(
    Orders, RejectedOrderTest,
    testing::Values(RejectCase{"no_patient_name", orderText({"Action=NEW", "0020000D=1.2.3"}),
                               "ERROR : No Patient Name in file : "},
                    RejectCase{"empty_patient_name_on_delete",
                               orderText({"Action=DELETE", "00100010=", "0020000D=1.2.3"}),
                               "ERROR : No Patient Name in file : "},
                    RejectCase{"no_action", orderText({"00100010=DOE", "0020000D=1.2.3"}),
                               "ERROR : No action in file : "},
                    RejectCase{"empty_action", orderText({"Action=", "00100010=DOE"}),
                               "ERROR : No action in file : "},
                    RejectCase{"other_section", "[Order]\r\nAction=NEW\r\n00100010=DOE\r\n",
                               "ERROR : No Patient Name in file : "},
                    RejectCase{"not_an_order_file", "garbage", "ERROR : No Patient Name in file : "}));

TEST_F(OrderLoopTest, an_unknown_action_changes_nothing_and_is_filed_as_handled) {
    addRow("1", "1.2.3", "KEEP");
    order("a.txt", {"Action=CANCEL", "00100010=DOE", "0020000D=1.2.3"});
    loop->Tick();
    EXPECT_EQ(rows().value(0, "PatientNam"), "KEEP");
    EXPECT_EQ(logged(),
              QStringList({"Check Order file : a.txt", "Move file : a.txt to " + path("bck_txt/a.txt")}));
}

TEST_F(OrderLoopTest, an_order_that_fails_in_the_database_is_logged_and_goes_to_the_fail_folder) {
    db.exec("DROP TABLE DICOMWorkList;");
    order("a.txt", {"Action=NEW", "00100010=DOE"});
    loop->Tick();
    EXPECT_EQ(filesIn(path("fail")), QStringList{"a.txt"});
    EXPECT_TRUE(filesIn(path("bck_txt")).isEmpty());
    const QStringList log = logged();
    ASSERT_EQ(log.size(), 4);
    EXPECT_EQ(log[1], "Action = NEW for file : a.txt");
    EXPECT_TRUE(log[2].startsWith("ERROR : Order not applied from file : a.txt - ")) << log[2].toStdString();
    EXPECT_TRUE(log[2].contains("DICOMWorkList")) << log[2].toStdString();
    EXPECT_EQ(log[3], "File moved to : " + path("fail/a.txt"));
}

TEST_F(OrderLoopTest, an_order_against_a_missing_database_goes_to_the_fail_folder) {
    db.setDatabasePath(path("Portico/database/none.mdb"));
    order("a.txt", {"Action=UPDATE", "00100010=DOE", "0020000D=1.2.3"});
    loop->Tick();
    EXPECT_EQ(filesIn(path("fail")), QStringList{"a.txt"});
    EXPECT_TRUE(logged().at(2).startsWith("ERROR : Order not applied from file : a.txt - "));
    EXPECT_FALSE(QFile::exists(path("Portico/database/none.mdb"))); // never created by a statement
}

TEST_F(OrderLoopTest, an_order_whose_name_is_taken_in_the_backup_folder_is_kept_under_a_free_name) {
    QDir(dir.path()).mkdir("bck_txt");
    writeAll(path("bck_txt/a.txt"), "earlier order");
    order("a.txt", {"Action=NEW", "00100010=DOE"});
    loop->Tick();
    EXPECT_EQ(readAll(path("bck_txt/a.txt")), "earlier order");
    EXPECT_EQ(orv::readOrderFile(path("bck_txt/a_1.txt")).value("00100010"), "DOE");
    EXPECT_EQ(logged().last(), "Move file : a.txt to " + path("bck_txt/a_1.txt"));
}

TEST_F(OrderLoopTest, a_rejected_order_whose_name_is_taken_in_the_fail_folder_leaves_the_job_folder) {
    QDir(dir.path()).mkdir("fail");
    writeAll(path("fail/a.txt"), "earlier");
    order("a.txt", {"Action=NEW"});
    loop->Tick();
    EXPECT_TRUE(filesIn(path("job")).isEmpty());
    EXPECT_EQ(filesIn(path("fail")), QStringList({"a.txt", "a_1.txt"}));
    EXPECT_EQ(logged().last(), "File moved to : " + path("fail/a_1.txt"));
}

TEST_F(OrderLoopTest, placeholder_rows_of_eight_dashes_add_no_column_but_seven_dashes_do) {
    QList<orv::StructureRow> structure = {
        {"0020000d", "StudyInstanceUID", 64, "SQL_C_CHAR", "DT_UI", "---"},
        {"00100010", "PatientName", 64, "SQL_C_CHAR", "DT_STR", "PID.5"},
        {"00400100", "--------SchedProcStepSeq", 0, "SQL_C_CHAR", "DT_STARTSEQUENCE", "---"},
        {"00400101", "--------", 0, "SQL_C_CHAR", "DT_STR", "---"},
        {"00080060", "-------Mod", 16, "SQL_C_CHAR", "DT_STR", "OBR.24"},
    };
    createWorklistDatabase(path("Portico/database/Orvdb.mdb"), structure);
    db.setDatabasePath(path("Portico/database/Orvdb.mdb"));
    db.exec("ALTER TABLE DICOMWorkList ADD COLUMN \"-------Mod\" TEXT;");
    order("a.txt", {"Action=NEW", "00100010=DOE", "00080060=CT", "00400100=x"});
    loop->Tick();
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r.value(0, "-------Mod"), "CT");
    EXPECT_EQ(filesIn(path("bck_txt")), QStringList{"a.txt"});
}

TEST_F(OrderLoopTest, two_order_files_are_taken_by_name_one_per_tick) {
    order("20240515070510200.txt", {"Action=NEW", "00100010=SECOND"});
    order("20240515070510100.txt", {"Action=NEW", "00100010=FIRST"});
    loop->Tick();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows().value(0, "PatientNam"), "FIRST");
    EXPECT_EQ(filesIn(path("job")), QStringList{"20240515070510200.txt"});
}

TEST_F(OrderLoopTest, an_order_file_still_being_written_waits_until_it_stops_growing) {
    loop->arrivalWatch() = orv::ArrivalWatch(60000);
    writeAll(path("job/a.txt"), orderText({"Action=NEW"}));
    loop->Tick();
    EXPECT_FALSE(QFile::exists(files.activityLog));
    writeAll(path("job/a.txt"), orderText({"Action=NEW", "00100010=DOE"}));
    QFile f(path("job/a.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.setFileTime(QDateTime::currentDateTime().addSecs(1), QFileDevice::FileModificationTime);
    f.close();
    loop->Tick();
    EXPECT_FALSE(QFile::exists(files.activityLog));
    loop->Tick(); // unchanged since the last look
    EXPECT_EQ(rows().value(0, "PatientNam"), "DOE");
}

TEST_F(OrderLoopTest, a_log_that_cannot_be_written_ends_the_tick_and_the_order_waits) {
    QDir(path("log")).removeRecursively();
    order("a.txt", {"Action=NEW", "00100010=DOE"});
    EXPECT_THROW(loop->Tick(), std::runtime_error);
    EXPECT_EQ(filesIn(path("job")), QStringList{"a.txt"});
    EXPECT_TRUE(rows().isEmpty());
}

// ---------------------------------------------------------------- HL7 step

TEST_F(OrderLoopTest, a_message_file_becomes_a_row_in_the_same_tick_and_is_deleted) {
    mapping();
    orv::writeMessageFile(path("hl7/20240515_070509_000.hl7"), ormMessage());
    loop->Tick();
    EXPECT_TRUE(filesIn(path("hl7")).isEmpty());
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r.value(0, "StudyInsta"), "1.254.54.5.2024.5.15.7.5.10.123");
    EXPECT_EQ(r.value(0, "AccessionN"), "ACC778899");
    EXPECT_EQ(r.value(0, "PatientNam"), "MUSTERMANN^ERIKA^M");
    EXPECT_EQ(r.value(0, "PatientID"), "PAT123");
    EXPECT_EQ(r.value(0, "PatientBir"), "19650812");
    EXPECT_EQ(r.value(0, "ReqProcDes"), "CT HEAD WITHOUT CONTRAST");
    EXPECT_EQ(r.value(0, "Modality"), "CT");
    EXPECT_EQ(r.value(0, "StartDate"), "20240516");
    EXPECT_EQ(r.value(0, "StartTime"), "093000");
    EXPECT_EQ(r.value(0, "ReqProcPri"), "R");
    EXPECT_EQ(filesIn(path("bck_txt")), QStringList{"20240515070510123.txt"});
}

TEST_F(OrderLoopTest, a_message_without_patient_name_ends_as_a_rejected_order) {
    mapping();
    orv::writeMessageFile(path("hl7/m.hl7"), ormMessage(""));
    loop->Tick();
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(filesIn(path("fail")), QStringList{"20240515070510123.txt"});
}

struct BadMessageCase {
    const char* label;
    QByteArray mapping;
    QByteArray bytes; // empty: a sound message
    const char* reason;
};
void PrintTo(const BadMessageCase& c, std::ostream* os) {
    *os << c.label;
}

class BadMessageTest : public OrderLoopTest, public testing::WithParamInterface<BadMessageCase> {};

TEST_P(BadMessageTest, is_set_aside_with_its_reason_and_the_next_files_flow) {
    writeAll(path("Portico/HL7.ini"), "[HL7]\r\n" + GetParam().mapping);
    if (GetParam().bytes.isEmpty())
        orv::writeMessageFile(path("hl7/a.hl7"), ormMessage());
    else
        writeAll(path("hl7/a.hl7"), GetParam().bytes);
    order("b.txt", {"Action=NEW", "00100010=WAITING"});
    loop->Tick();
    EXPECT_EQ(filesIn(path("fail")), QStringList{"a.hl7"});
    EXPECT_TRUE(filesIn(path("hl7")).isEmpty());
    EXPECT_EQ(rows().value(0, "PatientNam"), "WAITING"); // the order step ran in the same tick
    const QStringList log = logged();
    ASSERT_GE(log.size(), 2);
    EXPECT_TRUE(log[0].startsWith("ERROR : HL7 file not converted : a.hl7 - ")) << log[0].toStdString();
    EXPECT_TRUE(log[0].contains(GetParam().reason)) << log[0].toStdString();
    EXPECT_EQ(log[1], "File moved to : " + path("fail/a.hl7"));
    EXPECT_FALSE(QFile::exists(path("tmp.dat")));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, BadMessageTest,
    testing::Values(BadMessageCase{"reference_not_a_number", "00100010=PID.five\r\n", {}, "PID.five"},
                    BadMessageCase{"unreadable_message", "00100010=PID.5\r\n", QByteArray("\xFF\xFF", 2),
                                   "a.hl7"}));

TEST_F(OrderLoopTest, keys_of_a_failed_message_never_reach_the_next_order) {
    writeAll(path("Portico/HL7.ini"), "[HL7]\r\n00100010=PID.5\r\n00100020=PID.3.x\r\n");
    orv::writeMessageFile(path("hl7/a.hl7"), ormMessage("FAILED^ONE"));
    loop->Tick();
    writeAll(path("Portico/HL7.ini"), "[HL7]\r\n00100020=PID.3.1\r\n");
    orv::writeMessageFile(path("hl7/b.hl7"), ormMessage("SECOND^ONE"));
    loop->Tick();
    // The second message maps no patient name: without leftovers its order is rejected.
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(filesIn(path("fail")), QStringList({"20240515070510123.txt", "a.hl7"}));
}

TEST_F(OrderLoopTest, a_message_whose_order_cannot_be_written_stays_for_the_next_tick) {
    mapping();
    files.conversion.outputFolder = path("missing/");
    loop = std::make_unique<orv::OrderLoop>(files, db);
    orv::writeMessageFile(path("hl7/a.hl7"), ormMessage());
    EXPECT_THROW(loop->Tick(), orv::OrderFileWriteError);
    EXPECT_EQ(filesIn(path("hl7")), QStringList{"a.hl7"});
    EXPECT_FALSE(QDir(path("fail")).exists());
}

} // namespace

namespace {

// The job folder made immutable (chattr +i), so an order file in it can be neither moved nor
// deleted, whatever the rights of the test; released again whatever the test's outcome.
class StuckJobFolder {
public:
    explicit StuckJobFolder(QString folder) : folder_(std::move(folder)) {
        stuck_ = QProcess::execute("chattr", {"+i", folder_}) == 0;
    }
    ~StuckJobFolder() {
        if (stuck_) QProcess::execute("chattr", {"-i", folder_});
    }
    bool stuck() const { return stuck_; }

private:
    QString folder_;
    bool stuck_ = false;
};

TEST_F(OrderLoopTest, an_applied_order_that_cannot_leave_the_job_folder_is_never_applied_again) {
    order("a.txt", {"Action=NEW", "00100010=DOE^JOHN", "0020000D=1.2.3"});
    {
        StuckJobFolder stuck(path("job"));
        if (!stuck.stuck()) GTEST_SKIP() << "the file system cannot make a folder immutable here";
        EXPECT_THROW(loop->Tick(), std::runtime_error);
        EXPECT_THROW(loop->Tick(), std::runtime_error);
        EXPECT_EQ(rows().size(), 1);
    }
    loop->Tick(); // the folder is free again: the file is moved, not applied a second time
    EXPECT_EQ(rows().size(), 1);
    EXPECT_TRUE(QFile::exists(path("bck_txt/a.txt")));
    EXPECT_FALSE(QFile::exists(path("job/a.txt")));
    EXPECT_EQ(logged().count("Action = NEW for file : a.txt"), 1);
}

} // namespace
