// Drains backlogs through the order loop with the timer's cadence (a tick, then 200 ms until the
// next one) and prints orders per second, the longest tick (how long the window waits), the time
// from one message's arrival to its row, and the longest tick with a huge file and one at the size
// limit among the orders.
//
//   orv_intake_loop_bench [ORDERS [MESSAGES [CONNECTIONS]]]   defaults 10000 2000 8
//   ORV_BENCH_BUDGET_MS=0 ORV_BENCH_NO_BACKLOG_TICKS=1 ...   about one file per tick, as before
//
// With CONNECTIONS > 0 the messages are sent to the built orvlisten over that many connections
// (each waits for its acknowledgement, as MLLP requires), and the time runs from the first frame
// to the last row in DICOMWorkList.
#include "common/clock.h"
#include "hl7/messagefile.h"
#include "intake/hl7order.h"
#include "intake/orderloop.h"
#include "intake/tests/ormmessage.h"
#include "worklistdb/database.h"
#include "worklistdb/testing/worklistfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTickMs = 200;

QString orm(int i) {
    return QStringLiteral("\x0BMSH|^~\\&|RIS|HOSP|ORV|SITE|20240515070000||ORM^O01|%1|P|2.3\r"
                          "PID|1||PAT%1^^^HOSP||MESSAGE^PATIENT%1||19650812|F\r"
                          "PV1|1|O|RAD||||1234^WHO^JOHN|5678^REFER^ANNA\r"
                          "ORC|NW|ORD%1||||^^^20240516093000^^R\r"
                          "OBR|1|ORD%1||CT1^CT HEAD|||20240516093000|||||||||||ACC%2||||||CT\r\x1C\r")
        .arg(i)
        .arg(i, 6, 10, QLatin1Char('0'));
}

QByteArray order(int i) {
    return QStringLiteral("[Worklist]\r\nAction=NEW\r\n00100010=ORDER^PATIENT%1\r\n00100020=P%1\r\n"
                          "0020000D=1.2.826.0.1.%1\r\n00080060=MR\r\n")
        .arg(i)
        .toUtf8();
}

struct Drain {
    double seconds = 0;
    int ticks = 0;
    qint64 longestTickMs = 0;
    int rows = 0;
};

class Bench {
public:
    Bench() {
        for (const char* f : {"hl7", "job", "log", "Portico/database", "outside"})
            QDir(dir.path()).mkpath(f);
        orv::testing::createWorklistDatabase(path("Portico/database/Orvdb.mdb"));
        db.setDatabasePath(path("Portico/database/Orvdb.mdb"));
        QFile def(path("Portico/dicom.sql"));
        def.open(QIODevice::WriteOnly);
        def.write(orv::testing::definitionFile());
        def.close();
        orv::BuildHL7Mapping(path("Portico/dicom.sql"), path("Portico/HL7.ini"));
        files.hl7Folder = path("hl7/");
        files.jobFolder = path("job/");
        files.failFolder = path("fail/");
        files.backupFolder = path("bck_txt/");
        files.activityLog = path("log/Jobs_bench.log");
        files.conversion = {path("Portico/HL7.ini"), path("tmp.dat"), path("job/")};
        startLoop();
    }
    // A loop started now, as when the worklist is started with files waiting.
    void startLoop() {
        loop = std::make_unique<orv::OrderLoop>(files, db);
        if (const QByteArray budget = qgetenv("ORV_BENCH_BUDGET_MS"); !budget.isEmpty())
            loop->setTickBudgetMs(budget.toLongLong());
    }
    QString path(const QString& name) const { return dir.path() + "/" + name; }
    int rows() { return db.query("SELECT COUNT(*) FROM DICOMWorkList;").value(0, 0).toInt(); }

    // Ticks with the timer's cadence until `rows` rows are in the table (or a minute without one).
    Drain drainTo(int target, const QElapsedTimer& since) {
        Drain d;
        int last = rows();
        QElapsedTimer idle;
        idle.start();
        for (;;) {
            QElapsedTimer tick;
            tick.start();
            loop->Tick();
            d.longestTickMs = std::max(d.longestTickMs, tick.elapsed());
            ++d.ticks;
            d.rows = rows();
            if (d.rows >= target) break;
            if (d.rows != last) idle.restart();
            last = d.rows;
            if (idle.elapsed() > 60'000) break;
            // The main window's timer comes back at once while the loop has a backlog.
            if (!loop->hasBacklog() || qEnvironmentVariableIsSet("ORV_BENCH_NO_BACKLOG_TICKS"))
                QThread::msleep(kTickMs);
            else
                QCoreApplication::processEvents();
        }
        d.seconds = since.nsecsElapsed() / 1e9;
        return d;
    }

    QTemporaryDir dir;
    orv::Database db;
    orv::OrderLoopFiles files;
    std::unique_ptr<orv::OrderLoop> loop;
};

void print(const char* what, int n, const Drain& d) {
    std::printf("  %-44s %6d rows in %7.2f s = %7.1f orders/s, %4d ticks, longest tick %4lld ms\n", what,
                d.rows, d.seconds, d.rows / d.seconds, d.ticks, static_cast<long long>(d.longestTickMs));
    if (d.rows != n) std::printf("  ** only %d of %d rows arrived\n", d.rows, n);
}

// One sender: connects, sends its messages one after the other, each after the previous ACK.
void sendMessages(quint16 port, int from, int to, std::atomic<int>& acked) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (int i = from; i < to; ++i) {
        const QByteArray frame = orm(i).toUtf8();
        if (::send(fd, frame.constData(), size_t(frame.size()), 0) != frame.size()) break;
        QByteArray ack;
        char buf[512];
        while (!ack.contains("\x1C\r")) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            ack.append(buf, n);
        }
        if (ack.contains("MSA|AA|")) ++acked;
    }
    ::close(fd);
}

quint16 freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int orders = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int messages = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int connections = argc > 3 ? std::atoi(argv[3]) : 8;
    std::printf("Order loop, tick every %d ms after the last one ended, budget %s ms\n", kTickMs,
                qEnvironmentVariableIsEmpty("ORV_BENCH_BUDGET_MS")
                    ? "50 (default)"
                    : qgetenv("ORV_BENCH_BUDGET_MS").constData());

    { // 1. A backlog of order files from another system, finished while the worklist was stopped.
        Bench b;
        for (int i = 0; i < orders; ++i) {
            QFile f(b.path(QStringLiteral("job/bench%1.txt").arg(i, 5, 10, QLatin1Char('0'))));
            f.open(QIODevice::WriteOnly);
            f.write(order(i));
            f.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
        }
        b.startLoop();
        QElapsedTimer t;
        t.start();
        print("backlog of order files in job/", orders, b.drainTo(orders, t));
    }
    { // 2. A backlog of message files, as the listener leaves them while the worklist is stopped.
        Bench b;
        for (int i = 0; i < messages; ++i)
            orv::writeMessageFile(
                b.path(QStringLiteral("hl7/20240515_070000_%1.hl7").arg(i, 5, 10, QLatin1Char('0'))), orm(i));
        QElapsedTimer t;
        t.start();
        print("backlog of HL7 message files in hl7/", messages, b.drainTo(messages, t));
    }
    if (connections > 0) { // 3. Messages sent to orvlisten while the loop runs.
        Bench b;
        const quint16 port = freePort();
        QProcess listener;
        listener.start(QStringLiteral(ORV_PROGRAM_DIR "/orvlisten"),
                       {QString::number(port), b.path("hl7/"), b.path("log/")});
        listener.waitForStarted();
        QThread::msleep(300);
        std::atomic<int> acked{0};
        QElapsedTimer t;
        t.start();
        std::vector<std::thread> senders;
        for (int c = 0; c < connections; ++c)
            senders.emplace_back(sendMessages, port, c * messages / connections,
                                 (c + 1) * messages / connections, std::ref(acked));
        std::atomic<qint64> lastAckNs{0};
        std::thread watcher([&] {
            for (auto& sender : senders)
                sender.join();
            lastAckNs = t.nsecsElapsed();
        });
        const Drain d = b.drainTo(messages, t);
        watcher.join();
        char label[96];
        std::snprintf(label, sizeof label, "%d messages over %d connections (first frame)", messages,
                      connections);
        print(label, messages, d);
        std::printf("  %-44s %6d acknowledged AA, the last after %.2f s\n", "", acked.load(),
                    lastAckNs / 1e9);
        listener.kill();
        listener.waitForFinished();
    }
    { // 4. One message into an idle loop: arrival (the listener's rename) to row, 10 phases.
        Bench b;
        std::vector<double> ms;
        for (int i = 0; i < 10; ++i) {
            std::atomic<qint64> arrived{0};
            QElapsedTimer clock;
            clock.start();
            std::thread writer([&] {
                QThread::msleep(37 * i % kTickMs + 50);
                const QString tmp = b.path(QStringLiteral("hl7/.%1.tmp").arg(i));
                orv::writeMessageFile(tmp, orm(900000 + i));
                arrived = clock.nsecsElapsed();
                QFile::rename(
                    tmp,
                    b.path(QStringLiteral("hl7/20240515_080000_%1.hl7").arg(i, 3, 10, QLatin1Char('0'))));
            });
            for (;;) {
                b.loop->Tick();
                if (b.rows() == i + 1) break;
                QThread::msleep(kTickMs);
            }
            ms.push_back((clock.nsecsElapsed() - arrived) / 1e6);
            writer.join();
        }
        std::sort(ms.begin(), ms.end());
        std::printf("  %-44s median %6.1f ms, max %6.1f ms (10 arrivals at different tick phases)\n",
                    "one message into an idle loop, to its row", ms[ms.size() / 2], ms.back());
    }
    { // 5. One order file from another system into an idle loop: it waits for the settle time.
        Bench b;
        QElapsedTimer clock;
        clock.start();
        QFile f(b.path("job/single.txt"));
        f.open(QIODevice::WriteOnly);
        f.write(order(1));
        f.close();
        const qint64 arrived = clock.nsecsElapsed();
        while (b.rows() < 1) {
            b.loop->Tick();
            if (b.rows() >= 1) break;
            QThread::msleep(kTickMs);
        }
        std::printf("  %-44s %6.1f ms (settle time 2000 ms)\n",
                    "one order file into an idle loop, to its row", (clock.nsecsElapsed() - arrived) / 1e6);
    }
    { // 6. A file of 1 GB (refused unread) and one at the size limit (read in steps) among orders.
        Bench b;
        QFile huge(b.path("job/a_huge.txt"));
        huge.open(QIODevice::WriteOnly);
        huge.resize(qint64(1) << 30); // sparse: no gigabyte is written, but the loop sees its size
        huge.close();
        const QByteArray head = order(0);
        QFile limit(b.path("job/b_limit.txt"));
        limit.open(QIODevice::WriteOnly);
        limit.write(head + "00321060=" + QByteArray(orv::kDefaultIntakeFileLimit - head.size() - 11, 'x') +
                    "\r\n");
        limit.close();
        const int small = 100;
        for (int i = 1; i <= small; ++i) {
            QFile f(b.path(QStringLiteral("job/c%1.txt").arg(i, 3, 10, QLatin1Char('0'))));
            f.open(QIODevice::WriteOnly);
            f.write(order(i));
        }
        for (const QString& name : QDir(b.path("job")).entryList(QDir::Files)) {
            QFile f(b.path("job/" + name));
            f.open(QIODevice::ReadWrite);
            f.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
        }
        b.startLoop();
        QElapsedTimer t;
        t.start();
        print("1 GB file + 4 MB file + 100 orders in job/", small + 1, b.drainTo(small + 1, t));
        std::printf("  %-44s %s\n", "",
                    QFile::exists(b.path("fail/a_huge.txt")) ? "the 1 GB file went to fail/ unread"
                                                             : "** the 1 GB file is not in fail/");
    }
    return 0;
}
