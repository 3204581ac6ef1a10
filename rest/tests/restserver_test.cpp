// The REST API behind Qt's HTTP server on a loopback port: who may connect, and requests as they
// arrive on the wire.
#include "common/testing/eventwait.h"
#include "common/testing/installedprogram.h"
#include "rest/restapi.h"
#include "rest/restserver.h"
#include "worklistdb/database.h"
#include "worklistdb/testing/worklistfixture.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class RestServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "restserver_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    void SetUp() override {
        orv::testing::createWorklistDatabase(dir.path() + "/Orvdb.mdb");
        db.setDatabasePath(dir.path() + "/Orvdb.mdb");
    }
    std::unique_ptr<orv::RestServer> serve(const QString& allowedHosts) {
        auto server = std::make_unique<orv::RestServer>(api, orv::HostList::parse(allowedHosts),
                                                        [this](const QString& line) { notes << line; });
        port = orv::testing::freeLoopbackPort();
        EXPECT_TRUE(server->listen(QHostAddress::LocalHost, quint16(port)));
        return server;
    }
    // Sends `request` and gives what comes back until the server answers or closes.
    QByteArray exchange(const QByteArray& request, bool* closed = nullptr) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        // A refused peer may be connected and closed again before the first look.
        EXPECT_TRUE(orv::testing::waitWithEvents([&] {
            return socket.state() == QAbstractSocket::ConnectedState ||
                   socket.state() == QAbstractSocket::UnconnectedState;
        }));
        socket.write(request);
        QByteArray answer;
        orv::testing::waitWithEvents([&] {
            answer += socket.readAll();
            return answer.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
        });
        orv::testing::waitWithEvents([&] { return false; }, 100); // the body after the head
        answer += socket.readAll();
        if (closed) *closed = socket.state() == QAbstractSocket::UnconnectedState;
        return answer;
    }

    QTemporaryDir dir;
    orv::Database db;
    orv::RestApi api{db, "secret-token", orv::ActivityLog(dir.path() + "/Jobs.log"), dir.path() + "/dicom.ini",
                     [] { return QJsonObject{{"Status", "ok"}}; }};
    QStringList notes;
    int port = 0;
};

TEST_F(RestServerTest, a_host_not_allowed_is_closed_before_anything_is_read) {
    const auto server = serve("10.9.9.9");
    bool closed = false;
    const QByteArray answer = exchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\n", &closed);
    EXPECT_TRUE(answer.isEmpty()) << answer.toStdString();
    EXPECT_TRUE(closed);
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0], "REST connection refused from 127.0.0.1: host not in RestAllowedHosts");
}

TEST_F(RestServerTest, requests_on_the_wire_reach_the_api_with_their_token_and_body) {
    const auto server = serve("127.0.0.1");
    EXPECT_TRUE(exchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\n").startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(exchange("GET /worklists HTTP/1.1\r\nHost: x\r\n\r\n").startsWith("HTTP/1.1 401"));
    // Header names without regard to case (RFC 9110, 5.1).
    EXPECT_TRUE(exchange("GET /worklists HTTP/1.1\r\nHost: x\r\nauthorization: Bearer secret-token\r\n\r\n")
                    .startsWith("HTTP/1.1 200"));
    const QByteArray body = R"({"PatientName": {"vr": "PN", "Value": [{"Alphabetic": "WIRE^WANDA"}]}})";
    const QByteArray made = exchange("POST /worklists HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer secret-token\r\n"
                                     "Content-Type: application/dicom+json\r\nContent-Length: " +
                                     QByteArray::number(body.size()) + "\r\n\r\n" + body);
    EXPECT_TRUE(made.startsWith("HTTP/1.1 201")) << made.toStdString();
    EXPECT_TRUE(made.contains("Location: /worklists/")) << made.toStdString();
    EXPECT_EQ(db.query("SELECT PatientNam FROM DICOMWorkList;").value(0, 0), "WIRE^WANDA");
    EXPECT_TRUE(notes.isEmpty());
}

} // namespace
