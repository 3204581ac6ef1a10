// One truth for every writer: the order loop (HL7 and order files) and the record editor keep the
// same rules, and neither undoes what the other did since it read an entry. An HL7 change or
// cancel that comes while the editor is open wins; a patient ID is never emptied or changed; a
// Study Instance UID never names two patients.
#include "common/clock.h"
#include "hl7/messagefile.h"
#include "intake/hl7order.h"
#include "intake/orderloop.h"
#include "intake/recordentry.h"
#include "intake/tests/omimessage.h"
#include "intake/tests/testfiles.h"
#include "worklistdb/database.h"
#include "worklistdb/recordeditor.h"
#include "worklistdb/testing/worklistfixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv::testing;

namespace {

const QDateTime kNow(QDate(2024, 5, 15), QTime(7, 0, 0, 250));

class WriterRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* f : {"hl7", "job", "log", "Portico/database"})
            QDir(dir.path()).mkpath(f);
        orv::Clock::freeze(kNow);
        createWorklistDatabase(path("Portico/database/Orvdb.mdb"));
        db.setDatabasePath(path("Portico/database/Orvdb.mdb"));
        writeAll(path("Portico/dicom.sql"), orv::definitionFileText(orv::defaultStructure()));
        orv::BuildHL7Mapping(path("Portico/dicom.sql"), path("Portico/HL7.ini"));
        orv::OrderLoopFiles files;
        files.hl7Folder = path("hl7/");
        files.jobFolder = path("job/");
        files.failFolder = path("fail/");
        files.backupFolder = path("bck_txt/");
        files.activityLog = path("log/Jobs.log");
        files.conversion = {path("Portico/HL7.ini"), path("tmp.dat"), path("job/")};
        loop = std::make_unique<orv::OrderLoop>(files, db);
        loop->arrivalWatch().setSettleMs(0);
        fields = orv::readRecordFields(path("Portico/dicom.sql"));
        studyField = orv::studyUidFieldName(path("Portico/dicom.sql"));
    }
    void TearDown() override { orv::Clock::reset(); }

public: // for the cases' writers
    QString path(const QString& name) const { return dir.path() + "/" + name; }
    void ticks() {
        for (int i = 0; i < 3; ++i)
            loop->Tick();
    }
    void receive(const QString& message) {
        orv::writeMessageFile(path(QString("hl7/20240515_070000_%1.hl7").arg(messages++, 3, 10, QChar('0'))),
                              message);
        ticks();
    }
    void orderFile(std::initializer_list<const char*> lines) {
        writeSettled(path(QString("job/%1.txt").arg(orders++, 3, 10, QChar('0'))), orderText(lines));
        ticks();
    }
    orv::Rows rows() { return db.query("SELECT * FROM DICOMWorkList ORDER BY WLID;"); }
    QString logText() const { return QString::fromUtf8(readAll(path("log/Jobs.log"))); }
    // Order files and messages the loop refused (a refused order file takes its message along; a
    // message without a usable patient ID is refused before it becomes an order file).
    int failed() const {
        const QStringList files = filesIn(path("fail"));
        return int(files.filter(".txt").size() + files.filter(".hl7").size());
    }
    // The field's index in the editor's list.
    int field(const char* name) const {
        for (int i = 0; i < fields.size(); ++i)
            if (fields[i].name == QLatin1String(name)) return i;
        ADD_FAILURE() << name;
        return 0;
    }

    QTemporaryDir dir;
    orv::Database db;
    std::unique_ptr<orv::OrderLoop> loop;
    QList<orv::RecordField> fields;
    QString studyField;
    int messages = 0;
    int orders = 0;
};

// The front desk opens the entry, the RIS changes or cancels the order, the front desk saves.
TEST_F(WriterRulesTest, the_editor_never_overwrites_what_an_hl7_order_did_since_it_read_the_entry) {
    struct Case {
        const char* name;
        QString meanwhile; // the message that comes while the editor is open; empty: none
        orv::RecordSave::Outcome outcome;
        int entries;           // afterwards
        const char* startDate; // of the entry afterwards
    };
    const Case cases[] = {
        {"nothing_meanwhile", {}, orv::RecordSave::Outcome::Saved, 1, "20240516"},
        {"xo_moves_the_examination", orderMessage("XO", true, "ACC778899", "20240520110000"),
         orv::RecordSave::Outcome::Changed, 1, "20240520"},
        {"sc_in_progress", withField(orderMessage("SC"), "ORC", 5, "IP"), orv::RecordSave::Outcome::Changed,
         1, "20240516"},
        {"ca_cancels_the_order", orderMessage("CA"), orv::RecordSave::Outcome::Removed, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db.close();
        createWorklistDatabase(path("Portico/database/Orvdb.mdb"));
        receive(ormMessage());
        ASSERT_EQ(rows().size(), 1);
        const QString wlid = rows().value(0, "WLID");
        const orv::StoredRecord read = orv::loadRecord(db, wlid, fields, studyField);
        ASSERT_TRUE(read.found);
        QStringList typed = read.values;
        typed[field("PatientName")] = "TYPED^AT^THE^DESK";

        if (!c.meanwhile.isEmpty()) receive(c.meanwhile);
        const orv::RecordSave save =
            orv::saveRecordEntry(db, wlid, read.version, read.studyUid, fields, typed, {});
        EXPECT_EQ(save.outcome, c.outcome);
        const orv::Rows after = rows();
        ASSERT_EQ(after.size(), c.entries);
        if (c.entries == 0) continue; // a cancelled examination never comes back
        EXPECT_EQ(after.value(0, "WLID"), wlid);
        EXPECT_EQ(after.value(0, "StartDate"), QLatin1String(c.startDate));
        EXPECT_EQ(after.value(0, "PatientNam"),
                  c.outcome == orv::RecordSave::Outcome::Saved ? "TYPED^AT^THE^DESK" : "MUSTERMANN^ERIKA^M");
        // The RIS's next change still finds its entry.
        receive(orderMessage("XO", true, "ACC778899", "20240521080000"));
        EXPECT_EQ(rows().value(0, "StartDate"), "20240521");
    }
}

// A patient ID is what ties the examination to the patient: no writer empties it or changes it.
TEST_F(WriterRulesTest, no_writer_empties_or_changes_an_entrys_patient_id) {
    struct Case {
        const char* name;
        std::function<void(WriterRulesTest&, const QString& wlid)> write;
        bool refused;
        const char* logged; // part of the activity log's line; the order went to fail/
    };
    const auto editor = [](const char* patientId) {
        return [patientId](WriterRulesTest& t, const QString& wlid) {
            const orv::StoredRecord read = orv::loadRecord(t.db, wlid, t.fields, t.studyField);
            QStringList typed = read.values;
            typed[t.field("PatientID")] = QString::fromLatin1(patientId);
            const orv::RecordSave save =
                orv::saveRecordEntry(t.db, wlid, read.version, read.studyUid, t.fields, typed, {});
            const bool refused = save.outcome == orv::RecordSave::Outcome::Refused;
            EXPECT_EQ(refused, QLatin1String(patientId) != "PAT123") << save.reason.toStdString();
            if (refused) {
                EXPECT_TRUE(save.reason.contains("Patient ID (0010,0020)")) << save.reason.toStdString();
            }
        };
    };
    const Case cases[] = {
        {"order_file_update_without_patient_id",
         [](WriterRulesTest& t, const QString& uid) {
             const QByteArray key = "0020000D=" + uid.toLatin1();
             t.orderFile({"Action=UPDATE", key.constData(), "00100010=MUSTERMANN^ERIKA"});
         },
         true, "this change gives no patient ID"},
        {"order_file_update_of_another_patient",
         [](WriterRulesTest& t, const QString& uid) {
             const QByteArray key = "0020000D=" + uid.toLatin1();
             t.orderFile({"Action=UPDATE", key.constData(), "00100010=OTHER^PERSON", "00100020=PAT999"});
         },
         true, "this change is of patient PAT999"},
        {"hl7_change_that_empties_it",
         [](WriterRulesTest& t, const QString&) {
             t.receive(withField(orderMessage("XO"), "PID", 3, "\"\""));
         },
         true, "this change gives no patient ID"},
        {"hl7_change_of_another_patient",
         [](WriterRulesTest& t, const QString&) {
             t.receive(withField(orderMessage("XO"), "PID", 3, "PAT999^^^HOSP^MR"));
         },
         true, "this order is of patient PAT999"},
        {"editor_empties_it", editor(""), true, nullptr},
        {"editor_changes_it", editor("PAT999"), true, nullptr},
        {"editor_keeps_it", editor("PAT123"), false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db.close();
        createWorklistDatabase(path("Portico/database/Orvdb.mdb"));
        receive(ormMessage());
        ASSERT_EQ(rows().size(), 1);
        const int failedBefore = failed();
        const QString key = QString(c.name).startsWith("order_file") ? rows().value(0, "StudyInsta")
                                                                     : rows().value(0, "WLID");
        c.write(*this, key);
        const orv::Rows after = rows();
        ASSERT_EQ(after.size(), 1);
        EXPECT_EQ(after.value(0, "PatientID"), "PAT123");
        // Refused: nothing of the change written.
        EXPECT_EQ(after.value(0, "EntryVersion"), c.refused ? "1" : "2");
        if (c.logged) {
            EXPECT_GT(failed(), failedBefore);
            EXPECT_TRUE(logText().contains(QLatin1String(c.logged))) << logText().toStdString();
        }
    }
}

// An entry without a patient ID (a walk-in typed without one) may be given one.
TEST_F(WriterRulesTest, an_entry_without_a_patient_id_may_be_given_one) {
    orderFile({"Action=NEW", "00100010=WALK^IN", "0020000D=1.2.3.77"});
    ASSERT_EQ(rows().size(), 1);
    const QString wlid = rows().value(0, "WLID");
    const orv::StoredRecord read = orv::loadRecord(db, wlid, fields, studyField);
    QStringList typed = read.values;
    typed[field("PatientID")] = "PAT555";
    EXPECT_EQ(orv::saveRecordEntry(db, wlid, read.version, read.studyUid, fields, typed, {}).outcome,
              orv::RecordSave::Outcome::Saved);
    EXPECT_EQ(rows().value(0, "PatientID"), "PAT555");
}

// A Study Instance UID names one patient's study: performed steps and images find the entry by it.
TEST_F(WriterRulesTest, no_writer_gives_a_study_instance_uid_of_another_patients_entry) {
    const QString held = "1.2.826.0.1.3680043.2.1143.77";
    struct Case {
        const char* name;
        std::function<void(WriterRulesTest&)> write;
        bool refused;
        const char* logged; // part of the line naming both patients; the order went to fail/
    };
    const auto newOrder = [held](const char* patientId) {
        return [held, patientId](WriterRulesTest& t) {
            const QByteArray uid = "0020000D=" + held.toLatin1();
            const QByteArray id = "00100020=" + QByteArray(patientId);
            t.orderFile({"Action=NEW", "00100010=SOMEONE^ELSE", id.constData(), uid.constData()});
        };
    };
    const Case cases[] = {
        {"hl7_order_of_another_patient",
         [](WriterRulesTest& t) {
             OmiOrder o;
             o.placer = "ORD-OTHER";
             o.filler = "FIL-OTHER";
             o.accession = "ACC-OTHER";
             t.receive(withField(omiMessage(o), "PID", 3, "PAT999^^^HOSP^MR"));
         },
         true, "of patient PAT8, this order is of patient PAT999"},
        {"order_file_of_another_patient", newOrder("PAT999"), true,
         "of patient PAT8, this order is of patient PAT999"},
        {"order_file_without_patient_id", newOrder(""), true,
         "of patient PAT8, this order is of no patient ID"},
        // Two steps of one patient's study share it.
        {"order_file_of_the_same_patient", newOrder("PAT8"), false, nullptr},
        {"editor_moves_another_entry_onto_it",
         [held](WriterRulesTest& t) {
             t.orderFile({"Action=NEW", "00100010=OTHER^PERSON", "00100020=PAT999", "0020000D=1.2.3.9"});
             const QString wlid =
                 t.db.query("SELECT WLID FROM DICOMWorkList WHERE PatientID = 'PAT999';").value(0, 0);
             const orv::StoredRecord read = orv::loadRecord(t.db, wlid, t.fields, t.studyField);
             const orv::RecordSave save =
                 orv::saveRecordEntry(t.db, wlid, read.version, held, t.fields, read.values, {});
             EXPECT_EQ(save.outcome, orv::RecordSave::Outcome::Refused);
             EXPECT_TRUE(save.reason.contains("Study Instance UID (0020,000D)")) << save.reason.toStdString();
             EXPECT_TRUE(save.reason.contains("PAT8")) << save.reason.toStdString();
         },
         true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db.close();
        createWorklistDatabase(path("Portico/database/Orvdb.mdb"));
        OmiOrder first;
        first.patientName = "FIRST^PATIENT";
        receive(withField(omiMessage(first), "PID", 3, "PAT8^^^HOSP^MR"));
        ASSERT_EQ(rows().size(), 1);
        const int failedBefore = failed();
        c.write(*this);
        const orv::Rows holders =
            db.query("SELECT PatientID FROM DICOMWorkList WHERE StudyInsta = ? ORDER BY PatientID;", {held});
        QStringList patients;
        for (int r = 0; r < holders.size(); ++r)
            patients << holders.value(r, 0);
        EXPECT_EQ(patients, c.refused ? QStringList{"PAT8"} : QStringList({"PAT8", "PAT8"}));
        if (c.logged) {
            EXPECT_GT(failed(), failedBefore);
            EXPECT_TRUE(logText().contains(QLatin1String(c.logged))) << logText().toStdString();
        }
    }
}

// A walk-in typed without a patient name is refused naming the field, one without a start date is
// today's, as an order file without one is.
TEST_F(WriterRulesTest, the_editor_keeps_the_order_loops_rules_for_name_and_start_date) {
    QStringList typed(fields.size());
    typed[field("PatientID")] = "PAT1";
    const orv::RecordSave nameless = orv::addRecordEntry(db, fields, typed, {});
    EXPECT_EQ(nameless.outcome, orv::RecordSave::Outcome::Refused);
    EXPECT_TRUE(nameless.reason.contains("Patient's Name (0010,0010)")) << nameless.reason.toStdString();
    EXPECT_TRUE(rows().isEmpty());

    typed[field("PatientName")] = "WALK^IN";
    ASSERT_EQ(orv::addRecordEntry(db, fields, typed, {}).outcome, orv::RecordSave::Outcome::Saved);
    orderFile({"Action=NEW", "00100010=FILE^ORDER"});
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(r.value(i, "StartDate"), "20240515") << r.value(i, "PatientNam").toStdString();
}

} // namespace
