/*
 * Checks the worklist grid from the text of its query to its saved column layout. Captions,
 * statement building, text matching and the two files are tested as plain functions. The Grid
 * fixture puts rows into a temporary database, writes a query file and lets the model run it; a
 * refresh copies the result into a snapshot that answers cell reads and row lookups until the next
 * refresh or clear. A changed row, query file or sort therefore shows after another refresh and
 * not before. The background refresh does the copying on another thread and needs an event loop to
 * finish.
 */
#include "common/testing/eventwait.h"
#include "common/testing/stagingdir.h"
#include "worklistdb/gridquery.h"
#include "worklistdb/searchfold.h"
#include "worklistdb/testing/worklistdbtest.h"
#include "worklistdb/testing/worklistfixture.h"
#include "worklistdb/worklistgridmodel.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace orv;

namespace {

// A name the table does not know is no error: it becomes its own title, visible at the standard
// width. The lookup is case sensitive, so "WLID" is hidden and "wlid" is not. Hiding affects the
// look alone; the model can still read the WLID of a row, which deleting needs.
TEST(GridNames, HidesTheRowKeyAndStudyUidAndLeavesNamesOutsideTheTableAsTheyAre) {
    struct Case {
        const char* field;
        const char* title;
        bool visible;
    };
    const Case cases[] = {
        {"WLID", "WLID", false},
        {"StudyInsta", "StudyInsta", false},
        {"PatientNam", "Patient Name", true},
        // Names outside the table, and names in another letter case, keep their field name.
        {"FetchCounts", "FetchCounts", true},
        {"wlid", "wlid", true},
        {"patientnam", "patientnam", true},
        {"PatientIns", "PatientIns", true},
    };
    for (const Case& c : cases) {
        const GridColumnLook look = gridNames(QString::fromLatin1(c.field));
        EXPECT_EQ(look.title.toStdString(), c.title) << c.field;
        EXPECT_EQ(look.visible, c.visible) << c.field;
        EXPECT_EQ(look.width, 140) << c.field;
    }
}

// The query lines are joined as they stand and the clauses are appended after them, so the file
// must not end with a semicolon, a WHERE of its own when filtering, or an ORDER BY. A sort column
// is quoted as an identifier with inner quotes doubled: Patient"Nam becomes "Patient""Nam".
TEST(GridStatement, IsTheQueryLinesThenTheFilterLineThenTheOrder) {
    const QStringList lines = {QStringLiteral("SELECT *"), QStringLiteral("FROM DICOMWorkList")};
    EXPECT_EQ(buildGridStatement(lines, false),
              QStringLiteral("SELECT *\nFROM DICOMWorkList\nORDER BY StartDate, StartTime;"));
    // The three conditions share the parameter ?1, so the filter text is bound once and never
    // becomes part of the SQL. The patient name has a matching function of its own because it is
    // also compared in the form the grid shows.
    EXPECT_EQ(buildGridStatement(lines, true),
              QStringLiteral("SELECT *\nFROM DICOMWorkList\n"
                             "WHERE orv_contains(AccessionN, ?1) OR orv_name_contains(PatientNam, ?1) OR "
                             "orv_contains(PatientID, ?1)\n"
                             "ORDER BY StartDate, StartTime;"));
    // The operator's sort column comes first; start date and time still order equal values.
    EXPECT_EQ(buildGridStatement(lines, false, {QStringLiteral("Patient\"Nam"), true}),
              QStringLiteral("SELECT *\nFROM DICOMWorkList\n"
                             "ORDER BY \"Patient\"\"Nam\" COLLATE NOCASE DESC, StartDate, StartTime;"));
}

TEST(GridFilter, IgnoresCaseAndAccentsOfEveryLetterAndReadsNamesAsStoredAndAsShown) {
    struct Case {
        const char* value;
        const char* text;
        bool name; // compared as a person name
        bool found;
    };
    // Both sides are folded before comparing: Ü equals u, ẞ equals ss, Æ equals ae, and half-width
    // katakana equal full-width ones. A name matches with its carets, as shown ("COOK, MARY J" for
    // COOK^MARY^J) or with plain spaces, but the parts keep their order, so "MARY COOK" does not
    // find COOK^MARY. An empty text is found in a value.
    const Case cases[] = {
        {"MÜLLER^HANS", "Müller", true, true},
        {"MÜLLER^HANS", "muller", true, true},
        {"MULLER^HANS", "Müller", true, true},
        {"NOVÁKOVÁ^JANA", "novák", true, true},
        {"NOVÁKOVÁ^JANA", "NOVAKOVA, JANA", true, true},
        {"COOK^MARY", "COOK, MARY", true, true},
        {"COOK^MARY", "cook^mary", true, true},
        {"COOK^MARY^J", "COOK, MARY J", true, true},
        {"COOK^MARY", "MARY COOK", true, false},
        {"STRAẞE^ÅSA", "strasse, asa", true, true},
        {"ŁUKASZEWSKI^ØYVIND", "lukaszewski oyvind", true, true},
        {"ÆRØ", "aero", false, true},
        {"山田^太郎", "山田", true, true},
        {"ﾔﾏﾀﾞ^ﾀﾛｳ", "ヤマダ", true, true},
        {"A123B", "123", false, true},
        {"A123B", "a123b", false, true},
        {"ÉCOLE-1", "ecole-1", false, true},
        {"X", "", false, true},
        {"O'BRIEN", "o'b", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " / " + c.text);
        const QString value = QString::fromUtf8(c.value), text = QString::fromUtf8(c.text);
        // Name cases go through the function that knows the shown form; the others are plain text,
        // where a caret or comma has no special meaning.
        EXPECT_EQ(c.name ? filterNameContains(value, text) : filterContains(value, text), c.found);
    }
}

TEST(GridQueryFile, ReadsLinesOfAnyLineEnding) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("WorklistQuery.sql"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("SELECT WLID, PatientNam\r\nFROM DICOMWorkList\r\n");
    file.close();
    // The carriage returns are gone and the final line break adds no empty third line.
    EXPECT_EQ(readGridQueryFile(path), (QStringList{"SELECT WLID, PatientNam", "FROM DICOMWorkList"}));
}

TEST(GridQueryFile, TheDeliveredFileSelectsEveryColumn) {
    // With every column selected the result includes WLID, without which the grid has no state
    // column and cannot tell which entry to delete or edit.
    EXPECT_EQ(readGridQueryFile(orv::test::staged("/Portico/WorklistQuery.sql")),
              (QStringList{"SELECT *", "FROM DICOMWorkList"}));
}

// The model refers to the base class's database. As a member of the derived class it is destroyed
// before that database.
class Grid : public orv::testing::WorklistDatabaseTest {
protected:
    void SetUp() override {
        WorklistDatabaseTest::SetUp();
        queryFile = dir.filePath(QStringLiteral("WorklistQuery.sql"));
        writeQuery("SELECT *\nFROM DICOMWorkList\n");
        // The model is given the path, not the text. The file is read at each refresh, so a test
        // can rewrite it later without calling this again.
        model.setQueryFile(queryFile);
    }
    // Truncating keeps the tail of a longer earlier query from following a shorter new one. The
    // file object closes at the end of the function, so the text is on disk before a refresh reads
    // it.
    void writeQuery(const QByteArray& text) {
        QFile file(queryFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    void addRow(const QMap<QString, QVariant>& values) { orv::testing::insertWorklistRow(db, values); }
    // The WLIDs come in the grid's row order, so comparing the list also checks the sorting. A
    // query without WLID makes this throw.
    QStringList shownWlids() {
        QStringList ids;
        for (int r = 0; r < model.rowCount(); ++r)
            ids.append(model.wlid(r));
        return ids;
    }

    QString queryFile;
    WorklistGridModel model{db};
};

TEST_F(Grid, ShowsEveryColumnWithCaptionsAndRowsOrderedByStartDateAndTime) {
    // The rows go in out of order: "a" is a day earlier than the others, and on 16 May "b" at
    // 070000 comes before "c" at 080000.
    addRow({{"WLID", "c"}, {"StartDate", "20240516"}, {"StartTime", "080000"}, {"PatientNam", "C"}});
    addRow({{"WLID", "a"}, {"StartDate", "20240515"}, {"StartTime", "120000"}});
    addRow({{"WLID", "b"}, {"StartDate", "20240516"}, {"StartTime", "070000"}});
    model.refresh(false, QString());
    EXPECT_EQ(shownWlids(), (QStringList{"a", "b", "c"}));
    // WLID, the 28 field columns, the SCP's four, the entry's version, the state column
    ASSERT_EQ(model.columnCount(), 1 + 28 + 4 + 1 + 1);
    EXPECT_EQ(model.fieldName(0), QStringLiteral("WLID"));
    EXPECT_FALSE(model.columnLook(0).visible);
    EXPECT_FALSE(model.columnLook(model.fieldIndex(QStringLiteral("EntryVersion"))).visible);
    const int name = model.fieldIndex(QStringLiteral("PatientNam"));
    EXPECT_EQ(model.headerData(name, Qt::Horizontal).toString(), QStringLiteral("Patient Name"));
    // Row 2 is "c", the last in start order and the one row with a patient name.
    EXPECT_EQ(model.data(model.index(2, name)).toString(), QStringLiteral("C"));
    EXPECT_EQ(model.data(model.index(0, name)).toString(), QString()); // NULL
}

TEST_F(Grid, StateColumnShowsWhatTheModalitiesReportedForEachEntry) {
    addRow({{"WLID", "a"}, {"StudyInsta", "1.1"}, {"AccessionN", "A1"}, {"StartDate", "20240501"}});
    addRow({{"WLID", "b"}, {"StudyInsta", "1.2"}, {"AccessionN", "A2"}, {"StartDate", "20240502"}});
    addRow({{"WLID", "c"}, {"StudyInsta", "1.3"}, {"AccessionN", "A3"}, {"StartDate", "20240503"}});
    addRow({{"WLID", "d"}, {"StudyInsta", "1.4"}, {"AccessionN", "A4"}, {"StartDate", "20240504"}});
    // As the worklist SCP keeps them: by Study Instance UID, or by accession number without one.
    db.exec(
        QStringLiteral("INSERT INTO PERFORMEDSTEPS (SOPInstanceUID, Item, Status, State, StudyUID, "
                       "AccessionN) VALUES ('s1', 0, 'IN PROGRESS', 1, '1.1', 'A1'), "
                       "('s2', 0, 'COMPLETED', 2, NULL, 'A2'), ('s3', 0, 'DISCONTINUED', 3, '1.3', NULL), "
                       "('s4', 0, 'COMPLETED', 2, '9.9', 'A4');"));
    model.refresh(false, QString());
    // The state column is no column of the query; the model adds it after the last one, so its
    // index depends on the query and has to be asked for.
    const int state = model.stepStateColumn();
    ASSERT_EQ(state, model.columnCount() - 1);
    EXPECT_EQ(model.fieldName(state), QStringLiteral("StepState"));
    EXPECT_EQ(model.headerData(state, Qt::Horizontal).toString(), QStringLiteral("Exam Status"));
    EXPECT_TRUE(model.columnLook(state).visible);
    QStringList shown;
    QList<int> roles;
    for (int r = 0; r < model.rowCount(); ++r) {
        shown << model.data(model.index(r, state)).toString();
        roles << model.data(model.index(r, state), WorklistGridModel::StepStateRole).toInt();
    }
    // "a" and "c" match by study UID. Step s2 has no UID, so accession number A2 finds "b". Step
    // s4 names accession number A4 but also another study's UID; the UID decides, so "d" stays
    // scheduled.
    EXPECT_EQ(shown, (QStringList{"In progress", "Completed", "Discontinued", "Scheduled"}));
    EXPECT_EQ(roles, (QList<int>{1, 2, 3, 0}));
    // The role gives a state number in the state column and nothing in the others, so a caller can
    // tell state 0 from a cell without a state.
    EXPECT_FALSE(model.data(model.index(0, 0), WorklistGridModel::StepStateRole).isValid());

    // The filter narrows the rows; each keeps its own state.
    model.refresh(true, QStringLiteral("A3"));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0, model.stepStateColumn())).toString(), QStringLiteral("Discontinued"));

    // A database the worklist SCP has not yet given the table: every entry is scheduled.
    db.exec(QStringLiteral("DROP TABLE PERFORMEDSTEPS;"));
    // The missing table must not fail the refresh; the rows still come, each without a reported
    // step.
    model.refresh(false, QString());
    for (int r = 0; r < model.rowCount(); ++r)
        EXPECT_EQ(model.data(model.index(r, model.stepStateColumn())).toString(),
                  QStringLiteral("Scheduled"));
}

TEST_F(Grid, OrderHoldsAcrossManyPagesOfRows) {
    QList<QString> dates;
    auto* random = QRandomGenerator::global();
    {
        // One transaction spares a commit for each of the 2000 rows. It must be committed before
        // the block ends, or the rows are rolled back.
        WriteTransaction t(db);
        for (int i = 0; i < 2000; ++i) {
            const QString date = QStringLiteral("2024%1%2")
                                     .arg(1 + random->bounded(12), 2, 10, QLatin1Char('0'))
                                     .arg(1 + random->bounded(28), 2, 10, QLatin1Char('0'));
            // The time needs no valid minutes or seconds, just six padded digits, because start
            // times are ordered as text.
            const QString time = QStringLiteral("%1").arg(random->bounded(240000), 6, 10, QLatin1Char('0'));
            addRow({{"WLID", QString::number(i)}, {"StartDate", date}, {"StartTime", time}});
            dates.append(date + time);
        }
        t.commit();
    }
    // Date and time have fixed widths of 8 and 6 digits, so sorting the joined strings gives the
    // same order as sorting by date and then by time.
    std::sort(dates.begin(), dates.end());
    model.refresh(false, QString());
    ASSERT_EQ(model.rowCount(), 2000);
    // From the end backwards, so pages are fetched out of order.
    for (int r = 1999; r >= 0; --r)
        ASSERT_EQ(model.value(r, QStringLiteral("StartDate")) + model.value(r, QStringLiteral("StartTime")),
                  dates[r])
            << r;
}

TEST_F(Grid, FilterFindsTheTextInEachOfTheThreeColumns) {
    addRow({{"WLID", "acc"}, {"AccessionN", "A123B"}, {"PatientNam", "X"}, {"PatientID", "X"}});
    addRow({{"WLID", "name"}, {"PatientNam", "Smith123^Jo"}});
    addRow({{"WLID", "id"}, {"PatientID", "123"}});
    // This row is found through PatientNam alone: "1234" contains the text, the space in "12 3"
    // breaks the match, and Modality is not among the filtered columns.
    addRow({{"WLID", "none"}, {"AccessionN", "12 3"}, {"PatientNam", "1234"}, {"Modality", "123"}});
    model.refresh(true, QStringLiteral("123"));
    QStringList ids = shownWlids();
    // None of these rows has a start date or time, so their order in the grid is not defined and
    // the test sorts them itself.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"acc", "id", "name", "none"}));
    model.refresh(true, QStringLiteral("smith123"));
    EXPECT_EQ(shownWlids(), QStringList{"name"});
    model.refresh(true, QStringLiteral("A123B"));
    EXPECT_EQ(shownWlids(), QStringList{"acc"});
}

TEST_F(Grid, FilterTextWithQuotesMatchesThemAsCharacters) {
    addRow({{"WLID", "dq"}, {"PatientNam", "Say \"Hi\"^Al"}});
    addRow({{"WLID", "sq"}, {"PatientNam", "O'Brien^Mary"}});
    addRow({{"WLID", "other"}, {"PatientNam", "Say Hi^Al"}});
    model.refresh(true, QStringLiteral("\"Hi\""));
    EXPECT_EQ(shownWlids(), QStringList{"dq"});
    model.refresh(true, QStringLiteral("o'b"));
    EXPECT_EQ(shownWlids(), QStringList{"sq"});
    // Pasted into a statement, this text would close the string and make the condition true for
    // each row. Bound as a value it is ordinary characters that no row contains.
    model.refresh(true, QStringLiteral("\" OR 1=1 OR \""));
    EXPECT_TRUE(shownWlids().isEmpty());
}

TEST_F(Grid, EmptyFilterHidesRowsWhoseThreeColumnsAreAllNull) {
    addRow({{"WLID", "allnull"}, {"Modality", "CT"}});
    addRow({{"WLID", "idonly"}, {"PatientID", "P1"}});
    addRow({{"WLID", "empty"}, {"AccessionN", ""}});
    // An empty text is contained in any value, even an empty one, but not in NULL. "idonly"
    // matches through PatientID and "empty" through its empty accession number, while "allnull"
    // has nothing to match.
    model.refresh(true, QString());
    QStringList ids = shownWlids();
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"empty", "idonly"}));
    // With the panel hidden there is no filter.
    model.refresh(false, QStringLiteral("P1"));
    EXPECT_EQ(model.rowCount(), 3);
}

TEST_F(Grid, AQueryOfSomeColumnsShowsOnlyThoseUnderTheirFieldNames) {
    addRow({{"WLID", "1"}, {"PatientNam", "A"}});
    // The caption depends on the name the query returns: the alias Kind is not in the caption
    // table and stays as it is, although the column behind it is Modality.
    writeQuery("SELECT PatientNam, Modality AS Kind\nFROM DICOMWorkList");
    model.refresh(false, QString());
    ASSERT_EQ(model.columnCount(), 2); // without WLID no state column either
    EXPECT_EQ(model.stepStateColumn(), -1);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Patient Name"));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Kind"));
    // Delete and Edit read WLID, which this grid lacks.
    try {
        model.wlid(0);
        FAIL() << "no error";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Field 'WLID' not found"));
    }
}

TEST_F(Grid, RejectedQueriesAndAMissingFileThrowAndLeaveAnEmptyGrid) {
    addRow({{"WLID", "1"}, {"Modality", "CT"}});
    struct Case {
        const char* file; // nullptr: no query file
        bool filter;
        const char* message;
    };
    // The appended clauses decide several of these. A WHERE in the file collides with the
    // filter's, an ORDER BY with the grid's own, and a DELETE cannot take an ORDER BY without
    // LIMIT. The INSERT from a SELECT stays valid SQL with the ORDER BY, so it takes the separate
    // check for read-only statements to refuse it.
    const Case cases[] = {
        {"SELECT *\nFROM DICOMWorkList\nWHERE Modality = 'CT'", true, "syntax error"},
        {"SELECT *\nFROM DICOMWorkList\nORDER BY WLID", false, "syntax error"},
        {"SELECT *\nFROM NoSuchTable", false, "no such table"},
        {"DELETE FROM DICOMWorkList", false, "ORDER BY without LIMIT"},
        {"INSERT INTO DICOMWorkList (WLID)\nSELECT 'x' FROM DICOMWorkList", false, "must only read rows"},
        {"SELECT * FROM DICOMWorkList; DELETE FROM DICOMWorkList", false, "multiple statements"},
        {nullptr, false, "Cannot open file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        // Each case starts from a grid that shows one row; otherwise the empty grid checked
        // afterwards would prove nothing.
        model.refresh(false, QString());
        ASSERT_EQ(model.rowCount(), 1);
        if (c.file)
            writeQuery(c.file);
        else
            QFile::remove(queryFile);
        try {
            model.refresh(c.filter, QString());
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(model.rowCount(), 0);
        EXPECT_EQ(model.columnCount(), 0);
        // The working query is put back for the next case, also after the file was removed.
        writeQuery("SELECT *\nFROM DICOMWorkList\n");
    }
    // The entry is still there and still alone, so neither the DELETE nor the INSERT statements
    // took effect.
    EXPECT_EQ(db.query(QStringLiteral("SELECT * FROM DICOMWorkList;")).size(), 1);
}

TEST_F(Grid, IsASnapshotUntilTheNextRefresh) {
    addRow({{"WLID", "1"}, {"StartDate", "20240515"}});
    model.refresh(false, QString());
    addRow({{"WLID", "2"}, {"StartDate", "20240514"}});
    // With its new date "1" belongs after "2", but the grid keeps the one row and the old date it
    // copied. The next refresh shows both in the new order.
    db.exec(QStringLiteral("UPDATE DICOMWorkList SET StartDate = ? WHERE WLID = ?;"), {"20240601", "1"});
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.value(0, QStringLiteral("StartDate")), QStringLiteral("20240515"));
    model.refresh(false, QString());
    EXPECT_EQ(shownWlids(), (QStringList{"2", "1"}));
}

// The worklist SCP must be able to write while the grid shows rows: the grid holds no lock.
TEST_F(Grid, HoldsNoLockOnTheDatabaseFileWhileShowingRows) {
    {
        WriteTransaction t(db);
        for (int i = 0; i < 1000; ++i)
            addRow({{"WLID", QString::number(i)}});
        t.commit();
    }
    model.refresh(false, QString());
    (void)model.value(600, QStringLiteral("WLID"));
    // This second connection to the same file plays the part of the other program.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &other, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    // No busy timeout is set on this connection, so a conflicting lock held by the grid would make
    // this fail at once with SQLITE_BUSY.
    EXPECT_EQ(
        sqlite3_exec(other, "BEGIN EXCLUSIVE; DELETE FROM DICOMWorkList; COMMIT;", nullptr, nullptr, nullptr),
        SQLITE_OK)
        << sqlite3_errmsg(other);
    sqlite3_close_v2(other);
    // The table is empty by now; the rows shown are the grid's own copy.
    EXPECT_EQ(model.rowCount(), 1000);
}

TEST_F(Grid, DeleteRemovesExactlyTheRowsOfThatWlid) {
    addRow({{"WLID", "20240515093000001"}, {"StartDate", "1"}});
    addRow({{"WLID", "20240515093000002"}, {"StartDate", "2"}});
    // If the WLID were pasted into the statement, this one would match each row and delete them
    // all.
    addRow({{"WLID", "x' OR '1'='1"}, {"StartDate", "3"}});
    model.refresh(false, QString());
    EXPECT_EQ(model.deleteRowWlid(model.wlid(0)), 1);
    EXPECT_EQ(model.deleteRowWlid(QStringLiteral("x' OR '1'='1")), 1);
    // Deleting changes the database and not the snapshot, so the grid needs a refresh to drop the
    // rows.
    model.refresh(false, QString());
    EXPECT_EQ(shownWlids(), QStringList{"20240515093000002"});
}

// The snapshot has a connection of its own: closing the main connection (maintenance does) leaves
// the rows shown, and clear() lets go of the file.
TEST_F(Grid, ShowsItsRowsWhileTheMainConnectionIsClosedAndClearLetsGoOfTheFile) {
    addRow({{"WLID", "1"}});
    model.refresh(false, QString());
    db.close();
    EXPECT_EQ(shownWlids(), QStringList{"1"});
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    // The refresh works although the test closed the main connection and did not open it again.
    model.refresh(false, QString());
    EXPECT_EQ(shownWlids(), QStringList{"1"});
}

TEST_F(Grid, SortsByTheChosenColumnEitherWayWithStartDateAndTimeBreakingTies) {
    addRow({{"WLID", "a"}, {"PatientNam", "bravo"}, {"StartDate", "20240516"}});
    addRow({{"WLID", "b"}, {"PatientNam", "ALPHA"}, {"StartDate", "20240517"}});
    addRow({{"WLID", "c"}, {"PatientNam", "Bravo"}, {"StartDate", "20240515"}});
    model.setSort(QStringLiteral("PatientNam"), Qt::AscendingOrder);
    model.refresh(false, QString());
    // Letter case is ignored, so "bravo" and "Bravo" are equal and the start date puts "c" before
    // "a".
    EXPECT_EQ(shownWlids(), (QStringList{"b", "c", "a"}));
    model.setSort(QStringLiteral("patientnam"), Qt::DescendingOrder);
    model.refresh(false, QString());
    // Descending turns round the names alone; among equal names the earlier start date still comes
    // first. The column is accepted in another letter case.
    EXPECT_EQ(shownWlids(), (QStringList{"c", "a", "b"}));
    EXPECT_EQ(model.rowOfWlid(QStringLiteral("a")), 1);
    EXPECT_EQ(model.rowOfWlid(QStringLiteral("none")), -1);
    // A query without the sort column: the sort is forgotten, the grid's own order holds.
    writeQuery("SELECT WLID, StartDate\nFROM DICOMWorkList");
    model.refresh(false, QString());
    // By start date the order happens to equal the one before, so the empty sort field below is
    // what shows that the sort was dropped.
    EXPECT_EQ(shownWlids(), (QStringList{"c", "a", "b"}));
    EXPECT_TRUE(model.sortField().isEmpty());
}

// The window's refresh: the rows are copied on another thread while the previous ones stay shown.
TEST_F(Grid, RefreshesInTheBackgroundAndALaterRefreshReplacesOneInFlight) {
    int argc = 1;
    char name[] = "grid_test";
    char* argv[] = {name, nullptr};
    // The end of the copy reaches the model through the event loop, which needs an application
    // object. The object keeps references to argc and argv, so both are declared before it.
    QCoreApplication app(argc, argv);
    {
        WriteTransaction t(db);
        for (int i = 0; i < 3000; ++i)
            addRow({{"WLID", QString::number(i)}, {"PatientNam", i == 1234 ? "COOK^MARY" : "DOE^JOHN"}});
        t.commit();
    }
    int refreshed = 0;
    QStringList failures;
    // The connected functions write to local variables, so a started refresh must have ended
    // before the test returns.
    QObject::connect(&model, &WorklistGridModel::refreshed, [&] { ++refreshed; });
    QObject::connect(&model, &WorklistGridModel::refreshFailed, [&](const QString& m) { failures << m; });
    // Handles events until the refresh is over and gives false after 20 seconds, so a refresh that
    // hangs fails the test and does not block it.
    const auto settle = [&] { return orv::testing::waitWithEvents([&] { return !model.isRefreshing(); }, 20000); };

    model.startRefresh(false, QString());
    EXPECT_TRUE(model.isRefreshing());
    EXPECT_EQ(model.rowCount(), 0); // the previous (empty) rows until the new ones are in
    ASSERT_TRUE(settle());
    EXPECT_EQ(model.rowCount(), 3000);
    // One refresh gives one signal, however many rows it copied.
    EXPECT_EQ(refreshed, 1);

    // Two refreshes at once: the grid ends with the second's rows.
    model.startRefresh(false, QString());
    model.startRefresh(true, QStringLiteral("cook, mary"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(shownWlids(), QStringList{"1234"});
    EXPECT_TRUE(failures.isEmpty());

    // The engine fails while copying: the grid empties and says why.
    writeQuery("SELECT *, abs(-9223372036854775807 - 1) AS Big\nFROM DICOMWorkList");
    // The smallest 64-bit integer has no positive counterpart, so abs() fails when a row is
    // computed, not when the statement is prepared. The call therefore returns normally and the
    // error arrives later through refreshFailed.
    model.startRefresh(false, QString());
    ASSERT_TRUE(settle());
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].contains(QStringLiteral("integer overflow"))) << failures[0].toStdString();
    EXPECT_EQ(model.rowCount(), 0);

    // A query the engine refuses is reported at once, before any copy.
    writeQuery("SELECT * FROM NoSuchTable");
    EXPECT_THROW(model.startRefresh(false, QString()), DatabaseError);
    // The refused query must not leave the model marked as refreshing, or a caller waiting for the
    // end would wait in vain.
    EXPECT_FALSE(model.isRefreshing());
}

TEST(GridLayout, ReadsBackWhatSaveWroteAndSkipsWhatIsNoColumn) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DBgrid.txt"));
    EXPECT_TRUE(readGridLayout(path).isEmpty()); // no file yet
    // The list's order is the order of the columns on screen, so the file has to keep it: here the
    // state column was moved to the front.
    const QList<GridColumnState> saved{{"StepState", "Exam Status", 90, true},
                                       {"WLID", "WLID", 140, false},
                                       {"PatientNam", "Patient Name", 260, true}};
    saveGridLayout(path, saved);
    EXPECT_EQ(readGridLayout(path).size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(readGridLayout(path)[i].fieldName, saved[i].fieldName);
        EXPECT_EQ(readGridLayout(path)[i].width, saved[i].width);
        EXPECT_EQ(readGridLayout(path)[i].visible, saved[i].visible);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Line A has a width that is no number, the next has no field name and the last has too few
    // parts; these are skipped. C and D are kept with their widths brought into range: 0 becomes
    // 20 and 99999 becomes 2000.
    file.write("FieldName\tTitle\tWidth\tVisible\r\nA\tA\twide\t1\r\n\tB\t100\t1\r\nC\tC\t0\t1\r\n"
               "D\tD\t99999\t1\r\nshort line\r\n");
    file.close();
    const QList<GridColumnState> read = readGridLayout(path);
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0].fieldName, QStringLiteral("C"));
    EXPECT_EQ(read[0].width, 20);
    EXPECT_EQ(read[1].width, 2000);
}

TEST(GridLayout, SaveWritesOneTabSeparatedLinePerColumnReplacingTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DBgrid.txt"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // A file overwritten without being emptied would keep the end of this longer text after
        // the new lines.
        old.write(
            "old content that is longer than the new one\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
    }
    // A tab inside a title would add a part to its line when read back, so it is written as a
    // space: "a\tb" becomes "a b".
    saveGridLayout(path, {{"WLID", "WLID", 140, false},
                          {"PatientNam", "Patient Name", 200, true},
                          {"Odd", "a\tb", 140, true}});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("FieldName\tTitle\tWidth\tVisible\n"
                                         "WLID\tWLID\t140\t0\n"
                                         "PatientNam\tPatient Name\t200\t1\n"
                                         "Odd\ta b\t140\t1\n"));
    // Missing folders are not created; the save reports the failure by throwing.
    EXPECT_THROW(saveGridLayout(dir.filePath(QStringLiteral("no/such/folder/DBgrid.txt")), {}),
                 GridFileError);
}

} // namespace

namespace {

TEST_F(Grid, ShowsFetchedRowsAsPeopleReadThemAndKeepsTheStoredValuesForEverythingElse) {
    addRow({{"WLID", "fetched"},
            {"StartDate", "19951224"},
            {"StartTime", "093000"},
            {"PatientNam", "NOVAK^PETR"},
            {"FetchCount", 2},
            {"FirstFetch", "20261215045834"},
            {"LastFetch", "20261215050102"},
            {"LastFetchAE", "CT01"}});
    // This entry has no fetch values of its own, so its count is the 0 the table gives it.
    addRow({{"WLID", "never"}, {"StartDate", "19951225"}, {"StartTime", "1000"}, {"PatientNam", "ROE"}});
    model.refresh(false, QString());
    ASSERT_EQ(shownWlids(), (QStringList{"fetched", "never"}));
    const auto shown = [&](int row, const char* field) {
        return model.data(model.index(row, model.fieldIndex(QLatin1String(field)))).toString();
    };
    // The edit role returns the value as the database holds it, the default display role the form
    // meant for reading.
    const auto stored = [&](int row, const char* field) {
        return model.data(model.index(row, model.fieldIndex(QLatin1String(field))), Qt::EditRole).toString();
    };
    // Short dates depend on the system's locale, so the expected text is built with the same
    // locale. The times are fixed: "093000" shows as "09:30" whatever the locale.
    const QLocale locale;
    EXPECT_EQ(shown(0, "StartDate"), locale.toString(QDate(1995, 12, 24), QLocale::ShortFormat));
    EXPECT_EQ(shown(0, "StartTime"), "09:30");
    EXPECT_EQ(shown(0, "PatientNam"), "NOVAK, PETR");
    EXPECT_EQ(shown(0, "FetchCount"), "2");
    EXPECT_EQ(shown(0, "FirstFetch"),
              locale.toString(QDate(2026, 12, 15), QLocale::ShortFormat) + " 04:58:34");
    EXPECT_EQ(shown(0, "LastFetchAE"), "CT01");
    // A count of 0 shows as blank, like the missing fetch times, while the stored value is still
    // "0".
    for (const char* field : {"FetchCount", "FirstFetch", "LastFetch", "LastFetchAE"})
        EXPECT_EQ(shown(1, field), "") << field;
    EXPECT_EQ(stored(1, "FetchCount"), "0");
    // The stored values are what Delete, the record editor and the filter work with.
    EXPECT_EQ(stored(0, "PatientNam"), "NOVAK^PETR");
    EXPECT_EQ(model.value(0, QStringLiteral("StartTime")), "093000");
    // The caret form matches the stored name, although the grid shows a comma in its place.
    model.refresh(true, QStringLiteral("NOVAK^P"));
    EXPECT_EQ(shownWlids(), (QStringList{"fetched"}));
    // The name as the grid shows it finds the entry too.
    model.refresh(true, QStringLiteral("NOVAK, P"));
    EXPECT_EQ(shownWlids(), (QStringList{"fetched"}));
}

} // namespace
