// The real Orvane program, started on a program folder of its own.
#include "common/testing/installedprogram.h"

#include <gtest/gtest.h>

using orv::testing::InstalledProgram;
using orv::testing::waitFor;

namespace {

class ProgramTest : public orv::testing::RunningProgramTest {
protected:
    // Runs one statement through the ODBC data source ORVANDB and returns what isql printed.
    // Errors are part of the result, so a failed check can show them; if isql cannot start, the
    // result is empty.
    QString isql(const QString& statement) {
        QProcess q;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // unixODBC looks for its system configuration in this folder, so the registration made by
        // the program under test is used and not the machine's. The rest of the environment stays,
        // PATH included.
        env.insert("ODBCSYSINI", root() + "Portico");
        q.setProcessEnvironment(env);
        q.start("isql", {"-b", "-v", "ORVANDB"});
        q.write(statement.toUtf8() + "\n");
        // The end of input makes isql finish; without it the wait would run its full 10 seconds.
        q.closeWriteChannel();
        q.waitForFinished(10000);
        return QString::fromUtf8(q.readAllStandardOutput() + q.readAllStandardError());
    }
};

TEST_F(ProgramTest, a_second_start_says_it_is_already_running_and_ends_with_exit_code_0) {
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    second.start(root() + "Orvane", {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("Orvane is already running. Check in the SysTray!"));
    // The first instance must survive the second start.
    EXPECT_EQ(program.process().state(), QProcess::Running);
}

TEST_F(ProgramTest, a_headless_start_runs_the_startup_sequence_in_its_own_folder) {
    // The start is seen when "log" is made; "HL7" and "job" follow it a moment later.
    for (const char* folder : {"HL7", "job", "log"})
        EXPECT_TRUE(waitFor([&] { return QDir(root() + folder).exists(); })) << folder;
    EXPECT_TRUE(waitFor(
        [this] { return program.dicomIni().readString("sscscp", "MAGDevice0", "") == root() + "Portico/"; }));
}

TEST_F(ProgramTest, the_start_registers_the_database_and_a_deleted_database_is_made_again) {
    const QString tables = isql("select name from sqlite_master where type='table';");
    EXPECT_TRUE(tables.contains("DICOMWorkList")) << tables.toStdString();
    EXPECT_TRUE(tables.contains("Structure")) << tables.toStdString();
    // The program is stopped first, so that it does not hold the file while it is removed.
    program.stop();

    ASSERT_TRUE(QFile::remove(program.databasePath()));
    ASSERT_EQ(program.start(), InstalledProgram::Start::Started);
    EXPECT_TRUE(QFileInfo(program.databasePath()).isFile());
    // Writing through ODBC shows that the registration leads to the new database and that it
    // accepts changes.
    EXPECT_TRUE(isql("create table probe(x); insert into probe values (1);").contains("SQLRowCount"));
    QFile f(program.databasePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.read(16).startsWith("SQLite format 3"));
}

} // namespace
