// The REST API behind Qt's HTTP server on a loopback port: who may connect, requests as they arrive
// on the wire, and what a client can make the server hold: bytes, time and connections.
#include "common/testing/eventwait.h"
#include "common/testing/installedprogram.h"
#include "common/testing/qtprint.h"
#include "rest/restapi.h"
#include "rest/restserver.h"
#include "worklistdb/database.h"
#include "worklistdb/testing/worklistfixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each test gets its own temporary folder with a database and a log, a RestApi over both, and
// helpers that play the client over real loopback sockets. Call serve() first, since it sets the
// port that open() connects to. Keep the server in a local variable of the test: its note callback
// writes into `notes`, so it must not outlive the fixture.
class RestServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "restserver_test";
        static char* argv[] = {name, nullptr};
        // QCoreApplication keeps using argc and argv for as long as it lives, so both are static.
        // It is made once for the suite, because a process can have just one and the sockets need
        // it for their events.
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    void SetUp() override {
        orv::testing::createWorklistDatabase(dir.path() + "/Orvdb.mdb");
        db.setDatabasePath(dir.path() + "/Orvdb.mdb");
    }
    std::unique_ptr<orv::RestServer> serve(const QString& allowedHosts, orv::RestLimits limits = {}) {
        auto server = std::make_unique<orv::RestServer>(
            api, orv::HostList::parse(allowedHosts), [this](const QString& line) { notes << line; }, limits);
        port = orv::testing::freeLoopbackPort();
        // ASSERT_TRUE does not compile in a function that returns a value, so a failed listen is
        // recorded and the test goes on.
        EXPECT_TRUE(server->listen(QHostAddress::LocalHost, quint16(port)));
        return server;
    }
    std::unique_ptr<QTcpSocket> open() {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, quint16(port));
        // A refused peer may be connected and closed again before the first look.
        EXPECT_TRUE(orv::testing::waitWithEvents([&] {
            return socket->state() == QAbstractSocket::ConnectedState ||
                   socket->state() == QAbstractSocket::UnconnectedState;
        }));
        return socket;
    }
    // What comes back on `socket` until the server closes it, within `ms`; `closed` tells whether
    // it did.
    static QByteArray untilClosed(QTcpSocket& socket, int ms, bool* closed = nullptr) {
        QByteArray answer;
        const bool ended = orv::testing::waitWithEvents(
            [&] {
                answer += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            ms);
        if (closed) *closed = ended;
        return answer + socket.readAll();
    }
    QStringList logLines() const {
        QFile f(dir.path() + "/Jobs.log");
        f.open(QIODevice::ReadOnly);
        // The last line's CR LF would leave an empty piece, which SkipEmptyParts drops. With no
        // log file the result is an empty list.
        return QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
    }
    // Sends `request` and gives what comes back until the server answers or closes.
    QByteArray exchange(const QByteArray& request, bool* closed = nullptr) {
        const std::unique_ptr<QTcpSocket> opened = open();
        QTcpSocket& socket = *opened;
        socket.write(request);
        QByteArray answer;
        orv::testing::waitWithEvents([&] {
            answer += socket.readAll();
            // The end of the head is enough to stop, because a connection kept open after its
            // answer would otherwise hold this wait until it ran out.
            return answer.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
        });
        orv::testing::waitWithEvents([&] { return false; }, 100); // the body after the head
        answer += socket.readAll();
        if (closed) *closed = socket.state() == QAbstractSocket::UnconnectedState;
        return answer;
    }

    // Members are built in this order and destroyed in reverse. The initializer of `api` uses dir
    // and db, so both must stand above it, and the folder is removed only after the database
    // object is gone.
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
    // ASSERT stops the test on a wrong count, as the next line reads notes[0].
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

// ---------------------------------------------------------------- what a client can make it hold

const QByteArray kPost = "POST /worklists HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer secret-token\r\n";

// Each chunk is its size in hexadecimal, CR LF, the data, CR LF. The sum is rounded up to whole
// chunks: chunked(10, 4) carries 12 bytes. The closing zero chunk is left out, so a caller who
// wants a complete body appends "0\r\n\r\n" and one who wants an endless body does not.
QByteArray chunked(qsizetype size, qsizetype chunk) {
    QByteArray out;
    for (qsizetype sent = 0; sent < size; sent += chunk)
        out += QByteArray::number(chunk, 16) + "\r\n" + QByteArray(chunk, 'x') + "\r\n";
    return out;
}

TEST_F(RestServerTest, requests_over_the_limits_are_refused_as_they_arrive_and_logged) {
    struct Case {
        const char* name;
        QByteArray request;
        QByteArray status;
        QString logged;
    };
    // In the second case 3 << 20 is 3145728 bytes, sent as 48 chunks of 65536 against a limit of
    // 1048576. In the third the filler alone is 102400 bytes against 65536, and no blank line ever
    // ends the head.
    const Case cases[] = {
        // Only the head and a little of the body are sent: the answer comes from the head.
        {"a Content-Length over the limit", kPost + "Content-Length: 500000000\r\n\r\n" + QByteArray(100, 'x'),
         "HTTP/1.1 413 ", "REST 127.0.0.1 POST /worklists - 413 a body of 500000000 bytes, more than 1048576"},
        {"a chunked body past the limit, with no end",
         kPost + "Transfer-Encoding: chunked\r\n\r\n" + chunked(3 << 20, 64 * 1024), "HTTP/1.1 413 ",
         "REST 127.0.0.1 POST /worklists - 413 a body of more than 1048576 bytes"},
        {"a head with no end", "GET /health HTTP/1.1\r\nHost: x\r\nX-Filler: " + QByteArray(100 * 1024, 'f'),
         "HTTP/1.1 431 ", "REST 127.0.0.1 GET /health - 431 a request head of more than 65536 bytes"},
    };
    const auto server = serve("127.0.0.1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log starts afresh for each case, so the comparison below sees the lines of this case
        // alone.
        QFile::remove(dir.path() + "/Jobs.log");
        const std::unique_ptr<QTcpSocket> socket = open();
        socket->write(c.request);
        bool closed = false;
        const QByteArray answer = untilClosed(*socket, 5000, &closed);
        EXPECT_TRUE(answer.startsWith(c.status)) << answer.left(200).toStdString();
        EXPECT_TRUE(answer.contains("\r\nConnection: close\r\n"));
        EXPECT_TRUE(closed);
        // section(" - ", 1) drops what stands before the first separator and keeps the later ones,
        // so the expected text can contain " - " itself. The lines are joined first, so a second
        // log line would make the comparison fail.
        EXPECT_EQ(logLines().join('\n').section(" - ", 1), c.logged) << logLines().join('\n').toStdString();
    }
    EXPECT_EQ(db.query("SELECT COUNT(*) FROM DICOMWorkList;").value(0, 0), "0");
}

TEST_F(RestServerTest, bodies_at_the_limit_reach_the_api_whole) {
    const auto server = serve("127.0.0.1");
    const qsizetype limit = orv::RestApi::kMaxBody;
    const QByteArray plain = kPost + "Content-Length: " + QByteArray::number(limit) + "\r\n\r\n" + QByteArray(limit, 'x');
    // The limit has to count decoded bytes. With a limit of 1048576 this is 256 chunks of 4096,
    // each with 8 bytes of framing, so 1050624 bytes cross the wire before the closing chunk
    // although the body is exactly at the limit.
    const QByteArray inChunks = kPost + "Transfer-Encoding: chunked\r\n\r\n" + chunked(limit, 4096) + "0\r\n\r\n";
    for (const QByteArray& request : {plain, inChunks}) {
        // Not JSON: the API read all of it and says so.
        const QByteArray answer = exchange(request);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 400 ")) << answer.left(200).toStdString();
        // The expected text contains )" itself, which would end a plain raw string early; hence
        // the delimiter j.
        EXPECT_TRUE(answer.contains(R"j("Attribute":"(body)")j")) << answer.toStdString();
    }
    // Two requests in one write, as a pipelining client sends them, are both answered.
    const QByteArray health = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::unique_ptr<QTcpSocket> socket = open();
    socket->write(health + health);
    QByteArray answers;
    EXPECT_TRUE(orv::testing::waitWithEvents([&] {
        answers += socket->readAll();
        // Counting in the gathered bytes works whether the answers come in one read or are split
        // across several.
        return answers.count("HTTP/1.1 200 ") == 2;
    })) << answers.toStdString();
}

TEST_F(RestServerTest, silent_and_slow_connections_are_closed_after_the_request_time) {
    orv::RestLimits limits;
    limits.requestTimeoutMs = 1000;
    const auto server = serve("127.0.0.1", limits);
    // Silent from the start, and silent after an answer: closed without a word.
    const std::unique_ptr<QTcpSocket> silent = open();
    const std::unique_ptr<QTcpSocket> answered = open();
    answered->write("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    // A request that never ends: 408.
    const std::unique_ptr<QTcpSocket> slow = open();
    slow->write("GET /health HTTP/1.1\r\nHost: x\r\n");
    bool closed = false;
    // All three connections run out their second side by side during this first wait. The later
    // calls still get their answers, because a QTcpSocket keeps unread data after the peer has
    // closed.
    EXPECT_TRUE(untilClosed(*silent, 5000, &closed).isEmpty());
    EXPECT_TRUE(closed);
    EXPECT_TRUE(untilClosed(*answered, 5000, &closed).startsWith("HTTP/1.1 200 "));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(untilClosed(*slow, 5000, &closed).startsWith("HTTP/1.1 408 "));
    EXPECT_TRUE(closed);
    // The filter picks the 408 lines alone, so entries for the other connections do not matter
    // here.
    EXPECT_EQ(logLines().filter(" - 408 ").join('\n').section(" - ", 1).toStdString(),
              "REST 127.0.0.1 GET /health - 408 request not complete within 1 s (RestRequestSeconds)");
    EXPECT_TRUE(notes.isEmpty()) << notes.join('\n').toStdString();
}

TEST_F(RestServerTest, connections_past_the_limit_are_closed_at_once_and_logged) {
    orv::RestLimits limits;
    limits.maxConnections = 2;
    const auto server = serve("127.0.0.1", limits);
    std::unique_ptr<QTcpSocket> held[] = {open(), open()};
    orv::testing::waitWithEvents([] { return false; }, 100); // the server has taken both
    bool closed = false;
    EXPECT_EQ(exchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\n", &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_EQ(notes, QStringList({"REST connection refused from 127.0.0.1: 2 connections open (RestMaxConnections)"}));
    // One gone, the next is served.
    held[0].reset();
    // The server learns of the closed socket only through its events, so the first tries may still
    // be refused and the whole exchange is repeated. Each refusal can add to `notes`, which is why
    // its content is no longer predictable after this point.
    EXPECT_TRUE(orv::testing::waitWithEvents([&] {
        return exchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\n").startsWith("HTTP/1.1 200 ");
    }));
}

TEST_F(RestServerTest, a_request_that_finds_no_room_beside_the_others_is_answered_503) {
    orv::RestLimits limits;
    limits.maxHeldBytes = 2 << 20;
    const auto server = serve("127.0.0.1", limits);
    const QByteArray head = kPost + "Content-Length: 1048576\r\n\r\n";
    // 800 * 1024 is 819200 bytes. Two such parts make 1638400, below the 2097152 allowed; a third
    // would make 2457600. Each announced body is 1048576 bytes, just within the limit for a single
    // body, so it is not refused with 413.
    const qsizetype part = 800 * 1024;
    // Two requests half received hold 1.6 MB of the 2 MB; a third finds no room.
    std::unique_ptr<QTcpSocket> sockets[3];
    for (std::unique_ptr<QTcpSocket>& socket : sockets) {
        socket = open();
        socket->write(head + QByteArray(part, 'x'));
        // The bytes first have to leave the client's buffer, then the pause gives the server time
        // to read them. Without this order it would be open which of the three requests finds no
        // room.
        orv::testing::waitWithEvents([&] { return socket->bytesToWrite() == 0; });
        orv::testing::waitWithEvents([] { return false; }, 100);
    }
    bool closed = false;
    EXPECT_TRUE(untilClosed(*sockets[2], 5000, &closed).startsWith("HTTP/1.1 503 "));
    EXPECT_TRUE(closed);
    // The first two still have their room and finish.
    for (int i = 0; i < 2; ++i) {
        // The missing 229376 bytes complete the body. The requests finish one after the other, so
        // the first reaches its full size while the second still holds 819200, together 1867776
        // bytes. The 400 is the API's answer to a whole body that is not JSON.
        sockets[i]->write(QByteArray(1048576 - part, 'x'));
        QByteArray answer;
        EXPECT_TRUE(orv::testing::waitWithEvents([&] {
            answer += sockets[i]->readAll();
            return answer.contains("\r\n\r\n");
        }));
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 400 ")) << answer.toStdString();
    }
    EXPECT_EQ(logLines().filter(" - 503 ").join('\n').section(" - ", 1).toStdString(),
              "REST 127.0.0.1 POST /worklists - 503 requests being received hold more than 2 MB (RestMaxHeldMB)");
}

} // namespace
