#include "common/clock.h"
#include "common/testing/qtprint.h"
#include "intake/orderapplier.h"
#include "worklistdb/database.h"
#include "worklistdb/testing/worklistdbtest.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv::testing;

namespace {

const QDateTime kNow(QDate(2024, 5, 15), QTime(7, 5, 10, 123));

using Values = QHash<QString, QString>;

// A worklist database of the delivered fields and the applier over it, without any folder of the
// order loop; the clock stopped at 2024-05-15 07:05:10.123.
class OrderApplierTest : public WorklistDatabaseTest {
protected:
    void SetUp() override {
        WorklistDatabaseTest::SetUp();
        orv::Clock::freeze(kNow);
    }
    void TearDown() override { orv::Clock::reset(); }

    orv::Rows rows() { return db.query("SELECT * FROM DICOMWorkList ORDER BY WLID;"); }

    QStringList lines;
    orv::OrderApplier applier{db, [this](const QString& line) { lines.append(line); }};
};

TEST_F(OrderApplierTest, an_order_recorded_as_applied_is_not_applied_again_after_a_restart) {
    const Values order{{"00100010", "DOE^JOHN"}, {"0020000d", "1.2.3"}};
    EXPECT_EQ(applier.apply("a.txt", "NEW", order, "file:a"), orv::OrderApplier::Result::Applied);
    applier.commit();
    orv::OrderApplier restarted(db, [this](const QString& line) { lines.append(line); });
    EXPECT_EQ(restarted.apply("a.txt", "NEW", order, "file:a"), orv::OrderApplier::Result::AppliedBefore);
    EXPECT_EQ(restarted.apply("b.txt", "NEW", order, QString()), orv::OrderApplier::Result::Applied);
    restarted.commit();
    EXPECT_EQ(rows().size(), 2);
    EXPECT_EQ(lines, QStringList{"Order file applied before, not applied again : a.txt"});
}

// An UPDATE that names no entry is not recorded: the same order comes back as a NEW.
TEST_F(OrderApplierTest, an_update_that_finds_no_entry_writes_nothing_and_is_not_recorded) {
    const Values order{{"00100010", "DOE^JOHN"}, {"0020000d", "1.2.3"}};
    EXPECT_EQ(applier.apply("a.txt", "UPDATE", order, "file:a"), orv::OrderApplier::Result::UpdateNotFound);
    EXPECT_EQ(applier.apply("a.txt", "NEW", order, "file:a"), orv::OrderApplier::Result::Applied);
    applier.commit();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows().value(0, "StudyInsta"), "1.2.3");
    EXPECT_EQ(lines, QStringList{"UPDATE - StudyUID NOT found for file : a.txt"});
}

// The database refuses one order: nothing of it stays, the orders before and after it do.
TEST_F(OrderApplierTest, a_refused_order_takes_back_only_its_own_writes) {
    EXPECT_EQ(applier.apply("a.txt", "NEW", {{"00100010", "FIRST"}}, "file:a"),
              orv::OrderApplier::Result::Applied);
    db.exec("CREATE TRIGGER refuse BEFORE INSERT ON DICOMWorkList WHEN NEW.PatientNam = 'BAD' "
            "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
    EXPECT_THROW(applier.apply("b.txt", "NEW", {{"00100010", "BAD"}}, "file:b"), orv::DatabaseError);
    EXPECT_EQ(applier.apply("c.txt", "NEW", {{"00100010", "THIRD"}}, "file:c"),
              orv::OrderApplier::Result::Applied);
    applier.commit();
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 2);
    EXPECT_EQ(r.value(0, "PatientNam"), "FIRST");
    EXPECT_EQ(r.value(1, "PatientNam"), "THIRD");
    EXPECT_TRUE(db.query("SELECT 1 FROM AppliedOrderFile WHERE FileId = 'file:b';").isEmpty());
}

// The order's entry is written, then the database refuses its identity row: the entry goes too, so
// no entry is left that its order's changes and cancels could never find.
TEST_F(OrderApplierTest, an_order_refused_halfway_leaves_nothing_half_written) {
    EXPECT_EQ(applier.apply("a.txt", "NEW", {{"00100010", "FIRST"}, {"placerorder", "P1"}}, "file:a"),
              orv::OrderApplier::Result::Applied);
    db.exec("CREATE TRIGGER refuse BEFORE INSERT ON HL7ORDERS WHEN NEW.Placer = 'P2' "
            "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
    try {
        applier.apply("b.txt", "NEW", {{"00100010", "SECOND"}, {"placerorder", "P2"}}, "file:b");
        ADD_FAILURE() << "the refused identity row was not reported";
    } catch (const orv::DatabaseError& e) {
        EXPECT_FALSE(e.isBusy()) << e.what();
        EXPECT_EQ(e.primaryCode(), SQLITE_CONSTRAINT) << e.what();
    }
    EXPECT_TRUE(applier.inTransaction());
    applier.commit();
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r.value(0, "PatientNam"), "FIRST");
    EXPECT_EQ(db.query("SELECT Placer FROM HL7ORDERS;").value(0, 0), "P1");
    EXPECT_EQ(db.query("SELECT count(*) FROM HL7ORDERS;").value(0, 0), "1");
    EXPECT_TRUE(db.query("SELECT 1 FROM AppliedOrderFile WHERE FileId = 'file:b';").isEmpty());
}

TEST_F(OrderApplierTest, a_rollback_takes_back_every_order_since_the_transaction_began) {
    applier.apply("a.txt", "NEW", {{"00100010", "A"}}, "file:a");
    applier.apply("b.txt", "NEW", {{"00100010", "B"}}, "file:b");
    EXPECT_TRUE(applier.inTransaction());
    applier.rollback();
    EXPECT_FALSE(applier.inTransaction());
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(applier.apply("a.txt", "NEW", {{"00100010", "A"}}, "file:a"),
              orv::OrderApplier::Result::Applied);
}

TEST_F(OrderApplierTest, another_process_holding_the_write_lock_is_told_as_busy) {
    orv::Database other(dir.path() + "/Orvdb.mdb");
    other.exec("BEGIN IMMEDIATE;");
    applier.setBusyTimeoutMs(10);
    try {
        applier.apply("a.txt", "NEW", {{"00100010", "A"}}, "file:a");
        ADD_FAILURE() << "applied under another process's lock";
    } catch (const orv::DatabaseError& e) {
        EXPECT_TRUE(e.isBusy()) << e.what();
        EXPECT_FALSE(e.isPlaceProblem()) << e.what();
    }
    EXPECT_FALSE(applier.inTransaction());
    other.exec("ROLLBACK;");
    EXPECT_EQ(applier.apply("a.txt", "NEW", {{"00100010", "A"}}, "file:a"),
              orv::OrderApplier::Result::Applied);
    applier.commit();
    EXPECT_EQ(rows().size(), 1);
}

// ---------------------------------------------------------------- orders with their identity

// Order files of other systems may carry an order's identity too; one that says FindBy=00080050
// is found by its accession number, as such files always were.
struct KeyCase {
    const char* label;
    Values change;        // an UPDATE after the two NEWs below
    QStringList modality; // of the entries, by WLID order, after it
    const char* line;
};
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.label;
}

class OrderKeyTest : public OrderApplierTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(OrderKeyTest, an_update_changes_the_entries_its_keys_name) {
    applier.apply("a.txt", "NEW",
                  {{"00100010", "DOE"}, {"00080050", "ACC1"}, {"00080060", "CT"}, {"placerorder", "P1"}}, {});
    orv::Clock::freeze(kNow.addMSecs(1));
    applier.apply("b.txt", "NEW",
                  {{"00100010", "DOE"}, {"00080050", "ACC1"}, {"00080060", "MR"}, {"placerorder", "P2"}}, {});
    Values change = GetParam().change;
    change.insert("00100010", "DOE");
    change.insert("00080060", "US");
    EXPECT_EQ(applier.apply("c.txt", "UPDATE", change, {}), orv::OrderApplier::Result::Applied);
    applier.commit();
    QStringList modality;
    for (int i = 0; i < rows().size(); ++i)
        modality << rows().value(i, "Modality");
    EXPECT_EQ(modality, GetParam().modality);
    EXPECT_EQ(lines, QStringList{GetParam().line});
}

INSTANTIATE_TEST_SUITE_P(
    Keys, OrderKeyTest,
    testing::Values(KeyCase{"placer_number",
                            {{"placerorder", "P2"}},
                            {"CT", "US"},
                            "UPDATE - Order found for file : c.txt"},
                    KeyCase{"find_by_accession_number_over_the_order_keys",
                            {{"placerorder", "P2"}, {"findby", "00080050"}, {"00080050", "ACC1"}},
                            {"US", "US"},
                            "UPDATE - AccessionNumber found for file : c.txt"},
                    KeyCase{"accession_number_without_order_keys",
                            {{"00080050", "ACC1"}},
                            {"US", "US"},
                            "UPDATE - AccessionNumber found for file : c.txt"}),
    [](const testing::TestParamInfo<KeyCase>& p) { return std::string(p.param.label); });

// The operator removed the entry: its order's identity names nothing any more, so the order sent
// again is a new entry, and a change of it is one too.
TEST_F(OrderApplierTest, an_order_whose_entry_the_operator_removed_is_made_again) {
    const Values order{
        {"00100010", "DOE"}, {"placerorder", "P1"}, {"fillerorder", "F1"}, {"ordercontrol", "NW"}};
    applier.apply("a.txt", "NEW", order, {});
    db.exec("DELETE FROM DICOMWorkList;");
    EXPECT_EQ(applier.apply("b.txt", "UPDATE", order, {}), orv::OrderApplier::Result::UpdateNotFound);
    EXPECT_EQ(applier.apply("b.txt", "NEW", order, {}), orv::OrderApplier::Result::Applied);
    applier.commit();
    EXPECT_EQ(rows().size(), 1);
}

// The entry keeps what the RIS told of it: its numbers, the last control code, its accession
// number; a cancel that met no order is kept without entry.
TEST_F(OrderApplierTest, the_identity_of_each_entry_is_kept_beside_the_worklist) {
    applier.apply("a.txt", "NEW",
                  {{"00100010", "DOE"},
                   {"00080050", "ACC1"},
                   {"placerorder", "P1"},
                   {"orderprocedure", "RP1^SPS1"},
                   {"ordercontrol", "NW"}},
                  {});
    applier.apply("b.txt", "UPDATE",
                  {{"00100010", "DOE"}, {"placerorder", "P1"}, {"fillerorder", "F1"}, {"ordercontrol", "XO"}},
                  {});
    applier.apply("c.txt", "DELETE", {{"00100010", "DOE"}, {"fillerorder", "F9"}, {"ordercontrol", "CA"}},
                  {});
    applier.commit();
    const orv::Rows r =
        db.query("SELECT o.Placer, o.Filler, o.ProcedureKey, o.AccessionN, o.Control, o.Cancelled, "
                 "o.WLID = w.WLID FROM HL7ORDERS o LEFT JOIN DICOMWorkList w ON w.WLID = o.WLID "
                 "ORDER BY o.rowid;");
    ASSERT_EQ(r.size(), 2);
    QStringList first, second;
    for (int c = 0; c < r.columnCount(); ++c) {
        first << r.value(0, c);
        second << r.value(1, c);
    }
    EXPECT_EQ(first, QStringList({"P1", "F1", "RP1^SPS1", "ACC1", "XO", "0", "1"}));
    EXPECT_EQ(second, QStringList({"", "F9", "", "", "CA", "1", ""}));
}

// An order kept as its messages named it: the numbers with their authorities, its sender, its
// procedure's keys, and the time and control ID of the last message applied to it (in UTC, so a
// later message of another zone compares as its moment).
TEST_F(OrderApplierTest, the_authorities_sender_procedure_and_last_message_of_an_order_are_kept) {
    applier.apply("a.txt", "NEW",
                  {{"00100010", "DOE"},
                   {"00080050", "ACC1"},
                   {"placerorder", "PZ1^RIS^1.2.3^ISO"},
                   {"fillerorder", "F1"},
                   {"ordersender", "RIS|HOSP"},
                   {"orderprocedure", "RP1^SPS1"},
                   {"orderservice", "CT1"},
                   {"orderaccession", "ACC1"},
                   {"orderposition", "2"},
                   {"ordercontrol", "NW"},
                   {"messagetime", "20240515090000+0200"},
                   {"messagecontrolid", "M1"}},
                  {});
    applier.commit();
    const orv::Rows r =
        db.query("SELECT Placer, PlacerNS, PlacerUID, Filler, FillerNS, Sender, ProcedureKey, "
                 "ServiceCode, Position, AccessionN, MessageTime, MessageId FROM HL7ORDERS;");
    ASSERT_EQ(r.size(), 1);
    QStringList kept;
    for (int c = 0; c < r.columnCount(); ++c)
        kept << r.value(0, c);
    EXPECT_EQ(kept, QStringList({"PZ1", "RIS", "1.2.3", "F1", "", "RIS|HOSP", "RP1^SPS1", "CT1", "2", "ACC1",
                                 "20240515070000000", "RIS|HOSP|M1"}));
}

// A database of an earlier version kept each number whole as sent and a procedure without IDs as
// one text: its orders are found after the upgrade as they were before it.
TEST_F(OrderApplierTest, orders_kept_by_an_earlier_version_are_found_after_the_upgrade) {
    // A database of before the version was kept, whose identities were kept whole as sent.
    db.exec("DROP TABLE HL7ORDERS;");
    db.exec("PRAGMA user_version = 0;");
    db.exec(
        "CREATE TABLE HL7ORDERS (WLID TEXT, Placer TEXT NOT NULL DEFAULT '', Filler TEXT NOT NULL DEFAULT "
        "'', "
        "ProcedureKey TEXT NOT NULL DEFAULT '', AccessionN TEXT, Control TEXT, Cancelled INTEGER NOT NULL "
        "DEFAULT 0, Created TEXT, Updated TEXT);");
    insertWorklistRow(
        db, {{"WLID", "1"}, {"PatientNam", "DOE"}, {"ReqProcDes", "CT HEAD"}, {"StartTime", "0930"}});
    insertWorklistRow(
        db, {{"WLID", "2"}, {"PatientNam", "DOE"}, {"ReqProcDes", "MR KNEE"}, {"StartTime", "1000"}});
    insertWorklistRow(db,
                      {{"WLID", "3"}, {"PatientNam", "ROE"}, {"ReqProcDes", "US"}, {"StartTime", "1100"}});
    db.exec(
        "INSERT INTO HL7ORDERS (WLID, Placer, Filler, ProcedureKey, Control) VALUES "
        "('1', 'PZ1^RIS^1.2.3^ISO', '', 'OBR^CT1', 'NW'), ('2', 'PZ1^RIS^1.2.3^ISO', '', 'OBR^MR2', 'NW'), "
        "('3', 'ORD7', 'FIL7^PACS', 'OBR#2', 'NW');");
    // A change of the MR procedure from a sender that names the namespace alone.
    EXPECT_EQ(applier.apply("a.txt", "UPDATE",
                            {{"00100010", "DOE"},
                             {"placerorder", "PZ1^RIS"},
                             {"ordersender", "ENGINE|HOSP"},
                             {"orderservice", "MR2"},
                             {"ordercontrol", "XO"},
                             {"00400003", "1500"}},
                            {}),
              orv::OrderApplier::Result::Applied);
    // A cancel of the second procedure of the other order, by its place under its ORC.
    applier.apply("b.txt", "DELETE",
                  {{"00100010", "ROE"},
                   {"placerorder", "ORD7"},
                   {"fillerorder", "FIL7^PACS"},
                   {"ordersender", "RIS|HOSP"},
                   {"orderposition", "2"},
                   {"ordercontrol", "CA"}},
                  {});
    applier.commit();
    const orv::Rows r = db.query("SELECT WLID, StartTime FROM DICOMWorkList ORDER BY WLID;");
    ASSERT_EQ(r.size(), 2);
    EXPECT_EQ(r.value(0, 1), "0930");
    EXPECT_EQ(r.value(1, 1), "1500");
    const orv::Rows kept =
        db.query("SELECT Placer, PlacerNS, PlacerUID, Filler, FillerNS, ProcedureKey, ServiceCode, Position "
                 "FROM HL7ORDERS ORDER BY rowid;");
    ASSERT_EQ(kept.size(), 3);
    QStringList rows;
    for (int i = 0; i < kept.size(); ++i) {
        QStringList row;
        for (int c = 0; c < kept.columnCount(); ++c)
            row << kept.value(i, c);
        rows << row.join('|');
    }
    EXPECT_EQ(rows, QStringList({"PZ1|RIS|1.2.3||||CT1|0", "PZ1|RIS|1.2.3||||MR2|0", "ORD7|||FIL7|PACS|||2"}))
        << lines.join('\n').toStdString();
}

} // namespace

namespace {

// The clock repeats a time (the autumn change, a correction after a restart, or a second program
// writing the database): two patients' orders still get entries of their own, and a change of the
// first order finds the first patient only.
TEST_F(OrderApplierTest, orders_applied_while_the_clock_repeats_a_time_never_share_an_entry) {
    applier.apply("a.txt", "NEW", {{"00100010", "FIRST^PATIENT"}, {"00100020", "ID1"}, {"placerorder", "P1"}}, {});
    applier.commit();
    orv::Clock::reset();
    orv::Clock::freeze(kNow);
    orv::OrderApplier second(db, [this](const QString& line) { lines.append(line); });
    second.apply("b.txt", "NEW", {{"00100010", "SECOND^PATIENT"}, {"00100020", "ID2"}, {"placerorder", "P2"}}, {});
    second.apply("c.txt", "UPDATE",
                 {{"00100010", "FIRST^PATIENT"}, {"00100020", "ID1"}, {"placerorder", "P1"}, {"ordercontrol", "XO"},
                  {"00321060", "CT HEAD"}},
                 {});
    second.commit();
    const orv::Rows r = db.query("SELECT PatientNam, WLID, StudyInsta, ifnull(ReqProcDes, '') FROM DICOMWorkList "
                                 "ORDER BY PatientNam;");
    ASSERT_EQ(r.size(), 2);
    EXPECT_NE(r.value(0, 1), r.value(1, 1));
    EXPECT_NE(r.value(0, 2), r.value(1, 2));
    EXPECT_EQ(r.value(0, 3), "CT HEAD");
    EXPECT_EQ(r.value(1, 3), "");
}

} // namespace
