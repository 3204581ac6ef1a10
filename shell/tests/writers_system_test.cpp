// One truth for every writer, with the real programs beside a live RIS feed: the main window (its
// order loop, its record editor) with the HL7 listener it starts and the REST API it starts;
// mllp_send is the RIS, curl the script writer.
#include "common/clock.h"
#include "common/paths.h"
#include "common/testing/eventwait.h"
#include "common/testing/installedprogram.h"
#include "common/testing/peers.h"
#include "intake/tests/ormmessage.h"
#include "shell/mainwindow.h"
#include "widgets/messagebox.h"
#include "worklistdb/database.h"
#include "worklistdb/gui/frecord.h"
#include "worklistdb/worklistgridmodel.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

using orv::MessageBox;
using orv::testing::waitWithEvents;

namespace {

// One HTTP reply as curl() collects it. A status of 0 means that no HTTP answer came, for instance
// because nothing listens on the port yet.
struct Answer {
    int status = 0;
    QByteArray body;
    QString headers;
    // Looks through the raw header block that curl saved and returns the first match, ignoring
    // case, since HTTP header names have none. The quotes of an ETag are part of its value: the
    // line `ETag: "1"` gives `"1"`, quotes included, which can go back unchanged as If-Match.
    QString header(const QString& name) const {
        for (const QString& line : headers.split("\r\n"))
            if (line.startsWith(name + ":", Qt::CaseInsensitive)) return line.mid(name.size() + 1).trimmed();
        return {};
    }
};

// A dataset as a script writes it; `patientId` null: the attribute left out.
QByteArray dataset(const QString& name, const QString& patientId, const QString& date,
                   const QString& extra = {}) {
    // Name and date are pasted into the JSON text unescaped, so a quote or backslash in either
    // would break the parse and leave an empty object. The values added below go through
    // QJsonObject, which escapes them.
    QJsonObject o = QJsonDocument::fromJson(
                        QStringLiteral(R"({"PatientName": {"vr": "PN", "Value": [{"Alphabetic": "%1"}]},
        "ScheduledProcedureStepSequence": {"vr": "SQ", "Value": [{
            "Modality": {"vr": "CS", "Value": ["CT"]},
            "ScheduledProcedureStepStartDate": {"vr": "DA", "Value": ["%2"]}}]}})")
                            .arg(name, date)
                            .toUtf8())
                        .object();
    // Null and empty differ here: QString() leaves the attribute out, while "" would send it with
    // an empty value.
    if (!patientId.isNull())
        o.insert("PatientID", QJsonObject{{"vr", "LO"}, {"Value", QJsonArray{patientId}}});
    if (!extra.isEmpty())
        o.insert("StudyInstanceUID", QJsonObject{{"vr", "UI"}, {"Value", QJsonArray{extra}}});
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

class WritersSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // root() ends in a slash, as the paths built from it below show; the program folder is set
        // without it.
        orv::setProgramFolder(program.root().chopped(1));
        qunsetenv("ODBCSYSINI"); // the window names this folder's ODBC configuration itself
        // The day before the orders' examination day.
        orv::Clock::freeze(QDateTime(QDate(2024, 5, 15), QTime(7, 5, 10)));
        MessageBox::resetForTest();
        hl7Port = program.serveHl7OnFreePort();
        restPort = orv::testing::freeLoopbackPort();
        // The REST settings must be in the file before the window is created, because the window
        // starts the API.
        orv::IniFile config = program.config();
        config.writeBool("Main", "RestActive", true);
        config.writeInteger("Main", "RestPort", restPort);
        config.writeString("Main", "RestBindAddress", "127.0.0.1");
        form = std::make_unique<TForm1>();
        form->FormActivate();
        ASSERT_TRUE(gridSettled());
        // Read through a new IniFile once the window is up, and before the first request, because
        // curl() sends the Authorization header only when the token is set.
        token = program.config().readString("Main", "RestToken", "");
        ASSERT_EQ(token.size(), 64);
        // The API is a program of its own and may not listen yet. Until it does, curl() returns
        // status 0 and the wait asks again.
        ASSERT_TRUE(waitWithEvents([this] { return curl("GET", "/health").status == 200; }, 20000));
    }
    // The window goes first, while the database and the programs beside it are still there; the
    // clock and the message boxes are process-wide and must not leak into the next test.
    void TearDown() override {
        form.reset();
        orv::database().close();
        program.stop();
        orv::Clock::reset();
        MessageBox::resetForTest();
    }

    bool gridSettled() {
        return waitWithEvents([this] { return !form->ADOQuery1->isRefreshing(); }, 20000);
    }
    // The RIS sends; the order loop of the window applies it (it runs while the test waits).
    void ris(const QString& message) {
        // The acknowledgement says only that the listener took the message. The entry changes
        // later, so callers wait for the effect with waitForEntries(). A failed assertion here
        // leaves this helper, not the calling test.
        const QString ack = orv::testing::sendOverMllp(program.root(), hl7Port, message);
        ASSERT_TRUE(ack.contains("MSA|AA|")) << ack.toStdString();
    }
    // Opens its own connection for each call, so the tests see what is stored in the database and
    // not what the window's grid last loaded.
    orv::Rows entries() {
        orv::Database db(program.databasePath());
        return db.query("SELECT * FROM DICOMWorkList ORDER BY WLID;");
    }
    bool waitForEntries(const std::function<bool(const orv::Rows&)>& done) {
        return waitWithEvents([&] { return done(entries()); }, 30000);
    }

    Answer curl(const QString& method, const QString& target, const QByteArray& body = {},
                const QString& ifMatch = {}) {
        const QString root = program.root();
        // Without this, a request that gets no answer could show the headers of the one before it.
        // The body file is removed after reading for the same reason.
        QFile::remove(root + "response.headers");
        // Body and headers go to files, so standard output holds nothing but the status code.
        QStringList args{
            "-s", "-o",   root + "response.body", "-D", root + "response.headers", "-w", "%{http_code}",
            "-X", method, "--max-time",           "20"};
        if (!token.isEmpty())
            args << "-H"
                 << "Authorization: Bearer " + token;
        if (!ifMatch.isEmpty())
            args << "-H"
                 << "If-Match: " + ifMatch;
        // A null body sends none; an empty but non-null one would still be sent as a DICOM JSON
        // request.
        if (!body.isNull()) {
            QFile f(root + "request.json");
            f.open(QIODevice::WriteOnly);
            f.write(body);
            f.close();
            args << "-H"
                 << "Content-Type: application/dicom+json"
                 << "--data-binary"
                 << "@" + root + "request.json";
        }
        args << QStringLiteral("http://127.0.0.1:%1%2").arg(restPort).arg(target);
        QProcess p;
        // Curl gives up after 20 seconds by itself, so the 25 seconds here leave it time to end
        // and report.
        p.start("curl", args);
        // The window's children go on meanwhile; the window's loop waits with the test.
        p.waitForFinished(25000);
        Answer a;
        a.status = p.readAllStandardOutput().toInt();
        QFile b(root + "response.body");
        if (b.open(QIODevice::ReadOnly)) a.body = b.readAll();
        QFile h(root + "response.headers");
        if (h.open(QIODevice::ReadOnly)) a.headers = QString::fromLatin1(h.readAll());
        QFile::remove(root + "response.body");
        return a;
    }
    QString shownTexts() const {
        QStringList texts;
        for (const orv::ShownMessage& m : MessageBox::shown())
            texts << m.text;
        return texts.join("\n");
    }

    orv::testing::InstalledProgram program;
    std::unique_ptr<TForm1> form;
    int hl7Port = 0;
    int restPort = 0;
    QString token;
};

TEST_F(WritersSystemTest, an_order_cancelled_while_the_editor_is_open_is_not_brought_back_by_save) {
    ris(orv::testing::ormMessage());
    ASSERT_TRUE(waitForEntries([](const orv::Rows& r) { return r.size() == 1; }));
    const QString wlid = entries().value(0, "WLID");
    // The row is in the database, but the grid may not have loaded it yet; it must be there before
    // it can be selected.
    form->RefreshQuery();
    ASSERT_TRUE(gridSettled());
    form->DBGrid1->setCurrentIndex(form->ADOQuery1->index(0, form->ADOQuery1->fieldIndex("PatientNam")));

    bool cancelled = false;
    // Queued before the click below, because that click returns only when the editor has closed.
    // The steps run from the editor's own event loop.
    QTimer::singleShot(0, [&] {
        TFrecord* editor = form->Frecord;
        EXPECT_EQ(editor->editedWlid(), wlid);
        // The front desk corrects the room while the RIS cancels the examination.
        for (int r = 0; r < editor->lijst->rowCount(); ++r)
            if (editor->lijst->item(r, 0)->text() == "SchedPSLocation")
                editor->lijst->item(r, 1)->setText("ROOM 2");
        ris(orv::testing::orderMessage("CA"));
        // The entry must be gone before Save is pressed, or Save would still find its row and the
        // test would prove nothing.
        cancelled = waitForEntries([](const orv::Rows& r) { return r.isEmpty(); });
        editor->Button2->click();
    });
    form->ToolButton7->click();
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(shownTexts().contains("This entry was removed since you opened it"))
        << shownTexts().toStdString();
    EXPECT_FALSE(form->Frecord->isVisible());
    ASSERT_TRUE(gridSettled());
    EXPECT_EQ(form->ADOQuery1->rowCount(), 0);
    // Not brought back: not now, and not by the RIS's resend of the cancelled order either.
    EXPECT_TRUE(entries().isEmpty());
    ris(orv::testing::ormMessage());
    // The resend is acknowledged like any order and then set aside as a file in the fail folder.
    // Waiting for that file shows the order was dealt with, so the empty worklist after it means
    // something.
    ASSERT_TRUE(waitWithEvents(
        [this] { return !QDir(program.root() + "fail").entryList({"*.txt"}).isEmpty(); }, 30000));
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(WritersSystemTest, a_script_writes_only_the_version_it_read_and_keeps_the_patient_and_study_rules) {
    ris(orv::testing::ormMessage());
    ASSERT_TRUE(waitForEntries([](const orv::Rows& r) { return r.size() == 1; }));
    const QString wlid = entries().value(0, "WLID");
    const QString path = "/worklists/" + wlid;
    const Answer read = curl("GET", path);
    ASSERT_EQ(read.status, 200) << read.body.toStdString();
    EXPECT_EQ(read.header("ETag"), "\"1\"");

    // The RIS moves the examination after the script read it: the script's PUT is refused.
    ris(orv::testing::orderMessage("XO", true, "ACC778899", "20240520110000"));
    ASSERT_TRUE(waitForEntries([](const orv::Rows& r) { return r.value(0, "StartDate") == "20240520"; }));
    // Sends ETag "1" while the entry is already at version 2. The 412 answer carries the current
    // ETag.
    const Answer stale =
        curl("PUT", path, dataset("MUSTERMANN^ERIKA^M", "PAT123", "20240517"), read.header("ETag"));
    EXPECT_EQ(stale.status, 412) << stale.body.toStdString();
    EXPECT_EQ(stale.header("ETag"), "\"2\"");
    EXPECT_EQ(entries().value(0, "StartDate"), "20240520");

    // Without a patient ID the entry would be another patient's, or nobody's.
    const QString before = entries().value(0, "PatientID") + "|" + entries().value(0, "StartDate");
    // No If-Match is sent, so the 409 comes from the missing patient ID and not from a stale
    // version. The date differs from the stored 20240520, so a partial write would show.
    const Answer nameless = curl("PUT", path, dataset("MUSTERMANN^ERIKA^M", QString(), "20240517"));
    EXPECT_EQ(nameless.status, 409) << nameless.body.toStdString();
    EXPECT_EQ(entries().value(0, "PatientID") + "|" + entries().value(0, "StartDate"), before);
    // A refused write does not raise the version.
    EXPECT_EQ(entries().value(0, "EntryVersion"), "2");

    // Another patient's examination in this patient's study.
    const QString study = entries().value(0, "StudyInsta");
    const Answer shared = curl("POST", "/worklists", dataset("OTHER^OTTO", "PAT999", "20240517", study));
    EXPECT_EQ(shared.status, 409) << shared.body.toStdString();
    EXPECT_TRUE(shared.body.contains("StudyInstanceUID")) << shared.body.toStdString();
    EXPECT_EQ(entries().size(), 1);

    // With the version it read now, the script's change goes in.
    const Answer fresh = curl("GET", path);
    // The refused requests left the version at 2, so that is what the fresh ETag names, and this
    // write makes it 3.
    const Answer changed =
        curl("PUT", path, dataset("MUSTERMANN^ERIKA^M", "PAT123", "20240517"), fresh.header("ETag"));
    EXPECT_EQ(changed.status, 200) << changed.body.toStdString();
    EXPECT_EQ(changed.header("ETag"), "\"3\"");
    EXPECT_EQ(entries().value(0, "StartDate"), "20240517");
}

} // namespace
