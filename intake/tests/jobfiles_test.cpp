/*
 * Runs the job folder helpers and ArrivalWatch against real files, links and pipes in a temporary
 * folder. The first group covers which file is taken next, what counts as a stray, and how moves
 * and copies behave when a name is already in use. The second group covers when a newly arrived
 * file may be read. There, writing, closing and linking are real system calls, while the settle
 * time passes by adding milliseconds to a counter, so no test sleeps.
 */
#include "intake/jobfiles.h"
#include "intake/tests/testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orv::testing;

namespace {

// GoogleTest builds a new fixture object for each test, so each starts with an empty folder, which
// QTemporaryDir removes with its content when the fixture is destroyed.
class JobFilesTest : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works on paths below a
    // folder that was not made.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // An empty name gives the folder itself with a trailing slash, the form in which the tests
    // hand it to ArrivalWatch and freeDestination.
    QString path(const QString& name) const { return dir.path() + "/" + name; }
    void touch(const QString& name, const QByteArray& bytes = "x") { writeAll(path(name), bytes); }
    QTemporaryDir dir;
};

struct FirstCase {
    const char* label;
    QStringList files;
    QStringList folders;
    QString pattern;
    QString expected;
};
// GoogleTest finds this overload through the namespace of FirstCase and shows the label in its
// output. The suite below has no name generator, so its test names carry just an index.
void PrintTo(const FirstCase& c, std::ostream* os) {
    *os << c.label;
}

class FirstFileNameTest : public JobFilesTest, public testing::WithParamInterface<FirstCase> {};

TEST_P(FirstFileNameTest, gives_the_smallest_matching_file_name) {
    // Files are made in the order listed. Several cases list the expected name last, so an answer
    // that followed creation order would fail.
    for (const QString& f : GetParam().files)
        touch(f);
    for (const QString& f : GetParam().folders)
        QDir(dir.path()).mkdir(f);
    EXPECT_EQ(orv::FirstFileName(dir.path() + "/" + GetParam().pattern), GetParam().expected);
}

// The arrival sequence cases differ from a plain comparison of names: 20241027_021000 sorts before
// 20241027_023000, yet the second file is expected because its last number, 1729989000000, is
// lower than 1729989000001.
INSTANTIATE_TEST_SUITE_P(
    Folders, FirstFileNameTest,
    testing::Values(FirstCase{"ascending_names",
                              {"20240515070511000.txt", "20240515070510999.txt"},
                              {},
                              "*.txt",
                              "20240515070510999.txt"},
                    FirstCase{"empty_folder", {}, {}, "*.txt", ""},
                    FirstCase{"other_suffixes_ignored", {"a.dat", "b.txt.bak"}, {}, "*.txt", ""},
                    FirstCase{"pattern_ignores_letter_case", {"ORDER.TXT"}, {}, "*.txt", "ORDER.TXT"},
                    FirstCase{"folders_are_skipped", {"b.txt"}, {"a.txt"}, "*.txt", "b.txt"},
                    FirstCase{"names_compare_without_case", {"b.txt", "A.txt"}, {}, "*.txt", "A.txt"},
                    FirstCase{"message_files",
                              {"20240515_070510_001.hl7", "20240515_070510_000.hl7"},
                              {},
                              "*.hl7",
                              "20240515_070510_000.hl7"},
                    // After the autumn clock change the local time repeats; the arrival sequence
                    // (UTC milliseconds) goes on.
                    FirstCase{
                        "message_files_by_arrival_sequence",
                        {"20241027_021000_000_1729989000001.hl7", "20241027_023000_000_1729989000000.hl7"},
                        {},
                        "*.hl7",
                        "20241027_023000_000_1729989000000.hl7"},
                    FirstCase{"order_files_by_arrival_sequence",
                              {"20241027021000000_1729989000001.txt", "20241027023000000_1729989000000.txt"},
                              {},
                              "*.txt",
                              "20241027023000000_1729989000000.txt"}));

// What matches but cannot be taken as it stands is told apart: links (never followed), pipes,
// names that are not UTF-8. Folders are skipped.
TEST_F(JobFilesTest, links_pipes_and_names_that_are_not_utf8_are_strays) {
    touch("a.txt");
    touch("target.dat");
    // A relative target is resolved from the link's own folder, so b.txt leads to an existing
    // regular file. It must still be reported as a stray, just like c.txt, whose target does not
    // exist.
    ASSERT_EQ(::symlink("target.dat", QFile::encodeName(path("b.txt")).constData()), 0);
    ASSERT_EQ(::symlink("gone.dat", QFile::encodeName(path("c.txt")).constData()), 0);
    // Opening a pipe for reading normally blocks until a writer comes, so an entry like this has
    // to be recognised by its type before anything opens it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("d.txt")).constData(), 0600), 0);
    // The name is put together as bytes because a QString would be encoded again on its way to the
    // file system. The byte E9 is é in Latin-1 but is not valid UTF-8 when followed by "t".
    const QByteArray latin1 = QFile::encodeName(path("")) + "\xE9t\xE9.txt";
    const int fd = ::open(latin1.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // This folder matches the pattern, but it appears neither among the names nor among the
    // strays.
    QDir(dir.path()).mkdir("e.txt");
    orv::StrayEntries strays;
    EXPECT_EQ(orv::MatchingFileNames(path("*.txt"), &strays), QStringList{"a.txt"});
    // Sorted first, so the test does not depend on the order in which strays are collected.
    strays.notRegular.sort();
    EXPECT_EQ(strays.notRegular, QStringList({"b.txt", "c.txt", "d.txt"}));
    EXPECT_EQ(strays.notUtf8, QList<QByteArray>{"\xE9t\xE9.txt"});
    EXPECT_EQ(orv::FirstFileName(path("*.txt")), "a.txt");
    EXPECT_EQ(orv::utf8NameFor("\xE9t\xE9.txt"), QString::fromUtf8("été.txt"));
    // The line feed becomes \x0A along with the bytes that are not ASCII, so a file name cannot
    // break a log line in two.
    EXPECT_EQ(orv::bytesForLog("\xE9t\xE9\n.txt"), "\\xE9t\\xE9\\x0A.txt");
}

TEST_F(JobFilesTest, a_link_is_moved_itself_and_a_dangling_link_takes_its_name) {
    touch("target.txt", "target");
    ASSERT_EQ(::symlink(QFile::encodeName(path("target.txt")).constData(),
                        QFile::encodeName(path("a.txt")).constData()),
              0);
    QDir(dir.path()).mkdir("fail");
    // QFile::exists follows links and reports false for a dangling one. A check for a free name
    // built on it alone would take fail/a.txt as free, whereas the expected result is a_1.txt.
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(path("fail/a.txt")).constData()), 0);
    EXPECT_EQ(orv::moveIntoFolder(path("a.txt"), path("fail/")), path("fail/a_1.txt"));
    EXPECT_TRUE(QFileInfo(path("fail/a_1.txt")).isSymLink());
    // The target keeps its place and content, which shows that the move renamed the link and did
    // not follow it.
    EXPECT_EQ(readAll(path("target.txt")), "target");
    EXPECT_FALSE(orv::moveEntry(path("target.txt"), path("fail/a.txt"))); // never over an entry
}

TEST_F(JobFilesTest, a_file_open_for_writing_is_told_apart_from_one_open_for_reading) {
    touch("a.txt");
    QFile reader(path("a.txt"));
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    EXPECT_EQ(orv::openForWriting(path("a.txt")), orv::OpenForWriting::No);
    {
        // The inner block closes the writer through its destructor, so the last check runs with
        // just the reader still open.
        QFile writer(path("a.txt"));
        ASSERT_TRUE(writer.open(QIODevice::Append));
        EXPECT_EQ(orv::openForWriting(path("a.txt")), orv::OpenForWriting::Yes);
    }
    EXPECT_EQ(orv::openForWriting(path("a.txt")), orv::OpenForWriting::No);
}

TEST_F(JobFilesTest, first_file_name_of_a_missing_folder_is_empty) {
    EXPECT_EQ(orv::FirstFileName(path("none/*.txt")), "");
}

TEST_F(JobFilesTest, a_move_onto_a_taken_name_keeps_both_files) {
    QDir(dir.path()).mkdir("bck");
    writeAll(path("bck/a.txt"), "earlier");
    writeAll(path("bck/a_1.txt"), "earlier too");
    touch("a.txt", "later");
    // Both a.txt and a_1.txt are taken, so the number goes on to 2. It is placed before the
    // suffix, so the moved file still matches *.txt.
    EXPECT_EQ(orv::moveIntoFolder(path("a.txt"), path("bck/")), path("bck/a_2.txt"));
    EXPECT_EQ(readAll(path("bck/a.txt")), "earlier");
    EXPECT_EQ(readAll(path("bck/a_2.txt")), "later");
    EXPECT_FALSE(QFile::exists(path("a.txt")));
}

TEST_F(JobFilesTest, a_move_creates_the_folder_and_keeps_the_name) {
    touch("20240515.hl7");
    EXPECT_EQ(orv::moveIntoFolder(path("20240515.hl7"), path("fail/")), path("fail/20240515.hl7"));
    EXPECT_EQ(filesIn(path("fail")), QStringList{"20240515.hl7"});
}

TEST_F(JobFilesTest, a_failed_move_reports_an_empty_destination) {
    // The empty string is how a caller learns that nothing was moved; here the source does not
    // exist.
    EXPECT_EQ(orv::moveIntoFolder(path("none.txt"), path("fail/")), "");
}

TEST_F(JobFilesTest, free_destination_of_a_name_without_suffix) {
    touch("order");
    // Without a suffix the number goes at the end of the name.
    EXPECT_EQ(orv::freeDestination(path(""), "order"), path("order_1"));
}

TEST_F(JobFilesTest, dropped_files_are_copied_without_replacing_a_waiting_file) {
    QDir(dir.path()).mkdir("job");
    QDir(dir.path()).mkdir("drop");
    writeAll(path("job/b.txt"), "waiting");
    writeAll(path("drop/a.txt"), "new a");
    writeAll(path("drop/b.txt"), "new b");
    const QStringList targets =
        orv::copyIntoJobFolder({path("drop/a.txt"), path("drop/b.txt")}, path("job/"));
    // The returned list holds the path in the job folder for both sources, including b.txt, whose
    // waiting file was left as it was. An entry in the list therefore does not prove that the
    // content was copied.
    EXPECT_EQ(targets, QStringList({path("job/a.txt"), path("job/b.txt")}));
    EXPECT_EQ(readAll(path("job/a.txt")), "new a");
    EXPECT_EQ(readAll(path("job/b.txt")), "waiting");
    EXPECT_TRUE(QFile::exists(path("drop/a.txt"))); // a copy, not a move
    // The copy holds a patient's order: the owner's and the group's only, whatever its source was.
    ASSERT_TRUE(QFile::permissions(path("drop/a.txt")) & QFile::ReadOther);
    // This is mode 0640. Qt reports the owner's rights a second time as the User flags, because
    // the user running the test owns the copy.
    EXPECT_EQ(QFile::permissions(path("job/a.txt")),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
}

// ---------------------------------------------------------------- ArrivalWatch

// A watch on the test folder with a clock the test moves.
class ArrivalWatchTest : public JobFilesTest {
protected:
    void SetUp() override {
        JobFilesTest::SetUp();
        // The watch starts while the folder is still empty, so it can observe whatever the tests
        // do afterwards. The settle time is 2000 milliseconds.
        watch = std::make_unique<orv::ArrivalWatch>(path(""), 2000);
        // The callback reads a member of the fixture. Members are destroyed in reverse order, so
        // the watch, declared after the counter, goes first and cannot call into a dead one.
        watch->setClock([this] { return now; });
        ASSERT_TRUE(watch->watching());
    }
    qint64 now = 1'000'000;
    std::unique_ptr<orv::ArrivalWatch> watch;
};

TEST_F(ArrivalWatchTest, a_file_there_before_the_watch_is_complete_once_its_modification_time_is_settled) {
    writeSettled(path("old.txt"), "x");
    touch("fresh.txt");
    // This second watch is built after both files exist, so it saw neither being written and has
    // to judge by modification time. It is not given the fixture's clock.
    orv::ArrivalWatch fresh(path(""), 2000);
    EXPECT_TRUE(fresh.isComplete(path("old.txt")));
    EXPECT_FALSE(fresh.isComplete(path("fresh.txt")));
}

// The writer pauses in the middle of the file: neither the pause nor an old modification time
// make it complete, only its close.
TEST_F(ArrivalWatchTest, a_file_still_open_for_writing_is_never_complete_however_long_it_pauses) {
    QFile f(path("a.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Worklist]\r\nAction=NEW\r\n");
    f.flush();
    // Sets the modification time a minute back, well beyond the settle time, so a check based on
    // file age alone would wrongly pass.
    f.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    now += 60'000;
    EXPECT_FALSE(watch->isComplete(path("a.txt")));
    f.write("00100010=DOE\r\n");
    f.close();
    EXPECT_FALSE(watch->isComplete(path("a.txt"))); // closed just now
    // The limit is inclusive: 1999 milliseconds after the close the file still waits, and one more
    // makes it complete.
    now += 1999;
    EXPECT_FALSE(watch->isComplete(path("a.txt")));
    now += 1;
    EXPECT_TRUE(watch->isComplete(path("a.txt")));
}

TEST_F(ArrivalWatchTest, a_file_written_again_after_its_close_waits_for_the_next_close_and_settle_time) {
    touch("a.txt");
    EXPECT_FALSE(watch->isComplete(path("a.txt")));
    now += 5000;
    EXPECT_TRUE(watch->isComplete(path("a.txt")));
    QFile f(path("a.txt"));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("more");
    f.flush();
    // More than the settle time passes, but the reopened file has a writer again, so its earlier
    // completeness no longer counts.
    now += 5000;
    EXPECT_FALSE(watch->isComplete(path("a.txt")));
    f.close();
    EXPECT_FALSE(watch->isComplete(path("a.txt")));
    now += 2000;
    EXPECT_TRUE(watch->isComplete(path("a.txt")));
}

TEST_F(ArrivalWatchTest, a_file_renamed_into_the_folder_is_complete_after_the_settle_time) {
    QDir(dir.path()).mkdir("outside");
    touch("outside/a.txt");
    // A rename within one file system produces no write or close under the new name, so the
    // arrival itself has to start the settle time.
    ASSERT_TRUE(QFile::rename(path("outside/a.txt"), path("a.txt")));
    EXPECT_FALSE(watch->isComplete(path("a.txt")));
    now += 2000;
    EXPECT_TRUE(watch->isComplete(path("a.txt")));
}

TEST_F(ArrivalWatchTest, a_file_the_loop_made_itself_is_complete_at_once_until_it_leaves) {
    touch("a.txt");
    watch->markComplete(path("a.txt"));
    EXPECT_TRUE(watch->isComplete(path("a.txt")));
    // Asked again after a tick that could not apply it: still first in line.
    watch->beginRound();
    EXPECT_TRUE(watch->isComplete(path("a.txt")));
    // Another file of that name later is another system's: it settles first.
    ASSERT_TRUE(QFile::remove(path("a.txt")));
    // This round begins while the name is absent, and the mark is gone afterwards. The round
    // before it, with the file still present, kept the mark.
    watch->beginRound();
    touch("a.txt");
    EXPECT_FALSE(watch->isComplete(path("a.txt")));
}

TEST_F(JobFilesTest, matching_file_names_come_in_the_order_the_loop_takes_them) {
    for (const char* f :
         {"b.txt", "A.txt", "c.TXT", "d.dat", "20240515070510123_1.txt", "20240515070510123.txt"})
        touch(f);
    QDir(dir.path()).mkdir("e.txt");
    // The plain timestamp comes before the one with _1, digits come before letters, and c.TXT
    // matches despite its capitals. The folder e.txt and d.dat are left out.
    EXPECT_EQ(orv::MatchingFileNames(path("*.txt")),
              QStringList({"20240515070510123.txt", "20240515070510123_1.txt", "A.txt", "b.txt", "c.TXT"}));
}

} // namespace

namespace {

// Some writers make a file without a name, write it, and link it into the folder when it is
// complete (O_TMPFILE and linkat): the folder then sees the file appear with its content and no
// write or close under its name.
TEST_F(ArrivalWatchTest, a_file_linked_into_the_folder_with_its_content_is_complete_after_the_settle_time) {
    // O_TMPFILE takes the folder, not a file name, and depends on support by the file system,
    // hence the skip below.
    const int fd = ::open(QFile::encodeName(dir.path()).constData(), O_TMPFILE | O_WRONLY, 0644);
    if (fd < 0) GTEST_SKIP() << "this file system makes no file without a name";
    const QByteArray order = "[Worklist]\r\nAction=NEW\r\n00100010=DOE\r\n";
    ASSERT_EQ(::write(fd, order.constData(), size_t(order.size())), order.size());
    const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(fd);
    // The entry in /proc is a link to the open file. AT_SYMLINK_FOLLOW makes linkat give the file
    // itself a name in the folder; without it the call would try to link the /proc entry.
    ASSERT_EQ(::linkat(AT_FDCWD, procPath.constData(), AT_FDCWD, QFile::encodeName(path("a.txt")).constData(),
                       AT_SYMLINK_FOLLOW),
              0);
    EXPECT_FALSE(watch->isComplete(path("a.txt")));
    now += 2000;
    // The writer may still write through its descriptor: the file waits for its close.
    EXPECT_FALSE(watch->isComplete(path("a.txt")));
    ::close(fd);
    // Complete at once, since the 2000 milliseconds since its appearance have already passed.
    // Closing this descriptor does not start a new settle time, unlike the close of a file written
    // under its own name.
    EXPECT_TRUE(watch->isComplete(path("a.txt")));
    // A file that merely appeared, empty and still open, waits for its writer however long.
    const int writer = ::open(QFile::encodeName(path("b.txt")).constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(writer, 0);
    now += 60'000;
    EXPECT_FALSE(watch->isComplete(path("b.txt")));
    ::close(writer);
}

} // namespace
