/*
 * Runs cleanStart on temporary folders that hold a worklist database, a template, both or neither,
 * and checks the return value and what is left in the folder. The results are read through a new
 * connection or through one that was open all along. The last test checks the paths derived from
 * the program folder. The folder strings end in a slash because file names are appended to them
 * directly.
 */
#include "worklistdb/database.h"
#include "worklistdb/startup.h"
#include "worklistdb/testing/worklistfixture.h"

#include "common/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orv;

namespace {

int worklistRows(const QString& path) {
    Database db(path);
    return db.query(QStringLiteral("SELECT * FROM DICOMWorkList;")).size();
}

TEST(CleanStart, ReplacesTheDatabaseByTheTemplateOnlyForExactlyClean) {
    struct Case {
        const char* argument;
        bool withTemplate;
        bool withDatabase;
        // The return value expected of cleanStart: true for the exact word even when there is no
        // template to copy.
        bool asked;
        int rowsAfter; // -1: no database file
    };
    // The database starts with two rows, so 2 means untouched and 0 means replaced by the
    // template. Without a template "clean" still removes the database, hence -1 in the sixth case.
    const Case cases[] = {
        {"clean", true, true, true, 0},  {"Clean", true, true, false, 2},   {"CLEAN", true, true, false, 2},
        {"", true, true, false, 2},      {"clean ", true, true, false, 2},  {"clean", false, true, true, -1},
        {"clean", true, false, true, 0}, {"clean", false, false, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("argument '") + c.argument + "' template " +
                     (c.withTemplate ? "yes" : "no") + " database " + (c.withDatabase ? "yes" : "no"));
        QTemporaryDir dir;
        const QString folder = dir.path() + QLatin1Char('/');
        const QString dbPath = folder + QStringLiteral("Orvdb.mdb");
        if (c.withTemplate) orv::testing::createWorklistDatabase(folder + QStringLiteral("empty.mdb"));
        // The connection lives only in this block, so the test holds none open when cleanStart
        // runs; the open one has its own test below.
        if (c.withDatabase) {
            orv::testing::createWorklistDatabase(dbPath);
            Database db(dbPath);
            orv::testing::insertWorklistRow(db, {{"WLID", "1"}});
            orv::testing::insertWorklistRow(db, {{"WLID", "2"}});
        }
        EXPECT_EQ(cleanStart(QString::fromLatin1(c.argument), folder), c.asked);
        if (c.rowsAfter < 0) {
            EXPECT_FALSE(QFileInfo::exists(dbPath));
        } else {
            EXPECT_EQ(worklistRows(dbPath), c.rowsAfter);
        }
        if (c.withTemplate) {
            EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("empty.mdb")));
        }
    }
}

// The worklist SCP is started before the clean start and may hold the file open: it must see
// the emptied worklist, not go on with a deleted file.
TEST(CleanStart, AConnectionThatHoldsTheDatabaseOpenSeesTheTemplate) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    orv::testing::createWorklistDatabase(folder + QStringLiteral("empty.mdb"));
    orv::testing::createWorklistDatabase(folder + QStringLiteral("Orvdb.mdb"));
    Database scp(folder + QStringLiteral("Orvdb.mdb"));
    orv::testing::insertWorklistRow(scp, {{"WLID", "1"}});
    // If the connection were closed here, the query after cleanStart could not show what a
    // long-running holder of the file sees.
    ASSERT_TRUE(scp.isOpen());
    EXPECT_TRUE(cleanStart(QStringLiteral("clean"), folder));
    EXPECT_TRUE(scp.query(QStringLiteral("SELECT * FROM DICOMWorkList;")).isEmpty());
}

TEST(CleanStart, ALeftoverJournalIsNotPlayedIntoTheCopiedTemplate) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    orv::testing::createWorklistDatabase(folder + QStringLiteral("empty.mdb"));
    // A database that is not readable (damaged) next to a journal: the in-place copy fails, the
    // file is replaced, and the stale journal must go with it.
    QFile damaged(folder + QStringLiteral("Orvdb.mdb"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // These bytes lack the header every SQLite file begins with, so the engine does not accept the
    // file as a database.
    damaged.write(QByteArray(4096, 'x'));
    damaged.close();
    // SQLite looks for a rollback journal under the database's file name with "-journal" appended.
    QFile journal(folder + QStringLiteral("Orvdb.mdb-journal"));
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    journal.write(QByteArray(4096, 'j'));
    journal.close();
    EXPECT_TRUE(cleanStart(QStringLiteral("clean"), folder));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("Orvdb.mdb-journal")));
    EXPECT_EQ(worklistRows(folder + QStringLiteral("Orvdb.mdb")), 0);
}

TEST(DatabaseFiles, LieInTheDatabaseFolderOfTheServiceFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("portico/Database"))));
    // The path functions take no argument and read what is set here, so a test that needs another
    // folder has to set its own.
    setProgramFolder(dir.path());
    EXPECT_EQ(databaseFolder(), dir.path() + QStringLiteral("/portico/Database/"));
    EXPECT_EQ(worklistDatabasePath(), dir.path() + QStringLiteral("/portico/Database/Orvdb.mdb"));
    EXPECT_EQ(templateDatabasePath(), dir.path() + QStringLiteral("/portico/Database/empty.mdb"));
}

} // namespace
