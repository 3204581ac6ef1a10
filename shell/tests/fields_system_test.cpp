// Changing the worklist fields as an operator does, with the real programs: a field added through
// the table structure editor reaches the rebuilt table, the grid, the HL7 mapping and the
// modalities; rows typed in the record editor reach the modalities; removing the field again
// gives back the delivered files and columns.
#include "common/clock.h"
#include "common/paths.h"
#include "common/testing/eventwait.h"
#include "common/testing/installedprogram.h"
#include "common/testing/peers.h"
#include "intake/tests/ormmessage.h"
#include "scp/gui/tablestructure.h"
#include "shell/mainwindow.h"
#include "widgets/messagebox.h"
#include "worklistdb/database.h"
#include "worklistdb/gui/frecord.h"
#include "worklistdb/structuretable.h"
#include "worklistdb/worklistgridmodel.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using orv::MessageBox;
using orv::MsgAnswer;
using orv::testing::waitFor;

namespace {

class FieldChangeSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        orv::setProgramFolder(program.root().chopped(1));
        qunsetenv("ODBCSYSINI"); // the window names this folder's ODBC configuration itself
        // The day before the orders' examination day: the window's start removes no row as old.
        orv::Clock::freeze(QDateTime(QDate(2024, 5, 15), QTime(7, 5, 10)));
        MessageBox::resetForTest();
        TForm1::defaultProgramEnd = [this] { ++programEnds; };
        deliveredDefinition = fileBytes("Portico/dicom.sql");
        deliveredMapping = fileBytes("Portico/HL7.ini");
        deliveredColumns = columns();
        program.config().writeBool("Main", "autostart", false);
        program.config().writeBool("Main", "HL7Active", false);
    }
    void TearDown() override {
        closeWindow();
        TForm1::defaultProgramEnd = savedProgramEnd;
        orv::Clock::reset();
        MessageBox::resetForTest();
    }

    QByteArray fileBytes(const QString& relative) const {
        QFile f(program.root() + relative);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList columns() const {
        orv::Database db(program.databasePath());
        const orv::Rows rows = db.query("PRAGMA table_info(DICOMWorkList);");
        QStringList names;
        for (int r = 0; r < rows.size(); ++r)
            names << rows.value(r, "name");
        return names;
    }
    QString scpPort() const { return program.dicomIni().readString("sscscp", "TCPPort", ""); }
    QString messages() const {
        QString texts;
        for (const orv::ShownMessage& m : MessageBox::shown())
            texts += m.caption + ": " + m.text + "\n";
        return texts;
    }

    void openWindow() {
        form = std::make_unique<TForm1>();
        form->FormActivate();
        ASSERT_TRUE(gridSettled());
    }
    // The grid reads its rows in the background.
    bool gridSettled() {
        return orv::testing::waitWithEvents([this] { return !form->ADOQuery1->isRefreshing(); }, 20000);
    }
    void closeWindow() {
        form.reset();
        orv::database().close();
    }
    // The operator's way through a field change: the warning answered Yes, the table structure
    // editor changed by `edit` and saved, "Rebuild Database?" answered Yes; the program then ends.
    void changeFields(const std::function<void(TForm5&)>& edit, int answersInEditor = 0) {
        MessageBox::setNextAnswer(MsgAnswer::Yes);
        for (int i = 0; i < answersInEditor; ++i)
            MessageBox::setNextAnswer(MsgAnswer::Yes);
        QTimer::singleShot(0, [this, edit] {
            edit(*form->Form5);
            form->Form5->ToolButton4->click();
        });
        MessageBox::setNextAnswer(MsgAnswer::Yes);
        const int ends = programEnds;
        form->ChangeWorklistFields();
        ASSERT_EQ(programEnds, ends + 1) << messages().toStdString();
        closeWindow();
    }
    int gridRowOf(const QString& accession) const {
        for (int r = 0; r < form->ADOQuery1->rowCount(); ++r)
            if (form->ADOQuery1->value(r, "AccessionN") == accession) return r;
        return -1;
    }
    int editorRow(const QString& description) const {
        for (int r = 0; r < form->Frecord->lijst->rowCount(); ++r)
            if (form->Frecord->lijst->item(r, 0)->text() == description) return r;
        return -1;
    }
    void type(const QString& description, const QString& value) {
        const int r = editorRow(description);
        ASSERT_GE(r, 0) << description.toStdString();
        form->Frecord->lijst->item(r, 1)->setText(value);
    }
    // The modality's view of one accession number: patient name, Study Instance UID, premedication.
    QStringList modalitySees(const QString& accession) {
        return orv::testing::worklistAnswers(
            program.root(), scpPort(), {"0008,0050=" + accession, "0010,0010", "0020,000d", "0040,0012"},
            {"0010,0010", "0020,000d", "0040,0012"});
    }

    orv::testing::InstalledProgram program;
    std::unique_ptr<TForm1> form;
    int programEnds = 0;
    QByteArray deliveredDefinition, deliveredMapping;
    QStringList deliveredColumns;
    const TForm1::ProgramEnd savedProgramEnd = TForm1::defaultProgramEnd;
};

TEST_F(FieldChangeSystemTest,
       a_new_field_is_filled_over_hl7_typed_in_the_editor_found_by_modalities_and_removed_again) {
    // 1. Add "PreMedication" (0040,0012) mapped from OBR-13 as the last field, move it one up.
    openWindow();
    changeFields([](TForm5& editor) {
        QTimer::singleShot(0, [&editor] {
            editor.Form3->Edit1->setText("00400012");
            editor.Form3->Edit2->setText("PreMedication");
            editor.Form3->Edit3->setText("OBR.13");
            editor.Form3->Button1->click();
        });
        editor.ToolButton3->click(); // Add Records
        editor.ToolButton5->click(); // up: before ReqProcPriority
    });
    const QByteArray definition = fileBytes("Portico/dicom.sql");
    EXPECT_TRUE(definition.contains(
        "{ 0x0040, 0x0012, \"PreMedication\", 16, SQL_C_CHAR, DT_STR, \"OBR.13\" },\r\n"
        "{ 0x0040, 0x1003, \"ReqProcPriority\", 16, SQL_C_CHAR, DT_STR, \"TQ1.9.1;ORC.7.6\" }\r\n}\r\n"))
        << definition.toStdString();
    EXPECT_EQ(orv::IniFile(program.root() + "Portico/HL7.ini").readString("HL7", "00400012", ""), "OBR.13");
    QStringList expectedColumns = deliveredColumns;
    expectedColumns.insert(expectedColumns.indexOf("ReqProcPri"), "PreMedicat");
    EXPECT_EQ(columns(), expectedColumns);

    // 2. The restarted program fills the new column from an HL7 order, and a modality gets it.
    const int hl7Port = program.serveHl7OnFreePort();
    const auto started = program.start();
    if (started == orv::testing::InstalledProgram::Start::AlreadyRunning)
        GTEST_SKIP() << "another Orvane runs on this machine";
    ASSERT_EQ(started, orv::testing::InstalledProgram::Start::Started);
    const QString ack = orv::testing::sendOverMllp(program.root(), hl7Port,
                                                   orv::testing::ormMessage("PREMED^PAULA", "IODINE PREP"));
    ASSERT_TRUE(ack.contains("MSA|AA|")) << ack.toStdString();
    QStringList seen;
    ASSERT_TRUE(waitFor([&] {
        seen = modalitySees("ACC778899");
        return !seen.isEmpty();
    }));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen[0].startsWith("PREMED^PAULA|1.")) << seen[0].toStdString();
    EXPECT_TRUE(seen[0].endsWith("|IODINE PREP")) << seen[0].toStdString();
    program.stop();

    // 3. The window shows the new column; rows added and edited in the record editor reach the
    // worklist SCP that the window runs.
    program.config().writeBool("Main", "HL7Active", false);
    openWindow();
    ASSERT_GE(form->ADOQuery1->fieldIndex("PreMedicat"), 0);
    ASSERT_EQ(form->ADOQuery1->rowCount(), 1);
    EXPECT_EQ(form->ADOQuery1->value(0, "PreMedicat"), "IODINE PREP");

    QTimer::singleShot(0, [this] {
        type("PatientName", "TYPED^TOM");
        type("AccessionNumber", "ACC2");
        type("PreMedication", "NONE");
        form->Frecord->Button2->click();
    });
    form->ToolButton3->click();
    ASSERT_TRUE(gridSettled());
    const int added = gridRowOf("ACC2");
    ASSERT_GE(added, 0) << messages().toStdString();
    const QString addedUid = form->ADOQuery1->value(added, "StudyInsta");
    ASSERT_TRUE(waitFor([&] {
        seen = modalitySees("ACC2");
        return !seen.isEmpty();
    }));
    EXPECT_EQ(seen, QStringList({"TYPED^TOM|" + addedUid + "|NONE"}));

    form->DBGrid1->setCurrentIndex(form->ADOQuery1->index(added, form->ADOQuery1->fieldIndex("PatientNam")));
    QTimer::singleShot(0, [this] {
        type("PatientName", "EDITED^TOM");
        form->Frecord->Button2->click();
    });
    form->ToolButton7->click();
    ASSERT_TRUE(gridSettled());
    const int edited = gridRowOf("ACC2");
    ASSERT_GE(edited, 0) << messages().toStdString();
    // Changed in place: the modality sees the same examination, with the new name.
    EXPECT_EQ(form->ADOQuery1->value(edited, "StudyInsta"), addedUid);
    EXPECT_EQ(modalitySees("ACC2"), QStringList({"EDITED^TOM|" + addedUid + "|NONE"}));

    // 4. Deleting the field again: the delivered definition file and columns come back. The mapping
    // keeps every entry it ever had (hand-made ones too); the loop reads only the table's fields.
    MessageBox::setNextAnswer(MsgAnswer::Yes); // "Stop the Worklist service?"
    form->ToolButton1->click();                // the field change is made with the worklist stopped
    changeFields(
        [](TForm5& editor) {
            editor.setCurrentRow(int(orv::readStructureRows(orv::database()).size()) - 2);
            editor.ToolButton2->click(); // Delete Record, answered Yes
        },
        1);
    EXPECT_EQ(fileBytes("Portico/dicom.sql").toStdString(), deliveredDefinition.toStdString());
    EXPECT_EQ(fileBytes("Portico/HL7.ini").toStdString(),
              (deliveredMapping + "00400012=OBR.13\r\n").toStdString());
    EXPECT_EQ(columns(), deliveredColumns);
}

} // namespace
