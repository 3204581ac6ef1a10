/*
 * Checks the /proc look-ups against processes whose state the tests control: the test process
 * itself, a pid that cannot exist, and shells that hold a file open until told to stop. Each shell
 * prints a line once its descriptor is open and ends when its input is closed, so the tests need
 * no sleeps.
 */
#include "common/procfs.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(Procfs, names_the_calling_process_its_executable_state_and_start_time) {
    const qint64 self = ::getpid();
    EXPECT_TRUE(orv::procfs::processIds().contains(self));
    EXPECT_EQ(orv::procfs::executableOf(self), QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    const auto stat = orv::procfs::statOf(self);
    ASSERT_TRUE(stat.has_value());
    // A process reading its own stat is running at that moment, hence R.
    EXPECT_EQ(stat->state, 'R');
    EXPECT_GT(stat->startTime, 0u);
    EXPECT_EQ(orv::procfs::statOf(self)->startTime, stat->startTime);
}

TEST(Procfs, a_process_that_is_not_there_answers_empty) {
    // Above the kernel's largest pid.
    const qint64 none = 1LL << 23;
    EXPECT_TRUE(orv::procfs::executableOf(none).isEmpty());
    EXPECT_TRUE(orv::procfs::commandNameOf(none).isEmpty());
    EXPECT_FALSE(orv::procfs::statOf(none).has_value());
    EXPECT_TRUE(orv::procfs::openFileTargets(none).isEmpty());
}

TEST(Procfs, finds_the_other_processes_that_hold_a_file_open_under_any_of_its_names) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("held.txt"));
    const QString other = dir.filePath(QStringLiteral("other name.txt"));
    QFile(path).open(QIODevice::WriteOnly);
    // A hard link gives the same inode a second name.
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
    EXPECT_TRUE(orv::procfs::processesHoldingOpen(path).isEmpty());

    // A shell that keeps the file open on descriptor 3 until its input ends.
    QProcess holder;
    // With sh -c, the argument after the script becomes $0, so the path needs no quoting inside
    // the script. The read blocks and keeps descriptor 3 open.
    holder.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec 3>>\"$0\"; echo open; read x"), path});
    ASSERT_TRUE(holder.waitForReadyRead(5000));
    // Asked by the name the shell did not open, so the match has to rest on the file's identity
    // and not on its path.
    EXPECT_EQ(orv::procfs::processesHoldingOpen(other), QList<qint64>{holder.processId()});
    EXPECT_TRUE(orv::procfs::openFileTargets(holder.processId()).contains(path));
    EXPECT_EQ(orv::procfs::commandNameOf(holder.processId()), QStringLiteral("sh"));
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(5000));
    EXPECT_TRUE(orv::procfs::processesHoldingOpen(path).isEmpty());
    EXPECT_TRUE(orv::procfs::processesHoldingOpen(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST(Procfs, tells_files_open_for_writing_from_files_open_for_reading) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.txt"));
    QFile(path).open(QIODevice::WriteOnly);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Device first, then inode: the key under which filesOpenForWriting lists a file.
    const std::pair<quint64, quint64> id{quint64(st.st_dev), quint64(st.st_ino)};
    QFile reader(path);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    // The test's own read-only descriptor must not count as a writer. It stays open to the end, so
    // the last check covers it too.
    EXPECT_FALSE(orv::procfs::filesOpenForWriting().contains(id));
    QProcess writer;
    writer.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec 3>>\"$0\"; echo open; read x"), path});
    ASSERT_TRUE(writer.waitForReadyRead(5000));
    bool complete = false;
    EXPECT_TRUE(orv::procfs::filesOpenForWriting(&complete).contains(id));
    // Without root, the descriptors of other users' processes cannot be read, so completeness is
    // expected for root only.
    if (::geteuid() == 0) {
        EXPECT_TRUE(complete);
    }
    writer.closeWriteChannel();
    ASSERT_TRUE(writer.waitForFinished(5000));
    EXPECT_FALSE(orv::procfs::filesOpenForWriting().contains(id));
}

} // namespace
