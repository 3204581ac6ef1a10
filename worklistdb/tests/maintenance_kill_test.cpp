// The compaction and the database reset killed (SIGKILL) at every step and at times in between:
// the site always keeps Orvdb.mdb and empty.mdb, and no row that was in the database is lost.
#include "common/clock.h"
#include "worklistdb/database.h"
#include "worklistdb/maintenance.h"
#include "worklistdb/testing/worklistfixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace orv;

namespace {

// SetUp deletes the odd half again, which leaves the 1500 WLIDs 0, 2, ... 2998.
constexpr int kRows = 3000;

// The connection lives only for this call. On a database with a hot journal, this first read is
// what makes SQLite roll the journal back.
QSet<QString> wlids(const QString& path) {
    Database db(path);
    const Rows rows = db.query(QStringLiteral("SELECT WLID FROM DICOMWorkList;"));
    QSet<QString> ids;
    for (int r = 0; r < rows.size(); ++r)
        ids.insert(rows.value(r, 0));
    return ids;
}

struct Kill {
    const char* operation; // "compact" or "reset"
    const char* step;      // killed when the helper reports it; "" kills after `afterMs`
    int afterMs;
};

class KilledMaintenance : public ::testing::TestWithParam<Kill> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        orv::testing::createWorklistDatabase(file("Orvdb.mdb"));
        orv::testing::createWorklistDatabase(file("empty.mdb"));
        // Local to SetUp, so it is gone before the helper process starts work on the same file.
        Database db(file("Orvdb.mdb"));
        // One transaction for all inserts; otherwise SQLite would commit each of the 3000 rows to
        // disk separately.
        WriteTransaction t(db);
        for (int i = 0; i < kRows; ++i) {
            orv::testing::insertWorklistRow(db, {{"WLID", QString::number(i)},
                                                 {"StartDate", "20240515"},
                                                 {"PatientNam", QString(100, QLatin1Char('p'))}});
            all.insert(QString::number(i));
        }
        t.commit();
        // Free pages for the compaction to drop.
        db.exec(QStringLiteral("DELETE FROM DICOMWorkList WHERE CAST(WLID AS INTEGER) % 2 = 1;"));
        for (int i = 1; i < kRows; i += 2)
            all.remove(QString::number(i));
    }
    QString file(const char* name) const { return dir.path() + QLatin1Char('/') + QLatin1String(name); }

    QTemporaryDir dir;
    // The WLIDs left after the deletion in SetUp, which is what must still be found after the
    // kill.
    QSet<QString> all;
};

TEST_P(KilledMaintenance, LeavesBothDatabasesAndEveryRow) {
    const Kill kill = GetParam();
    QProcess helper;
    // An empty step is passed as "none", so the helper runs through without pausing; a timed kill
    // may then land anywhere, even after the work is done.
    helper.start(QStringLiteral(MAINTENANCE_HELPER),
                 {QLatin1String(kill.operation), dir.path(), QLatin1String(*kill.step ? kill.step : "none")});
    ASSERT_TRUE(helper.waitForStarted());
    if (*kill.step) {
        QByteArray out;
        // Output may arrive in pieces, so it is gathered until the whole line is there. The helper
        // prints a step before it pauses, so once the line is seen it stands in that step until
        // killed.
        while (!out.contains(QByteArray(kill.step) + '\n')) {
            // Also fails when the helper exits early, and then shows what it wrote to standard
            // error.
            ASSERT_TRUE(helper.waitForReadyRead(20000))
                << "never reached " << kill.step << "; output " << out.constData()
                << helper.readAllStandardError().constData();
            out += helper.readAllStandardOutput();
        }
    } else {
        QThread::msleep(kill.afterMs);
    }
    helper.kill(); // SIGKILL
    // The process must be gone before the files are judged, because its SQLite locks end only with
    // it.
    ASSERT_TRUE(helper.waitForFinished());

    ASSERT_TRUE(QFileInfo::exists(file("Orvdb.mdb")));
    ASSERT_TRUE(QFileInfo::exists(file("empty.mdb")));
    // Killed inside the SCP's rebuild: the journal must be played back, not lost.
    if (QLatin1String(kill.step) == QLatin1String("rebuilding")) {
        // Has to be checked before wlids opens the database below: the first read plays the
        // journal back and removes it.
        EXPECT_TRUE(QFileInfo::exists(file("Orvdb.mdb-journal")));
    }
    Database templateDb(file("empty.mdb"));
    EXPECT_NO_THROW(templateDb.readStructure());
    templateDb.close();

    // Every row is in the database, or in the backup taken before the reset touched it.
    QSet<QString> kept = wlids(file("Orvdb.mdb"));
    // A compaction has to keep every row in Orvdb.mdb itself. Only a reset, which empties the
    // worklist on purpose, may count the rows in its backup.
    if (QLatin1String(kill.operation) == QLatin1String("reset"))
        for (const QString& backup : QDir(dir.path()).entryList({"backup_*_Orvdb.mdb"}))
            kept += wlids(dir.path() + QLatin1Char('/') + backup);
    EXPECT_TRUE(kept.contains(all)) << (all - kept).size() << " rows lost";

    // The next start compacts as usual and keeps what is there.
    const QSet<QString> before = wlids(file("Orvdb.mdb"));
    // One day after the date the helper uses, so this run's weekday backup has another name than
    // the killed run's.
    const CompactionResult next =
        compactWorklistDatabase(dir.path(), QDateTime(QDate(2024, 5, 16), QTime(7, 0)));
    EXPECT_TRUE(next.compacted) << next.skipped.toStdString();
    EXPECT_EQ(wlids(file("Orvdb.mdb")), before);
    // Whatever the killed run left half done must be cleared away by this one.
    for (const char* leftover : {"Orvdb.ok", "Orvdb.old", "Orvdb.mdb-journal"})
        EXPECT_FALSE(QFileInfo::exists(file(leftover))) << leftover;
}

INSTANTIATE_TEST_SUITE_P(
    AtEachStep, KilledMaintenance,
    ::testing::Values(Kill{"compact", "start", 0}, Kill{"compact", "probed", 0}, Kill{"compact", "copied", 0},
                      Kill{"compact", "linked", 0}, Kill{"compact", "replaced", 0},
                      Kill{"compact", "backed-up", 0}, Kill{"compact", "", 5}, Kill{"compact", "", 20},
                      Kill{"compact", "", 40}, Kill{"reset", "start", 0}, Kill{"reset", "backed-up", 0},
                      Kill{"reset", "rebuilding", 0}, Kill{"reset", "scp-done", 0},
                      Kill{"reset", "tables-dropped", 0}, Kill{"reset", "template-copied", 0},
                      Kill{"reset", "", 5}, Kill{"reset", "", 20}, Kill{"reset", "", 40}),
    [](const ::testing::TestParamInfo<Kill>& param) {
        // Gives names such as compact_after_5ms; the delay keeps the timed cases of one operation
        // apart, as test names must be unique.
        std::string name = std::string(param.param.operation) + "_";
        name += *param.param.step ? param.param.step : "after_" + std::to_string(param.param.afterMs) + "ms";
        // gtest accepts only letters, digits and underscores here, so backed-up becomes backed_up.
        for (char& c : name)
            if (c == '-') c = '_';
        return name;
    });

} // namespace
