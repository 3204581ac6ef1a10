/*
 * Checks which processes KillProcessByNameIn ends: those whose image name matches and whose
 * program lies in the given folder or below it, the caller excepted. The name rule is first tested
 * alone through imageNameMatches, then on running copies of sleep. Each test starts its copies
 * with start(), makes the call, and asks wasKilled() or survived() for each pid; both wait for the
 * process and take it off the list that TearDown clears.
 */
#include "common/killprocess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; it hands our environment on to the children.
extern char** environ;

namespace {

struct MatchCase {
    const char* imageName;
    const char* name;
    bool matches;
};

TEST(ImageNameMatches, compares_file_name_or_whole_image_name_folding_only_a_to_z) {
    // Either the last part of the path or the whole of it must be equal, so `Portico/orvfind`
    // matches neither way. Case is folded for ASCII letters only: RéSUMé with small é matches
    // résumé, RÉSUMÉ does not.
    const MatchCase cases[] = {
        {"orvfind", "orvfind", true},
        {"ORVFIND", "orvfind", true},
        {"OrvFind", "oRVfIND", true},
        {"/opt/orvane/Portico/orvfind", "orvfind", true},
        {"/opt/orvane/Portico/orvfind", "/opt/orvane/Portico/orvfind", true},
        {"/opt/orvane/Portico/orvfind", "/OPT/ORVANE/PORTICO/ORVFIND", true},
        {"/opt/orvane/Portico/orvfind", "Portico/orvfind", false},
        {"orvfind.exe2", "orvfind.exe", false},
        {"orvfindx", "orvfind", false},
        {"xorvfind", "orvfind", false},
        {"orvfind", "orvfin", false},
        {"orvfind", "", false},
        {"orvfind_1", "ORVFIND_1", true},
        {"r\u00e9sum\u00e9", "R\u00e9SUM\u00e9", true},
        {"r\u00e9sum\u00e9", "R\u00c9SUM\u00c9", false},
        {"\u00c4rv", "\u00e4RV", false},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(orv::imageNameMatches(QString::fromUtf8(c.imageName), QString::fromUtf8(c.name)), c.matches)
            << c.imageName << " / " << c.name;
}

// Starts copies of sleep under test names; names carry our pid so parallel test runs never meet.
class KillProcessTest : public testing::Test {
protected:
    // Ends and reaps whatever a test did not wait for itself, for instance after a failed ASSERT.
    void TearDown() override {
        for (pid_t pid : started) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    QString unique(const char* pattern) const { return QString::fromUtf8(pattern).arg(getpid()); }

    pid_t start(const QString& relativePath, const char* program = "/bin/sleep",
                const char* argument = "60") {
        const QString path = dir.filePath(relativePath);
        // QFile::copy does not overwrite, so a second start under the same name runs the copy that
        // is already there.
        if (!QFile::exists(path)) {
            QDir().mkpath(QFileInfo(path).path());
            EXPECT_TRUE(QFile::copy(program, path));
            QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // `file` and `arg` own the bytes that argv points to and must live until posix_spawn has
        // returned.
        const QByteArray file = QFile::encodeName(path);
        QByteArray arg(argument);
        char* argv[] = {const_cast<char*>(file.constData()), arg.data(), nullptr};
        pid_t pid = 0;
        // posix_spawn returns once the program is loaded, so /proc shows its image from then on.
        EXPECT_EQ(posix_spawn(&pid, file.constData(), nullptr, nullptr, argv, environ), 0);
        started << pid;
        return pid;
    }

    // Waits until the process ends and gives the signal that ended it, 0 for a normal exit or -1
    // if the wait failed. The pid leaves `started` first, because once reaped it may be reused,
    // and TearDown must not signal a stranger. A sleep that nobody killed runs out its 60 seconds
    // here and gives 0.
    int endingSignal(pid_t pid) {
        int status = 0;
        started.removeAll(pid);
        if (waitpid(pid, &status, 0) != pid) return -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    bool wasKilled(pid_t pid) { return endingSignal(pid) == SIGKILL; }
    // Had the process been sent SIGKILL already, it would end by that and not by our SIGTERM.
    bool survived(pid_t pid) {
        kill(pid, SIGTERM);
        return endingSignal(pid) == SIGTERM;
    }

    QTemporaryDir dir;
    QList<pid_t> started;
};

struct KillCase {
    const char* process; // %1 = our pid
    const char* name;    // "@" stands for the test folder
    bool killed;
};

TEST_F(KillProcessTest, kills_processes_whose_image_name_matches_and_no_others) {
    const KillCase cases[] = {
        {"orvk%1a", "ORVK%1A", true},
        {"ORVK%1B", "orvk%1b", true},
        {"sub/orvk%1c", "orvk%1c", true},
        {"sub/orvk%1d", "@/sub/orvk%1d", true},
        {"orvk%1e.exe2", "orvk%1e.exe", false},
        {"orvk%1fy", "orvk%1f", false},
        {"xorvk%1g", "orvk%1g", false},
        {"orvk\u00e9%1h", "ORVK\u00e9%1H", true},
        {"orvk\u00e9%1i", "ORVK\u00c9%1I", false},
    };
    for (const KillCase& c : cases) {
        const pid_t pid = start(unique(c.process));
        QString name = unique(c.name);
        // Turns `@/sub/...` into a full path, for the case that matches on the whole image name.
        name.replace("@", dir.path());
        EXPECT_EQ(orv::KillProcessByNameIn(name, dir.path()), c.killed) << qPrintable(name);
        // Both branches also end and reap the process, so the next case starts with none left
        // over.
        if (c.killed)
            EXPECT_TRUE(wasKilled(pid)) << qPrintable(name);
        else
            EXPECT_TRUE(survived(pid)) << qPrintable(name);
    }
}

TEST_F(KillProcessTest, kills_every_matching_process) {
    // The first two run the same file; the third has its own copy in a subfolder, which the search
    // from the upper folder must reach too.
    const pid_t first = start(unique("orvk%1two"));
    const pid_t second = start(unique("orvk%1two"));
    const pid_t elsewhere = start(unique("other/orvk%1two"));
    EXPECT_TRUE(orv::KillProcessByNameIn(unique("orvk%1two"), dir.path()));
    EXPECT_TRUE(wasKilled(first));
    EXPECT_TRUE(wasKilled(second));
    EXPECT_TRUE(wasKilled(elsewhere));
}

TEST_F(KillProcessTest, returns_false_when_nothing_matches) {
    const pid_t pid = start(unique("orvk%1none"));
    EXPECT_FALSE(orv::KillProcessByNameIn(unique("orvk%1nothing"), dir.path()));
    EXPECT_TRUE(survived(pid));
}

TEST_F(KillProcessTest, a_program_replaced_while_running_is_still_found_by_its_name) {
    const pid_t pid = start(unique("orvk%1gone"));
    // Linux lets a running program's file be removed, but its /proc link then ends in "
    // (deleted)"; the name must match in spite of that.
    ASSERT_TRUE(QFile::remove(dir.filePath(unique("orvk%1gone"))));
    EXPECT_TRUE(orv::KillProcessByNameIn(unique("orvk%1gone"), dir.path()));
    EXPECT_TRUE(wasKilled(pid));
}

TEST_F(KillProcessTest, leaves_processes_of_the_same_name_outside_the_folder_alone) {
    // Another installation, another user's copy, a program of the same name elsewhere.
    const pid_t mine = start(unique("ours/orvk%1same"));
    const pid_t theirs = start(unique("theirs/orvk%1same"));
    // Both copies share the file name, so only the folder argument tells them apart.
    EXPECT_TRUE(orv::KillProcessByNameIn(unique("orvk%1same"), dir.filePath("ours")));
    EXPECT_TRUE(wasKilled(mine));
    EXPECT_TRUE(survived(theirs));
}

TEST_F(KillProcessTest, a_folder_that_does_not_exist_names_no_process) {
    const pid_t pid = start(unique("orvk%1nofolder"));
    EXPECT_FALSE(orv::KillProcessByNameIn(unique("orvk%1nofolder"), dir.filePath("missing")));
    EXPECT_TRUE(survived(pid));
}

TEST_F(KillProcessTest, never_kills_the_calling_process) {
    // The helper asks for its own name; a sleep of the same name elsewhere is killed.
    const pid_t other = start(unique("sub/orvself%1"));
    const pid_t helper = start(unique("orvself%1"), KILLSELF_HELPER, qPrintable(unique("orvself%1")));
    int status = 0;
    // Reaped here and not through endingSignal, since the exit status itself is needed.
    started.removeAll(helper);
    ASSERT_EQ(waitpid(helper, &status, 0), helper);
    // A normal exit proves that the helper did not end by its own SIGKILL, although its name
    // matches the one it was given.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the helper reports that the other process was killed";
    EXPECT_TRUE(wasKilled(other));
}

} // namespace
