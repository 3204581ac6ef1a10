/*
 * Runs real child processes through TsfAppExec and checks what each start leaves in ResultCode and
 * ExitCode: -1 with the child's status after a start that worked, an errno value with an untouched
 * ExitCode after one that failed. The fixture supplies the owner window, a temporary folder and a
 * list that collects the owner messages. Several tests call runExitThree first, because an
 * ExitCode of 3 shows whether the next start wrote to it, which the initial 0 could not.
 */
#include "common/appexec.h"

#include "proctools.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>

using orv::TsfAppExec;

namespace {

// QApplication keeps references to argc and argv, so these must live as long as it does; as
// statics they are made on the first call and last until the program ends. Qt allows one
// application object at a time, hence the shared instance.
QApplication& application() {
    static int argc = 1;
    static char name[] = "shell_core_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// A file that cannot be opened gives a marker line, so a failed comparison shows the cause and not
// just an empty list.
QStringList readLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {"<no output file>"};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

class AppExecTest : public testing::Test {
protected:
    void SetUp() override {
        TsfAppExec::setOwnerNotifier(
            [this](const QString& text, const QString& caption) { messages << caption + ": " + text; });
        ASSERT_TRUE(dir.isValid());
    }
    // The notifier is static and its lambda holds `this`; left set, the next message would go to a
    // fixture that is already destroyed.
    void TearDown() override { TsfAppExec::setOwnerNotifier(nullptr); }

    // Leaves ExitCode at 3, so a test can see that a later start leaves it alone.
    void runExitThree(TsfAppExec& app) {
        // Program, parameters and waiting stay set in `app` afterwards; the test of the failing
        // wait changes only the parameters and relies on the rest.
        app.setApplicationName("/bin/sh");
        app.setParameters(R"(-c "exit 3")");
        app.setWait(true);
        app.Execute();
        ASSERT_EQ(app.ExitCode(), 3);
    }

    QString copyExecutable(const QString& from, const QString& to) {
        QDir().mkpath(QFileInfo(to).path());
        EXPECT_TRUE(QFile::copy(from, to));
        QFile(to).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return to;
    }

    QApplication& qapp = application(); // before any widget
    QTemporaryDir dir;
    QWidget form;
    QStringList messages;
};

TEST_F(AppExecTest, a_new_launcher_has_the_documented_defaults) {
    TsfAppExec app(&form);
    EXPECT_EQ(app.ApplicationName(), "");
    EXPECT_EQ(app.Parameters(), "");
    EXPECT_EQ(app.ShowType(), TsfAppExec::sstShowNormal);
    EXPECT_TRUE(app.Wait());
    EXPECT_EQ(app.ResultCode(), 0);
    EXPECT_EQ(app.ExitCode(), 0);
    EXPECT_EQ(app.ownerWindow(), &form);
    EXPECT_EQ(app.parent(), &form);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(AppExecTest, an_owner_that_is_not_a_window_is_reported_and_the_launcher_still_works) {
    QObject notAWindow;
    // Deleted by `notAWindow`, its parent, when the test ends.
    auto* owned = new TsfAppExec(&notAWindow);
    TsfAppExec orphan(nullptr);
    EXPECT_EQ(messages, QStringList({"Error: TsfExec can only be placed in a form",
                                     "Error: TsfExec can only be placed in a form"}));
    EXPECT_EQ(owned->ownerWindow(), nullptr);
    EXPECT_EQ(owned->parent(), &notAWindow);
    EXPECT_EQ(orphan.ownerWindow(), nullptr);
    runExitThree(orphan);
    EXPECT_EQ(orphan.ResultCode(), -1);
}

struct ExitCase {
    const char* parameters;
    int exitCode;
};

TEST_F(AppExecTest, a_waited_start_leaves_the_exit_status_of_the_child) {
    // In the last case `$$` is the shell's own pid, so sh ends by signal 9 and 128 + 9 = 137 is
    // expected.
    const ExitCase cases[] = {
        {R"(-c "exit 3")", 3},
        {R"(-c "exit 0")", 0},
        {R"(-c "exit 255")", 255},
        // Ended by a signal: reported the way shells report it.
        {R"(-c "kill -9 $$")", 128 + SIGKILL},
    };
    TsfAppExec app(&form);
    for (const ExitCase& c : cases) {
        app.setApplicationName("/bin/sh");
        app.setParameters(c.parameters);
        app.Execute();
        EXPECT_EQ(app.ResultCode(), -1) << c.parameters;
        EXPECT_EQ(app.ExitCode(), c.exitCode) << c.parameters;
    }
    // Each waited child must have been reaped by its own Execute.
    EXPECT_TRUE(orvtest::zombieChildren().isEmpty());
}

struct FailureCase {
    const char* what;
    QString program;
    bool wait;
    int error;
};

TEST_F(AppExecTest, a_failed_start_sets_the_error_code_silently_and_keeps_the_exit_code) {
    // Written without an execute bit, which makes the start fail with EACCES even though the file
    // exists and can be read.
    QFile plain(dir.filePath("plain.txt"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("echo not executable\n");
    plain.close();
    const FailureCase cases[] = {
        {"missing file, waited", dir.filePath("no such program"), true, ENOENT},
        {"missing file, not waited", dir.filePath("no such program"), false, ENOENT},
        {"missing folder", dir.filePath("nowhere/orvfind"), true, ENOENT},
        {"file without execute permission", plain.fileName(), true, EACCES},
        {"same, not waited", plain.fileName(), false, EACCES},
        {"a folder", dir.path(), true, EACCES},
        {"empty name", QString(), true, ENOENT},
    };
    TsfAppExec app(&form);
    for (const FailureCase& c : cases) {
        // Puts ExitCode back to 3 and turns waiting on again, so no case depends on what the one
        // before it set.
        runExitThree(app);
        app.setApplicationName(c.program);
        app.setParameters("1 2");
        app.setWait(c.wait);
        app.Execute();
        EXPECT_EQ(app.ResultCode(), c.error) << c.what;
        EXPECT_EQ(app.ExitCode(), 3) << c.what;
    }
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(orvtest::zombieChildren().isEmpty());
}

// The listener's start: a program below a folder with blanks, a port and a quoted folder path.
TEST_F(AppExecTest, the_child_gets_split_arguments_and_the_callers_directory_and_environment) {
    const QString script = dir.filePath("a dir with blanks/show args");
    QDir().mkpath(QFileInfo(script).path());
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The script takes its first argument as the output file and shifts it away. It then writes
    // the working folder, the variable and the remaining arguments, one per line in brackets, so
    // that blanks inside an argument and the borders between arguments stay visible.
    f.write("#!/bin/sh\n"
            "out=\"$1\"; shift\n"
            "{ pwd; echo \"env=$ORV_APPEXEC_TEST\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > "
            "\"$out\"\n");
    // Closing flushes the text and must come before the start: Linux can refuse to execute a file
    // that is still open for writing (ETXTBSY).
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    const QString workDir = dir.filePath("work");
    QDir().mkpath(workDir);
    const QString out = dir.filePath("args.txt");
    qputenv("ORV_APPEXEC_TEST", "inherited");
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(workDir));

    TsfAppExec app(&form);
    app.setApplicationName(script);
    // The backslash before the closing quote is an ordinary character and does not escape it, so
    // the folder arrives as `/opt/my prog/hl7\`. The two blanks after it separate like one and
    // give no empty argument.
    app.setParameters(QString(R"("%1" 8901 "/opt/my prog/hl7\"  ORVANDB)").arg(out));
    app.Execute();
    // Directory and environment belong to the whole process, so both are put back before any
    // check, for the tests that follow.
    QDir::setCurrent(before);
    qunsetenv("ORV_APPEXEC_TEST");

    EXPECT_EQ(app.ResultCode(), -1);
    EXPECT_EQ(app.ExitCode(), 0);
    EXPECT_EQ(readLines(out), QStringList({QFileInfo(workDir).canonicalFilePath(), "env=inherited", "[8901]",
                                           "[/opt/my prog/hl7\\]", "[ORVANDB]"}));
}

TEST_F(AppExecTest, a_start_without_waiting_returns_at_once_and_the_child_lives_on_its_own) {
    // The copy's path is this run's own, so the search below cannot pick up another sleep on the
    // machine.
    const QString program = copyExecutable("/bin/sleep", dir.filePath("orvbg%1").arg(getpid()));
    TsfAppExec app(&form);
    runExitThree(app);
    app.setApplicationName(program);
    app.setParameters("30");
    app.setWait(false);
    app.setShowType(TsfAppExec::sstHide);
    app.Execute();
    EXPECT_EQ(app.ResultCode(), -1);
    EXPECT_EQ(app.ExitCode(), 3);
    EXPECT_TRUE(orvtest::zombieChildren().isEmpty());

    // Still running, so Execute did not wait for it; not our child, and in a session of its own.
    const QList<orvtest::ProcStat> running = orvtest::processesRunning(program);
    ASSERT_EQ(running.size(), 1);
    EXPECT_NE(running[0].ppid, getpid());
    EXPECT_NE(running[0].session, getsid(0));
    // The child has been detached and TearDown knows nothing of it, so it is ended here and does
    // not sleep out its 30 seconds.
    kill(running[0].pid, SIGKILL);
}

TEST_F(AppExecTest, a_waited_start_whose_wait_fails_leaves_exit_code_zero) {
    TsfAppExec app(&form);
    runExitThree(app);
    // With SIGCHLD ignored the kernel reaps the child itself and the wait finds nothing.
    struct sigaction ignore {
    }, previous{};
    // Set only after runExitThree, whose own wait still has to find its child, and put back before
    // the checks, since it holds for the whole process.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &previous);
    app.setParameters(R"(-c "exit 5")");
    app.Execute();
    sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(app.ResultCode(), -1);
    // Neither the 5, which the wait could not collect, nor the 3 of the earlier start may show
    // here.
    EXPECT_EQ(app.ExitCode(), 0);
}

TEST_F(AppExecTest, before_and_after_execute_surround_every_start) {
    TsfAppExec app(&form);
    QStringList calls;
    QObject::connect(&app, &TsfAppExec::BeforeExecute, [&](TsfAppExec* sender) {
        EXPECT_EQ(sender, &app);
        calls << QString("before %1").arg(sender->ResultCode());
    });
    QObject::connect(&app, &TsfAppExec::AfterExecute, [&](TsfAppExec* sender) {
        EXPECT_EQ(sender, &app);
        calls << QString("after %1 %2").arg(sender->ResultCode()).arg(sender->ExitCode());
    });
    runExitThree(app);
    app.setApplicationName(dir.filePath("missing"));
    app.Execute();
    // ResultCode is not cleared ahead of BeforeExecute: the second start still sees the -1 of the
    // first. That start then fails with ENOENT, and AfterExecute is raised all the same, with
    // ExitCode still at 3.
    EXPECT_EQ(calls, QStringList({"before 0", "after -1 3", "before -1", QString("after %1 3").arg(ENOENT)}));
}

} // namespace
