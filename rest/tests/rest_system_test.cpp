// The REST API through the real programs: Orvane starts orvrest and the worklist SCP, curl is the
// client, findscu the modality.
#include "common/procfs.h"
#include "common/testing/installedprogram.h"
#include "common/testing/mllppeer.h"
#include "common/testing/peers.h"
#include "common/testing/testcertificates.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

using orv::testing::Peer;
using orv::testing::waitFor;

namespace {

// What one curl run brought back. The status stays 0 when there was no HTTP answer at all, for
// instance after a refused connection or a failed TLS handshake, and the tests rely on that to
// tell "no answer" from an error status.
struct Answer {
    int status = 0;
    QByteArray body;
    QString headers;
    // A body that is empty or not JSON gives an empty object. Looking up members in it then yields
    // undefined values, which convert to "" or false, so a test fails on its comparison and does
    // not crash.
    QJsonValue json() const {
        const QJsonDocument d = QJsonDocument::fromJson(body);
        return d.isArray() ? QJsonValue(d.array()) : QJsonValue(d.object());
    }
};

// The accession number is derived from the patient ID: RPAT1 gets ACC-RPAT1. All texts go into one
// arg() call, which replaces the placeholders in a single pass, so a "%1" inside a value would be
// left as it is.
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

// Base of the tests that talk to a running orvrest. The settings go into the configuration in
// configure(), SetUp() waits until the server answers and picks up the token, and curl() then
// builds its requests from restPort, token, scheme and curlOptions. It reads these on every call,
// so a fixture or a test can change them in between.
class RestSystemTest : public orv::testing::RunningProgramTest {
protected:
    void configure() override {
        // A port that is free right now, so the test does not collide with a server on the default
        // port of the same machine.
        restPort = orv::testing::freeLoopbackPort();
        program.config().writeBool("Main", "autostart", true);
        program.config().writeBool("Main", "RestActive", true);
        program.config().writeInteger("Main", "RestPort", restPort);
        program.config().writeString("Main", "RestBindAddress", "127.0.0.1");
    }
    void SetUp() override {
        RunningProgramTest::SetUp();
        // A skip or a fatal failure in the base's SetUp() only returns from that function. Without
        // this check the wait below would run against a program that was never started.
        if (IsSkipped() || HasFatalFailure()) return;
        // /health is the one request that needs no token, and the token is not known yet: Orvane
        // makes it at its start, so it is read from the configuration only after the server has
        // answered.
        ASSERT_TRUE(waitFor([this] { return curl("GET", "/health", {}, false).status == 200; }, 15000));
        token = program.config().readString("Main", "RestToken", "");
        // 32 random bytes as hexadecimal digits.
        ASSERT_EQ(token.size(), 64);
    }

    Answer curl(const QString& method, const QString& target, const QByteArray& body = {}, bool withToken = true) {
        const QString bodyFile = root() + "request.json", headerFile = root() + "response.headers";
        // Removed before each run, so a request without an answer cannot show the headers of the
        // one before it. The body file is removed after reading for the same reason.
        QFile::remove(headerFile);
        // The answer's body and headers go to files, which leaves the status code from -w as the
        // only text on standard output. curl's own limit of 20 s is shorter than the 25 s waited
        // for the process, so curl ends by itself first.
        QStringList args{"-s", "-o", root() + "response.body", "-D", headerFile, "-w", "%{http_code}", "-X", method,
                         "--max-time", "20"};
        if (withToken) args << "-H" << "Authorization: Bearer " + token;
        // Null and empty differ here: the default argument is null and sends neither a body nor a
        // content type, while an empty but non-null array would send both.
        if (!body.isNull()) {
            QFile f(bodyFile);
            f.open(QIODevice::WriteOnly);
            f.write(body);
            f.close();
            args << "-H" << "Content-Type: application/dicom+json" << "--data-binary" << "@" + bodyFile;
        }
        // The target is filled in last, so percent signs in a query are not taken for
        // placeholders.
        args << curlOptions << QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(restPort).arg(target);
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
        // The first list is what findscu asks for, with the modality inside the step's first item;
        // the second is what is taken from each answer. The two values come back joined by "|", as
        // in RPAT1|CT.
        return orv::testing::worklistAnswers(program.root(), program.dicomIni().readString("sscscp", "TCPPort", ""),
                                             {"0010,0020", "0040,0100[0].0008,0060"}, {"0010,0020", "0008,0060"});
    }
    QStringList patientsListed(const QString& query = {}) {
        QStringList out;
        for (const QJsonValue& d : curl("GET", "/worklists" + query).json().toArray())
            out << d["00100020"]["Value"][0].toString();
        return out;
    }

    // The activity log's lines.
    QStringList logLines() const {
        // The log's lines end in CR LF. Splitting on both leaves no carriage return behind, so
        // patterns anchored with $ match at the end of a line.
        QStringList lines;
        for (const QFileInfo& log : QDir(root() + "log").entryInfoList({"Jobs_*.log"})) {
            QFile f(log.filePath());
            f.open(QIODevice::ReadOnly);
            lines += QString::fromUtf8(f.readAll()).split("\r\n");
        }
        return lines;
    }

    int restPort = 0;
    QString token;
    QString scheme = "http";
    QStringList curlOptions;
};

// Follows one entry through its whole life and looks at it from both sides after the changes:
// through the API with curl, and as a modality sees it with findscu.
TEST_F(RestSystemTest, an_entry_posted_is_found_by_the_modality_read_changed_and_deleted) {
    const Answer made = curl("POST", "/worklists", dataset("REST^RUTH", "RPAT1", "20270101", "CT"));
    ASSERT_EQ(made.status, 201) << made.body.toStdString();
    const QString id = made.json()["ID"].toString();
    ASSERT_FALSE(id.isEmpty());
    EXPECT_TRUE(made.headers.contains("Location: /worklists/" + id, Qt::CaseInsensitive)) << made.headers.toStdString();

    // The query is repeated, as the entry need not be visible to findscu the moment POST is
    // answered.
    QStringList answers;
    ASSERT_TRUE(waitFor([&] {
        answers = modalityQuery();
        return !answers.isEmpty();
    }));
    EXPECT_EQ(answers, QStringList({"RPAT1|CT"}));

    EXPECT_EQ(patientsListed("?PatientID=RPAT1&Modality=CT"), QStringList({"RPAT1"}));
    // The range begins one day after the entry's date of 20270101, so a filter that ignored the
    // date would still list the entry.
    EXPECT_TRUE(patientsListed("?ScheduledProcedureStepStartDate=20270102-20270107").isEmpty());
    const Answer read = curl("GET", "/worklists/" + id);
    ASSERT_EQ(read.status, 200);
    EXPECT_EQ(read.json()["00100010"]["Value"][0]["Alphabetic"].toString(), "REST^RUTH");

    // Only the modality differs from the POST. Comparing the whole list below also shows that the
    // changed entry replaced the old one and does not stand beside it.
    const Answer changed = curl("PUT", "/worklists/" + id, dataset("REST^RUTH", "RPAT1", "20270101", "MR"));
    ASSERT_EQ(changed.status, 200) << changed.body.toStdString();
    ASSERT_TRUE(waitFor([&] { return modalityQuery() == QStringList({"RPAT1|MR"}); }));

    EXPECT_EQ(curl("DELETE", "/worklists/" + id).status, 204);
    EXPECT_EQ(curl("GET", "/worklists/" + id).status, 404);
    // Asked once, without waiting, unlike after POST and PUT: by now the entry must be gone for
    // the modality as well.
    EXPECT_TRUE(modalityQuery().isEmpty());
}

TEST_F(RestSystemTest, requests_without_the_token_and_bad_datasets_are_refused_and_write_nothing) {
    // The dataset itself is valid, so only the missing token can be the cause of the 401.
    EXPECT_EQ(curl("POST", "/worklists", dataset("NO^TOKEN", "RPAT2", "20270101", "CT"), false).status, 401);
    EXPECT_EQ(curl("GET", "/worklists", {}, false).status, 401);
    // The text breaks off inside the value array. It cannot be parsed, so there is no attribute to
    // blame and the answer names "(body)".
    const Answer malformed = curl("POST", "/worklists", R"({"PatientName": {"vr": "PN", "Value": [)");
    EXPECT_EQ(malformed.status, 400);
    EXPECT_EQ(malformed.json()["Attribute"].toString(), "(body)");
    // Has the right form but names February 30; the refusal has to point at the attribute inside
    // the step.
    const Answer badDate = curl("POST", "/worklists", dataset("BAD^DATE", "RPAT3", "20270230", "CT"));
    EXPECT_EQ(badDate.status, 400);
    EXPECT_EQ(badDate.json()["Attribute"].toString(), "ScheduledProcedureStepStartDate (00400002)");
    EXPECT_TRUE(patientsListed().isEmpty());
    EXPECT_TRUE(modalityQuery().isEmpty());
    // Each request is one line of the activity log, the refusals with the peer, never the token.
    QStringList lines;
    // Keeps only the lines of requests from this client, which drops what the other programs write
    // into the same log.
    for (const QFileInfo& log : QDir(root() + "log").entryInfoList({"Jobs_*.log"})) {
        QFile f(log.filePath());
        f.open(QIODevice::ReadOnly);
        lines += QString::fromUtf8(f.readAll()).split("\r\n").filter("REST 127.0.0.1");
    }
    // Two requests came without the token, the POST and the GET, and two had a bad body. The
    // counts are exact, so a request logged twice would fail the test as well.
    EXPECT_EQ(lines.filter(" - 401 no token").size(), 2) << lines.join("\n").toStdString();
    EXPECT_EQ(lines.filter(" - 400 ").size(), 2);
    EXPECT_TRUE(lines.filter(token).isEmpty());
}

TEST_F(RestSystemTest, health_tells_the_state_of_the_scp_and_the_order_loop_without_a_token) {
    Answer health;
    // Both parts start on their own time after orvrest already answers. A member not there yet
    // reads as false, so the wait simply goes on.
    ASSERT_TRUE(waitFor([&] {
        health = curl("GET", "/health", {}, false);
        return health.json()["WorklistSCP"]["Running"].toBool() && health.json()["OrderLoop"]["Running"].toBool();
    })) << health.body.toStdString();
    EXPECT_EQ(health.status, 200);
    // A listener that is not active must not keep the overall status from being "ok".
    EXPECT_EQ(health.json()["HL7Listener"]["Active"].toBool(), false);
    EXPECT_EQ(health.json()["Status"].toString(), "ok");
}

TEST_F(RestSystemTest, orvane_starts_the_rest_server_again_when_it_ends) {
    // Limited to the test's own program folder, so an orvrest of another installation on the
    // machine is left alone.
    ASSERT_TRUE(orv::KillProcessByNameIn(root() + "orvrest", root()));
    // Orvane's watch notices the end within seconds and starts it again on its port.
    ASSERT_TRUE(waitFor([this] { return curl("GET", "/health", {}, false).status == 200; }));
    // Uses the token read in SetUp(), so the new process must have taken up the same token and not
    // a fresh one.
    EXPECT_EQ(curl("GET", "/worklists").status, 200);
    QStringList lines;
    for (const QFileInfo& log : QDir(root() + "log").entryInfoList({"Jobs_*.log"})) {
        QFile f(log.filePath());
        f.open(QIODevice::ReadOnly);
        lines += QString::fromUtf8(f.readAll()).split("\r\n");
    }
    // The text is the name RestService gives its ChildWatch, with which the report of the
    // unexpected end begins.
    EXPECT_FALSE(lines.filter("The REST server orvrest").isEmpty()) << lines.join("\n").toStdString();
}

} // namespace

// ---------------------------------------------------------------- what a client can make orvrest hold

class RestLimitsSystemTest : public RestSystemTest {
protected:
    // The limits are set low so the tests reach them quickly. The base must run first, since it
    // picks the port and turns the server on.
    void configure() override {
        RestSystemTest::configure();
        program.config().writeInteger("Main", "RestRequestSeconds", 2);
        program.config().writeInteger("Main", "RestMaxConnections", 4);
    }
    // The peak resident memory (VmHWM) of the orvrest of this program folder, in kB; 0 when none runs.
    qint64 restPeakKb() const {
        // The process is found by the full path of its executable, not its name, so another
        // orvrest on the machine is not measured. VmHWM is the highest value since the process
        // started and does not fall again, so a short peak between two readings shows up too.
        for (const qint64 pid : orv::procfs::processIds()) {
            if (orv::procfs::executableOf(pid) != root() + "orvrest") continue;
            QFile status(QStringLiteral("/proc/%1/status").arg(pid));
            status.open(QIODevice::ReadOnly);
            const QRegularExpressionMatch m =
                QRegularExpression(R"(VmHWM:\s+(\d+) kB)").match(QString::fromLatin1(status.readAll()));
            return m.captured(1).toLongLong();
        }
        return 0;
    }
    // Sends the head, then up to `bytes` of body in chunks of 1 MiB until orvrest stops taking
    // them; its answer.
    QByteArray stream(const QByteArray& head, qsizetype bytes, const QByteArray& chunk) {
        // The sending stops early when send() fails, which is expected once orvrest has closed the
        // connection. `sent` counts whole chunks, including the framing of a chunked body. The
        // answer is collected after the close, so it is complete when it is returned.
        Peer peer{quint16(restPort)};
        EXPECT_TRUE(peer.send(head));
        for (qsizetype sent = 0; sent < bytes && peer.send(chunk); sent += chunk.size()) {
        }
        EXPECT_TRUE(peer.closedByListener(10000));
        return peer.received();
    }
};

// Covers both ways a body can be too large, a length announced in the head and a chunked body that
// gives none, and measures orvrest's memory around them.
TEST_F(RestLimitsSystemTest, a_body_over_the_limit_is_refused_as_it_arrives_and_orvrest_stays_small) {
    const qint64 before = restPeakKb();
    ASSERT_GT(before, 0);
    // The head is left open: each request adds its own last field and the blank line.
    const QByteArray post = "POST /worklists HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token.toLatin1() + "\r\n";
    const QByteArray mib(1 << 20, 'x');
    // 500 MB announced and sent: refused from the head, the rest read and thrown away.
    const QByteArray declared = stream(post + "Content-Length: 524288000\r\n\r\n", 500 << 20, mib);
    EXPECT_TRUE(declared.startsWith("HTTP/1.1 413 ")) << declared.left(300).toStdString();
    // A chunked body that never ends: refused once its bytes pass the limit.
    const QByteArray endless = stream(post + "Transfer-Encoding: chunked\r\n\r\n", 500 << 20,
                                      "100000\r\n" + mib + "\r\n");
    EXPECT_TRUE(endless.startsWith("HTTP/1.1 413 ")) << endless.left(300).toStdString();
    // Holding either would have taken hundreds of MB.
    const qint64 after = restPeakKb();
    // In kB, so 32 MB: far below the 500 MB offered each time.
    EXPECT_LT(after - before, 32 * 1024) << before << " kB before, " << after << " kB after";
    const QStringList lines = logLines();
    // 500 MB is 500 * 1048576 = 524288000 bytes. The announced length can be named in the log,
    // while the chunked body is only known to be over the limit when it is cut off, hence the
    // different text below.
    EXPECT_EQ(lines.filter("REST 127.0.0.1 POST /worklists - 413 a body of 524288000 bytes, more than 1048576").size(), 1)
        << lines.join("\n").toStdString();
    EXPECT_EQ(lines.filter("REST 127.0.0.1 POST /worklists - 413 a body of more than 1048576 bytes").size(), 1);
    // orvrest goes on serving.
    EXPECT_EQ(curl("POST", "/worklists", dataset("AFTER^ALL", "RPAT9", "20270101", "CT")).status, 201);
}

TEST_F(RestLimitsSystemTest, silent_slow_and_surplus_connections_end_while_requests_are_still_answered) {
    {
        // Silent: closed after RestRequestSeconds without an answer.
        Peer silent{quint16(restPort)};
        // Slow: a request line at a byte every 300 ms is not whole in 2 s: 408.
        Peer slow{quint16(restPort)};
        // 33 bytes at 300 ms each take almost 10 s. After the 2 s allowed about seven bytes have
        // arrived, not even the whole request line.
        const QByteArray line = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
        // closedByListener(300) is both the pause between two bytes and the check that ends the
        // loop as soon as orvrest gives up.
        for (qsizetype i = 0; i < line.size() && slow.send(line.mid(i, 1)) && !slow.closedByListener(300); ++i) {
        }
        EXPECT_TRUE(slow.closedByListener(10000));
        EXPECT_TRUE(slow.received().startsWith("HTTP/1.1 408 ")) << slow.received().toStdString();
        EXPECT_TRUE(silent.closedByListener(10000));
        // No request had begun on this connection, so there is nothing to answer and it is closed
        // without a 408.
        EXPECT_TRUE(silent.received().isEmpty());
    } // both peers gone: orvrest no longer counts them

    // Three held of four: a client is still answered; the fourth held, the next is closed at once.
    std::vector<std::unique_ptr<Peer>> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(std::make_unique<Peer>(quint16(restPort)));
    // curl takes the fourth place and frees it when it ends, which leaves room for the peer added
    // next.
    EXPECT_EQ(curl("GET", "/health", {}, false).status, 200);
    held.push_back(std::make_unique<Peer>(quint16(restPort)));
    QThread::msleep(200); // orvrest has taken it
    Peer surplus{quint16(restPort)};
    // The wait of 1.5 s is shorter than the 2 s of RestRequestSeconds, so a close within it comes
    // from the connection limit and not from the silence.
    EXPECT_TRUE(surplus.closedByListener(1500));
    EXPECT_TRUE(surplus.received().isEmpty());
    // The held ones end after their time, and the next client is served again.
    for (const std::unique_ptr<Peer>& peer : held)
        EXPECT_TRUE(peer->closedByListener(10000));
    EXPECT_EQ(curl("GET", "/health", {}, false).status, 200);

    const QStringList lines = logLines();
    // Exactly one line: only the slow peer had begun a request, and the silent and held ones must
    // not be logged as 408. The pattern allows both forms, the request's name or "(request not
    // read)", as it depends on how much of the request line had arrived.
    EXPECT_EQ(lines.filter(QRegularExpression(
                               " - REST 127\\.0\\.0\\.1 (GET /health|\\(request not read\\)) - 408 request not complete "
                               "within 2 s \\(RestRequestSeconds\\)$"))
                  .size(),
              1)
        << lines.join("\n").toStdString();
    EXPECT_EQ(lines.filter(" - REST connection refused from 127.0.0.1: 4 connections open (RestMaxConnections)").size(), 1)
        << lines.join("\n").toStdString();
}

// ---------------------------------------------------------------- HTTPS

namespace {

// orvrest with the RestTLS… keys: HTTPS only on RestPort, curl trusting the site's CA.
class RestTlsSystemTest : public RestLimitsSystemTest {
protected:
    // The scheme and the CA are set here and not in the tests, because the wait for /health in
    // SetUp() already goes through curl() and would get no answer over plain HTTP.
    void configure() override {
        RestLimitsSystemTest::configure();
        const orv::testing::TestCertificates& certificates = orv::testing::testCertificates();
        program.config().writeString("Main", "RestTLSCertificate", certificates.serverCertificate());
        program.config().writeString("Main", "RestTLSPrivateKey", privateKey(certificates));
        scheme = "https";
        curlOptions = {"--cacert", certificates.caCertificate()};
    }
    virtual QString privateKey(const orv::testing::TestCertificates& certificates) const {
        return certificates.serverKey();
    }
};

TEST_F(RestTlsSystemTest, requests_are_answered_over_https_and_plain_http_gets_no_answer) {
    EXPECT_EQ(curl("GET", "/health", {}, false).status, 200);
    const Answer made = curl("POST", "/worklists", dataset("TLS^TINA", "RPAT7", "20270101", "CT"));
    ASSERT_EQ(made.status, 201) << made.body.toStdString();
    EXPECT_EQ(patientsListed(), QStringList({"RPAT7"}));
    EXPECT_EQ(curl("GET", "/worklists", {}, false).status, 401);

    // Plain HTTP on the same port: no HTTP answer, the connection closed.
    {
        Peer plain{quint16(restPort)};
        // These bytes arrive where the server expects the start of a TLS handshake, so the
        // handshake fails and the request never reaches the HTTP server.
        EXPECT_TRUE(plain.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_TRUE(plain.closedByListener(10000));
        // The peer may still receive a TLS alert, so the check is for the absence of an HTTP
        // answer and not for silence.
        EXPECT_FALSE(plain.received().contains("HTTP/")) << plain.received().toStdString();
    }
    // A body announced over the limit is refused from its head over HTTPS too, the answer whole.
    {
        QProcess p;
        // Run directly, since the helper cannot replace the Content-Length header. 500 MB are
        // announced but only the two bytes "{}" follow, so a server that waited for the body would
        // not answer before the time limit. The status is written on a line of its own after the
        // body, which lets one output show both.
        p.start("curl", {"-s", "-o", "-", "-w", "\n%{http_code}", "--max-time", "20", "--cacert",
                         orv::testing::testCertificates().caCertificate(), "-H", "Authorization: Bearer " + token,
                         "-H", "Content-Length: 524288000", "--data-binary", "{}",
                         QStringLiteral("https://127.0.0.1:%1/worklists").arg(restPort)});
        p.waitForFinished(25000);
        const QByteArray out = p.readAllStandardOutput();
        EXPECT_TRUE(out.endsWith("\n413")) << out.toStdString() << p.readAllStandardError().toStdString();
        // The limit appears in the body's message, so the answer's text arrived and not just its
        // status line.
        EXPECT_TRUE(out.contains("1048576")) << out.toStdString() << logLines().join("\n").toStdString();
    }
    scheme = "http";
    // Status 0 means curl got no HTTP answer.
    EXPECT_EQ(curl("GET", "/health", {}, false).status, 0);
    scheme = "https";
    // A client that does not trust the certificate's CA refuses the server.
    curlOptions.clear();
    // Without the --cacert option curl cannot verify the server's certificate and breaks off
    // before it sends a request.
    EXPECT_EQ(curl("GET", "/health", {}, false).status, 0);

    const QStringList lines = logLines();
    // The two attempts over plain HTTP, by the peer and by curl, both fail in the handshake;
    // further failures may add lines.
    EXPECT_GE(lines.filter(QRegularExpression(" - REST connection closed to 127\\.0\\.0\\.1: TLS handshake failed: "))
                  .size(),
              2)
        << lines.join("\n").toStdString();
    EXPECT_EQ(lines.filter(QRegularExpression("REST server listens on port \\d+ of 127\\.0\\.0\\.1 \\(HTTPS\\)$")).size(), 1)
        << lines.join("\n").toStdString();
}

// The peers connect and send nothing, so their handshakes never begin. The test shows that such
// connections take up places under RestMaxConnections and give them back after the time limit.
TEST_F(RestTlsSystemTest, clients_that_never_finish_their_handshake_are_closed_and_counted_meanwhile) {
    // Four connected and silent, in their handshake: the fifth is closed at once.
    std::vector<std::unique_ptr<Peer>> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(std::make_unique<Peer>(quint16(restPort)));
    QThread::msleep(200); // orvrest has taken them
    Peer surplus{quint16(restPort)};
    // Again less than the 2 s limit, so only the count of open connections can have closed it.
    EXPECT_TRUE(surplus.closedByListener(1500));
    // Each is closed after RestRequestSeconds (2 s), and HTTPS is answered again.
    for (const std::unique_ptr<Peer>& peer : held)
        EXPECT_TRUE(peer->closedByListener(10000));
    EXPECT_EQ(curl("GET", "/health", {}, false).status, 200);

    const QStringList lines = logLines();
    // Four lines for the four held peers. The surplus one is turned away before a handshake and
    // appears only in the refusal checked below.
    EXPECT_EQ(lines.filter(" - REST connection closed to 127.0.0.1: TLS handshake not done within 2 s "
                           "(RestRequestSeconds)")
                  .size(),
              4)
        << lines.join("\n").toStdString();
    EXPECT_EQ(lines.filter(" - REST connection refused from 127.0.0.1: 4 connections open (RestMaxConnections)").size(), 1)
        << lines.join("\n").toStdString();
}

// A private key of another certificate: orvrest does not listen at all, on HTTPS or plain HTTP.
class RestTlsBadKeySystemTest : public orv::testing::RunningProgramTest {
protected:
    // Derives straight from RunningProgramTest, because the SetUp() of RestSystemTest waits for an
    // answer from /health that never comes here.
    void configure() override {
        restPort = orv::testing::freeLoopbackPort();
        const orv::testing::TestCertificates& certificates = orv::testing::testCertificates();
        program.config().writeBool("Main", "autostart", true);
        program.config().writeBool("Main", "RestActive", true);
        program.config().writeInteger("Main", "RestPort", restPort);
        program.config().writeString("Main", "RestBindAddress", "127.0.0.1");
        program.config().writeString("Main", "RestTLSCertificate", certificates.serverCertificate());
        // The client's key is a proper key, but it does not match the server certificate set
        // above, and that mismatch alone must keep the port closed.
        program.config().writeString("Main", "RestTLSPrivateKey", certificates.clientKey());
    }
    int restPort = 0;
};

TEST_F(RestTlsBadKeySystemTest, a_key_of_another_certificate_stops_orvrest_with_the_reason) {
    // The port fills %1 first; the call with two arguments then fills %2 with the key's path and
    // %3 with the certificate's.
    const QString expected = QStringLiteral("REST server: HTTPS on port %1 not opened: the private key %2 does not "
                                            "belong to the certificate %3; not listening")
                                 .arg(restPort)
                                 .arg(orv::testing::testCertificates().clientKey(),
                                      orv::testing::testCertificates().serverCertificate());
    QStringList lines;
    ASSERT_TRUE(waitFor(
        [&] {
            // The logs are read afresh on each try, so the list is emptied first. What the last
            // try read remains for the failure text and for the check after the wait.
            lines.clear();
            for (const QFileInfo& log : QDir(root() + "log").entryInfoList({"Jobs_*.log"})) {
                QFile f(log.filePath());
                f.open(QIODevice::ReadOnly);
                lines += QString::fromUtf8(f.readAll()).split("\r\n");
            }
            return !lines.filter(expected).isEmpty();
        },
        15000))
        << lines.join("\n").toStdString();
    // The reason was logged and no listening line stands beside it, so orvrest did not fall back
    // to plain HTTP.
    EXPECT_TRUE(lines.filter("REST server listens").isEmpty()) << lines.join("\n").toStdString();
    // Nothing listens on the port, on plain HTTP or any other.
    EXPECT_FALSE(Peer(quint16(restPort)).connected());
}

} // namespace
