/*
 * Checks old-row removal, compaction and reset of the worklist database on real SQLite files in a
 * temporary folder. The fixture tests start from a fresh Orvdb.mdb, run an operation with a fixed
 * date and judge the outcome from outside: by the rows a new connection reads, by the files that
 * exist and by inode numbers, which tell a swapped file from one left in place. Failures are
 * provoked through replaced link and rename functions, held locks, a second process and missing or
 * damaged files. The failure cases then look for the previous database or template still in place
 * and for working files left behind.
 */
#include "worklistdb/maintenance.h"

#include "common/clock.h"
#include "hl7/orderidentity.h"
#include "worklistdb/database.h"
#include "worklistdb/testing/worklistfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orv;

namespace {

// A Wednesday, and the Wednesday a week later.
const QDateTime kWednesday(QDate(2024, 5, 15), QTime(7, 5, 10));
// Seven days on, so both dates give the same weekday name and therefore the same backup file name.
const QDateTime kNextWednesday(QDate(2024, 5, 22), QTime(7, 5, 10));

// The suffix of a weekday backup. It is computed, so that the expected file names are not tied to
// one spelling of the day.
QString weekdayName(const QDateTime& when) {
    return formatDateTime(QStringLiteral("dddd"), when);
}

// Reads through a connection of its own, so it sees what is committed in the file and not the
// state of a connection under test.
QSet<QString> wlids(const QString& path) {
    Database db(path);
    const Rows rows = db.query(QStringLiteral("SELECT WLID FROM DICOMWorkList;"));
    QSet<QString> ids;
    for (int r = 0; r < rows.size(); ++r)
        ids.insert(rows.value(r, 0));
    return ids;
}

// Identifies the file behind a name: a rename or hard link keeps the number, while a copy existing
// beside the original has another. Gives 0 when stat fails, for instance because the file is
// missing.
ino_t inode(const QString& path) {
    struct stat s {};
    return ::stat(QFile::encodeName(path).constData(), &s) == 0 ? s.st_ino : 0;
}

// Gives each test a folder of its own with a new database; the folder is deleted together with
// dir.
class DatabaseFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        orv::testing::createWorklistDatabase(db());
    }
    // Ends in a slash, because file names are appended to it directly.
    QString folder() const { return dir.path() + QLatin1Char('/'); }
    QString db() const { return folder() + QStringLiteral("Orvdb.mdb"); }
    QString file(const QString& name) const { return folder() + name; }
    // Rows 1..n, each with a long text so that deleting most of them leaves free pages.
    void addRows(int from, int to, const QString& startDate = QStringLiteral("20240515")) {
        // The connection ends with the call, so a compaction that follows does not meet a lock
        // held here.
        Database conn(db());
        WriteTransaction t(conn);
        for (int i = from; i <= to; ++i)
            orv::testing::insertWorklistRow(conn, {{"WLID", QString::number(i)},
                                                   {"StartDate", startDate},
                                                   {"PatientNam", QString(200, QLatin1Char('x'))}});
        t.commit();
    }
    // Both ends are included: ids(1, 10) holds ten WLIDs.
    QSet<QString> ids(int from, int to) const {
        QSet<QString> s;
        for (int i = from; i <= to; ++i)
            s.insert(QString::number(i));
        return s;
    }
    // Returns the names instead of a yes or no, so a failed comparison prints which working file
    // stayed behind.
    QStringList leftovers() const {
        QStringList found;
        for (const char* name : {"Orvdb.ok", "Orvdb.old", "Orvdb.mdb-journal", "Orvdb.ok-journal"})
            if (QFileInfo::exists(file(QLatin1String(name)))) found << QLatin1String(name);
        return found;
    }
    QTemporaryDir dir;
};

// ---------------------------------------------------------------------------------------------
// Old-row removal

TEST(RetentionCutoff, IsTodayMinusRemoveDaysPlusOneAcrossMonthAndYearEnds) {
    struct Case {
        QDate today;
        int removeDays;
        const char* cutoff;
    };
    // The cutoff is the oldest day that is kept. 15 May with 7 days gives 15 - 7 + 1 = 9, so
    // 20240509; with 0 days it is tomorrow, so today's rows go as well. 1 March 2024 with 7 days
    // goes back six days over the leap day to 20240224.
    const Case cases[] = {
        {QDate(2024, 5, 15), 1, "20240515"},  {QDate(2024, 5, 15), 0, "20240516"},
        {QDate(2024, 5, 15), 7, "20240509"},  {QDate(2024, 5, 31), 0, "20240601"},
        {QDate(2024, 6, 1), 1, "20240601"},   {QDate(2024, 6, 1), 7, "20240526"},
        {QDate(2024, 3, 1), 7, "20240224"},   {QDate(2023, 3, 1), 2, "20230228"},
        {QDate(2024, 12, 31), 0, "20250101"}, {QDate(2024, 12, 31), 1, "20241231"},
        {QDate(2025, 1, 1), 1, "20250101"},   {QDate(2025, 1, 1), 7, "20241226"},
        {QDate(2025, 1, 3), 7, "20241228"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.today.toString(Qt::ISODate).toStdString() + " RemoveDays " +
                     std::to_string(c.removeDays));
        EXPECT_EQ(retentionCutoff(c.today, c.removeDays), QLatin1String(c.cutoff));
    }
}

TEST_F(DatabaseFolder, OldRowRemovalTakesOnlyEntriesWhoseStartDateIsADayBeforeTheCutoff) {
    struct Case {
        QDate today;
        int removeDays;
        QStringList keptDated; // of the valid start dates below
    };
    const QStringList dated = {"20240514", "20240515", "20240516", "20241225",
                               "20241226", "20241231", "20250101"};
    // Without a day's date nothing says how old an entry is: it may be today's walk-in. "<null>" is a
    // row whose StartDate is NULL.
    const QStringList undated = {"", "<null>", "12abc", "20240515x", "abc", "20240230", "2024-05-14"};
    // A row goes when its date is before the cutoff. For 1 January 2025 with 7 days the cutoff is
    // 20241226: the row of 20241225 goes, that of 20241226 stays, and 7 dated rows less 3 kept
    // makes 4 removed.
    const Case cases[] = {
        {QDate(2024, 5, 15), 1, {"20240515", "20240516", "20241225", "20241226", "20241231", "20250101"}},
        {QDate(2024, 5, 15), 0, {"20240516", "20241225", "20241226", "20241231", "20250101"}},
        {QDate(2024, 5, 21), 7, {"20240515", "20240516", "20241225", "20241226", "20241231", "20250101"}},
        {QDate(2024, 12, 31), 0, {"20250101"}},
        {QDate(2025, 1, 1), 1, {"20250101"}},
        {QDate(2025, 1, 1), 7, {"20241226", "20241231", "20250101"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.today.toString(Qt::ISODate).toStdString() + " RemoveDays " +
                     std::to_string(c.removeDays));
        // Each case needs the full set of start dates again, since the removal in the case before
        // has deleted some of them.
        orv::testing::createWorklistDatabase(db());
        Database conn(db());
        const QStringList startDates = dated + undated;
        for (int i = 0; i < startDates.size(); ++i) {
            QMap<QString, QVariant> row{{"WLID", QStringLiteral("w%1").arg(i, 2, 10, QLatin1Char('0'))}};
            // Leaving the column out makes it NULL, which is a different case from the empty text
            // that heads the undated list.
            if (startDates[i] != QLatin1String("<null>")) row.insert("StartDate", startDates[i]);
            orv::testing::insertWorklistRow(conn, row);
        }
        const OldRowRemoval removal = removeOldWorklistRows(conn, c.today, c.removeDays);
        // COALESCE turns NULL into the marker used in the list above, so that a NULL row and an
        // empty one can be told apart.
        const Rows rows =
            conn.query(QStringLiteral("SELECT COALESCE(StartDate, '<null>') FROM DICOMWorkList;"));
        QStringList kept;
        for (int r = 0; r < rows.size(); ++r)
            kept << rows.value(r, 0);
        // The query has no ORDER BY, so both lists are sorted before they are compared.
        kept.sort();
        QStringList expected = c.keptDated + undated;
        expected.sort();
        EXPECT_EQ(kept, expected);
        EXPECT_EQ(removal.removed, dated.size() - c.keptDated.size());
        EXPECT_EQ(removal.cutoff, retentionCutoff(c.today, c.removeDays));
        QStringList named;
        for (const OldRowRemoval::UndatedEntry& e : removal.undated)
            named << e.startDate;
        // Compared unsorted: the undated entries are expected in the order they were inserted. A
        // NULL start date is reported as an empty text, hence the replacement of the marker.
        EXPECT_EQ(named, QStringList(undated).replaceInStrings("<null>", ""));
    }
}

TEST_F(DatabaseFolder, OldRowRemovalNamesAnEntryItKeepsForWantOfAStartDate) {
    Database conn(db());
    orv::testing::insertWorklistRow(
        conn, {{"WLID", "w1"}, {"PatientNam", "DOE^JOHN"}, {"PatientID", "P1"}, {"AccessionN", "A1"}});
    orv::testing::insertWorklistRow(conn, {{"WLID", "w2"}, {"StartDate", "2024-05-14"}});
    const OldRowRemoval removal = removeOldWorklistRows(conn, QDate(2024, 5, 15), 1);
    // ASSERT, because the lines below index into the list.
    ASSERT_EQ(removal.undated.size(), 2);
    // The brackets hold what helps a person find the entry. The second entry has no name, ID or
    // accession, so they are left out there, and its unusable start date is quoted instead.
    EXPECT_EQ(removal.undated[0].text(), "entry w1 (DOE^JOHN, ID P1, accession A1) has no start date");
    EXPECT_EQ(removal.undated[1].text(), "entry w2 has no start date (\"2024-05-14\" is no date yyyymmdd)");
}

// The order identities of entries that are gone go with the rows of their days; those of
// entries still there, and recent ones (a cancel that waits for its order), stay.
TEST_F(DatabaseFolder, OldRowRemovalTakesTheOrderIdentitiesOfGoneEntriesOfTheSameDays) {
    Database conn(db());
    orv::testing::insertWorklistRow(conn, {{"WLID", "old"}, {"StartDate", "20240510"}});
    orv::testing::insertWorklistRow(conn, {{"WLID", "kept"}, {"StartDate", "20240510"}});
    // A null wlid is stored as SQL NULL, an identity that is tied to no entry.
    const auto identity = [&](const char* wlid, const char* placer, const char* updated) {
        conn.exec(QStringLiteral("INSERT INTO HL7ORDERS (WLID, Placer, Updated) VALUES (?, ?, ?);"),
                  {wlid ? QVariant(QString::fromLatin1(wlid)) : QVariant(), QString::fromLatin1(placer),
                   QString::fromLatin1(updated)});
    };
    identity("old", "P1", "20240510090000");   // its entry goes now
    identity("gone", "P2", "20240510090000");  // its entry went before (cancelled)
    identity(nullptr, "P3", "20240510090000"); // a cancel that never met its order
    identity(nullptr, "P4", "20240515070000"); // a cancel of today
    identity("gone", "P5", "20240515070000");  // cancelled today
    identity("kept", "P6", "20240510090000");  // its entry stays (moved to a later day below)
    // The date moves past the cutoff while the identity P6 keeps its old Updated time, so only the
    // existing entry can save P6.
    conn.exec(QStringLiteral("UPDATE DICOMWorkList SET StartDate = '20240520' WHERE WLID = 'kept';"));
    // The count covers worklist rows only, here the entry "old", and not the identities deleted
    // with it. The cutoff is 20240515: P1, P2 and P3 were updated before that day and have no
    // entry left, while P4 and P5 were updated on the cutoff day itself and stay.
    EXPECT_EQ(removeOldWorklistRows(conn, QDate(2024, 5, 15), 1).removed, 1);
    const Rows rows = conn.query(QStringLiteral("SELECT Placer FROM HL7ORDERS ORDER BY Placer;"));
    QStringList placers;
    for (int r = 0; r < rows.size(); ++r)
        placers << rows.value(r, 0);
    EXPECT_EQ(placers, QStringList({"P4", "P5", "P6"}));
}

TEST_F(DatabaseFolder, OldRowRemovalFailsOnAMissingDatabaseOrTable) {
    Database missing(file(QStringLiteral("nothing.mdb")));
    EXPECT_THROW(removeOldWorklistRows(missing, QDate(2024, 5, 15), 1), DatabaseError);
    // A plain SQLite open would create the file, and an empty new database would then hide that
    // the real one is missing.
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("nothing.mdb"))));
    orv::testing::createWorklistDatabase(db(), {});
    Database withoutTable(db());
    // A missing worklist table has to be an error too, not a removal of zero rows.
    EXPECT_THROW(removeOldWorklistRows(withoutTable, QDate(2024, 5, 15), 1), DatabaseError);
}

// ---------------------------------------------------------------------------------------------
// Compaction

TEST_F(DatabaseFolder, CompactionSwapsInASmallerCopyAndKeepsThePreviousFileAsTheWeekdayBackup) {
    // SQLite keeps the pages of deleted rows in the file, so after the deletion below the file is
    // still sized for 2000 rows though it holds ten.
    addRows(1, 2000);
    {
        // Scoped, so that the connection is gone before the compaction, which leaves a locked
        // database alone.
        Database conn(db());
        conn.exec(QStringLiteral("DELETE FROM DICOMWorkList WHERE CAST(WLID AS INTEGER) > 10;"));
    }
    const qint64 before = QFileInfo(db()).size();
    const ino_t previous = inode(db());
    const CompactionResult result = compactWorklistDatabase(folder(), kWednesday);
    ASSERT_TRUE(result.compacted) << result.skipped.toStdString();
    const QString backup = file(QStringLiteral("Orvdb.") + weekdayName(kWednesday));
    EXPECT_EQ(result.backupPath, backup);
    // The same inode shows that the backup is the previous file itself under a new name and not a
    // second copy.
    EXPECT_EQ(inode(backup), previous);
    // Ten rows of 2000 remain, so a quarter of the old size leaves ample room for the schema and
    // the other tables.
    EXPECT_LT(QFileInfo(db()).size(), before / 4);
    EXPECT_EQ(wlids(db()), ids(1, 10));
    EXPECT_EQ(wlids(backup), ids(1, 10));
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(DatabaseFolder, ASecondStartOnTheSameWeekdayReplacesThatDaysBackup) {
    addRows(1, 3);
    ASSERT_TRUE(compactWorklistDatabase(folder(), kWednesday).compacted);
    addRows(4, 5);
    ASSERT_TRUE(compactWorklistDatabase(folder(), kWednesday.addDays(1)).compacted);
    addRows(6, 6);
    ASSERT_TRUE(compactWorklistDatabase(folder(), kNextWednesday).compacted);
    // Each backup holds the rows present when that start began. The second Wednesday replaced the
    // first one's file, so it has rows 1 to 6 instead of 1 to 3, and Thursday's keeps 1 to 5.
    EXPECT_EQ(wlids(file(QStringLiteral("Orvdb.") + weekdayName(kWednesday))), ids(1, 6));
    EXPECT_EQ(wlids(file(QStringLiteral("Orvdb.") + weekdayName(kWednesday.addDays(1)))), ids(1, 5));
    EXPECT_EQ(wlids(db()), ids(1, 6));
    // Orvdb.mdb and two weekday backups; a working file left behind would be counted too.
    EXPECT_EQ(QDir(folder()).entryList({"Orvdb.*"}, QDir::Files).size(), 3);
}

TEST_F(DatabaseFolder, ALeftoverCompactedCopyIsDeletedBeforeCompacting) {
    addRows(1, 5);
    // An older database left as Orvdb.ok by a start that was killed: it must not become Orvdb.mdb.
    orv::testing::createWorklistDatabase(file(QStringLiteral("Orvdb.ok")));
    // Taken before rows 6 and 7 are added, so if either leftover were used as the database, the
    // missing rows would show it.
    QFile::copy(db(), file(QStringLiteral("Orvdb.old")));
    addRows(6, 7);
    const CompactionResult result = compactWorklistDatabase(folder(), kWednesday);
    ASSERT_TRUE(result.compacted) << result.skipped.toStdString();
    EXPECT_EQ(wlids(db()), ids(1, 7));
    EXPECT_EQ(leftovers(), QStringList());

    // A partial copy that is no database at all: compaction goes on as well.
    QFile partial(file(QStringLiteral("Orvdb.ok")));
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    partial.write(QByteArray(1000, '\0'));
    partial.close();
    EXPECT_TRUE(compactWorklistDatabase(folder(), kWednesday).compacted);
    EXPECT_EQ(wlids(db()), ids(1, 7));
}

TEST_F(DatabaseFolder, AFailedReplacementLeavesTheDatabaseInPlace) {
    addRows(1, 5);
    const QString backup = file(QStringLiteral("Orvdb.") + weekdayName(kWednesday));
    QFile::copy(db(), backup); // last week's backup
    addRows(6, 6);
    struct Case {
        const char* name;
        bool withLinks;
    };
    // The cases run one after the other in the same folder, so the first failure must leave the
    // database good enough for the second run.
    for (const Case& c : {Case{"with hard links", true}, Case{"two renames", false}}) {
        SCOPED_TRACE(c.name);
        int renames = 0;
        CompactionOptions options;
        // EPERM is what link gives on a file system without hard links, so the swap has to manage
        // with renames alone.
        if (!c.withLinks)
            options.link = [](const char*, const char*) {
                errno = EPERM;
                return -1;
            };
        // The rename of the compacted copy onto Orvdb.mdb fails.
        options.rename = [&](const char* from, const char* to) {
            // Only a rename that starts from the compacted copy fails. Others reach the real
            // function, so the database can still be moved aside and put back.
            if (QFile::decodeName(from).endsWith(QLatin1String("Orvdb.ok"))) {
                ++renames;
                errno = EIO;
                return -1;
            }
            return ::rename(from, to);
        };
        const CompactionResult result = compactWorklistDatabase(folder(), kWednesday, options);
        // One attempt, which also shows that the run got as far as the swap and did not stop
        // earlier for another reason.
        EXPECT_EQ(renames, 1);
        EXPECT_FALSE(result.compacted);
        EXPECT_TRUE(result.skipped.contains(QLatin1String("cannot replace"))) << result.skipped.toStdString();
        EXPECT_EQ(wlids(db()), ids(1, 6));
        EXPECT_EQ(leftovers(), QStringList());
        if (c.withLinks) {
            EXPECT_EQ(wlids(backup), ids(1, 5)); // last week's backup untouched
        }
        // If both names led to one file, later writes to the database would change the backup as
        // well.
        EXPECT_NE(inode(backup), inode(db()));
    }
}

TEST_F(DatabaseFolder, ALockedDatabaseIsLeftAlone) {
    addRows(1, 3);
    const ino_t previous = inode(db());
    for (const bool writer : {false, true}) {
        SCOPED_TRACE(writer ? "a writer" : "a reader");
        Database holder(db());
        // A plain BEGIN takes no lock yet; the count below turns it into a reader with a shared
        // lock. BEGIN IMMEDIATE takes the write lock at once.
        holder.exec(writer ? QStringLiteral("BEGIN IMMEDIATE;") : QStringLiteral("BEGIN;"));
        holder.query(QStringLiteral("SELECT count(*) FROM DICOMWorkList;"));
        CompactionOptions options;
        // The lock is held for the whole call, so waiting longer could not succeed and would only
        // slow the test.
        options.lockWaitMs = 100;
        const CompactionResult result = compactWorklistDatabase(folder(), kWednesday, options);
        EXPECT_FALSE(result.compacted);
        EXPECT_TRUE(result.skipped.contains(QLatin1String("locked"))) << result.skipped.toStdString();
        // The same inode as before the call: the file was not swapped under the connection that
        // holds it.
        EXPECT_EQ(inode(db()), previous);
        EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("Orvdb.") + weekdayName(kWednesday))));
        EXPECT_EQ(leftovers(), QStringList());
        holder.exec(QStringLiteral("ROLLBACK;"));
    }
}

TEST_F(DatabaseFolder, ADatabaseAnotherProcessHasOpenIsNeverSwapped) {
    addRows(1, 3);
    const ino_t previous = inode(db());
    QProcess holder;
    // The shell opens the file as descriptor 3 without any SQLite lock, then becomes sleep under
    // the same process id, so the kill below ends the holder itself. The path arrives as $0 and
    // needs no quoting inside the script.
    holder.start(QStringLiteral("/bin/sh"), {"-c", "exec 3<\"$0\"; echo open; exec sleep 30", db()});
    // The echo comes after the open, so once there is output the file is being held.
    ASSERT_TRUE(holder.waitForReadyRead(5000));
    const CompactionResult result = compactWorklistDatabase(folder(), kWednesday);
    holder.kill();
    holder.waitForFinished();
    EXPECT_FALSE(result.compacted);
    // No lock gives this holder away, yet after a swap it would still have the old file open and
    // anything it wrote there would miss the new database.
    EXPECT_TRUE(result.skipped.contains(QLatin1String("in use by process"))) << result.skipped.toStdString();
    EXPECT_EQ(inode(db()), previous);
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(DatabaseFolder, AHotJournalIsPlayedBackBeforeTheCopyIsTaken) {
    addRows(1, 300);
    // A writer that dies in the middle of a transaction: its changes are in the file already
    // (the cache spilled), the journal holds the pages as they were.
    const pid_t child = fork();
    if (child == 0) {
        sqlite3* raw = nullptr;
        sqlite3_open(QFile::encodeName(db()).constData(), &raw);
        // A cache of one page has no room for the changed pages, so SQLite writes them to the file
        // before any commit, after saving the originals in the journal.
        sqlite3_exec(raw,
                     "PRAGMA cache_size=1; BEGIN; DELETE FROM DICOMWorkList; "
                     "UPDATE Structure SET Description='x';",
                     nullptr, nullptr, nullptr);
        // Leaves without closing the connection, so nothing rolls back or removes the journal, and
        // the exit handlers inherited from the test process do not run.
        _exit(0);
    }
    int status = 0;
    // The child's locks end with it; only then does SQLite treat the journal as hot.
    waitpid(child, &status, 0);
    // Without a journal on disk the rest would pass without testing a playback.
    ASSERT_TRUE(QFileInfo::exists(db() + QStringLiteral("-journal")));
    const CompactionResult result = compactWorklistDatabase(folder(), kWednesday);
    ASSERT_TRUE(result.compacted) << result.skipped.toStdString();
    EXPECT_EQ(leftovers(), QStringList());
    EXPECT_EQ(wlids(db()), ids(1, 300));
    // The backup is the previous file, so it must have been restored as well and not only the copy
    // made from it.
    EXPECT_EQ(wlids(result.backupPath), ids(1, 300));
}

TEST_F(DatabaseFolder, AMissingOrDamagedDatabaseIsNotCompacted) {
    QFile::remove(db());
    CompactionResult result = compactWorklistDatabase(folder(), kWednesday);
    EXPECT_FALSE(result.compacted);
    EXPECT_FALSE(result.skipped.isEmpty());
    // A missing database must stay missing; an empty one in its place would look like a worklist
    // without entries.
    EXPECT_FALSE(QFileInfo::exists(db()));

    QFile damaged(db());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(4096, 'x'));
    damaged.close();
    result = compactWorklistDatabase(folder(), kWednesday);
    EXPECT_FALSE(result.compacted);
    // The size written above, so the damaged file was neither replaced nor cut.
    EXPECT_EQ(QFileInfo(db()).size(), 4096);
    EXPECT_EQ(leftovers(), QStringList());
}

// ---------------------------------------------------------------------------------------------
// Database reset

class Reset : public DatabaseFolder {
protected:
    // The base SetUp has to come first, as it creates the database that addRows fills.
    void SetUp() override {
        DatabaseFolder::SetUp();
        addRows(1, 4);
        // Last time's template: Structure and empty tables.
        orv::testing::createWorklistDatabase(templatePath());
    }
    QString templatePath() const { return file(QStringLiteral("empty.mdb")); }
    // The time in kWednesday, 2024-05-15 07:05:10, written without separators.
    QString backupPath() const { return file(QStringLiteral("backup_20240515070510_Orvdb.mdb")); }
    // What "orvfind -r" does to the database: the worklist table anew and empty.
    static void emptyWorklist(const QString& path) {
        Database conn(path);
        conn.exec(QStringLiteral("DELETE FROM DICOMWorkList;"));
    }
    // Sorted by name, so the result can be compared directly with a written-out list.
    static QStringList tables(const QString& path) {
        Database conn(path);
        const Rows rows =
            conn.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;"));
        QStringList names;
        for (int r = 0; r < rows.size(); ++r)
            names << rows.value(r, 0);
        return names;
    }
};

TEST_F(Reset, BacksUpRebuildsAndMakesTheTemplateFromTheClearedDatabase) {
    Database conn(db());
    // Makes sure the connection is open beforehand, so that finding it closed in the callback is
    // the work of resetDatabase.
    conn.query(QStringLiteral("SELECT * FROM DICOMWorkList;"));
    ASSERT_TRUE(conn.isOpen());
    bool connectionClosedForScp = false;
    // The callback takes the place of the SCP run. It changes the file through a connection of its
    // own, which is why conn has to be closed by then.
    const QString backup = resetDatabase(conn, folder(), kWednesday, [&] {
        connectionClosedForScp = !conn.isOpen();
        EXPECT_EQ(wlids(backupPath()), ids(1, 4)); // the backup is there before the SCP starts
        emptyWorklist(db());
    });
    EXPECT_TRUE(connectionClosedForScp);
    EXPECT_FALSE(conn.isOpen());
    EXPECT_EQ(backup, backupPath());
    EXPECT_EQ(wlids(backupPath()), ids(1, 4));
    // The SCP's query log tables are dropped; its performed steps stay, emptied by the rebuild, and
    // so do the tables of the order loop.
    const QStringList kept = {"AppliedOrderFile", "DICOMWorkList", "HL7ORDERS", "PERFORMEDSTEPS",
                              "Structure"};
    EXPECT_EQ(tables(db()), kept);
    EXPECT_EQ(tables(templatePath()), kept);
    // The database began with four rows, so an empty template shows that it was made after the
    // rebuild and not from the earlier state.
    EXPECT_TRUE(wlids(templatePath()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(templatePath() + QStringLiteral(".new")));
}

TEST_F(Reset, ADatabaseWithoutTheScpTablesCompletes) {
    {
        Database conn(db());
        // These are tables the reset would drop; with them gone already, the drop has to accept
        // their absence.
        conn.exec(QStringLiteral("DROP TABLE SUBMISSIONS;"));
        conn.exec(QStringLiteral("DROP TABLE UIDMODS;"));
    }
    Database conn(db());
    EXPECT_NO_THROW(resetDatabase(conn, folder(), kWednesday, [&] { emptyWorklist(db()); }));
    EXPECT_EQ(tables(templatePath()),
              QStringList({"AppliedOrderFile", "DICOMWorkList", "HL7ORDERS", "PERFORMEDSTEPS", "Structure"}));
}

TEST_F(Reset, AnExistingBackupOfTheSameSecondIsKept) {
    // An empty database takes the backup's name first. Had the backup overwritten it, the four
    // rows of Orvdb.mdb would show up in it.
    orv::testing::createWorklistDatabase(backupPath());
    EXPECT_TRUE(backupBeforeReset(folder(), kWednesday).isEmpty());
    EXPECT_TRUE(wlids(backupPath()).isEmpty());
    // Rules out a second backup written under another name.
    EXPECT_EQ(QDir(folder()).entryList({"backup_*"}).size(), 1);
}

TEST_F(Reset, EveryFailureLeavesThePreviousTemplate) {
    struct Case {
        const char* name;
        std::function<void(const QString& db)> scpRun;
    };
    // The failures come at different points: in the SCP callback itself, or after it, when the
    // database it leaves behind is missing or unreadable.
    const Case cases[] = {
        {"the SCP run fails", [](const QString&) { throw std::runtime_error("the SCP did not end"); }},
        {"the database is gone, the connection cannot open",
         [](const QString& path) { QFile::remove(path); }},
        {"the database is damaged",
         [](const QString& path) {
             QFile f(path);
             f.open(QIODevice::WriteOnly);
             f.write(QByteArray(8192, 'x'));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orv::testing::createWorklistDatabase(templatePath());
        // The marker row tells the previous template from a new one, which would not have it. The
        // temporary connection ends with the statement, so none is open on the template during the
        // reset.
        orv::testing::insertWorklistRow(*std::make_unique<Database>(templatePath()), {{"WLID", "template"}});
        Database conn(db());
        EXPECT_ANY_THROW(resetDatabase(conn, folder(), kWednesday, [&] { c.scpRun(db()); }));
        EXPECT_EQ(wlids(templatePath()), QSet<QString>({"template"}));
        EXPECT_FALSE(QFileInfo::exists(templatePath() + QStringLiteral(".new")));
        // The callback may have deleted or damaged the database, so the next case gets a new one.
        // The backup goes too, because every case uses the same second and an existing backup of
        // that name is not overwritten.
        orv::testing::createWorklistDatabase(db());
        QFile::remove(backupPath());
    }
}

} // namespace
