/*
 * Checks the text of an activity log line and how the log writes it to disk. The line format is
 * tested through activityLogLine alone, with the time passed in; the file tests freeze the clock,
 * so whole files can be compared byte by byte.
 */
#include "common/clock.h"
#include "intake/activitylog.h"
#include "intake/tests/testfiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv::testing;

namespace {

TEST(ActivityLogLine, stamps_date_time_and_milliseconds_with_minutes_after_the_hour) {
    // Single digits are padded: 9:04 becomes 09:04 and 7 milliseconds become 007.
    EXPECT_EQ(
        orv::activityLogLine(QDateTime(QDate(2024, 3, 5), QTime(9, 4, 30, 7)), "Check Order file : a.txt"),
        "20240305 09:04:30 007 - Check Order file : a.txt\r\n");
    // Month 12 and minute 59 differ, so a mix-up of the two would show.
    EXPECT_EQ(orv::activityLogLine(QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58, 999)), "x"),
              "20241231 23:59:58 999 - x\r\n");
}

// A job file name with a line break in it cannot write a second, forged line.
TEST(ActivityLogLine, a_line_break_in_outside_text_stays_inside_the_one_line) {
    EXPECT_EQ(orv::activityLogLine(QDateTime(QDate(2024, 3, 5), QTime(9, 4, 30, 7)),
                                   "Check Order file : a.txt\r\n20240305 09:04:31 000 - Move file : b"),
              "20240305 09:04:30 007 - Check Order file : a.txt\\x0D\\x0A20240305 09:04:31 000 - Move file : "
              "b\r\n");
}

class ActivityLogTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        orv::Clock::freeze(QDateTime(QDate(2024, 5, 15), QTime(7, 5, 10, 42)));
    }
    // The frozen time is static state and would otherwise reach later tests.
    void TearDown() override { orv::Clock::reset(); }
    QTemporaryDir dir;
};

TEST_F(ActivityLogTest, each_line_is_appended_and_the_file_is_made_by_the_first) {
    const orv::ActivityLog log(dir.path() + "/Jobs_20240515_070510.log");
    log.SetInLog("first");
    log.SetInLog("Patient MÜLLER");
    EXPECT_EQ(readAll(log.path()), QString("20240515 07:05:10 042 - first\r\n"
                                           "20240515 07:05:10 042 - Patient MÜLLER\r\n")
                                       .toUtf8());
}

TEST_F(ActivityLogTest, a_log_that_cannot_be_opened_is_an_error) {
    // The folder "missing" is never made; the constructor stands outside EXPECT_THROW, so the
    // write must be what throws.
    const orv::ActivityLog log(dir.path() + "/missing/Jobs.log");
    EXPECT_THROW(log.SetInLog("x"), std::runtime_error);
}

} // namespace
