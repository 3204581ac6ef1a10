// What a site's program folder gives away: the folders and files the build lays down and those the
// real programs make in a fresh folder are the owner's and the group's only.
#include "common/testing/installedprogram.h"
#include "common/testing/peers.h"
#include "intake/tests/ormmessage.h"

#include <QDir>
#include <QDirIterator>
#include <gtest/gtest.h>
#include <sys/stat.h>

using orv::testing::waitFor;

namespace {

// Every folder and file below `folder` (and the folder itself) whose mode is not 0750 for a folder
// or a program, 0640 for any other file: "path 0755".
QStringList notOwnerAndGroupOnly(const QString& folder) {
    QStringList wrong;
    const auto check = [&](const QString& path) {
        struct stat st{};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return;
        const mode_t mode = st.st_mode & 07777;
        const bool program = S_ISDIR(st.st_mode) || (st.st_mode & S_IXUSR);
        if (mode != (program ? 0750 : 0640)) wrong << QStringLiteral("%1 %2").arg(path).arg(mode, 4, 8, QLatin1Char('0'));
    };
    check(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        check(it.next());
    return wrong;
}

TEST(BuildModes, what_the_build_lays_down_is_the_owners_and_the_groups_only) {
    ASSERT_TRUE(QFileInfo::exists(orv::test::staged("/Portico/database/Orvdb.mdb")));
    EXPECT_EQ(notOwnerAndGroupOnly(orv::test::staged()), QStringList());
}

class FreshFolderModes : public orv::testing::RunningProgramTest {
protected:
    void configure() override {
        hl7Port = program.serveHl7OnFreePort();
    }
    int hl7Port = 0;
};

TEST_F(FreshFolderModes, the_files_the_programs_make_are_readable_by_owner_and_group_only) {
    // An order goes the whole road: message file, order file, row; a message without a control ID
    // is refused and logged by the listener.
    const QString ack = orv::testing::sendOverMllp(root(), hl7Port, orv::testing::ormMessage("MODES^MIA"));
    ASSERT_TRUE(ack.contains("MSA|AA|")) << ack.toStdString();
    orv::testing::sendFileOverMllp(root() + "bad.hl7", "\x0BMSH|^~\\&|RIS|HOSP\r\x1C\r", hl7Port,
                                   [](int, const QString& out) { return out.contains("MSA|AR"); });
    ASSERT_TRUE(waitFor([this] { return !QDir(root() + "bck_txt").entryList({"*.txt"}, QDir::Files).isEmpty(); }));
    ASSERT_TRUE(waitFor([this] { return !QDir(root() + "log").entryList({"orvlisten_*"}, QDir::Files).isEmpty(); }));
    ASSERT_TRUE(waitFor([this] { return !QDir(root() + "log").entryList({"Orvane_*"}, QDir::Files).isEmpty(); }));
    EXPECT_FALSE(QDir(root() + "log").entryList({"Jobs_*"}, QDir::Files).isEmpty());
    EXPECT_FALSE(QDir(root() + "Portico/database").entryList({"Orvdb.*"}, QDir::Files).size() < 2)
        << "the weekday backup is made at start";

    // Portico/database was made open (0755) by the installation: the start closed it to others.
    for (const char* folder : {"log", "HL7", "job", "bck_txt", "Portico/database"})
        EXPECT_EQ(notOwnerAndGroupOnly(root() + folder), QStringList()) << folder;
    for (const char* exe : {"Orvane", "orvlisten", "Portico/orvfind"})
        EXPECT_EQ(notOwnerAndGroupOnly(root() + exe), QStringList());
}

} // namespace
