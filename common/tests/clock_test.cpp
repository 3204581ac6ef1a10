/*
 * Checks how formatDateTime reads its patterns and how Clock behaves when frozen, when set and
 * left running, and when asked for stamps. The clock's state is shared by the whole program, so
 * each test that changes it ends with reset().
 */
#include "common/clock.h"

#include <gtest/gtest.h>

using orv::formatDateTime;

namespace {
// Month, day, hour, minute and millisecond are different single digits, so both missing padding
// and swapped fields show.
const QDateTime kWhen(QDate(2024, 3, 5), QTime(9, 4, 30, 7));

struct PatternCase {
    const char* pattern;
    const char* expected;
};

void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << c.pattern;
}

class FormatDateTimeTest : public testing::TestWithParam<PatternCase> {};

TEST_P(FormatDateTimeTest, formats_every_pattern_letter) {
    EXPECT_EQ(formatDateTime(QString::fromLatin1(GetParam().pattern), kWhen).toStdString(),
              GetParam().expected);
}

// The place of an m decides its meaning: in yyyymmddhhmmss the first mm is the month (03), the one
// after hh the minute (04). Upper and lower case count the same.
INSTANTIATE_TEST_SUITE_P(Patterns, FormatDateTimeTest,
                         testing::Values(PatternCase{"yyyymmddhhmmsszzz", "20240305090430007"},
                                         PatternCase{"yyyy.m.d.z.h.m.s", "2024.3.5.7.9.4.30"},
                                         PatternCase{"yyyy.m.d.h.m.s.z", "2024.3.5.9.4.30.7"},
                                         PatternCase{"yyyymmdd_hhmmss", "20240305_090430"},
                                         PatternCase{"yyyymmdd_hhmmss_zzz", "20240305_090430_007"},
                                         PatternCase{"HHMMSS", "090430"},
                                         PatternCase{"YYYYMMDD HH:MM:SS ZZZ", "20240305 09:04:30 007"},
                                         PatternCase{"hh:mm", "09:04"}, PatternCase{"hhmm", "0904"},
                                         PatternCase{"yyyymmddhhmmss", "20240305090430"}));

TEST(ClockTest, frozen_clock_reads_the_set_time_until_reset) {
    orv::Clock::freeze(kWhen);
    EXPECT_EQ(orv::Clock::now(), kWhen);
    orv::Clock::reset();
    EXPECT_GT(orv::Clock::now().date().year(), 2024);
}

TEST(ClockTest, set_clock_runs_on_from_the_set_time) {
    orv::Clock::setNow(kWhen);
    // The clock runs on between the two calls, so only a range can be checked; five seconds leave
    // room for a slow machine.
    const qint64 diff = kWhen.msecsTo(orv::Clock::now());
    EXPECT_GE(diff, 0);
    EXPECT_LT(diff, 5000);
    orv::Clock::reset();
}

// Two rows made in the same millisecond (a stopped clock, a fast loop) must not share a WLID or a
// Study Instance UID; a clock that runs ahead again is followed.
TEST(ClockTest, stamps_of_the_same_millisecond_differ_and_follow_the_clock_again) {
    orv::Clock::freeze(kWhen);
    EXPECT_EQ(orv::Clock::stamp(), kWhen);
    EXPECT_EQ(orv::Clock::stamp(), kWhen.addMSecs(1));
    EXPECT_EQ(orv::Clock::stamp(), kWhen.addMSecs(2));
    // One second on is past the last stamp (+2 ms), so the next stamp is the clock's time again,
    // with nothing added.
    orv::Clock::freeze(kWhen.addSecs(1));
    EXPECT_EQ(orv::Clock::stamp(), kWhen.addSecs(1));
    orv::Clock::reset();
}
} // namespace
