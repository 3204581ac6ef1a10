#pragma once
// A program folder with a worklist database of the delivered fields and the order loop over it,
// for the tests of the order loop.
#include "common/clock.h"
#include "intake/hl7order.h"
#include "intake/orderloop.h"
#include "intake/tests/ormmessage.h"
#include "intake/tests/testfiles.h"
#include "worklistdb/database.h"
#include "worklistdb/testing/worklistfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace orv::testing {

inline const QDateTime kNow(QDate(2024, 5, 15), QTime(7, 5, 10, 123));

// The name of the n-th order file (from 0) that conversions make in a run at the stopped clock:
// each a millisecond later and with the next arrival sequence.
inline QString convertedOrderName(int n) {
    return QStringLiteral("20240515070510%1_%2.txt").arg(123 + n).arg(kNow.toMSecsSinceEpoch() + n);
}

// A program folder with a worklist database of the delivered fields, the loop over it, and the
// clock stopped at 2024-05-15 07:05:10.123.
class OrderLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* f : {"hl7", "job", "log", "Portico/database"})
            QDir(dir.path()).mkpath(f);
        createWorklistDatabase(path("Portico/database/Orvdb.mdb"));
        db.setDatabasePath(path("Portico/database/Orvdb.mdb"));
        files.hl7Folder = path("hl7/");
        files.jobFolder = path("job/");
        files.failFolder = path("fail/");
        files.backupFolder = path("bck_txt/");
        files.archiveFolder = path("HL7archive/");
        files.activityLog = path("log/Jobs_20240515_070500.log");
        files.conversion = {path("Portico/HL7.ini"), path("tmp.dat"), path("job/")};
        makeLoop();
        orv::Clock::freeze(kNow);
    }
    // A new loop over the same folders, as after a restart of the program. Order files count as
    // finished once their writer has closed them.
    void makeLoop() {
        loop = std::make_unique<orv::OrderLoop>(files, db);
        loop->arrivalWatch().setSettleMs(0);
    }
    void TearDown() override { orv::Clock::reset(); }

    QString path(const QString& name) const { return dir.path() + "/" + name; }
    void order(const QString& name, std::initializer_list<const char*> lines) {
        writeSettled(path("job/" + name), orderText(lines));
    }
    // The activity log's messages, without their stamps.
    QStringList logged() const {
        QStringList lines;
        for (const QString& l :
             QString::fromUtf8(readAll(files.activityLog)).split("\r\n", Qt::SkipEmptyParts)) {
            EXPECT_TRUE(l.startsWith("20240515 07:05:10 123 - ")) << l.toStdString();
            lines.append(l.mid(24));
        }
        return lines;
    }
    orv::Rows rows() { return db.query("SELECT * FROM DICOMWorkList ORDER BY WLID;"); }
    void addRow(const QString& wlid, const QString& uid, const QString& name) {
        insertWorklistRow(db,
                          {{"WLID", wlid}, {"StudyInsta", uid}, {"PatientNam", name}, {"Modality", "MR"}});
    }
    // One tick, then the program ends (a crash, a kill) before `file` (in the job or HL7 folder)
    // left its folder: the file comes back exactly as it was (inode, size, time) and a new loop
    // starts. The worklist rows after the tick are in `rowsBeforeCrash`.
    void tickAndCrashBeforeTheMove(const QString& file) {
        QDir(dir.path()).mkpath("saved");
        const QString saved = path("saved/" + QFileInfo(file).fileName());
        ASSERT_EQ(::link(QFile::encodeName(path(file)).constData(), QFile::encodeName(saved).constData()), 0);
        loop->Tick();
        rowsBeforeCrash = rows().size();
        ASSERT_TRUE(QFile::rename(saved, path(file)));
        makeLoop();
    }
    void mapping() {
        writeAll(path("Portico/dicom.sql"), definitionFile());
        orv::BuildHL7Mapping(path("Portico/dicom.sql"), path("Portico/HL7.ini"));
    }

    QTemporaryDir dir;
    orv::Database db;
    int rowsBeforeCrash = -1;
    orv::OrderLoopFiles files;
    std::unique_ptr<orv::OrderLoop> loop;
};

} // namespace orv::testing
