#include "common/clock.h"
#include "common/testing/qtprint.h"
#include "hl7/messagefile.h"
#include "intake/hl7order.h"
#include "intake/messagearchive.h"
#include "intake/orderloop.h"
#include "intake/tests/orderloopfixture.h"
#include "intake/tests/ormmessage.h"
#include "intake/tests/testfiles.h"
#include "intake/waitingmessages.h"
#include "worklistdb/database.h"
#include "worklistdb/stepstates.h"
#include "worklistdb/testing/worklistfixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace orv::testing;

namespace {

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

// An UPDATE that names no entry is set for NEW and made on the next tick with the order's Study
// Instance UID, whether it names its entry by Study Instance UID or by accession number; an entry of
// another accession number stays as it is.
struct UnknownUpdateCase {
    const char* label;
    QByteArray keys; // the order's lines after Action=UPDATE and the patient name
    const char* keyName;
};
void PrintTo(const UnknownUpdateCase& c, std::ostream* os) {
    *os << c.label;
}

class UnknownUpdateTest : public OrderLoopTest, public testing::WithParamInterface<UnknownUpdateCase> {};

TEST_P(UnknownUpdateTest, becomes_a_new_with_the_orders_uid_on_the_next_tick) {
    insertWorklistRow(db, {{"WLID", "1"}, {"StudyInsta", "1.2.3"}, {"AccessionN", "ACC2"}, {"PatientNam", "Y"}});
    writeSettled(path("job/a.txt"), "[Worklist]\r\nAction=UPDATE\r\n00100010=NEW^NAME\r\n" + GetParam().keys);
    loop->Tick();
    EXPECT_EQ(rows().size(), 1);
    EXPECT_EQ(filesIn(path("job")), QStringList{"a.txt"});
    EXPECT_EQ(orv::readOrderFile(path("job/a.txt")).value("action"), "New");
    loop->Tick();
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 2);
    EXPECT_EQ(r.value(0, "PatientNam"), "Y");
    EXPECT_EQ(r.value(1, "StudyInsta"), "1.254.54.5.9");
    EXPECT_EQ(r.value(1, "PatientNam"), "NEW^NAME");
    const QString key = QString::fromLatin1(GetParam().keyName);
    EXPECT_EQ(logged(), QStringList({"Check Order file : a.txt", "Action = UPDATE for file : a.txt",
                                     "UPDATE - " + key + " NOT found for file : a.txt",
                                     "Jobfile set for NEW on file : a.txt", "Check Order file : a.txt",
                                     "Action = NEW for file : a.txt",
                                     "Move file : a.txt to " + path("bck_txt/a.txt")}));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, UnknownUpdateTest,
    testing::Values(UnknownUpdateCase{"by_study_instance_uid", "0020000D=1.254.54.5.9\r\n", "StudyUID"},
                    UnknownUpdateCase{"by_accession_number",
                                      "FindBy=00080050\r\n0020000d=1.254.54.5.9\r\n00080050=ACC1\r\n",
                                      "AccessionNumber"}),
    [](const testing::TestParamInfo<UnknownUpdateCase>& i) { return std::string(i.param.label); });

// ---------------------------------------------------------------- entries named by accession number

// A changed order from the RIS: the mapped fields of every entry of its accession number change;
// the Study Instance UID that modalities may have fetched, the WLID and the columns the order does
// not carry (the station the operator set for the worklist SCP) stay.
TEST_F(OrderLoopTest, update_by_accession_number_replaces_the_carried_fields_of_every_entry_of_it) {
    insertWorklistRow(db, {{"WLID", "1"},
                           {"StudyInsta", "1.2.3"},
                           {"AccessionN", "ACC1"},
                           {"PatientNam", "OLD^NAME"},
                           {"PatientID", "P1"},
                           {"ScheduledA", "CT_ROOM2"},
                           {"StartDate", "20240516"},
                           {"StartTime", "093000"}});
    insertWorklistRow(db,
                      {{"WLID", "2"}, {"StudyInsta", "1.2.4"}, {"AccessionN", "ACC1"}, {"PatientNam", "X"}});
    insertWorklistRow(db,
                      {{"WLID", "3"}, {"StudyInsta", "1.2.5"}, {"AccessionN", "ACC2"}, {"PatientNam", "Y"}});
    order("a.txt", {"Action=UPDATE", "FindBy=00080050", "0020000d=1.254.54.5.9", "00080050=ACC1",
                    "00100010=NEW^NAME", "00080060=CT", "00400002=20240517", "00400003="});
    loop->Tick();
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 3);
    for (int i : {0, 1}) {
        EXPECT_EQ(r.value(i, "PatientNam"), "NEW^NAME");
        EXPECT_EQ(r.value(i, "Modality"), "CT");
        EXPECT_EQ(r.value(i, "StartDate"), "20240517");
        EXPECT_EQ(r.value(i, "StartTime"), ""); // carried empty: emptied, never moved to now
    }
    EXPECT_EQ(r.value(0, "WLID"), "1");
    EXPECT_EQ(r.value(0, "StudyInsta"), "1.2.3");
    EXPECT_EQ(r.value(1, "StudyInsta"), "1.2.4");
    EXPECT_EQ(r.value(0, "PatientID"), "P1");
    EXPECT_EQ(r.value(0, "ScheduledA"), "CT_ROOM2");
    EXPECT_EQ(r.value(2, "PatientNam"), "Y");
    EXPECT_EQ(logged(), QStringList({"Check Order file : a.txt", "Action = UPDATE for file : a.txt",
                                     "UPDATE - AccessionNumber found for file : a.txt",
                                     "Move file : a.txt to " + path("bck_txt/a.txt")}));
}

// Which entries an UPDATE or DELETE names, for converted orders and those of other systems alike.
struct EntryKeyCase {
    const char* label;
    QList<QByteArray> keys;
    QStringList remaining; // WLIDs left after a DELETE
    const char* line;      // the DELETE's line after "Action = DELETE …"; nullptr: none
};
void PrintTo(const EntryKeyCase& c, std::ostream* os) {
    *os << c.label;
}

class EntryKeyTest : public OrderLoopTest, public testing::WithParamInterface<EntryKeyCase> {};

TEST_P(EntryKeyTest, delete_removes_the_entries_the_order_names) {
    insertWorklistRow(db, {{"WLID", "1"}, {"StudyInsta", "1.1"}, {"AccessionN", "A"}});
    insertWorklistRow(db, {{"WLID", "2"}, {"StudyInsta", "1.2"}, {"AccessionN", "A"}});
    insertWorklistRow(db, {{"WLID", "3"}, {"StudyInsta", "1.3"}, {"AccessionN", "B"}});
    insertWorklistRow(db, {{"WLID", "4"}, {"StudyInsta", "1.4"}, {"AccessionN", ""}});
    QByteArray text = "[Worklist]\r\nAction=DELETE\r\n00100010=DOE\r\n";
    for (const QByteArray& k : GetParam().keys)
        text += k + "\r\n";
    writeSettled(path("job/a.txt"), text);
    loop->Tick();
    QStringList remaining;
    for (int i = 0; i < rows().size(); ++i)
        remaining << rows().value(i, "WLID");
    EXPECT_EQ(remaining, GetParam().remaining);
    QStringList expected{"Check Order file : a.txt", "Action = DELETE for file : a.txt"};
    if (GetParam().line) expected << QString(GetParam().line) + "a.txt";
    expected << "Move file : a.txt to " + path("bck_txt/a.txt");
    EXPECT_EQ(logged(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, EntryKeyTest,
    testing::Values(
        EntryKeyCase{"study_uid_as_ever", {"0020000D=1.1", "00080050=B"}, {"2", "3", "4"}, nullptr},
        EntryKeyCase{"no_study_uid_but_an_accession_number",
                     {"00080050=A"},
                     {"3", "4"},
                     "DELETE - AccessionNumber found for file : "},
        EntryKeyCase{"empty_study_uid_and_an_accession_number",
                     {"0020000D=", "00080050=B"},
                     {"1", "2", "4"},
                     "DELETE - AccessionNumber found for file : "},
        EntryKeyCase{"find_by_accession_number_over_a_study_uid",
                     {"FindBy=00080050", "0020000D=1.3", "00080050=A"},
                     {"3", "4"},
                     "DELETE - AccessionNumber found for file : "},
        EntryKeyCase{"find_by_an_unknown_accession_number",
                     {"findby=00080050", "00080050=C"},
                     {"1", "2", "3", "4"},
                     "DELETE - AccessionNumber NOT found for file : "},
        // An empty accession number names no entry, not all those without one.
        EntryKeyCase{"find_by_an_empty_accession_number",
                     {"FindBy=00080050", "0020000D=1.4", "00080050="},
                     {"1", "2", "3", "4"},
                     "DELETE - AccessionNumber NOT found for file : "},
        EntryKeyCase{"find_by_without_accession_number",
                     {"FindBy=00080050"},
                     {"1", "2", "3", "4"},
                     "DELETE - AccessionNumber NOT found for file : "}),
    [](const testing::TestParamInfo<EntryKeyCase>& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------- the life of one order over HL7

// Messages of one order sent in a burst, all waiting before the loop runs: they are applied in the
// order they arrived, within one tick or over several, so the worklist ends as the last says.
struct BurstCase {
    const char* label;
    QList<std::pair<const char*, const char*>> messages; // (ORC-1, OBR-7)
    qint64 budgetMs;
    const char* startTime; // of the one entry left; nullptr: no entry
    int madeBy = 0;        // the message whose conversion made the entry's Study Instance UID
};
void PrintTo(const BurstCase& c, std::ostream* os) {
    *os << c.label;
}

class BurstTest : public OrderLoopTest, public testing::WithParamInterface<BurstCase> {};

TEST_P(BurstTest, applies_the_messages_of_an_order_in_their_arrival_order) {
    mapping();
    loop->setTickBudgetMs(GetParam().budgetMs);
    int n = 0;
    for (const auto& [control, start] : GetParam().messages)
        orv::writeMessageFile(path(QString("hl7/20240515_070509_%1.hl7").arg(n++, 3, 10, QChar('0'))),
                              orderMessage(control, true, "ACC778899", start));
    for (int i = 0; i < 10 && !(filesIn(path("hl7")).isEmpty() && filesIn(path("job")).isEmpty()); ++i)
        loop->Tick();
    EXPECT_TRUE(filesIn(path("job")).isEmpty());
    const orv::Rows r = rows();
    if (!GetParam().startTime) {
        EXPECT_EQ(r.size(), 0);
        return;
    }
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r.value(0, "AccessionN"), "ACC778899");
    EXPECT_EQ(r.value(0, "StartTime"), GetParam().startTime);
    // The UID of the NEW: a change keeps it.
    EXPECT_EQ(r.value(0, "StudyInsta"),
              "1.254.54.5.2024.5.15.7.5.10." + QString::number(123 + GetParam().madeBy));
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, BurstTest,
    testing::Values(
        BurstCase{"new_then_cancel", {{"NW", "20240516093000"}, {"CA", "20240516093000"}}, 50, nullptr},
        BurstCase{"new_change_cancel",
                  {{"NW", "20240516093000"}, {"XO", "20240516140000"}, {"CA", "20240516140000"}},
                  50,
                  nullptr},
        BurstCase{"new_change_cancel_one_file_a_tick",
                  {{"NW", "20240516093000"}, {"XO", "20240516140000"}, {"CA", "20240516140000"}},
                  0,
                  nullptr},
        BurstCase{"new_then_change", {{"NW", "20240516093000"}, {"XO", "20240516140000"}}, 50, "140000"},
        BurstCase{"new_then_two_changes",
                  {{"NW", "20240516093000"}, {"XO", "20240516140000"}, {"SC", "20240516150000"}},
                  50,
                  "150000"},
        // A change of an order never seen is its NEW; the cancel after it still finds it.
        BurstCase{"change_then_cancel", {{"XO", "20240516140000"}, {"CA", "20240516140000"}}, 50, nullptr},
        // A cancel that overtook its order is kept: the order after it makes no entry.
        BurstCase{"cancel_then_new", {{"CA", "20240516093000"}, {"NW", "20240516160000"}}, 50, nullptr},
        // A resent order (its acknowledgement was lost) changes the entry it made, and makes no
        // second one.
        BurstCase{"new_sent_three_times",
                  {{"NW", "20240516093000"}, {"NW", "20240516093000"}, {"NW", "20240516110000"}},
                  50,
                  "110000"}),
    [](const testing::TestParamInfo<BurstCase>& p) { return std::string(p.param.label); });

TEST_F(OrderLoopTest, each_decision_on_a_message_is_one_line_of_the_log) {
    mapping();
    orv::writeMessageFile(path("hl7/20240515_070509_000.hl7"), orderMessage("NW"));
    orv::writeMessageFile(path("hl7/20240515_070509_001.hl7"), orderMessage("XO"));
    orv::writeMessageFile(
        path("hl7/20240515_070509_002.hl7"),
        withField(withField(orderMessage(nullptr, true, "ACC5"), "OBR", 2, "ORD5"), "OBR", 3, ""));
    orv::writeMessageFile(path("hl7/20240515_070509_003.hl7"), orderMessage("CA"));
    orv::writeMessageFile(path("hl7/20240515_070509_004.hl7"), orderMessage("RE"));
    for (int i = 0; i < 5; ++i)
        loop->Tick();
    const QStringList decisions = logged().filter(QRegularExpression(
        "order control|HL7 file not converted", QRegularExpression::CaseInsensitiveOption));
    EXPECT_EQ(
        decisions,
        QStringList(
            {"Order control NW in HL7 file : 20240515_070509_000.hl7 - Action = NEW of order ORD1001 / "
             "FIL2002 from RIS|HOSP procedure RP1001^SPS1001 in file : " +
                 convertedOrderName(0),
             "Order control XO in HL7 file : 20240515_070509_001.hl7 - Action = UPDATE of order ORD1001 / "
             "FIL2002 from RIS|HOSP procedure RP1001^SPS1001 in file : " +
                 convertedOrderName(1),
             "No order control in HL7 file : 20240515_070509_002.hl7 - Action = NEW of order ORD5 / - "
             "from RIS|HOSP procedure RP1001^SPS1001 in file : " +
                 convertedOrderName(2),
             "Order control CA in HL7 file : 20240515_070509_003.hl7 - Action = DELETE of order ORD1001 / "
             "FIL2002 from RIS|HOSP procedure RP1001^SPS1001 in file : " +
                 convertedOrderName(3),
             "ERROR : HL7 file not converted : 20240515_070509_004.hl7 - Order control RE is not a "
             "worklist order"}));
    EXPECT_TRUE(logged().contains("File moved to : " + path("fail/20240515_070509_004.hl7")));
    EXPECT_EQ(filesIn(path("fail")), QStringList{"20240515_070509_004.hl7"});
    const orv::Rows r = rows(); // the order without ORC is a NEW of its own, the other one is cancelled
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r.value(0, "AccessionN"), "ACC5");
    EXPECT_TRUE(filesIn(path("hl7")).isEmpty());
    EXPECT_TRUE(filesIn(path("hl7/converted")).isEmpty());
}

// Without order numbers and without an accession number from the message a cancel cannot find its
// entry: it is a NEW, as every order was before control codes were read, and the log says why.
TEST_F(OrderLoopTest, a_cancel_without_anything_to_find_its_order_by_is_logged_as_a_new_order) {
    mapping();
    QByteArray text = readAll(path("Portico/HL7.ini"));
    text.replace("00080050=OBR.18", "00080050=---");
    writeAll(path("Portico/HL7.ini"), text);
    orv::writeMessageFile(path("hl7/20240515_070509_000.hl7"), withoutOrderNumbers(orderMessage("CA")));
    loop->Tick();
    EXPECT_EQ(logged().value(0),
              "Order control CA in HL7 file : 20240515_070509_000.hl7 - no accession number "
              "mapped, Action = NEW in file : " +
                  convertedOrderName(0));
    EXPECT_EQ(rows().size(), 1);
}

// ---------------------------------------------------------------- orders found by their own identity

// An order message of one patient with the given ORC and OBR segments, with a control ID of its
// own, as a sender gives each message.
QString orm(const QString& orders, const QString& patient = "DOE^JANE") {
    static int made = 0;
    return "\x0BMSH|^~\\&|RIS|HOSP|ORVANE|SITE|20240515070000||ORM^O01|M" + QString::number(++made) +
           "|P|2.3\rPID|1||P77^^^HOSP^MR||" + patient + "||19700101|F\rPV1|1|O\r" + orders + "\x1C\r";
}
QString orc(const QString& control, const QString& placer, const QString& filler = {},
            const QString& status = "SC") {
    return "ORC|" + control + "|" + placer + "|" + filler + "||" + status + "\r";
}
// OBR with its numbers, service ("CT1^CT HEAD"), start time (on 2024-05-16), accession number and
// requested procedure / scheduled step IDs.
QString obr(const QString& placer, const QString& filler, const QString& service, const QString& time,
            const QString& accession, const QString& procedureId = {}, const QString& stepId = {}) {
    QStringList f(25);
    f[0] = "OBR";
    f[1] = "1";
    f[2] = placer;
    f[3] = filler;
    f[4] = service;
    f[7] = "20240516" + time;
    f[18] = accession;
    f[19] = procedureId;
    f[20] = stepId;
    f[24] = service.left(2);
    return f.join('|') + "\r";
}

const QString kCt = obr("P1", "F1", "CT1^CT HEAD", "093000", "ACC1", "RP1", "SPS1");
const QString kMr = obr("P2", "F2", "MR2^MR KNEE", "100000", "ACC1", "RP2", "SPS2");
// Two procedures under one accession number, each an order of its own.
const QString kTwoOrders = orm(orc("NW", "P1", "F1") + kCt + orc("NW", "P2", "F2") + kMr);
// Two procedures under one ORC, told apart by their IDs.
const QString kOneOrcTwoObrs =
    orm(orc("NW", "P1", "F1") + kCt + obr("P1", "F1", "MR2^MR KNEE", "100000", "ACC1", "RP1", "SPS2"));

struct IdentityCase {
    const char* label;
    QStringList messages; // in arrival order
    QStringList entries;  // "procedure|start time|state", by procedure
    int refused = 0;      // orders set aside in fail/
};
void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.label;
}

class IdentityRuleTest : public OrderLoopTest, public testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityRuleTest, each_message_acts_on_the_entries_of_its_own_order) {
    mapping();
    int n = 0;
    for (const QString& message : GetParam().messages)
        orv::writeMessageFile(path(QString("hl7/20240515_070509_%1.hl7").arg(n++, 3, 10, QChar('0'))),
                              message);
    for (int i = 0; i < 20 && !(filesIn(path("hl7")).isEmpty() && filesIn(path("job")).isEmpty()); ++i)
        loop->Tick();
    EXPECT_TRUE(filesIn(path("job")).isEmpty());
    const QHash<QString, orv::EntryState> states = orv::readStepStates(db);
    const orv::Rows r = db.query("SELECT * FROM DICOMWorkList ORDER BY ReqProcDes, StartTime;");
    QStringList entries;
    for (int i = 0; i < r.size(); ++i)
        entries << r.value(i, "ReqProcDes") + "|" + r.value(i, "StartTime") + "|" +
                       orv::stepStateTitle(states.value(r.value(i, "WLID")).state);
    EXPECT_EQ(entries, GetParam().entries) << logged().join('\n').toStdString();
    EXPECT_EQ(QDir(path("fail")).entryList({"*.txt"}, QDir::Files).size(), GetParam().refused);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, IdentityRuleTest,
    testing::Values(
        IdentityCase{"two_procedures_under_one_accession",
                     {kTwoOrders},
                     {"CT HEAD|093000|Scheduled", "MR KNEE|100000|Scheduled"}},
        IdentityCase{"a_change_of_one_of_two_procedures_changes_only_it",
                     {kTwoOrders, orm(orc("XO", "P2", "F2") +
                                      obr("P2", "F2", "MR2^MR KNEE", "140000", "ACC1", "RP2", "SPS2"))},
                     {"CT HEAD|093000|Scheduled", "MR KNEE|140000|Scheduled"}},
        IdentityCase{"a_cancel_of_one_of_two_procedures_removes_only_it",
                     {kTwoOrders, orm(orc("CA", "P2", "F2") + kMr)},
                     {"CT HEAD|093000|Scheduled"}},
        IdentityCase{"an_order_sent_three_times_is_one_entry",
                     {kTwoOrders, kTwoOrders, kTwoOrders},
                     {"CT HEAD|093000|Scheduled", "MR KNEE|100000|Scheduled"}},
        IdentityCase{
            "a_resent_order_with_another_time_changes_its_entry",
            {orm(orc("NW", "P1", "F1") + kCt),
             orm(orc("NW", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "120000", "ACC1", "RP1", "SPS1"))},
            {"CT HEAD|120000|Scheduled"}},
        IdentityCase{"a_cancel_before_its_order_keeps_the_order_out",
                     {orm(orc("CA", "P1", "F1") + kCt), orm(orc("NW", "P1", "F1") + kCt)},
                     {},
                     1},
        IdentityCase{"an_order_resent_after_its_cancel_makes_no_entry",
                     {orm(orc("NW", "P1", "F1") + kCt), orm(orc("CA", "P1", "F1") + kCt),
                      orm(orc("NW", "P1", "F1") + kCt)},
                     {},
                     1},
        IdentityCase{
            "a_cancel_of_another_order_keeps_this_one",
            {orm(orc("CA", "P9", "F9") + obr("P9", "F9", "CT1^CT HEAD", "093000", "ACC1", "RP1", "SPS1")),
             orm(orc("NW", "P1", "F1") + kCt)},
            {"CT HEAD|093000|Scheduled"}},
        IdentityCase{"one_orc_over_two_obrs_is_two_procedures",
                     {kOneOrcTwoObrs},
                     {"CT HEAD|093000|Scheduled", "MR KNEE|100000|Scheduled"}},
        IdentityCase{"one_orc_over_two_obrs_sent_again_is_still_two",
                     {kOneOrcTwoObrs, kOneOrcTwoObrs},
                     {"CT HEAD|093000|Scheduled", "MR KNEE|100000|Scheduled"}},
        IdentityCase{"a_change_of_one_obr_under_the_orc_changes_only_its_procedure",
                     {kOneOrcTwoObrs, orm(orc("XO", "P1", "F1") +
                                          obr("P1", "F1", "MR2^MR KNEE", "150000", "ACC1", "RP1", "SPS2"))},
                     {"CT HEAD|093000|Scheduled", "MR KNEE|150000|Scheduled"}},
        IdentityCase{"a_cancel_over_both_obrs_removes_both",
                     {kOneOrcTwoObrs, orm(orc("CA", "P1", "F1") + kCt +
                                          obr("P1", "F1", "MR2^MR KNEE", "100000", "ACC1", "RP1", "SPS2"))},
                     {}},
        IdentityCase{"a_cancel_of_the_order_without_obr_removes_all_its_procedures",
                     {kOneOrcTwoObrs, orm(orc("CA", "P1", "F1"))},
                     {}},
        IdentityCase{"obrs_without_ids_under_one_orc_are_told_apart_by_their_service",
                     {orm(orc("NW", "P1") + obr("P1", "", "CT1^CT HEAD", "093000", "ACC1") +
                          obr("P1", "", "MR2^MR KNEE", "100000", "ACC1")),
                      orm(orc("NW", "P1") + obr("P1", "", "CT1^CT HEAD", "093000", "ACC1") +
                          obr("P1", "", "MR2^MR KNEE", "110000", "ACC1"))},
                     {"CT HEAD|093000|Scheduled", "MR KNEE|110000|Scheduled"}},
        IdentityCase{"a_status_completed_marks_the_entry_finished",
                     {orm(orc("NW", "P1", "F1") + kCt), orm(orc("SC", "P1", "F1", "CM"))},
                     {"CT HEAD|093000|Completed"}},
        IdentityCase{"a_status_in_process_marks_the_entry_in_progress",
                     {orm(orc("NW", "P1", "F1") + kCt), orm(orc("SC", "P1", "F1", "IP") + kCt)},
                     {"CT HEAD|093000|In progress"}},
        IdentityCase{"in_progress_then_completed",
                     {orm(orc("NW", "P1", "F1") + kCt), orm(orc("SC", "P1", "F1", "IP")),
                      orm(orc("SC", "P1", "F1", "CM"))},
                     {"CT HEAD|093000|Completed"}},
        IdentityCase{"a_status_of_one_of_two_procedures_marks_only_it",
                     {kTwoOrders, orm(orc("SC", "P2", "F2", "CM") + kMr)},
                     {"CT HEAD|093000|Scheduled", "MR KNEE|100000|Completed"}},
        IdentityCase{"a_status_cancelled_removes_the_entry",
                     {orm(orc("NW", "P1", "F1") + kCt), orm(orc("SC", "P1", "F1", "CA"))},
                     {}},
        IdentityCase{"a_status_discontinued_removes_the_entry",
                     {orm(orc("NW", "P1", "F1") + kCt), orm(orc("SC", "P1", "F1", "DC") + kCt)},
                     {}},
        IdentityCase{"a_status_of_an_unknown_order_changes_nothing",
                     {orm(orc("NW", "P1", "F1") + kCt), orm(orc("SC", "P9", "F9", "CM"))},
                     {"CT HEAD|093000|Scheduled"}},
        // The filler number comes once the RIS has scheduled the order: the placer number still
        // names it, and then the filler number alone does.
        IdentityCase{
            "a_filler_number_given_later_still_names_the_order",
            {orm(orc("NW", "P1") + obr("P1", "", "CT1^CT HEAD", "093000", "ACC1", "RP1", "SPS1")),
             orm(orc("XO", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "113000", "ACC1", "RP1", "SPS1")),
             orm(orc("SC", "", "F1", "IP"))},
            {"CT HEAD|113000|In progress"}},
        // Numbers both carry must agree: the same placer number with another filler number is
        // another order (two placers may count alike).
        IdentityCase{
            "the_same_placer_number_with_another_filler_number_is_another_order",
            {orm(orc("NW", "P1", "F1") + kCt),
             orm(orc("CA", "P1", "F2") + obr("P1", "F2", "CT1^CT HEAD", "093000", "ACC1", "RP1", "SPS1"))},
            {"CT HEAD|093000|Scheduled"}},
        // A number that names another patient's entry is never applied to it: two orders share
        // the number, or the patient changed under the order; a person looks at it in fail/.
        IdentityCase{"a_change_of_an_order_of_another_patient_changes_nothing",
                     {orm(orc("NW", "P1", "F1") + kCt),
                      withField(orm(orc("XO", "P1", "F1") +
                                    obr("P1", "F1", "CT1^CT HEAD", "140000", "ACC1", "RP1", "SPS1")),
                                "PID", 3, "P88")},
                     {"CT HEAD|093000|Scheduled"},
                     1},
        IdentityCase{
            "an_order_sent_again_for_another_patient_changes_nothing",
            {orm(orc("NW", "P1", "F1") + kCt), withField(orm(orc("NW", "P1", "F1") + kCt), "PID", 3, "P88")},
            {"CT HEAD|093000|Scheduled"},
            1},
        IdentityCase{
            "a_cancel_of_an_order_of_another_patient_removes_nothing",
            {orm(orc("NW", "P1", "F1") + kCt), withField(orm(orc("CA", "P1", "F1") + kCt), "PID", 3, "P88")},
            {"CT HEAD|093000|Scheduled"},
            1},
        IdentityCase{
            "an_accession_number_of_another_patient_changes_nothing",
            {withoutOrderNumbers(orm(orc("NW", "") + kCt)),
             withField(withoutOrderNumbers(orm(orc("XO", "") + obr("", "", "CT1^CT HEAD", "160000", "ACC1"))),
                       "PID", 3, "P88")},
            {"CT HEAD|093000|Scheduled"},
            1},
        // Without order numbers the accession number is all there is.
        IdentityCase{"orders_without_numbers_are_found_by_accession_number",
                     {withoutOrderNumbers(orm(orc("NW", "") + kCt)),
                      withoutOrderNumbers(orm(orc("XO", "") + obr("", "", "CT1^CT HEAD", "160000", "ACC1")))},
                     {"CT HEAD|160000|Scheduled"}}),
    [](const testing::TestParamInfo<IdentityCase>& p) { return std::string(p.param.label); });

// The log tells the administrator which order a message named and why one was refused.
TEST_F(OrderLoopTest, an_order_after_its_cancel_goes_to_the_fail_folder_with_its_message_and_a_line) {
    mapping();
    orv::writeMessageFile(path("hl7/20240515_070509_000.hl7"), orm(orc("CA", "P1", "F1") + kCt));
    orv::writeMessageFile(path("hl7/20240515_070509_001.hl7"), orm(orc("NW", "P1", "F1") + kCt));
    for (int i = 0; i < 4; ++i)
        loop->Tick();
    EXPECT_TRUE(rows().isEmpty());
    const QString refused = QFileInfo(convertedOrderName(1)).completeBaseName();
    EXPECT_EQ(filesIn(path("fail")), QStringList({refused + ".hl7", refused + ".txt"}));
    const QStringList log = logged();
    EXPECT_TRUE(
        log.contains("DELETE - Order NOT found, the cancel is kept for its order P1 / F1 from RIS|HOSP "
                     "procedure RP1^SPS1, file : " +
                     convertedOrderName(0)))
        << log.join('\n').toStdString();
    EXPECT_TRUE(
        log.contains("ERROR : Order P1 / F1 from RIS|HOSP procedure RP1^SPS1 was cancelled before, no entry "
                     "made from file : " +
                     convertedOrderName(1)))
        << log.join('\n').toStdString();
    // The cancel's message is archived as applied, the refused order's message kept beside it.
    EXPECT_EQ(filesIn(path("HL7archive/20240515")), QStringList{"20240515_070509_000.hl7"});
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

// A missing database is no fault of the order: it waits (UnavailableDatabaseTest), and no empty
// database is made in the missing one's place.
TEST_F(OrderLoopTest, an_order_against_a_missing_database_waits_and_makes_no_database) {
    db.setDatabasePath(path("Portico/database/none.mdb"));
    order("a.txt", {"Action=UPDATE", "00100010=DOE", "0020000D=1.2.3"});
    loop->Tick();
    EXPECT_EQ(filesIn(path("job")), QStringList{"a.txt"});
    EXPECT_TRUE(logged().at(0).startsWith("Database unavailable, orders wait for a later tick : "));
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

struct StructureCase {
    const char* label;
    orv::StructureRow row;
    bool column; // the worklist SCP's rebuild makes a column for it
};
void PrintTo(const StructureCase& c, std::ostream* os) {
    *os << c.label;
}

class StructureRuleTest : public OrderLoopTest, public testing::WithParamInterface<StructureCase> {};

// The table comes from the worklist SCP's own rebuild; the intake writes exactly the columns the
// rebuild made, so an order never fails on a column the table does not have.
TEST_P(StructureRuleTest, the_intake_writes_a_value_only_where_the_rebuild_made_a_column) {
    const QList<orv::StructureRow> structure = {
        {"0020000d", "StudyInstanceUID", 64, "SQL_C_CHAR", "DT_UI", "---"},
        {"00100010", "PatientName", 64, "SQL_C_CHAR", "DT_STR", "PID.5"},
        GetParam().row,
    };
    createWorklistDatabase(path("Portico/database/Orvdb.mdb"), structure);
    db.setDatabasePath(path("Portico/database/Orvdb.mdb"));
    const QString tag = GetParam().row.DicomTag;
    order("a.txt", {"Action=NEW", "00100010=DOE", qPrintable(tag + "=VALUE")});
    loop->Tick();
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 1) << logged().join('\n').toStdString();
    EXPECT_EQ(r.columnIndex(GetParam().row.columnName()) >= 0, GetParam().column);
    if (GetParam().column) {
        EXPECT_EQ(r.value(0, GetParam().row.columnName()), "VALUE");
    }
    EXPECT_EQ(filesIn(path("bck_txt")), QStringList{"a.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StructureRuleTest,
    testing::Values(
        StructureCase{"eight_dashes_and_a_name",
                      {"00400100", "--------SchedProcStepSeq", 0, "SQL_C_CHAR", "DT_STR", "---"},
                      false},
        StructureCase{
            "eight_dashes_alone", {"00400101", "--------", 0, "SQL_C_CHAR", "DT_STR", "---"}, false},
        StructureCase{
            "four_dashes", {"00080060", "----Modality", 16, "SQL_C_CHAR", "DT_STR", "OBR.24"}, false},
        StructureCase{
            "seven_dashes", {"00080060", "-------Mod", 16, "SQL_C_CHAR", "DT_STR", "OBR.24"}, false},
        StructureCase{"start_of_sequence_without_dashes",
                      {"00400100", "SchedProcStepSeq", 0, "SQL_C_CHAR", "DT_STARTSEQUENCE", "---"},
                      false},
        StructureCase{"end_of_sequence_without_dashes",
                      {"fffee0dd", "EndSchedProcStep", 0, "SQL_C_CHAR", "DT_ENDSEQUENCE", "---"},
                      false},
        StructureCase{"three_dashes", {"00080060", "---Mod", 16, "SQL_C_CHAR", "DT_STR", "OBR.24"}, true},
        StructureCase{"a_field", {"00080060", "Modality", 16, "SQL_C_CHAR", "DT_STR", "OBR.24"}, true}),
    [](const testing::TestParamInfo<StructureCase>& p) { return std::string(p.param.label); });

// A tick goes on with the next file while it has time: each file is handled as in a tick of its
// own, in name order, with the same log lines in the same order.
TEST_F(OrderLoopTest, order_files_are_taken_by_name_one_after_the_other_within_a_tick) {
    order("b.txt", {"Action=NEW", "00100010=SECOND"});
    order("a.txt", {"Action=NEW", "00100010=FIRST"});
    order("c.txt", {"Action=NEW"});
    order("d.txt", {"Action=NEW", "00100010=FOURTH"});
    // Time enough for all four however busy the machine is.
    loop->setTickBudgetMs(60000);
    loop->Tick();
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 3);
    EXPECT_EQ(r.value(0, "PatientNam"), "FIRST");
    EXPECT_EQ(r.value(1, "PatientNam"), "SECOND");
    EXPECT_EQ(r.value(2, "PatientNam"), "FOURTH");
    // Made within one millisecond of the stopped clock, and still each its own.
    EXPECT_EQ(r.value(0, "WLID"), "20240515070510123");
    EXPECT_NE(r.value(0, "WLID"), r.value(1, "WLID"));
    EXPECT_NE(r.value(1, "WLID"), r.value(2, "WLID"));
    EXPECT_NE(r.value(0, "StudyInsta"), r.value(1, "StudyInsta"));
    EXPECT_NE(r.value(1, "StudyInsta"), r.value(2, "StudyInsta"));
    EXPECT_TRUE(filesIn(path("job")).isEmpty());
    EXPECT_EQ(filesIn(path("fail")), QStringList{"c.txt"});
    EXPECT_EQ(
        logged(),
        QStringList({"Check Order file : a.txt", "Action = NEW for file : a.txt",
                     "Move file : a.txt to " + path("bck_txt/a.txt"), "Check Order file : b.txt",
                     "Action = NEW for file : b.txt", "Move file : b.txt to " + path("bck_txt/b.txt"),
                     "Check Order file : c.txt", "ERROR : No Patient Name in file : c.txt",
                     "File moved to : " + path("fail/c.txt"), "Check Order file : d.txt",
                     "Action = NEW for file : d.txt", "Move file : d.txt to " + path("bck_txt/d.txt")}));
}

// The folder is read once; files that come in later still take their place by name.
TEST_F(OrderLoopTest, a_file_arriving_during_a_backlog_takes_its_place_by_name) {
    loop->setTickBudgetMs(0);
    order("b.txt", {"Action=NEW", "00100010=B"});
    order("d.txt", {"Action=NEW", "00100010=D"});
    loop->Tick();
    order("a.txt", {"Action=NEW", "00100010=A"});
    QDir(dir.path()).mkdir("outside");
    writeAll(path("outside/c.txt"), orderText({"Action=NEW", "00100010=C"}));
    ASSERT_TRUE(QFile::rename(path("outside/c.txt"), path("job/c.txt")));
    for (int i = 0; i < 3; ++i)
        loop->Tick();
    const QStringList checked = logged().filter("Check Order file : ");
    EXPECT_EQ(checked, QStringList({"Check Order file : b.txt", "Check Order file : a.txt",
                                    "Check Order file : c.txt", "Check Order file : d.txt"}));
}

TEST_F(OrderLoopTest, a_tick_without_time_left_still_handles_one_file) {
    loop->setTickBudgetMs(0);
    order("a.txt", {"Action=NEW", "00100010=FIRST"});
    order("b.txt", {"Action=NEW", "00100010=SECOND"});
    loop->Tick();
    EXPECT_EQ(rows().size(), 1);
    EXPECT_EQ(filesIn(path("job")), QStringList{"b.txt"});
    EXPECT_TRUE(loop->hasBacklog()); // the timer comes back at once
    loop->Tick();
    EXPECT_EQ(rows().size(), 2);
    loop->Tick();
    EXPECT_FALSE(loop->hasBacklog());
}

// Another system writes half an order, pauses, then writes the rest: nothing is taken before the
// writer has closed the file and the settle time has passed, and then the whole order is.
TEST_F(OrderLoopTest, an_order_file_still_being_written_is_taken_only_after_its_writer_closed_it) {
    qint64 now = 0;
    loop->arrivalWatch().setClock([&now] { return now; });
    loop->arrivalWatch().setSettleMs(2000);
    QFile f(path("job/a.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Worklist]\r\nAction=NEW\r\n0020000D=1.2.3\r\n");
    f.flush();
    f.setFileTime(QDateTime::currentDateTime().addSecs(-10), QFileDevice::FileModificationTime);
    for (int pause = 0; pause < 3; ++pause) {
        now += 1000;
        loop->Tick();
    }
    EXPECT_FALSE(QFile::exists(files.activityLog));
    EXPECT_TRUE(rows().isEmpty());
    f.write("00100010=DOE^JOHN\r\n00100020=P1\r\n");
    f.close();
    loop->Tick();
    now += 1000;
    loop->Tick();
    EXPECT_TRUE(rows().isEmpty()); // closed, but not settled yet
    now += 1000;
    loop->Tick();
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r.value(0, "PatientNam"), "DOE^JOHN");
    EXPECT_EQ(r.value(0, "PatientID"), "P1");
    EXPECT_EQ(r.value(0, "StudyInsta"), "1.2.3");
    EXPECT_EQ(readAll(path("bck_txt/a.txt")),
              orderText({"Action=NEW", "0020000D=1.2.3", "00100010=DOE^JOHN", "00100020=P1"}));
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
    EXPECT_EQ(r.value(0, "ReqProcPri"), "ROUTINE");
    EXPECT_EQ(filesIn(path("bck_txt")), QStringList{convertedOrderName(0)});
}

// The message was acknowledged: when its order is rejected, the message itself is kept beside it,
// to be mended and sent again.
TEST_F(OrderLoopTest, a_message_without_patient_name_ends_as_a_rejected_order_with_its_message_beside_it) {
    mapping();
    orv::writeMessageFile(path("hl7/m.hl7"), ormMessage(""));
    loop->Tick();
    EXPECT_TRUE(rows().isEmpty());
    const QString stem = QFileInfo(convertedOrderName(0)).completeBaseName();
    EXPECT_EQ(filesIn(path("fail")), QStringList({stem + ".hl7", stem + ".txt"}));
    EXPECT_EQ(orv::readMessageFile(path("fail/" + stem + ".hl7")), ormMessage(""));
    EXPECT_TRUE(filesIn(path("hl7")).isEmpty());
    EXPECT_TRUE(filesIn(path("hl7/converted")).isEmpty());
    EXPECT_EQ(logged().last(), "HL7 file kept beside it : " + path("fail/" + stem + ".hl7"));
}

// What came in stays to be seen: the applied message in the archive's folder of the day it came
// (by its name; today for a name without date), nothing left in the HL7 folder.
TEST_F(OrderLoopTest, an_applied_message_is_archived_in_the_folder_of_its_day) {
    mapping();
    orv::writeMessageFile(path("hl7/20240514_235959_999.hl7"), ormMessage());
    orv::writeMessageFile(path("hl7/m.hl7"),
                          withField(withField(ormMessage(), "ORC", 2, "ORD2"), "OBR", 2, "ORD2"));
    loop->Tick();
    loop->Tick();
    EXPECT_EQ(rows().size(), 2);
    EXPECT_TRUE(filesIn(path("hl7")).isEmpty());
    EXPECT_TRUE(filesIn(path("hl7/converted")).isEmpty());
    EXPECT_EQ(filesIn(path("HL7archive/20240514")), QStringList{"20240514_235959_999.hl7"});
    EXPECT_EQ(filesIn(path("HL7archive/20240515")), QStringList{"m.hl7"});
    EXPECT_EQ(orv::readMessageFile(path("HL7archive/20240514/20240514_235959_999.hl7")), ormMessage());
}

struct ArchiveCase {
    const char* label;
    QDate today;
    int removeDays;
    QStringList kept;
};
void PrintTo(const ArchiveCase& c, std::ostream* os) {
    *os << c.label;
}

class ArchiveRemovalTest : public testing::TestWithParam<ArchiveCase> {};

// The archive keeps the days the worklist keeps rows of; what is no day folder stays.
TEST_P(ArchiveRemovalTest, removes_the_days_older_than_the_rows_kept) {
    QTemporaryDir dir;
    const QString archive = dir.path() + "/HL7archive/";
    for (const char* day : {"20240513", "20240514", "20240515", "20240516", "notes"}) {
        QDir().mkpath(archive + day);
        writeAll(archive + day + "/m.hl7", "x");
    }
    writeAll(archive + "20240101", "a file, not a day folder");
    orv::removeOldMessageArchives(archive, GetParam().today, GetParam().removeDays);
    EXPECT_EQ(QDir(archive).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Days, ArchiveRemovalTest,
    testing::Values(
        ArchiveCase{"one_day", QDate(2024, 5, 15), 1, {"20240101", "20240515", "20240516", "notes"}},
        ArchiveCase{"three_days",
                    QDate(2024, 5, 15),
                    3,
                    {"20240101", "20240513", "20240514", "20240515", "20240516", "notes"}},
        ArchiveCase{"none", QDate(2024, 5, 15), 0, {"20240101", "20240516", "notes"}}),
    [](const testing::TestParamInfo<ArchiveCase>& p) { return std::string(p.param.label); });

// One order with two procedures: two worklist entries, each with its own UID and its own OBR's
// fields. When one part is rejected, the message stays beside it and the other part is applied.
TEST_F(OrderLoopTest, a_message_with_two_obr_groups_gives_two_worklist_entries) {
    mapping();
    QString text = ormMessage();
    text.chop(2);
    text +=
        "ORC|NW|ORD1002\rOBR|1|ORD1002||MRKNEE^MR KNEE|||20240517100000|||||||||||ACC990011||||||MR\r\x1C\r";
    orv::writeMessageFile(path("hl7/m.hl7"), text);
    loop->Tick();
    const orv::Rows r = db.query("SELECT * FROM DICOMWorkList ORDER BY AccessionN;");
    ASSERT_EQ(r.size(), 2);
    EXPECT_EQ(r.value(0, "AccessionN"), "ACC778899");
    EXPECT_EQ(r.value(1, "AccessionN"), "ACC990011");
    EXPECT_EQ(r.value(1, "ReqProcDes"), "MR KNEE");
    EXPECT_EQ(r.value(1, "Modality"), "MR");
    EXPECT_EQ(r.value(0, "PatientNam"), "MUSTERMANN^ERIKA^M");
    EXPECT_EQ(r.value(1, "PatientNam"), "MUSTERMANN^ERIKA^M");
    EXPECT_NE(r.value(0, "StudyInsta"), r.value(1, "StudyInsta"));
    EXPECT_TRUE(filesIn(path("hl7/converted")).isEmpty());
}

// The program ends (a crash, a kill) after an order was applied but before its file left the job
// folder: the file, exactly as it was, is moved on after the restart and not applied again.
TEST_F(OrderLoopTest, an_order_file_found_again_after_a_crash_is_moved_on_without_applying_it_again) {
    order("a.txt", {"Action=NEW", "00100010=DOE^JOHN", "0020000D=1.2.3"});
    tickAndCrashBeforeTheMove("job/a.txt");
    ASSERT_EQ(rowsBeforeCrash, 1);
    loop->Tick();
    EXPECT_EQ(rows().size(), 1);
    EXPECT_TRUE(filesIn(path("job")).isEmpty());
    EXPECT_EQ(filesIn(path("bck_txt")), QStringList({"a.txt", "a_1.txt"}));
    EXPECT_TRUE(logged().contains("Order file applied before, not applied again : a.txt"));
    // A new file of the same name is a new order.
    order("a.txt", {"Action=NEW", "00100010=DOE^JOHN", "0020000D=1.2.4"});
    loop->Tick();
    EXPECT_EQ(rows().size(), 2);
}

// The program ends after a message's order was written but before the message left the HL7
// folder: the message is converted again after the restart, and its order applied once.
TEST_F(OrderLoopTest, a_message_converted_again_after_a_crash_gives_its_entry_once) {
    mapping();
    orv::writeMessageFile(path("hl7/m.hl7"), ormMessage());
    tickAndCrashBeforeTheMove("hl7/m.hl7");
    ASSERT_EQ(rowsBeforeCrash, 1);
    loop->Tick();
    EXPECT_EQ(rows().size(), 1);
    EXPECT_TRUE(filesIn(path("hl7")).isEmpty());
    EXPECT_TRUE(filesIn(path("job")).isEmpty());
    EXPECT_EQ(filesIn(path("bck_txt")).size(), 2);
}

// Another program holds the database's write lock for longer than the loop waits: the order stays
// in the job folder and is applied once the lock is gone; the log says so once, not every tick.
TEST_F(OrderLoopTest, a_locked_database_keeps_the_order_waiting_for_a_later_tick) {
    orv::Database other(path("Portico/database/Orvdb.mdb"));
    other.exec("BEGIN IMMEDIATE;");
    order("a.txt", {"Action=NEW", "00100010=DOE"});
    loop->Tick();
    loop->Tick();
    loop->Tick();
    EXPECT_EQ(filesIn(path("job")), QStringList{"a.txt"});
    EXPECT_FALSE(QDir(path("fail")).exists());
    QStringList log = logged();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith("Database locked, orders wait for a later tick : "))
        << log[0].toStdString();
    other.exec("ROLLBACK;");
    loop->Tick();
    EXPECT_EQ(rows().size(), 1);
    EXPECT_EQ(filesIn(path("bck_txt")), QStringList{"a.txt"});
    log = logged();
    EXPECT_EQ(log.mid(1), QStringList({"Check Order file : a.txt", "Action = NEW for file : a.txt",
                                       "Move file : a.txt to " + path("bck_txt/a.txt")}));
}

// A message converted in a tick whose database is locked: its order keeps its place before the
// messages after it (files of other systems settle first, the loop's own do not), and the line
// of its conversion, which no rollback undoes, is in the log.
TEST_F(OrderLoopTest, an_order_converted_while_the_database_is_locked_stays_first_in_line) {
    mapping();
    loop->arrivalWatch().setSettleMs(60'000);
    orv::Database other(path("Portico/database/Orvdb.mdb"));
    other.exec("BEGIN IMMEDIATE;");
    orv::writeMessageFile(path("hl7/20240515_070509_000.hl7"), orderMessage("NW"));
    loop->Tick();
    EXPECT_EQ(filesIn(path("job")).size(), 1);
    other.exec("ROLLBACK;");
    orv::writeMessageFile(path("hl7/20240515_070509_001.hl7"), orderMessage("CA"));
    for (int i = 0; i < 3; ++i)
        loop->Tick();
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_FALSE(QDir(path("fail")).exists()) << logged().join('\n').toStdString();
    const QStringList decisions = logged().filter(QRegularExpression("^Order control (NW|CA) "));
    ASSERT_EQ(decisions.size(), 2) << logged().join('\n').toStdString();
    EXPECT_TRUE(decisions[0].startsWith("Order control NW "));
    EXPECT_EQ(logged().filter("DELETE - Order found for file : ").size(), 1) << logged().join('\n').toStdString();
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
    // The failed conversion took a moment, but no arrival sequence.
    const QString stem = QStringLiteral("20240515070510124_%1").arg(kNow.toMSecsSinceEpoch());
    EXPECT_EQ(filesIn(path("fail")), QStringList({stem + ".hl7", stem + ".txt", "a.hl7"}));
}

TEST_F(OrderLoopTest, a_message_whose_order_cannot_be_written_stays_for_the_next_tick) {
    mapping();
    files.conversion.outputFolder = path("missing/");
    makeLoop();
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
    EXPECT_EQ(logged().count("Action = NEW for file : a.txt"), 3);
    EXPECT_EQ(logged().count("Order file applied before, not applied again : a.txt"), 2);
}

} // namespace

namespace {

// ---------------------------------------------------------------- messages waiting, worklist stopped

class WaitingMessagesTest : public OrderLoopTest {};

TEST_F(WaitingMessagesTest, messages_waiting_while_the_worklist_is_stopped_are_told_once_per_stop) {
    orv::WaitingMessages waiting(files.hl7Folder, files.activityLog);
    EXPECT_EQ(waiting.check(false), 0);
    EXPECT_FALSE(QFile::exists(files.activityLog));
    orv::writeMessageFile(path("hl7/a.hl7"), ormMessage());
    orv::writeMessageFile(path("hl7/b.hl7"), ormMessage());
    EXPECT_EQ(waiting.check(false), 2);
    EXPECT_EQ(waiting.check(false), 2);
    EXPECT_EQ(logged(),
              QStringList{"HL7 messages wait while the worklist is stopped : 2 - start the worklist "
                          "for orders to flow"});
    EXPECT_EQ(orv::WaitingMessages::statusText(2), "2 HL7 message(s) wait: start the worklist.");
    EXPECT_EQ(waiting.check(true), 0); // started: the loop takes them
    EXPECT_EQ(waiting.check(false), 2);
    EXPECT_EQ(logged().size(), 2);
}

} // namespace
