// The road of one order through the real programs: an HL7 sender delivers an order to the
// listener that Orvane started, the order loop makes it a worklist row.
#include "intake/tests/ormmessage.h"
#include "shell/testing/installedprogram.h"
#include "worklistdb/database.h"

#include <gtest/gtest.h>

using orv::testing::InstalledProgram;
using orv::testing::waitFor;

namespace {

class SystemTest : public testing::Test {
protected:
    void SetUp() override {
        hl7Port = orv::testing::freeLoopbackPort();
        program.config().writeBool("Main", "autostart", true);
        program.config().writeBool("Main", "HL7Active", true);
        program.config().writeInteger("Main", "HL7Port", hl7Port);
        const InstalledProgram::Start started = program.start();
        if (started == InstalledProgram::Start::AlreadyRunning) GTEST_SKIP() << "another Orvane runs on this machine";
        ASSERT_EQ(started, InstalledProgram::Start::Started);
        db.setDatabasePath(program.databasePath());
    }
    void TearDown() override { db.close(); }

    // mllp_send of a file holding `message` (framed, as mllp_send reads its files).
    QString send(const QString& message) {
        const QString file = program.root() + "order.hl7";
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(message.toLatin1());
        f.close();
        QString out;
        // The listener is started by Orvane's start-up sequence: give it a moment to listen.
        waitFor([&] {
            QProcess sender;
            sender.start("mllp_send", {"--file", file, "--port", QString::number(hl7Port), "127.0.0.1"});
            sender.waitForFinished(10000);
            out = QString::fromLatin1(sender.readAllStandardOutput() + sender.readAllStandardError());
            return sender.exitCode() == 0 && out.contains("MSA|");
        });
        return out;
    }
    orv::Rows rowsOfAccession(const QString& accession) {
        return db.query("SELECT * FROM DICOMWorkList WHERE AccessionN = ?;", {accession});
    }

    InstalledProgram program;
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

} // namespace
