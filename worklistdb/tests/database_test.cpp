/*
 * Tests the Database connection against real files: how values and SQL text reach the engine, what
 * results and errors look like, and how transactions, locks and changes by other connections
 * behave. Most tests use the fixture, which makes a fresh database and sets its path, so the first
 * statement opens the connection. The tests about missing files and odd paths make their own
 * Database. Locking is tested with a second Database on the same file, in another thread where one
 * side has to wait for the other.
 */
#include "worklistdb/database.h"
#include "worklistdb/testing/worklistdbtest.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace orv;

namespace {

class WorklistDatabase : public orv::testing::WorklistDatabaseTest {
protected:
    void addRow(const QMap<QString, QVariant>& values) { orv::testing::insertWorklistRow(db, values); }
};

// The texts would change the statement if they were pasted into it; the third would end the INSERT
// and drop Structure. The last check shows that the table still has its rows.
TEST_F(WorklistDatabase, ParametersKeepQuotesSemicolonsAndWildcardsAsTyped) {
    const QStringList values = {
        QStringLiteral("O'Brien^Mary"),
        QStringLiteral("say \"hi\""),
        QStringLiteral("x'); DROP TABLE Structure; --"),
        QStringLiteral("100%_done"),
        QStringLiteral("Müller^Jürgen"),
        QStringLiteral(":name ?1 @p $v"),
    };
    for (int i = 0; i < values.size(); ++i)
        db.exec(QStringLiteral("INSERT INTO DICOMWorkList (WLID, PatientNam) VALUES (?, ?);"),
                {QString::number(i), values[i]});
    // WLID sorts as text here, which matches the insertion order while the ids have one digit;
    // with eleven values, "10" would come before "2".
    const Rows rows = db.query(QStringLiteral("SELECT PatientNam FROM DICOMWorkList ORDER BY WLID;"));
    ASSERT_EQ(rows.size(), values.size());
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ(rows.value(i, 0), values[i]);
    EXPECT_EQ(db.readStructure().size(), orv::defaultStructure().size());
}

TEST_F(WorklistDatabase, ValReadsTheLeadingNumberOfTheText) {
    struct Case {
        QVariant input;
        const char* expected;
    };
    // Text with no leading number, empty text and NULL give 0. Whole results come without a
    // decimal point, as "3." shows, while twenty nines don't fit in 64 bits and come back as a
    // floating-point number.
    const Case cases[] = {
        {QStringLiteral("20240515"), "20240515"},
        {QStringLiteral("12abc"), "12"},
        {QStringLiteral(""), "0"},
        {QVariant(), "0"},
        {QStringLiteral("-3.5x"), "-3.5"},
        {QStringLiteral("abc12"), "0"},
        {QStringLiteral("  42"), "42"},
        {QStringLiteral("+7"), "7"},
        {QStringLiteral("3."), "3"},
        {QStringLiteral(".5"), "0.5"},
        {QStringLiteral("-"), "0"},
        {QStringLiteral("20240515_1200"), "20240515"},
        {QStringLiteral("99999999999999999999"), "1.0e+20"},
        {qint64(17), "17"},
    };
    for (const Case& c : cases) {
        const Rows rows = db.query(QStringLiteral("SELECT val(?);"), {c.input});
        EXPECT_EQ(rows.value(0, 0).toStdString(), c.expected) << c.input.toString().toStdString();
    }
    // The function name is found in capitals too.
    EXPECT_EQ(db.query(QStringLiteral("SELECT VAL('8') + 1;")).value(0, 0), QStringLiteral("9"));
}

TEST_F(WorklistDatabase, OldRowRemovalComparesStartDateAsANumber) {
    const char* dates[] = {"20240514", "20240515", "", "20240516x", "abc"};
    int id = 0;
    for (const char* d : dates)
        addRow({{"WLID", QString::number(id++)}, {"StartDate", QString::fromLatin1(d)}});
    addRow({{"WLID", QString::number(id++)}}); // NULL StartDate
    // The four removed rows are 20240514 and the three that count as 0: the empty text, "abc" and
    // NULL. "20240516x" counts as 20240516 and stays. A row without a usable date is therefore
    // removed as an old one.
    EXPECT_EQ(db.exec(QStringLiteral("DELETE FROM DICOMWorkList WHERE val(startdate) < 20240515;")), 4);
    const Rows left = db.query(QStringLiteral("SELECT StartDate FROM DICOMWorkList ORDER BY StartDate;"));
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left.value(0, 0), QStringLiteral("20240515"));
    EXPECT_EQ(left.value(1, 0), QStringLiteral("20240516x"));
}

TEST_F(WorklistDatabase, LikeWithPercentIgnoresCase) {
    addRow({{"WLID", "1"}, {"PatientNam", "SMITH^JOHN"}});
    addRow({{"WLID", "2"}, {"PatientNam", "Jones^Ann"}});
    const Rows rows =
        db.query(QStringLiteral("SELECT WLID FROM DICOMWorkList WHERE PatientNam Like ?;"), {"%smith%"});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.value(0, 0), QStringLiteral("1"));
    // "%^a%" finds Jones^Ann but not SMITH^JOHN, where a J follows the caret.
    EXPECT_EQ(
        db.query(QStringLiteral("SELECT WLID FROM DICOMWorkList WHERE PatientNam LIKE ?;"), {"%^a%"}).size(),
        1);
}

TEST_F(WorklistDatabase, TableNamesMatchWithoutRegardToCase) {
    const Rows rows = db.query(QStringLiteral("select * from structure;"));
    ASSERT_EQ(rows.size(), orv::defaultStructure().size());
    // Looking up a column in the result ignores case as well, since the stored name is
    // Description.
    EXPECT_EQ(rows.value(0, QStringLiteral("DESCRIPTION")), QStringLiteral("StudyInstanceUID"));
    db.exec(QStringLiteral("insert into dicomworklist (wlid) values (?);"), {"7"});
    EXPECT_EQ(db.query(QStringLiteral("SELECT wlid FROM DICOMWORKLIST;")).value(0, 0), QStringLiteral("7"));
}

// The operator's grid query file is written in the Jet dialect, with text in double quotes.
TEST_F(WorklistDatabase, DoubleQuotedTextIsATextLiteral) {
    addRow({{"WLID", "1"}, {"Modality", "CT"}});
    addRow({{"WLID", "2"}, {"Modality", "MR"}});
    // SQLite takes a double-quoted word as a column name first and as text only when no column
    // matches, so this works because the table has no column called CT.
    const Rows rows = db.query(QStringLiteral("SELECT WLID FROM DICOMWorkList WHERE Modality = \"CT\";"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.value(0, 0), QStringLiteral("1"));
}

// A column name is the start of the description, so StudyInstanceUID becomes StudyInsta. The list
// is written out in full because statements elsewhere in these tests use the shortened names
// directly.
TEST_F(WorklistDatabase, ReadStructureKeepsStoredOrderAndNamesColumns) {
    const QList<StructureRow> structure = db.readStructure();
    EXPECT_EQ(structure, orv::defaultStructure());
    QStringList names; // the placeholder rows of the sequences define no column
    for (const StructureRow& row : structure)
        if (!row.Description.startsWith(QLatin1String("----"))) names.append(row.columnName());
    EXPECT_EQ(names.join(u','),
              QStringLiteral(
                  "StudyInsta,AccessionN,ReferringP,PatientNam,PatientID,PatientBir,PatientSex,OtherPatie,"
                  "ReqPhysici,ReqProcDes,ReqCodeVal,ReqCodeSch,ReqCodeMea,Modality,ScheduledA,StartDate,"
                  "StartTime,PerfPhysic,SchedPSDes,SchedPSID,SchedStati,SchedPSLoc,SchedPSCom,ProtoCodeV,"
                  "ProtoCodeS,ProtoCodeM,ReqProcID,ReqProcPri"));
    // Every field has its column in DICOMWorkList, in the same order after WLID.
    const QStringList columns = db.query(QStringLiteral("SELECT * FROM DICOMWorkList;")).columnNames();
    // Position 0 is WLID, and the length cuts off the columns that follow the fields, such as
    // FetchCount.
    EXPECT_EQ(columns.mid(1, names.size()), names);
}

// PatientNam isn't given, so it is NULL in the table, and the reader can't tell it from empty
// text.
TEST_F(WorklistDatabase, NullReadsAsEmptyTextByNameInAnyCaseOrByPosition) {
    addRow({{"WLID", "1"}, {"PatientID", "P1"}});
    const Rows rows = db.query(QStringLiteral("SELECT WLID, PatientNam, PatientID FROM DICOMWorkList;"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.value(0, QStringLiteral("patientnam")), QString());
    EXPECT_TRUE(rows.value(0, 1).isEmpty());
    EXPECT_EQ(rows.value(0, QStringLiteral("PATIENTID")), QStringLiteral("P1"));
    EXPECT_EQ(rows.columnIndex(QStringLiteral("wlid")), 0);
}

// A misspelled column must not pass for an empty value, so the lookup throws although the row
// itself exists.
TEST_F(WorklistDatabase, AColumnTheResultLacksIsAnErrorNamingIt) {
    addRow({{"WLID", "1"}});
    const Rows rows = db.query(QStringLiteral("SELECT PatientNam FROM DICOMWorkList;"));
    try {
        rows.value(0, QStringLiteral("WLID"));
        // FAIL records the failure and returns from the test; it throws nothing that the handler
        // below would catch.
        FAIL() << "no error";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Field 'WLID' not found"));
    }
}

TEST_F(WorklistDatabase, ExecReturnsTheRowsItChanged) {
    for (int i = 0; i < 3; ++i)
        addRow({{"WLID", QString::number(i)}, {"Modality", i < 2 ? "CT" : "MR"}});
    // Rows 0 and 1 are CT, so two rows change.
    EXPECT_EQ(
        db.exec(QStringLiteral("UPDATE DICOMWorkList SET SchedPSLoc = ? WHERE Modality = ?;"), {"R1", "CT"}),
        2);
    // "delete *" is the Jet form, which SQLite's own grammar rejects; Database has to accept it in
    // any case and with extra blanks. A delete that matches nothing returns 0 and is no error.
    EXPECT_EQ(db.exec(QStringLiteral("delete * from DICOMWorkList WHERE WLID = ?;"), {"2"}), 1);
    EXPECT_EQ(db.exec(QStringLiteral("  DELETE  *  FROM DICOMWorkList WHERE WLID = ?;"), {"1"}), 1);
    EXPECT_EQ(db.exec(QStringLiteral("DELETE FROM DICOMWorkList WHERE WLID = ?;"), {"nothing"}), 0);
}

TEST_F(WorklistDatabase, RejectedStatementsThrowTheEnginesTextAndChangeNothing) {
    addRow({{"WLID", "1"}});
    struct Case {
        QString sql;
        Params params;
        const char* message;
    };
    // Each message is only part of the expected text. In the third case the first DELETE is valid
    // by itself, so it must be refused before it runs, or the row added above would be gone.
    const Case cases[] = {
        {QStringLiteral("SELEC * FROM DICOMWorkList;"), {}, "syntax error"},
        {QStringLiteral("SELECT * FROM NoSuchTable;"), {}, "no such table: NoSuchTable"},
        {QStringLiteral("DELETE FROM DICOMWorkList; DELETE FROM Structure;"), {}, "multiple statements"},
        {QStringLiteral("DELETE FROM DICOMWorkList WHERE WLID = ?;"), {}, "Parameter count mismatch"},
        {QStringLiteral("  ;  "), {}, "empty"},
    };
    for (const Case& c : cases) {
        try {
            db.exec(c.sql, c.params);
            ADD_FAILURE() << "no error for " << c.sql.toStdString();
        } catch (const DatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // The one row and the structure are still there after all five attempts.
    EXPECT_EQ(db.query(QStringLiteral("SELECT * FROM DICOMWorkList;")).size(), 1);
    EXPECT_FALSE(db.readStructure().isEmpty());
}

TEST_F(WorklistDatabase, TrailingSemicolonsAndCommentsAreNotASecondStatement) {
    EXPECT_NO_THROW(
        db.query(QStringLiteral("SELECT *\nFROM DICOMWorkList\nORDER BY StartDate, StartTime;\n")));
    // The second semicolon and the comment hold no statement, so the text still counts as one.
    EXPECT_NO_THROW(db.query(QStringLiteral("SELECT * FROM DICOMWorkList;; -- the grid\n")));
}

TEST(WorklistDatabaseFile, AMissingFileIsAnErrorAndIsNotCreated) {
    QTemporaryDir dir;
    // The first path lacks just the file, the second its folder too. Both must fail with a message
    // that gives the path.
    for (const QString& name : {QStringLiteral("Orvdb.mdb"), QStringLiteral("no folder/Orvdb.mdb")}) {
        const QString path = dir.filePath(name);
        Database db(path);
        try {
            db.query(QStringLiteral("SELECT 1;"));
            ADD_FAILURE() << "opened " << path.toStdString();
        } catch (const DatabaseError& e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Unable to open the database ") + path))
                << e.what();
        }
        EXPECT_FALSE(db.isOpen());
        // An open that allowed creation would leave an empty database at the first path, and later
        // errors would speak of missing tables instead of a missing file.
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

TEST(WorklistDatabaseFile, PathsWithBlanksAndUriCharactersOpen) {
    QTemporaryDir dir;
    // In a file URI, "?" starts the parameters, "#" the fragment, and "%20" means a blank. Read
    // that way without escaping, this path would lead to another file.
    const QString path = dir.filePath(QStringLiteral("a b#c?d%20e/Orvdb.mdb"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    orv::testing::createWorklistDatabase(path);
    Database db(path);
    EXPECT_EQ(db.readStructure().size(), orv::defaultStructure().size());
}

TEST_F(WorklistDatabase, ConnectionOpensWithTheFirstStatementAndReopensAfterClose) {
    // The fixture has only set the path so far; the insert below opens the connection.
    EXPECT_FALSE(db.isOpen());
    addRow({{"WLID", "1"}, {"StartDate", "20240515"}});
    EXPECT_TRUE(db.isOpen());
    db.close();
    EXPECT_FALSE(db.isOpen());
    // val() is there again after the reopen.
    EXPECT_EQ(db.query(QStringLiteral("SELECT val(StartDate) FROM DICOMWorkList;")).value(0, 0),
              QStringLiteral("20240515"));
    db.close();
    // Opening by hand works after a close too, without a statement.
    db.open();
    EXPECT_TRUE(db.isOpen());
}

TEST_F(WorklistDatabase, ChangingThePathSwitchesToTheOtherFile) {
    addRow({{"WLID", "1"}});
    const QString other = dir.filePath(QStringLiteral("other.mdb"));
    orv::testing::createWorklistDatabase(other);
    // The connection is already open on the first file because of the insert. If it stayed there,
    // the query below would find that row instead of an empty table.
    db.setDatabasePath(other);
    EXPECT_TRUE(db.query(QStringLiteral("SELECT * FROM DICOMWorkList;")).isEmpty());
}

TEST_F(WorklistDatabase, WriteTransactionRollsBackUnlessCommitted) {
    {
        // Leaving the block without a commit undoes the insert.
        WriteTransaction t(db);
        addRow({{"WLID", "gone"}});
    }
    {
        WriteTransaction t(db);
        addRow({{"WLID", "kept"}});
        t.commit();
    }
    const Rows rows = db.query(QStringLiteral("SELECT WLID FROM DICOMWorkList;"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.value(0, 0), QStringLiteral("kept"));
}

// The worklist SCP writes the same file from its own process: a writer that finds the file
// locked must wait for the lock, not fail with "database is locked".
TEST_F(WorklistDatabase, AWriterWaitsForAnotherConnectionsWriteTransaction) {
    // Tells the main thread that the other connection holds the write lock; it is set after the
    // insert, when the lock is certain to be held.
    std::atomic<bool> locked{false};
    std::thread other([&] {
        Database second(path);
        WriteTransaction t(second);
        second.exec(QStringLiteral("INSERT INTO DICOMWorkList (WLID) VALUES (?);"), {"other"});
        locked = true;
        // Long enough for the main thread's insert to run into the lock. That insert succeeds only
        // if its connection waits longer than the time left here.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        t.commit();
    });
    while (!locked)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NO_THROW(db.exec(QStringLiteral("INSERT INTO DICOMWorkList (WLID) VALUES (?);"), {"main"}));
    other.join();
    // Both rows are there, so the waiting insert came after the commit and replaced nothing.
    EXPECT_EQ(db.query(QStringLiteral("SELECT * FROM DICOMWorkList;")).size(), 2);
}

// Two connections each add 1 to the same counter 25 times, so it must end at 50. If both read 7
// and both wrote 8, one step would be lost. This is avoided when the transaction takes the write
// lock at its start, before the read.
TEST_F(WorklistDatabase, ConcurrentReadModifyWriteTransactionsLoseNoUpdate) {
    addRow({{"WLID", "counter"}, {"FetchCount", 0}});
    constexpr int kRounds = 25;
    auto work = [&](Database& conn) {
        for (int i = 0; i < kRounds; ++i) {
            WriteTransaction t(conn);
            const int n =
                conn.query(QStringLiteral("SELECT FetchCount FROM DICOMWorkList;")).value(0, 0).toInt();
            // Both connections between their read and their write: the pattern that deadlocks
            // deferred transactions.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            conn.exec(QStringLiteral("UPDATE DICOMWorkList SET FetchCount = ?;"), {n + 1});
            t.commit();
        }
    };
    // An exception that left the thread's function would end the whole process, so it is caught
    // there and reported through this flag after the join.
    std::atomic<bool> otherFailed{false};
    std::thread other([&] {
        try {
            Database second(path);
            work(second);
        } catch (const DatabaseError&) {
            otherFailed = true;
        }
    });
    EXPECT_NO_THROW(work(db));
    other.join();
    EXPECT_FALSE(otherFailed);
    EXPECT_EQ(db.query(QStringLiteral("SELECT FetchCount FROM DICOMWorkList;")).value(0, 0).toInt(),
              2 * kRounds);
}

TEST_F(WorklistDatabase, StructureIsReadAgainOnlyAfterItMayHaveChanged) {
    // The stamp is compared for equality only; the test relies on no particular value.
    const ChangeStamp first = db.changeStamp(QStringLiteral("Structure"));
    EXPECT_EQ(db.structure(), orv::defaultStructure());

    // Worklist rows written by the order intake leave the structure's stamp alone.
    addRow({{"WLID", "1"}});
    EXPECT_EQ(db.changeStamp(QStringLiteral("Structure")), first);

    // A change through this connection, in any spelling of the table name.
    db.exec(QStringLiteral("UPDATE structure SET HL7 = ? WHERE DicomTag = ?;"), {"PID-2", "00100020"});
    EXPECT_NE(db.changeStamp(QStringLiteral("Structure")), first);
    // Index 4 is the row of tag 00100020, the patient ID, so the new HL7 text shows that the list
    // was read again.
    EXPECT_EQ(db.structure().at(4).HL7, QStringLiteral("PID-2"));

    // A change committed by another connection (the table structure editor of another process).
    {
        Database other(path);
        other.exec(QStringLiteral("UPDATE Structure SET HL7 = ? WHERE DicomTag = ?;"), {"PID-4", "00100020"});
    }
    // No statement on this connection caused the change, so it has to be noticed from the database
    // itself.
    EXPECT_EQ(db.structure().at(4).HL7, QStringLiteral("PID-4"));

    // A change undone by a rollback.
    {
        WriteTransaction t(db);
        db.exec(QStringLiteral("DELETE FROM Structure WHERE DicomTag = ?;"), {"00100020"});
        // Within its own transaction the connection sees the delete before any commit. After the
        // rollback this shorter list is out of date and must be dropped as well.
        EXPECT_EQ(db.structure().size(), orv::defaultStructure().size() - 1);
    }
    EXPECT_EQ(db.structure().size(), orv::defaultStructure().size());

    // A whole-table delete (which the engine does without visiting rows).
    db.exec(QStringLiteral("DELETE FROM Structure;"));
    EXPECT_TRUE(db.structure().isEmpty());
}

} // namespace

namespace {

// Callers tell "wait and try again" from "the place is broken" from "the statement is wrong" by the
// engine's code, never by the words of its message.
TEST_F(WorklistDatabase, ErrorsCarryTheEnginesCodeSoCallersTellBusyPlaceAndStatementApart) {
    // Returns a copy of the error, or an empty optional when nothing was thrown, so that each case
    // can check for the error first and then its code.
    auto caught = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const DatabaseError& e) {
            return std::optional<DatabaseError>(e);
        }
        return std::optional<DatabaseError>();
    };

    const auto wrong = caught([&] { db.exec(QStringLiteral("INSERT INTO NoSuchTable VALUES (1);")); });
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->primaryCode(), SQLITE_ERROR);
    EXPECT_FALSE(wrong->isBusy());
    EXPECT_FALSE(wrong->isPlaceProblem());

    Database missing(dir.filePath(QStringLiteral("missing.mdb")));
    const auto gone = caught([&] { missing.query(QStringLiteral("SELECT 1;")); });
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->primaryCode(), SQLITE_CANTOPEN);
    EXPECT_TRUE(gone->isPlaceProblem());

    Database holder(path);
    // An exclusive transaction keeps out readers too, so a plain SELECT is enough to meet the
    // lock.
    holder.exec(QStringLiteral("BEGIN EXCLUSIVE;"));
    // Opened by hand because the timeout is set on the engine's handle. The wait is cut to 50
    // milliseconds so that the test gets its busy error quickly.
    db.open();
    sqlite3_busy_timeout(db.handle(), 50);
    const auto busy = caught([&] { db.query(QStringLiteral("SELECT * FROM DICOMWorkList;")); });
    holder.exec(QStringLiteral("ROLLBACK;"));
    ASSERT_TRUE(busy);
    EXPECT_TRUE(busy->isBusy());
    EXPECT_FALSE(busy->isPlaceProblem());

    // File permissions are checked when a file is opened, so a connection still open could go on
    // writing. Closing it makes the next insert open the file again as read-only.
    db.close();
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
    if (::geteuid() != 0) { // root writes a read-only file all the same
        const auto readOnly = caught([&] { addRow({{"WLID", "1"}}); });
        ASSERT_TRUE(readOnly);
        EXPECT_TRUE(readOnly->isPlaceProblem()) << readOnly->what();
    }
}

// Two savepoints of the same name follow each other in one transaction. Leaving the first block
// without a release undoes "undone" but keeps "before", which was written earlier, and the second
// works normally afterwards.
TEST_F(WorklistDatabase, ASavepointUndoesOnlyWhatCameAfterItUnlessReleased) {
    {
        WriteTransaction t(db);
        addRow({{"WLID", "before"}});
        {
            Savepoint failed(db, QStringLiteral("orderfile"));
            addRow({{"WLID", "undone"}});
        }
        {
            Savepoint kept(db, QStringLiteral("orderfile"));
            addRow({{"WLID", "released"}});
            kept.release();
        }
        // A released savepoint is still part of the outer transaction, so without this commit both
        // remaining rows would be lost.
        t.commit();
    }
    const Rows rows = db.query(QStringLiteral("SELECT WLID FROM DICOMWorkList ORDER BY WLID;"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.value(0, 0), QStringLiteral("before"));
    EXPECT_EQ(rows.value(1, 0), QStringLiteral("released"));
}

} // namespace
