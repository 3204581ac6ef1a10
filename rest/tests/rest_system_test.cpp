// The REST API through the real programs: Orvane starts orvrest and the worklist SCP, curl is the
// client, findscu the modality.
#include "common/testing/installedprogram.h"
#include "common/testing/peers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using orv::testing::waitFor;

namespace {

struct Answer {
    int status = 0;
    QByteArray body;
    QString headers;
    QJsonValue json() const {
        const QJsonDocument d = QJsonDocument::fromJson(body);
        return d.isArray() ? QJsonValue(d.array()) : QJsonValue(d.object());
    }
};

QByteArray dataset(const QString& name, const QString& patient, const QString& date, const QString& modality) {
    return QStringLiteral(R"({"PatientName": {"vr": "PN", "Value": [{"Alphabetic": "%1"}]},
        "PatientID": {"vr": "LO", "Value": ["%2"]}, "AccessionNumber": {"vr": "SH", "Value": ["ACC-%2"]},
        "ScheduledProcedureStepSequence": {"vr": "SQ", "Value": [{
            "Modality": {"vr": "CS", "Value": ["%4"]},
            "ScheduledProcedureStepStartDate": {"vr": "DA", "Value": ["%3"]},
            "ScheduledProcedureStepStartTime": {"vr": "TM", "Value": ["0800"]}}]}})")
        .arg(name, patient, date, modality)
        .toUtf8();
}

class RestSystemTest : public orv::testing::RunningProgramTest {
protected:
    void configure() override {
        restPort = orv::testing::freeLoopbackPort();
        program.config().writeBool("Main", "autostart", true);
        program.config().writeBool("Main", "RestActive", true);
        program.config().writeInteger("Main", "RestPort", restPort);
        program.config().writeString("Main", "RestBindAddress", "127.0.0.1");
    }
    void SetUp() override {
        RunningProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(waitFor([this] { return curl("GET", "/health", {}, false).status == 200; }, 15000));
        token = program.config().readString("Main", "RestToken", "");
        ASSERT_EQ(token.size(), 64);
    }

    Answer curl(const QString& method, const QString& target, const QByteArray& body = {}, bool withToken = true) {
        const QString bodyFile = root() + "request.json", headerFile = root() + "response.headers";
        QFile::remove(headerFile);
        QStringList args{"-s", "-o", root() + "response.body", "-D", headerFile, "-w", "%{http_code}", "-X", method,
                         "--max-time", "20"};
        if (withToken) args << "-H" << "Authorization: Bearer " + token;
        if (!body.isNull()) {
            QFile f(bodyFile);
            f.open(QIODevice::WriteOnly);
            f.write(body);
            f.close();
            args << "-H" << "Content-Type: application/dicom+json" << "--data-binary" << "@" + bodyFile;
        }
        args << QStringLiteral("http://127.0.0.1:%1%2").arg(restPort).arg(target);
        QProcess p;
        p.start("curl", args);
        p.waitForFinished(25000);
        Answer a;
        a.status = p.readAllStandardOutput().toInt();
        QFile b(root() + "response.body");
        if (b.open(QIODevice::ReadOnly)) a.body = b.readAll();
        QFile h(headerFile);
        if (h.open(QIODevice::ReadOnly)) a.headers = QString::fromLatin1(h.readAll());
        QFile::remove(root() + "response.body");
        return a;
    }
    // findscu -W as modality CT1: patient ID and modality of each answer.
    QStringList modalityQuery() {
        return orv::testing::worklistAnswers(program.root(), program.dicomIni().readString("sscscp", "TCPPort", ""),
                                             {"0010,0020", "0040,0100[0].0008,0060"}, {"0010,0020", "0008,0060"});
    }
    QStringList patientsListed(const QString& query = {}) {
        QStringList out;
        for (const QJsonValue& d : curl("GET", "/worklists" + query).json().toArray())
            out << d["00100020"]["Value"][0].toString();
        return out;
    }

    int restPort = 0;
    QString token;
};

TEST_F(RestSystemTest, an_entry_posted_is_found_by_the_modality_read_changed_and_deleted) {
    const Answer made = curl("POST", "/worklists", dataset("REST^RUTH", "RPAT1", "20270101", "CT"));
    ASSERT_EQ(made.status, 201) << made.body.toStdString();
    const QString id = made.json()["ID"].toString();
    ASSERT_FALSE(id.isEmpty());
    EXPECT_TRUE(made.headers.contains("Location: /worklists/" + id, Qt::CaseInsensitive)) << made.headers.toStdString();

    QStringList answers;
    ASSERT_TRUE(waitFor([&] {
        answers = modalityQuery();
        return !answers.isEmpty();
    }));
    EXPECT_EQ(answers, QStringList({"RPAT1|CT"}));

    EXPECT_EQ(patientsListed("?PatientID=RPAT1&Modality=CT"), QStringList({"RPAT1"}));
    EXPECT_TRUE(patientsListed("?ScheduledProcedureStepStartDate=20270102-20270107").isEmpty());
    const Answer read = curl("GET", "/worklists/" + id);
    ASSERT_EQ(read.status, 200);
    EXPECT_EQ(read.json()["00100010"]["Value"][0]["Alphabetic"].toString(), "REST^RUTH");

    const Answer changed = curl("PUT", "/worklists/" + id, dataset("REST^RUTH", "RPAT1", "20270101", "MR"));
    ASSERT_EQ(changed.status, 200) << changed.body.toStdString();
    ASSERT_TRUE(waitFor([&] { return modalityQuery() == QStringList({"RPAT1|MR"}); }));

    EXPECT_EQ(curl("DELETE", "/worklists/" + id).status, 204);
    EXPECT_EQ(curl("GET", "/worklists/" + id).status, 404);
    EXPECT_TRUE(modalityQuery().isEmpty());
}

TEST_F(RestSystemTest, requests_without_the_token_and_bad_datasets_are_refused_and_write_nothing) {
    EXPECT_EQ(curl("POST", "/worklists", dataset("NO^TOKEN", "RPAT2", "20270101", "CT"), false).status, 401);
    EXPECT_EQ(curl("GET", "/worklists", {}, false).status, 401);
    const Answer malformed = curl("POST", "/worklists", R"({"PatientName": {"vr": "PN", "Value": [)");
    EXPECT_EQ(malformed.status, 400);
    EXPECT_EQ(malformed.json()["Attribute"].toString(), "(body)");
    const Answer badDate = curl("POST", "/worklists", dataset("BAD^DATE", "RPAT3", "20270230", "CT"));
    EXPECT_EQ(badDate.status, 400);
    EXPECT_EQ(badDate.json()["Attribute"].toString(), "ScheduledProcedureStepStartDate (00400002)");
    EXPECT_TRUE(patientsListed().isEmpty());
    EXPECT_TRUE(modalityQuery().isEmpty());
    // Each request is one line of the activity log, the refusals with the peer, never the token.
    QStringList lines;
    for (const QFileInfo& log : QDir(root() + "log").entryInfoList({"Jobs_*.log"})) {
        QFile f(log.filePath());
        f.open(QIODevice::ReadOnly);
        lines += QString::fromUtf8(f.readAll()).split("\r\n").filter("REST 127.0.0.1");
    }
    EXPECT_EQ(lines.filter(" - 401 no token").size(), 2) << lines.join("\n").toStdString();
    EXPECT_EQ(lines.filter(" - 400 ").size(), 2);
    EXPECT_TRUE(lines.filter(token).isEmpty());
}

TEST_F(RestSystemTest, health_tells_the_state_of_the_scp_and_the_order_loop_without_a_token) {
    Answer health;
    ASSERT_TRUE(waitFor([&] {
        health = curl("GET", "/health", {}, false);
        return health.json()["WorklistSCP"]["Running"].toBool() && health.json()["OrderLoop"]["Running"].toBool();
    })) << health.body.toStdString();
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.json()["HL7Listener"]["Active"].toBool(), false);
    EXPECT_EQ(health.json()["Status"].toString(), "ok");
}

TEST_F(RestSystemTest, orvane_starts_the_rest_server_again_when_it_ends) {
    ASSERT_TRUE(orv::KillProcessByNameIn(root() + "orvrest", root()));
    // Orvane's watch notices the end within seconds and starts it again on its port.
    ASSERT_TRUE(waitFor([this] { return curl("GET", "/health", {}, false).status == 200; }));
    EXPECT_EQ(curl("GET", "/worklists").status, 200);
    QStringList lines;
    for (const QFileInfo& log : QDir(root() + "log").entryInfoList({"Jobs_*.log"})) {
        QFile f(log.filePath());
        f.open(QIODevice::ReadOnly);
        lines += QString::fromUtf8(f.readAll()).split("\r\n");
    }
    EXPECT_FALSE(lines.filter("The REST server orvrest").isEmpty()) << lines.join("\n").toStdString();
}

} // namespace
