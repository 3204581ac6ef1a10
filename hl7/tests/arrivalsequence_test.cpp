/*
 * Checks the arrival sequences that order received files: how one is read back from a file name
 * and how the generator hands out new ones. A table of names covers the reading, with -1 where a
 * name carries no sequence. The generator tests freeze the shared clock, put empty files into a
 * temporary folder and compare exact milliseconds. TearDown resets the clock, so a frozen time
 * does not reach the next test.
 */
#include "common/clock.h"
#include "hl7/arrivalsequence.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* label;
    const char* name;
    qint64 sequence;
};
// gtest finds this overload by argument-dependent lookup and prints the label in failure messages
// instead of the raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class ArrivalSequenceOfTest : public testing::TestWithParam<NameCase> {};

TEST_P(ArrivalSequenceOfTest, reads_the_sequence_after_the_local_time_of_either_form) {
    EXPECT_EQ(orv::arrivalSequenceOf(QString::fromUtf8(GetParam().name)), GetParam().sequence);
}

// Two forms count: date_time_milliseconds with .hl7, and seventeen digits with .txt in either
// letter case. The nineteen-digit number would still fit a qint64, so that case tests the limit on
// digits and not an overflow.
INSTANTIATE_TEST_SUITE_P(
    Names, ArrivalSequenceOfTest,
    testing::Values(NameCase{"message_file", "20241027_023000_123_1729989000123.hl7", 1729989000123},
                    NameCase{"order_file", "20241027023000123_1729989000124.txt", 1729989000124},
                    NameCase{"order_file_upper_case_extension", "20241027023000123_1729989000125.TXT",
                             1729989000125},
                    NameCase{"a_second_file_of_the_same_time", "20241027023000123_1.txt", -1},
                    NameCase{"message_file_before_sequences", "20241027_023000_123.hl7", -1},
                    NameCase{"order_file_before_sequences", "20241027023000123.txt", -1},
                    NameCase{"a_second_name_for_the_same_file", "20241027023000123_1729989000124_1.txt", -1},
                    NameCase{"no_extension", "20241027023000123_1729989000124", -1},
                    NameCase{"empty_sequence", "20241027023000123_.txt", -1},
                    NameCase{"too_many_digits", "20241027023000123_1234567890123456789.txt", -1},
                    NameCase{"letters_in_the_time", "2024102702300012x_5.txt", -1},
                    NameCase{"outside_name", "order_5.txt", -1}),
    [](const testing::TestParamInfo<NameCase>& p) { return std::string(p.param.label); });

class ArrivalSequenceTest : public testing::Test {
protected:
    void TearDown() override { orv::Clock::reset(); }
    // The files stay empty because their names are what matters. The helper returns void, as
    // ASSERT_TRUE requires, and a failure leaves the helper but not the calling test.
    void touch(const QString& name) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QTemporaryDir dir;
};

TEST_F(ArrivalSequenceTest, follows_the_utc_clock_and_never_repeats_within_a_millisecond) {
    const QDateTime now(QDate(2024, 5, 15), QTime(7, 5, 10, 123));
    orv::Clock::freeze(now);
    orv::ArrivalSequence sequence;
    EXPECT_EQ(sequence.next(), now.toMSecsSinceEpoch());
    // The clock stands still, so the second sequence must be one past the first.
    EXPECT_EQ(sequence.next(), now.toMSecsSinceEpoch() + 1);
    orv::Clock::freeze(now.addSecs(5));
    // Five seconds later the clock is ahead of the last sequence and is taken as it is, without
    // the extra 1.
    EXPECT_EQ(sequence.next(), now.addSecs(5).toMSecsSinceEpoch());
}

TEST_F(ArrivalSequenceTest, a_clock_set_back_still_gives_later_sequences) {
    const QDateTime now(QDate(2024, 5, 15), QTime(7, 5, 10, 123));
    orv::Clock::freeze(now);
    orv::ArrivalSequence sequence;
    const qint64 first = sequence.next();
    // The clock is now an hour behind the last sequence, so counting goes on from that sequence.
    orv::Clock::freeze(now.addSecs(-3600));
    EXPECT_EQ(sequence.next(), first + 1);
}

// A restart after the clock went back: the new names follow those still waiting in the folder.
TEST_F(ArrivalSequenceTest, the_first_sequence_follows_the_highest_waiting_in_the_folder) {
    // This time lies before each sequence used below, so the folder has to decide the first
    // result.
    orv::Clock::freeze(QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC));
    touch("20241027_023000_123_1729990000000.hl7");
    touch("20241027_023001_000_1729980000000.hl7");
    touch("x20241027_023001_000_1729999000000.hl7"); // another prefix's name
    touch("20241027023000123_1729995000000.txt");
    // The argument is a path prefix, not just a folder: ending in "/" it leaves out the name that
    // starts with x, and "/x" finds that one alone. Both extensions are searched; here the .txt
    // file is highest.
    EXPECT_EQ(orv::highestArrivalSequence(dir.path() + "/"), 1729995000000);
    EXPECT_EQ(orv::highestArrivalSequence(dir.path() + "/x"), 1729999000000);
    orv::ArrivalSequence sequence(dir.path() + "/");
    EXPECT_EQ(sequence.next(), 1729995000001);
    touch("20241027_023000_123_1729998000000.hl7"); // read once only
    // Reading the folder again would give 1729998000001 here.
    EXPECT_EQ(sequence.next(), 1729995000002);
    // A folder that does not exist gives -1, like one without sequences, and no error.
    EXPECT_EQ(orv::highestArrivalSequence(dir.path() + "/missing/"), -1);
}

} // namespace
