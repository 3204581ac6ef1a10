// The road of one order through the real programs: an HL7 sender delivers an order to the
// listener that Orvane started, the order loop makes it a worklist row, and a modality finds it
// through the worklist SCP that Orvane started.
#include "common/testing/installedprogram.h"
#include "intake/tests/ormmessage.h"
#include "common/testing/peers.h"
#include "worklistdb/database.h"

#include <QDir>
#include <gtest/gtest.h>

using orv::testing::waitFor;

namespace {

class SystemTest : public orv::testing::RunningProgramTest {
protected:
    void configure() override {
        hl7Port = program.serveHl7OnFreePort();
        db.setDatabasePath(program.databasePath());
    }
    void TearDown() override { db.close(); }

    QString send(const QString& message) {
        return orv::testing::sendOverMllp(program.root(), hl7Port, message);
    }
    // findscu -W for CT entries, as a modality asks; the answers' patient name, ID, accession
    // number, modality and start date, one line per answer.
    QStringList modalityQuery() {
        return orv::testing::worklistAnswers(
            program.root(), program.dicomIni().readString("sscscp", "TCPPort", ""),
            {"0010,0010", "0010,0020", "0008,0050", "0040,0100[0].0008,0060=CT", "0040,0100[0].0040,0002"},
            {"0010,0010", "0010,0020", "0008,0050", "0008,0060", "0040,0002"});
    }
    orv::Rows rowsOfAccession(const QString& accession) {
        return db.query("SELECT * FROM DICOMWorkList WHERE AccessionN = ?;", {accession});
    }

    orv::Database db;
    int hl7Port = 0;
};

TEST_F(SystemTest, an_order_sent_over_hl7_becomes_a_worklist_row) {
    const QString ack = send(orv::testing::ormMessage("NOORDER^NELLY"));
    ASSERT_TRUE(ack.contains("MSA|AA|MSG00001")) << ack.toStdString();
    ASSERT_TRUE(waitFor([this] { return !rowsOfAccession("ACC778899").isEmpty(); }));
    const orv::Rows rows = rowsOfAccession("ACC778899");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.value(0, "PatientNam"), "NOORDER^NELLY");
    EXPECT_EQ(rows.value(0, "PatientID"), "PAT123");
    EXPECT_EQ(rows.value(0, "Modality"), "CT");
    EXPECT_EQ(rows.value(0, "StartDate"), "20240516");
}

TEST_F(SystemTest, a_modality_finds_an_order_that_arrived_over_hl7) {
    EXPECT_TRUE(modalityQuery().isEmpty());
    const QString ack = send(orv::testing::ormMessage("FOUND^FRIDA"));
    ASSERT_TRUE(ack.contains("MSA|AA|MSG00001")) << ack.toStdString();
    QStringList answers;
    ASSERT_TRUE(waitFor([&] {
        answers = modalityQuery();
        return !answers.isEmpty();
    }));
    EXPECT_EQ(answers, QStringList({"FOUND^FRIDA|PAT123|ACC778899|CT|20240516"}));
}

} // namespace
