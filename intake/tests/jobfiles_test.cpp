#include "intake/jobfiles.h"
#include "intake/tests/testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace orv::testing;

namespace {

class JobFilesTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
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
void PrintTo(const FirstCase& c, std::ostream* os) {
    *os << c.label;
}

class FirstFileNameTest : public JobFilesTest, public testing::WithParamInterface<FirstCase> {};

TEST_P(FirstFileNameTest, gives_the_smallest_matching_file_name) {
    for (const QString& f : GetParam().files)
        touch(f);
    for (const QString& f : GetParam().folders)
        QDir(dir.path()).mkdir(f);
    EXPECT_EQ(orv::FirstFileName(dir.path() + "/" + GetParam().pattern), GetParam().expected);
}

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
                              "20240515_070510_000.hl7"}));

TEST_F(JobFilesTest, first_file_name_of_a_missing_folder_is_empty) {
    EXPECT_EQ(orv::FirstFileName(path("none/*.txt")), "");
}

TEST_F(JobFilesTest, a_move_onto_a_taken_name_keeps_both_files) {
    QDir(dir.path()).mkdir("bck");
    writeAll(path("bck/a.txt"), "earlier");
    writeAll(path("bck/a_1.txt"), "earlier too");
    touch("a.txt", "later");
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
    EXPECT_EQ(orv::moveIntoFolder(path("none.txt"), path("fail/")), "");
}

TEST_F(JobFilesTest, free_destination_of_a_name_without_suffix) {
    touch("order");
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
    EXPECT_EQ(targets, QStringList({path("job/a.txt"), path("job/b.txt")}));
    EXPECT_EQ(readAll(path("job/a.txt")), "new a");
    EXPECT_EQ(readAll(path("job/b.txt")), "waiting");
    EXPECT_TRUE(QFile::exists(path("drop/a.txt"))); // a copy, not a move
}

// ---------------------------------------------------------------- ArrivalWatch

TEST_F(JobFilesTest, a_file_finished_a_while_ago_is_complete_at_first_sight) {
    writeSettled(path("a.txt"), "x");
    orv::ArrivalWatch watch(1000);
    EXPECT_TRUE(watch.isComplete(path("a.txt")));
}

TEST_F(JobFilesTest, a_fresh_file_is_complete_once_it_has_not_changed_between_two_looks) {
    touch("a.txt", "part");
    orv::ArrivalWatch watch(60000);
    EXPECT_FALSE(watch.isComplete(path("a.txt")));
    QThread::msleep(20);
    touch("a.txt", "part and more"); // still growing
    EXPECT_FALSE(watch.isComplete(path("a.txt")));
    EXPECT_TRUE(watch.isComplete(path("a.txt")));
}

TEST_F(JobFilesTest, another_file_between_two_looks_starts_the_watch_anew) {
    touch("a.txt");
    touch("b.txt");
    orv::ArrivalWatch watch(60000);
    EXPECT_FALSE(watch.isComplete(path("b.txt")));
    EXPECT_FALSE(watch.isComplete(path("a.txt")));
    EXPECT_TRUE(watch.isComplete(path("a.txt")));
}

TEST_F(JobFilesTest, a_file_the_loop_made_itself_is_complete_at_once) {
    touch("a.txt");
    orv::ArrivalWatch watch(60000);
    watch.markComplete(path("a.txt"));
    EXPECT_TRUE(watch.isComplete(path("a.txt")));
}

} // namespace
