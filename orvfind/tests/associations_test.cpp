// How the built orvfind takes its associations: each in a process of its own, requests waited for
// side by side, limits and deadlines from dicom.ini; against DCMTK's echoscu, our churnscu and
// peers that send what no toolkit sends.
#include "common/testing/qtprint.h"
#include "odbcfixture.h"
#include "orvfind/tools/rawpdu.h"
#include "runningscp.h"
#include "worklistfixture.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/scu.h"

#include <atomic>
#include <csignal>
#include <thread>

using namespace orv;
using orv::test::RunningScp;
using orv::test::ServiceFolder;

namespace {

const QString kAe = QStringLiteral("ORVANE");

// A modality on one association: C-ECHO and worklist C-FIND.
class Modality : public DcmSCU {
public:
    bool open(quint16 port, const char* callingAe, const char* patientName = nullptr) {
        setPeerHostName("127.0.0.1");
        setPeerPort(port);
        setPeerAETitle("ORVANE");
        setAETitle(callingAe);
        setACSETimeout(10);
        setDIMSETimeout(10);
        setDIMSEBlockingMode(DIMSE_NONBLOCKING);
        patientName_ = patientName;
        OFList<OFString> ts;
        ts.push_back(UID_LittleEndianExplicitTransferSyntax);
        addPresentationContext(UID_VerificationSOPClass, ts);
        addPresentationContext(UID_FINDModalityWorklistInformationModel, ts);
        return initNetwork().good() && negotiateAssociation().good();
    }
    bool echo() { return sendECHORequest(0).good(); }
    // The final status of a query for Patient ID P1 (0xffff when none came).
    Uint16 find() {
        DcmDataset query;
        query.putAndInsertString(DCM_PatientID, "P1");
        query.putAndInsertString(DCM_PatientName, patientName_ ? patientName_ : "");
        OFList<QRResponse*> responses;
        Uint16 status = 0xffff;
        const T_ASC_PresentationContextID pc = findPresentationContextID(UID_FINDModalityWorklistInformationModel, "");
        if (pc != 0 && sendFINDRequest(pc, &query, &responses).good())
            for (QRResponse* r : responses)
                status = r->m_status;
        for (QRResponse* r : responses)
            delete r;
        return status;
    }
    bool close() { return releaseAssociation().good(); }

private:
    const char* patientName_ = nullptr;
};

QByteArray bytes(const std::string& s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

class AssociationTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.writeFile(QStringLiteral("dicom.sql"), test::defaultDicomSql().toUtf8());
        const test::RunResult r = folder_.run({QStringLiteral("-r")});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        folder_.exec(QStringLiteral("INSERT INTO DICOMWorkList (WLID, PatientNam, PatientID, Modality, StartDate) "
                                    "VALUES ('1', 'DOE^JOHN', 'P1', 'CT', '20261215')"));
    }

    void start(const QByteArray& settings = {}) {
        ASSERT_TRUE(scp_.start("MyACRNema= ORVANE\r\n" + settings, {QStringLiteral("-v")}, kAe))
            << "orvfind does not answer C-ECHO";
        // The database is prepared beside the first associations; wait for it, so that the processes
        // looked at below are the associations' only.
        scp_.waitForLog(QStringLiteral("Database indexes ready"));
    }

    // echoscu, which gives up when its association is not accepted within 5 s.
    test::RunResult echo(const QString& callingAe = QStringLiteral("ECHOSCU")) {
        return test::runTool(QStringLiteral("echoscu"),
                             {QStringLiteral("-ta"), QStringLiteral("5"), QStringLiteral("-aet"), callingAe,
                              QStringLiteral("-aec"), kAe, QStringLiteral("127.0.0.1"),
                              QString::number(scp_.port())},
                             15000);
    }

    std::unique_ptr<QTcpSocket> connectRaw() {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, scp_.port());
        EXPECT_TRUE(socket->waitForConnected(5000));
        return socket;
    }

    ServiceFolder folder_;
    RunningScp scp_{folder_};
};

TEST_F(AssociationTest, ChurnOfEveryKindFromSeveralClientsLeavesTheScpServingAndIdle) {
    start("RequestTimeout= 2\r\n");
    const int threadsIdle = scp_.threads();
    // Seven kinds in turn: C-ECHO, C-FIND, refused, aborted, mutated request, mutated command, garbage.
    const test::RunResult r = test::runTool(QStringLiteral(ORV_CHURNSCU),
                                            {QStringLiteral("--clients"), QStringLiteral("4"),
                                             QStringLiteral("--associations"), QStringLiteral("280"),
                                             QStringLiteral("--wait"), QStringLiteral("500"),
                                             QStringLiteral("127.0.0.1"), QString::number(scp_.port())},
                                            120000);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    for (const char* kind : {"echo 40 unexpected 0", "find 40 unexpected 0", "refused 40 unexpected 0",
                             "aborted 40 unexpected 0"})
        EXPECT_TRUE(r.out.contains(QLatin1String(kind))) << kind << "\n" << r.out.toStdString();
    ASSERT_TRUE(scp_.running());
    // Every association's process ended; the listening process is as it was.
    EXPECT_TRUE(scp_.waitForNoChildren(15000)) << scp_.childProcesses().size() << " processes left";
    EXPECT_EQ(scp_.threads(), threadsIdle);
    const QString log = scp_.progress();
    EXPECT_FALSE(log.contains(QLatin1String("ended abnormally"))) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("C-FIND from CHURN_FIND: 1 of 1 matches sent")), 40);
    EXPECT_EQ(echo().exitCode, 0);
}

TEST_F(AssociationTest, ARequestSentByteByByteHoldsNoOtherAssociation) {
    start("RequestTimeout= 3\r\n");
    // A whole, good request: its head with the AE titles, then one byte every 200 ms (30 s more).
    const std::string request = rawpdu::associateRq("ORVANE", "SLOWPOKE");
    std::atomic<bool> stop{false};
    std::thread slow([&] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, scp_.port());
        if (!socket.waitForConnected(5000)) return;
        socket.write(request.data(), 50);
        for (size_t i = 50; i < request.size() && !stop; ++i) {
            socket.write(request.data() + i, 1);
            socket.waitForBytesWritten(1000);
            QThread::msleep(200);
        }
    });
    QThread::msleep(300); // its first bytes are there
    for (int i = 0; i < 3; ++i) {
        const test::RunResult e = echo();
        EXPECT_EQ(e.exitCode, 0) << e.out.toStdString();
    }
    const QString log = scp_.waitForLog(QStringLiteral("not complete within 3 s"));
    stop = true;
    slow.join();
    EXPECT_TRUE(log.contains(QStringLiteral("Association from SLOWPOKE (127.0.0.1) refused: association request not "
                                            "readable: not complete within 3 s")))
        << log.toStdString();
}

TEST_F(AssociationTest, ThreeHundredSilentConnectionsHoldNoOtherAssociation) {
    start("RequestTimeout= 2\r\n");
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 300; ++i)
        silent.push_back(connectRaw());
    // And two that stop in the middle of their request.
    for (int i = 0; i < 2; ++i) {
        silent.push_back(connectRaw());
        silent.back()->write(bytes(rawpdu::associateRq("ORVANE", "HALFWAY").substr(0, 50)));
        silent.back()->waitForBytesWritten(1000);
    }
    const test::RunResult e = echo();
    EXPECT_EQ(e.exitCode, 0) << e.out.toStdString();
    Modality modality;
    ASSERT_TRUE(modality.open(scp_.port(), "CT1"));
    EXPECT_EQ(modality.find(), 0x0000);
    EXPECT_TRUE(modality.close());
    // Each one is given up at its deadline and named.
    const QString log = scp_.waitForLog(QStringLiteral("not complete within 2 s"), 302);
    EXPECT_EQ(log.count(QStringLiteral("not complete within 2 s")), 302);
    EXPECT_EQ(log.count(QStringLiteral("Association from HALFWAY (127.0.0.1) refused")), 2);
    for (auto& s : silent)
        EXPECT_TRUE(s->state() == QAbstractSocket::UnconnectedState || s->waitForDisconnected(1000));
}

TEST_F(AssociationTest, AnIdleAssociationIsEndedAfterTheIdleTimeout) {
    start("IdleTimeout= 2\r\n");
    struct Case {
        const char* name;
        bool dribble; // sends the start of a message, then a byte every 500 ms
    };
    for (const Case c : {Case{"silent", false}, Case{"dribbling", true}}) {
        SCOPED_TRACE(c.name);
        const int before = scp_.progress().count(QStringLiteral("ended: idle for 2 s"));
        auto socket = connectRaw();
        socket->write(bytes(rawpdu::associateRq("ORVANE", "IDLER")));
        ASSERT_TRUE(socket->waitForReadyRead(30000));
        ASSERT_EQ(socket->read(1), QByteArray("\x02")); // accepted
        socket->readAll();
        QElapsedTimer t;
        t.start();
        const std::string command = rawpdu::echoCommand();
        size_t sent = 0;
        // The SCP closes the connection: far sooner than the 30 s of dribbling that would finish.
        while (socket->state() == QAbstractSocket::ConnectedState && t.elapsed() < 15000) {
            if (c.dribble && sent + 1 < command.size()) socket->write(command.data() + sent++, 1);
            socket->waitForDisconnected(500);
        }
        EXPECT_NE(socket->state(), QAbstractSocket::ConnectedState);
        EXPECT_GE(t.elapsed(), 1500);
        const QString log = scp_.waitForLog(QStringLiteral("ended: idle for 2 s"), before + 1);
        EXPECT_EQ(log.count(QStringLiteral("Association with IDLER (127.0.0.1) ended: idle for 2 s")), before + 1)
            << log.toStdString();
    }
    // A modality that keeps talking keeps its association past the idle time: short pauses, so
    // a loaded machine's slow echo never makes one of them an idle time.
    Modality modality;
    ASSERT_TRUE(modality.open(scp_.port(), "CT1"));
    QElapsedTimer talking;
    talking.start();
    for (int i = 0; talking.elapsed() < 3000; ++i) {
        QThread::msleep(300);
        ASSERT_TRUE(modality.echo()) << i;
    }
    EXPECT_TRUE(modality.close());
}

TEST_F(AssociationTest, OneAssociationOverTheLimitIsRefusedWithItsPeerNamed) {
    start("MaxAssociations= 2\r\n");
    Modality first, second;
    ASSERT_TRUE(first.open(scp_.port(), "CT1"));
    ASSERT_TRUE(second.open(scp_.port(), "CT2"));
    const test::RunResult refused = echo();
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.out.contains(QLatin1String("Local Limit Exceeded"))) << refused.out.toStdString();
    const QString log = scp_.waitForLog(QStringLiteral("local limit exceeded"));
    EXPECT_TRUE(log.contains(
        QStringLiteral("Association from ECHOSCU (127.0.0.1) refused: local limit exceeded (2 associations)")))
        << log.toStdString();
    // The two go on; once one has ended, a third is taken.
    EXPECT_TRUE(first.echo());
    EXPECT_EQ(second.find(), 0x0000);
    EXPECT_TRUE(first.close());
    QElapsedTimer t;
    t.start();
    while (scp_.childProcesses().size() > 1 && t.elapsed() < 5000)
        QThread::msleep(20);
    EXPECT_EQ(echo().exitCode, 0);
    EXPECT_TRUE(second.close());
}

// One modality that keeps opening associations (and keeps each alive) takes no more than its own
// places: another AE title from the same address is still served.
TEST_F(AssociationTest, ACallingAeTitleAtItsLimitLeavesTheOthersTheirPlaces) {
    start("MaxAssociations= 6\r\nMaxAssociationsPerPeer= 2\r\n");
    EXPECT_TRUE(scp_.progress().contains(QLatin1String("(up to 6 associations, 2 of one calling AE title)")));
    Modality first, second;
    ASSERT_TRUE(first.open(scp_.port(), "HOG"));
    ASSERT_TRUE(second.open(scp_.port(), "HOG"));
    const test::RunResult refused = echo(QStringLiteral("HOG"));
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.out.contains(QLatin1String("Local Limit Exceeded"))) << refused.out.toStdString();
    const QString log = scp_.waitForLog(QStringLiteral("MaxAssociationsPerPeer"));
    EXPECT_TRUE(
        log.contains(QStringLiteral("Association from HOG (127.0.0.1) refused: local limit exceeded (2 "
                                    "associations of HOG, MaxAssociationsPerPeer)")))
        << log.toStdString();

    EXPECT_EQ(echo(QStringLiteral("CT1")).exitCode, 0) << "another AE title from the same address";
    EXPECT_TRUE(first.echo());
    EXPECT_EQ(second.find(), 0x0000);
    // Once one of its own has ended, HOG has a place again.
    EXPECT_TRUE(first.close());
    QElapsedTimer t;
    t.start();
    while (scp_.childProcesses().size() > 1 && t.elapsed() < 5000)
        QThread::msleep(20);
    EXPECT_EQ(echo(QStringLiteral("HOG")).exitCode, 0);
    EXPECT_TRUE(second.close());
}

TEST_F(AssociationTest, AnAssociationWhoseProcessCrashesEndsAloneAndIsNamed) {
    start();
    Modality crashing, other;
    ASSERT_TRUE(crashing.open(scp_.port(), "CRASHER"));
    const QList<qint64> first = scp_.childProcesses();
    ASSERT_EQ(first.size(), 1);
    ASSERT_TRUE(other.open(scp_.port(), "CT2"));
    ASSERT_EQ(scp_.childProcesses().size(), 2);
    ::kill(pid_t(first[0]), SIGSEGV);
    const QString log = scp_.waitForLog(QStringLiteral("ended abnormally"));
    EXPECT_TRUE(log.contains(QStringLiteral("Association from CRASHER (127.0.0.1) ended abnormally: signal 11 (SIGSEGV)")))
        << log.toStdString();
    EXPECT_FALSE(crashing.echo());
    EXPECT_EQ(other.find(), 0x0000);
    EXPECT_TRUE(other.close());
    EXPECT_EQ(echo().exitCode, 0);
}

TEST_F(AssociationTest, LineBreaksFromOutsideCannotForgeLogLines) {
    start();
    Modality modality;
    ASSERT_TRUE(modality.open(scp_.port(), "CT\nFORGED", "DOE\r\nFORGED line"));
    EXPECT_EQ(modality.find(), 0x0000);
    EXPECT_TRUE(modality.close());
    const QString log = scp_.waitForLog(QStringLiteral("Association released"));
    EXPECT_TRUE(log.contains(QStringLiteral("Association request from CT\\x0AFORGED (127.0.0.1)"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("0010,0010=DOE\\x0D\\x0AFORGED line"))) << log.toStdString();
    for (const QString& line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_FALSE(line.startsWith(QLatin1String("FORGED"))) << line.toStdString();
}

TEST_F(AssociationTest, APortInUseEndsTheScpWithItsReason) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, 0));
    folder_.writeFile(QStringLiteral("dicom.ini"),
                      "[sscscp]\r\nMyACRNema= ORVANE\r\nTCPPort= " + QByteArray::number(holder.serverPort()) + "\r\n");
    // It ends by itself, with its line, and starts nothing that could outlive it.
    const test::RunResult r = folder_.run({QStringLiteral("-v")}, 10000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("Worklist SCP stopped: cannot listen on port %1").arg(holder.serverPort())))
        << r.out.toStdString();
}

} // namespace
