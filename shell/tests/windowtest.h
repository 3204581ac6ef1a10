#pragma once
// Window tests: a temporary program folder with the delivered empty worklist database and grid
// query, the program pointed at it, and the real main window with kills recorded instead of made.
#include "common/testing/eventwait.h"
#include "common/testing/qtprint.h"
#include "common/testing/stagingdir.h"
#include "common/clock.h"
#include "common/inifile.h"
#include "common/killprocess.h"
#include "common/paths.h"
#include "shell/mainwindow.h"
#include "widgets/messagebox.h"
#include "worklistdb/database.h"
#include "worklistdb/worklistgridmodel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

inline void makeProgramFolder(const QString& root) {
    QDir(root).mkpath("Portico/database");
    QFile::copy(orv::test::staged("/Portico/database/empty.mdb"), root + "/Portico/database/Orvdb.mdb");
    QFile::setPermissions(root + "/Portico/database/Orvdb.mdb", QFile::ReadOwner | QFile::WriteOwner);
    QFile::copy(orv::test::staged("/Portico/WorklistQuery.sql"), root + "/Portico/WorklistQuery.sql");
    orv::setProgramFolder(root);
}

// A worklist SCP that only runs (a script in orvfind's place) and dicom.ini naming its AE title
// ORVANE and port 11112: for what the window shows while the worklist runs. It outlives the test,
// so it holds none of the test's output: CTest waits for those to close.
inline void standInScp(const QString& root) {
    QFile dicom(root + "Portico/dicom.ini");
    ASSERT_TRUE(dicom.open(QIODevice::WriteOnly));
    dicom.write("[sscscp]\r\nMyACRNema = ORVANE\r\nTCPPort = 11112\r\n");
    dicom.close();
    QFile script(root + "Portico/orvfind");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexec sleep 60 </dev/null >/dev/null 2>&1\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The grid reads its rows in the background: waits (bounded) until the last refresh is in.
inline bool gridSettled(TForm1& form, int timeoutMs = 20000) {
    return orv::testing::waitWithEvents([&] { return !form.ADOQuery1->isRefreshing(); }, timeoutMs);
}

// A caption as the operator reads it: without the "&" that marks its mnemonic.
inline QString caption(const QString& text) {
    return QString(text).remove(QLatin1Char('&'));
}

class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        makeProgramFolder(dir.path());
        orv::MessageBox::resetForTest();
        TForm1::defaultKiller = [this](const QString& name) {
            killed.append(name);
            return true;
        };
        // No test restarts the machine: system commands are recorded.
        TForm1::defaultSystemCommand = [this](const QString& program, const QStringList& arguments) {
            commands.append((QStringList{program} + arguments).join(' '));
            return QString();
        };
    }
    void TearDown() override {
        TForm1::defaultKiller = &orv::KillProcessByName;
        TForm1::defaultSystemCommand = savedSystemCommand;
        orv::Clock::reset();
        orv::MessageBox::resetForTest();
        orv::database().close();
    }

    // The real main window; the child programs it stops by name are only recorded, from after its
    // creation on (creation itself stops leftover listeners).
    std::unique_ptr<TForm1> makeForm() {
        auto form = std::make_unique<TForm1>();
        killed.clear();
        return form;
    }

    QString root() const { return dir.path() + "/"; }
    orv::IniFile config() const { return orv::IniFile(root() + "Portico/config.ini"); }

    QTemporaryDir dir;
    QStringList killed;
    QStringList commands;
    const TForm1::SystemCommand savedSystemCommand = TForm1::defaultSystemCommand;
};
