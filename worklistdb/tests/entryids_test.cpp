// A new entry's WLID and Study Instance UID are never those of another entry, order or performed
// step, even when the clock repeats a time (the autumn change, a correction, a second program).
#include "common/clock.h"
#include "dicom/definition.h"
#include "intake/recordentry.h"
#include "worklistdb/database.h"
#include "worklistdb/entryids.h"
#include "worklistdb/recordeditor.h"
#include "worklistdb/testing/worklistdbtest.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv;

namespace {

const QDateTime kRepeated(QDate(2026, 10, 25), QTime(2, 30, 0, 500));

class EntryIds : public orv::testing::WorklistDatabaseTest {
protected:
    void SetUp() override {
        WorklistDatabaseTest::SetUp();
        Clock::freeze(kRepeated);
    }
    void TearDown() override { Clock::reset(); }

};

TEST_F(EntryIds, an_identifier_in_use_moves_the_time_on_by_a_millisecond) {
    const QString wlid = entryWlidAt(kRepeated);
    const QString uid = entryStudyUidAt(kRepeated);
    EXPECT_EQ(wlid, "20261025023000500");
    EXPECT_EQ(uid, "1.2.256.2026.10.25.500.2.30.0");
    struct Case {
        const char* name;
        QString sql; // what holds an identifier of that time
        int movedMs;
    };
    const Case cases[] = {
        {"nothing holds them", "SELECT 1;", 0},
        {"an entry holds the WLID", "INSERT INTO DICOMWorkList (WLID, StudyInsta) VALUES ('" + wlid + "', '9.9');", 1},
        {"an entry holds the Study Instance UID", "INSERT INTO DICOMWorkList (WLID, StudyInsta) VALUES ('w', '" + uid + "');", 1},
        {"the order of an entry gone since names the WLID",
         "INSERT INTO HL7ORDERS (WLID, Placer, Filler, ProcedureKey) VALUES ('" + wlid + "', 'P1', '', '');", 1},
        {"a performed step of an entry gone since names the Study Instance UID",
         "INSERT INTO PERFORMEDSTEPS (SOPInstanceUID, Item, Status, State, StudyUID) VALUES ('1.2.3', 0, "
         "'COMPLETED', 2, '" + uid + "');", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clock::reset();
        Clock::freeze(kRepeated);
        WriteTransaction transaction(db);
        db.exec(c.sql);
        const NewEntryIds ids = newEntryIds(db, QStringLiteral("StudyInsta"));
        EXPECT_EQ(ids.made, kRepeated.addMSecs(c.movedMs));
        EXPECT_EQ(ids.wlid, entryWlidAt(ids.made));
        EXPECT_EQ(ids.studyUid, entryStudyUidAt(ids.made));
        // Left uncommitted: each case starts from the empty tables.
    }
}

TEST_F(EntryIds, records_added_while_the_clock_repeats_a_time_get_identifiers_of_their_own) {
    // The record editor's fields of the delivered table: all but the Study Instance UID, its own.
    const QList<RecordField> fields = recordFieldsOf(
        QString::fromUtf8(definitionFileText(defaultStructure())).split(QStringLiteral("\r\n")));
    QStringList values(fields.size());
    for (const char* patient : {"FIRST^PATIENT", "SECOND^PATIENT", "THIRD^PATIENT"}) {
        Clock::reset(); // another program, or this one after the clock went back
        Clock::freeze(kRepeated);
        values[2] = QString::fromLatin1(patient);
        EXPECT_EQ(addRecordEntry(db, fields, values, {}).outcome, RecordSave::Outcome::Saved);
    }
    const Rows rows = db.query("SELECT count(DISTINCT WLID), count(DISTINCT StudyInsta), count(*) FROM DICOMWorkList;");
    EXPECT_EQ(rows.value(0, 0), "3");
    EXPECT_EQ(rows.value(0, 1), "3");
    EXPECT_EQ(rows.value(0, 2), "3");
}

} // namespace
