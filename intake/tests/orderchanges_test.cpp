// The order loop with converted values: changes touch only what the message gives and never move an
// examination to now, a date without time keeps no time, a value that cannot fit sets the message
// aside, and the fields of an earlier install keep their entries.
#include "common/clock.h"
#include "hl7/messagefile.h"
#include "intake/hl7order.h"
#include "intake/orderloop.h"
#include "intake/tests/omimessage.h"
#include "intake/tests/testfiles.h"
#include "worklistdb/database.h"
#include "worklistdb/testing/worklistfixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv::testing;

namespace {

const QDateTime kNow(QDate(2026, 12, 15), QTime(12, 0, 5, 250));

// The worklist fields that installs were delivered with before the code sequences came.
QList<orv::StructureRow> earlierStructure() {
    QList<orv::StructureRow> rows;
    for (const orv::StructureRow& r : orv::defaultStructure()) {
        if (r.Description.contains("ReqProcCode") || r.Description.contains("Protocol") ||
            r.Description.startsWith("ReqCode") || r.Description.startsWith("ProtoCode"))
            continue;
        orv::StructureRow earlier = r;
        static const QMap<QString, QString> kEarlierReferences{
            {"0020000d", "---"},    {"00080050", "OBR.18"},     {"00080060", "OBR.24"},
            {"00400001", "---"},    {"00400002", "OBR.7.DATE"}, {"00400003", "OBR.7.TIME"},
            {"00400009", "OBR.20"}, {"00400010", "---"},        {"00400011", "---"},
            {"00401001", "OBR.19"}, {"00401003", "ORC.7.6"}};
        earlier.HL7 = kEarlierReferences.value(r.DicomTag, r.HL7);
        rows.append(earlier);
    }
    return rows;
}

class OrderChangesTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* f : {"hl7", "job", "log", "Portico/database"})
            QDir(dir.path()).mkpath(f);
        orv::Clock::freeze(kNow);
    }
    void TearDown() override { orv::Clock::reset(); }

    // A worklist of `structure`, with the mapping derived from its definition file.
    void install(const QList<orv::StructureRow>& structure = orv::defaultStructure()) {
        createWorklistDatabase(path("Portico/database/Orvdb.mdb"), structure);
        db.setDatabasePath(path("Portico/database/Orvdb.mdb"));
        writeAll(path("Portico/dicom.sql"), orv::definitionFileText(structure));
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
    }
    QString path(const QString& name) const { return dir.path() + "/" + name; }
    // Hands the message to the loop and lets it convert and apply it.
    void receive(const QString& message) {
        orv::writeMessageFile(path(QString("hl7/20261215_120000_%1.hl7").arg(messages++, 3, 10, QChar('0'))),
                              message);
        for (int i = 0; i < 3; ++i)
            loop->Tick();
    }
    orv::Rows rows() { return db.query("SELECT * FROM DICOMWorkList ORDER BY WLID;"); }
    QStringList logged() const {
        QStringList lines;
        for (const QString& l :
             QString::fromUtf8(readAll(path("log/Jobs.log"))).split("\r\n", Qt::SkipEmptyParts))
            lines.append(l.mid(24));
        return lines;
    }

    QTemporaryDir dir;
    orv::Database db;
    std::unique_ptr<orv::OrderLoop> loop;
    int messages = 0;
};

TEST_F(OrderChangesTest, an_omi_change_keeps_what_it_leaves_empty_and_empties_what_it_sends_as_null) {
    install();
    receive(omiMessage());
    ASSERT_EQ(rows().size(), 1);
    const QString wlid = rows().value(0, "WLID");
    EXPECT_EQ(rows().value(0, "StartDate"), "20261217");
    EXPECT_EQ(rows().value(0, "StartTime"), "083000");
    EXPECT_EQ(rows().value(0, "SchedStati"), "MR1");
    EXPECT_EQ(rows().value(0, "ProtoCodeV"), "PROT7");
    EXPECT_EQ(rows().value(0, "ReqCodeVal"), "MRKN");

    // Later that day: the RIS moves nothing, names another protocol and takes the station back.
    orv::Clock::freeze(kNow.addSecs(3600));
    OmiOrder change;
    change.control = "XO";
    change.controlId = "OMI00002";
    change.start = "";
    change.priority = "";
    change.station = "\"\"";
    change.protocol = "PROT9^Knie Kontrast^99ORV";
    receive(omiMessage(change));
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r.value(0, "WLID"), wlid);
    EXPECT_EQ(r.value(0, "StartDate"), "20261217"); // not today, not now
    EXPECT_EQ(r.value(0, "StartTime"), "083000");
    EXPECT_EQ(r.value(0, "ReqProcPri"), "HIGH");
    EXPECT_EQ(r.value(0, "SchedStati"), "");
    EXPECT_EQ(r.value(0, "ProtoCodeV"), "PROT9");
    EXPECT_EQ(r.value(0, "ProtoCodeM"), "Knie Kontrast");
    EXPECT_EQ(r.value(0, "StudyInsta"), "1.2.826.0.1.3680043.2.1143.77");

    OmiOrder cancel;
    cancel.control = "CA";
    cancel.controlId = "OMI00003";
    receive(omiMessage(cancel));
    EXPECT_EQ(rows().size(), 0);
}

// An OBR with three scheduled steps (IPC): an entry each. A resend updates them, a change or a
// cancel that names one step touches it alone, a cancel of the order takes every step.
TEST_F(OrderChangesTest, each_step_of_an_omi_is_an_entry_found_again_by_its_own_identity) {
    install();
    OmiOrder o;
    o.moreSteps = {{"ACC-OMI-2", "SPS-OMI-2", "CT", "PROT8^Kopf^99ORV", "CT2", "CTAE2"},
                   {"ACC-OMI-3", "SPS-OMI-3", "US", "", "US3", "USAE3"}};
    const auto steps = [this] {
        QStringList out;
        const orv::Rows r = rows();
        for (int i = 0; i < r.size(); ++i)
            out << r.value(i, "AccessionN") + "|" + r.value(i, "SchedPSID") + "|" + r.value(i, "Modality") + "|" +
                       r.value(i, "SchedStati") + "|" + r.value(i, "ProtoCodeV");
        return out;
    };
    receive(omiMessage(o));
    const QStringList made{"ACC-OMI-1|SPS-OMI|MR|MR1|PROT7", "ACC-OMI-2|SPS-OMI-2|CT|CT2|PROT8",
                           "ACC-OMI-3|SPS-OMI-3|US|US3|"};
    ASSERT_EQ(steps(), made) << logged().join('\n').toStdString();
    const QString secondWlid = rows().value(1, "WLID");

    // Sent again after a lost acknowledgement: the same three entries.
    o.controlId = "OMI00002";
    receive(omiMessage(o));
    EXPECT_EQ(steps(), made) << logged().join('\n').toStdString();

    // A change that names the second step: another station and protocol for it alone.
    OmiOrder change = stepMessage("XO", "OMI00003", "ACC-OMI-2", "SPS-OMI-2");
    change.station = "CT9";
    change.protocol = "PROT9^Kopf Kontrast^99ORV";
    receive(omiMessage(change));
    EXPECT_EQ(steps(), (QStringList{made[0], "ACC-OMI-2|SPS-OMI-2|MR|CT9|PROT9", made[2]}))
        << logged().join('\n').toStdString();
    EXPECT_EQ(rows().value(1, "WLID"), secondWlid);

    // A cancel that names the third step.
    receive(omiMessage(stepMessage("CA", "OMI00004", "ACC-OMI-3", "SPS-OMI-3")));
    EXPECT_EQ(steps().size(), 2) << logged().join('\n').toStdString();
    EXPECT_FALSE(steps().join(' ').contains("ACC-OMI-3"));

    // A cancel of the order without its steps: every step goes.
    OmiOrder cancelOrder = stepMessage("CA", "OMI00005", "", "");
    cancelOrder.withIpc = false;
    receive(omiMessage(cancelOrder));
    EXPECT_TRUE(steps().isEmpty()) << logged().join('\n').toStdString();
    EXPECT_TRUE(QDir(path("fail")).entryList(QDir::Files).isEmpty());
}

TEST_F(OrderChangesTest, an_order_for_a_day_without_time_keeps_no_time) {
    install();
    OmiOrder o;
    o.start = "20261220";
    receive(omiMessage(o));
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows().value(0, "StartDate"), "20261220");
    EXPECT_EQ(rows().value(0, "StartTime"), "");

    // An order without any date is for now, as always.
    o.start = "";
    o.accession = "ACC-OMI-2";
    o.placer = "ORD-OMI-2";
    o.filler = "FIL-OMI-2";
    o.studyUid = "1.2.826.0.1.3680043.2.1143.78";
    receive(omiMessage(o));
    ASSERT_EQ(rows().size(), 2);
    EXPECT_EQ(rows().value(1, "StartDate"), "20261215");
    EXPECT_EQ(rows().value(1, "StartTime"), "120005");
}

TEST_F(OrderChangesTest, an_identifier_that_does_not_fit_sets_the_message_aside_naming_field_and_length) {
    install();
    OmiOrder o;
    o.accession = "ACC-2026-0000000000000001";
    receive(omiMessage(o));
    EXPECT_EQ(rows().size(), 0);
    EXPECT_EQ(filesIn(path("fail")), QStringList{"20261215_120000_000.hl7"});
    EXPECT_TRUE(
        logged().contains("ERROR : HL7 file not converted : 20261215_120000_000.hl7 - Accession Number "
                          "(0008,0050) is 25 characters long, at most 16 fit"))
        << logged().join('\n').toStdString();
}

TEST_F(OrderChangesTest, a_value_changed_to_fit_is_one_line_of_the_log) {
    install();
    OmiOrder o;
    o.procedure = "MRKN^MR KNIE \\E\\ LINKS^L";
    receive(omiMessage(o));
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows().value(0, "ReqProcDes"), "MR KNIE / LINKS");
    // The same text fills three fields; each is told once.
    EXPECT_EQ(logged().filter("HL7 value changed").size(), 3);
    EXPECT_TRUE(
        logged().contains("HL7 value changed in HL7 file : 20261215_120000_000.hl7 - Requested Procedure "
                          "Description (0032,1060): \"\\\" replaced by \"/\""))
        << logged().join('\n').toStdString();
}

// An install of an earlier version keeps its fields and its mapping: an ORM gives the entry it gave.
TEST_F(OrderChangesTest, an_earlier_install_still_gives_the_entries_it_gave) {
    install(earlierStructure());
    ASSERT_TRUE(readAll(path("Portico/HL7.ini")).contains("00080050=OBR.18\r\n"));
    receive(ormMessage());
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 1);
    const QMap<QString, QString> expected{
        {"StudyInsta", "1.254.54.5.2026.12.15.12.0.5.250"},
        {"AccessionN", "ACC778899"},
        {"ReferringP", "REFER^ANNA"},
        {"PatientNam", "MUSTERMANN^ERIKA^M"},
        {"PatientID", "PAT123"},
        {"PatientBir", "19650812"},
        {"PatientSex", "F"},
        {"OtherPatie", "OLD77"},
        {"ReqPhysici", "REFER^ANNA"},
        {"ReqProcDes", "CT HEAD WITHOUT CONTRAST"},
        {"Modality", "CT"},
        {"ScheduledA", ""},
        {"StartDate", "20240516"},
        {"StartTime", "093000"},
        {"SchedPSDes", "CT HEAD WITHOUT CONTRAST"},
        {"SchedPSID", "SPS1001"},
        {"SchedStati", ""},
        {"ReqProcID", "RP1001"},
        {"ReqProcPri", "ROUTINE"},
    };
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(r.value(0, it.key()), it.value()) << it.key().toStdString();
}

} // namespace
