/*
 * Checks how received messages become files in one folder: their names, content, permissions, and
 * what is cleaned up after a crash. The fixture gives each test a new temporary folder and a clock
 * frozen at kNoon, so expected names can be spelled out as local time to the millisecond plus a
 * sequence from seq(). Tests move the frozen clock or place files first, then call the store and
 * compare the folder's listing, hidden files included. A restart is played by making a second
 * store on the same prefix.
 */
#include "listener/messagestore.h"
#include "listener/refusallog.h"

#include "common/clock.h"
#include "hl7/messagefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Local time, so the date and time part of a name reads 20250304_120000_500 in any time zone; the
// UTC value behind seq() differs by zone and is therefore computed.
const QDateTime kNoon(QDate(2025, 3, 4), QTime(12, 0, 0, 500));
// The arrival sequence at noon and `later` milliseconds after it: UTC milliseconds.
QString seq(qint64 later = 0) {
    return QString::number(kNoon.toMSecsSinceEpoch() + later);
}

class MessageStoreTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        orv::Clock::freeze(kNoon);
    }
    // The clock is frozen through static calls, so a time left frozen would carry over into the
    // next test of the process.
    void TearDown() override { orv::Clock::reset(); }

    // Ends in a slash because the store puts the file name directly behind the prefix.
    QString prefix() const { return dir_.path() + u'/'; }
    // Temporary files begin with a dot; without QDir::Hidden a forgotten one would go unnoticed.
    QStringList files(const QString& filter = QStringLiteral("*")) const {
        return QDir(dir_.path()).entryList({filter}, QDir::Files | QDir::Hidden, QDir::Name);
    }
    void touch(const QString& name, const QByteArray& content = "keep") const {
        QFile f(dir_.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    QTemporaryDir dir_;
};

TEST_F(MessageStoreTest, stores_the_text_under_the_receive_time_and_leaves_nothing_else) {
    orv::MessageStore store(prefix());
    const QString text = QStringLiteral("\x0BMSH|^~\\&|A\r\x1C\r");
    const QString name = "20250304_120000_500_" + seq() + ".hl7";
    EXPECT_EQ(store.store(text), prefix() + name);
    EXPECT_EQ(files(), QStringList{name});
    EXPECT_EQ(orv::readMessageFile(prefix() + name), text);
}

// A message holds a patient's data: whatever the umask of the process (this test's lets others
// read), its file is the owner's and the group's only.
TEST_F(MessageStoreTest, a_message_file_and_the_refusal_log_are_readable_by_owner_and_group_only) {
    const QString stored = orv::MessageStore(prefix()).store(QStringLiteral("\x0BMSH|^~\\&|A\r\x1C\r"));
    const orv::RefusalLog log(dir_.filePath("log"));
    log.write(orv::AckCode::Reject, "127.0.0.1:4000", "X1", "Test");
    // Qt reports the owner's rights a second time as the User flags when the process owns the
    // file, so an exact comparison needs both.
    const auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    EXPECT_EQ(QFile::permissions(stored), owner | QFile::ReadGroup);
    EXPECT_EQ(QFile::permissions(log.pathFor(kNoon)), owner | QFile::ReadGroup);
    // A folder also needs the execute right, or owner and group could not open the files in it.
    EXPECT_EQ(QFile::permissions(dir_.filePath("log")),
              owner | QFile::ExeOwner | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup);
}

TEST_F(MessageStoreTest, messages_within_one_millisecond_get_distinct_names_in_arrival_order) {
    orv::MessageStore store(prefix());
    QStringList names;
    for (int i = 0; i < 3; ++i)
        names << QFileInfo(store.store(QString::number(i))).fileName();
    // The clock stands still, so the store itself moves both parts of the name on by 1 ms for each
    // message: 500, 501, 502.
    EXPECT_EQ(names,
              (QStringList{"20250304_120000_500_" + seq() + ".hl7", "20250304_120000_501_" + seq(1) + ".hl7",
                           "20250304_120000_502_" + seq(2) + ".hl7"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(orv::readMessageFile(dir_.filePath(names[i])), QString::number(i));
}

TEST_F(MessageStoreTest, names_keep_ascending_when_the_clock_steps_back) {
    orv::MessageStore store(prefix());
    store.store(QStringLiteral("first"));
    orv::Clock::freeze(kNoon.addSecs(-3600)); // the hour repeated when daylight-saving time ends
    const QString second = QFileInfo(store.store(QStringLiteral("second"))).fileName();
    // One millisecond after the first name, not 11:00: within one store the last name given is the
    // lower bound.
    EXPECT_EQ(second, "20250304_120000_501_" + seq(1) + ".hl7");
    // Now the clock is ahead of the last name (501 ms past noon) again, so it decides both parts:
    // 12:00:01.500 and 1000 ms after noon's sequence.
    orv::Clock::freeze(kNoon.addSecs(1));
    EXPECT_EQ(QFileInfo(store.store(QStringLiteral("third"))).fileName(),
              "20250304_120001_500_" + seq(1000) + ".hl7");
}

// The listener restarted after the clock went back an hour, while a message of the hour before
// still waits for the order loop: the new message's sequence follows it.
TEST_F(MessageStoreTest, after_a_restart_with_the_clock_set_back_sequences_follow_the_waiting_messages) {
    orv::MessageStore(prefix()).store(QStringLiteral("before"));
    orv::Clock::freeze(kNoon.addSecs(-3600));
    const QString name = QFileInfo(orv::MessageStore(prefix()).store(QStringLiteral("after"))).fileName();
    // The time part follows the clock back to 11:00, so only the sequence, one above that of the
    // waiting file, still shows the order of arrival.
    EXPECT_EQ(name, "20250304_110000_500_" + seq(1) + ".hl7");
}

TEST_F(MessageStoreTest, an_existing_file_is_never_replaced) {
    // Names with and without a sequence can both be present in the folder.
    touch("20250304_120000_500.hl7");
    touch("20250304_120000_500_" + seq() + ".hl7");
    orv::MessageStore store(prefix());
    // The sequence of noon is taken, so it goes up by one while the time part stays at 500.
    EXPECT_EQ(QFileInfo(store.store(QStringLiteral("new"))).fileName(),
              "20250304_120000_500_" + seq(1) + ".hl7");
    for (const QString& name :
         QStringList{"20250304_120000_500.hl7", "20250304_120000_500_" + seq() + ".hl7"}) {
        QFile old(dir_.filePath(name));
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), "keep");
    }
}

TEST_F(MessageStoreTest, a_prefix_without_separator_puts_the_folder_name_before_the_file_name) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir("hl7"));
    orv::MessageStore store(dir_.filePath("hl7"));
    // The prefix is plain text in front of the name: "hl7" + "20250304_..." gives a file beside
    // the folder hl7, even though that folder exists.
    EXPECT_EQ(store.store(QStringLiteral("x")), dir_.filePath("hl720250304_120000_500_" + seq() + ".hl7"));
    EXPECT_TRUE(QDir(dir_.filePath("hl7")).isEmpty());
}

TEST_F(MessageStoreTest, an_output_folder_that_cannot_be_written_is_an_error_and_leaves_no_file) {
    touch("plainfile");
    // Two ways to fail: the folder does not exist, or a plain file stands where the folder should
    // be.
    const QString prefixes[] = {dir_.filePath("missing") + u'/', dir_.filePath("plainfile") + u'/'};
    for (const QString& p : prefixes) {
        orv::MessageStore store(p);
        try {
            store.store(QStringLiteral("lost?"));
            ADD_FAILURE() << p.toStdString() << ": stored";
        } catch (const orv::StoreError& e) {
            // The message has to name the path, so that whoever reads it knows which folder to
            // look at.
            EXPECT_NE(std::string(e.what()).find(p.toStdString()), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(files(), QStringList{"plainfile"});
}

TEST_F(MessageStoreTest, temporary_names_never_match_the_order_loops_filter) {
    const QString temporary = orv::MessageStore::temporaryPathFor(prefix() + "20250304_120000_500.hl7");
    EXPECT_EQ(temporary, prefix() + ".20250304_120000_500.hl7.tmp");
    EXPECT_FALSE(QDir::match(QStringLiteral("*.hl7"), QFileInfo(temporary).fileName()));
}

TEST_F(MessageStoreTest, leftovers_of_a_killed_listener_are_removed_and_nothing_else) {
    // The three to be removed cover a half-written file, an empty one and a name with a sequence.
    touch(".20250304_115959_001.hl7.tmp", "half");
    touch(".20250304_115959_002.hl7.tmp", "");
    touch(".20250304_115959_003_1741086000500.hl7.tmp", "half");
    // These stay: a temporary name of another kind, one without a full date and time, and a
    // finished message.
    touch(".other.tmp");
    touch(".2025.hl7.tmp");
    touch("20250304_115959_000.hl7");
    orv::MessageStore(prefix()).removeLeftovers();
    EXPECT_EQ(files(), (QStringList{".2025.hl7.tmp", ".other.tmp", "20250304_115959_000.hl7"}));
}

TEST_F(MessageStoreTest, leftovers_next_to_a_prefix_without_separator_are_found) {
    touch(".hl720250304_115959_001.hl7.tmp");
    // Belongs to a store whose prefix ends in a slash, so a store with the prefix "hl7" has to
    // leave it alone.
    touch(".20250304_115959_001.hl7.tmp");
    orv::MessageStore(dir_.filePath("hl7")).removeLeftovers();
    EXPECT_EQ(files(), QStringList{".20250304_115959_001.hl7.tmp"});
}

} // namespace
