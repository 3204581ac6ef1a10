#include "common/clock.h"
#include "common/testing/qtprint.h"
#include "intake/orderapplier.h"
#include "worklistdb/database.h"
#include "worklistdb/testing/worklistfixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv::testing;

namespace {

const QDateTime kNow(QDate(2024, 5, 15), QTime(7, 5, 10, 123));

using Values = QHash<QString, QString>;

// A worklist database of the delivered fields and the applier over it, without any folder of the
// order loop; the clock stopped at 2024-05-15 07:05:10.123.
class OrderApplierTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        createWorklistDatabase(dir.path() + "/Orvdb.mdb");
        db.setDatabasePath(dir.path() + "/Orvdb.mdb");
        orv::Clock::freeze(kNow);
    }
    void TearDown() override { orv::Clock::reset(); }

    orv::Rows rows() { return db.query("SELECT * FROM DICOMWorkList ORDER BY WLID;"); }

    QTemporaryDir dir;
    orv::Database db;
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

TEST_F(OrderApplierTest, a_rollback_takes_back_every_order_since_the_transaction_began) {
    applier.apply("a.txt", "NEW", {{"00100010", "A"}}, "file:a");
    applier.apply("b.txt", "NEW", {{"00100010", "B"}}, "file:b");
    EXPECT_TRUE(applier.inTransaction());
    applier.rollback();
    EXPECT_FALSE(applier.inTransaction());
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(applier.apply("a.txt", "NEW", {{"00100010", "A"}}, "file:a"), orv::OrderApplier::Result::Applied);
}

TEST_F(OrderApplierTest, another_process_holding_the_write_lock_is_told_as_busy) {
    orv::Database other(dir.path() + "/Orvdb.mdb");
    other.exec("BEGIN IMMEDIATE;");
    applier.setBusyTimeoutMs(10);
    try {
        applier.apply("a.txt", "NEW", {{"00100010", "A"}}, "file:a");
        ADD_FAILURE() << "applied under another process's lock";
    } catch (const std::exception& e) {
        EXPECT_TRUE(applier.isBusy(e)) << e.what();
    }
    EXPECT_FALSE(applier.inTransaction());
    other.exec("ROLLBACK;");
    EXPECT_EQ(applier.apply("a.txt", "NEW", {{"00100010", "A"}}, "file:a"), orv::OrderApplier::Result::Applied);
    applier.commit();
    EXPECT_EQ(rows().size(), 1);
}

} // namespace
