// Who may talk to the built orvfind: AllowedPeers and MppsPeers against DCMTK's findscu and echoscu
// and our mppsscu, the address it listens on, and its TLS port with certificates made by openssl.
#include "common/testing/qtprint.h"
#include "common/testing/testcertificates.h"
#include "odbcfixture.h"
#include "runningscp.h"
#include "worklistfixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/scu.h"
#include "dcmtk/dcmtls/tlslayer.h"

#include <memory>

using namespace orv;
using orv::test::RunResult;
using orv::test::ServiceFolder;

namespace {

// A modality holding one association open over TLS, anonymous (no certificate of its own), trusting
// the site CA for the SCP's certificate.
class TlsModality : public DcmSCU {
public:
    // Gives false at the first step that fails. The titles, timeouts and presentation context are
    // set before the network is made, the TLS layer is attached to that network, and the
    // association is negotiated last, over TLS.
    bool open(quint16 port, const char* callingAe, const QString& caFile) {
        auto tls = std::make_unique<DcmTLSTransportLayer>(NET_REQUESTOR, nullptr, OFTrue);
        // The profile selects the cipher suites and the activation hands them to OpenSSL, so the
        // two calls keep this order.
        if (tls->setTLSProfile(TSP_Profile_BCP195_ND).bad() || tls->activateCipherSuites().bad() ||
            tls->addTrustedCertificateFile(caFile.toUtf8().constData(), DCF_Filetype_PEM).bad())
            return false;
        // On the requesting side this makes the handshake fail unless the SCP shows a certificate
        // that the CA file just added can verify.
        tls->setCertificateVerification(DCV_requireCertificate);
        // The layer is kept as a member because the network uses it by pointer for as long as the
        // association is open.
        tls_ = std::move(tls);
        setPeerHostName("127.0.0.1");
        setPeerPort(port);
        setPeerAETitle("ORVANE");
        setAETitle(callingAe);
        setACSETimeout(10);
        setDIMSETimeout(10);
        // DCMTK heeds the DIMSE timeout just in non-blocking mode; in blocking mode an SCP that
        // stopped answering would hang the test.
        setDIMSEBlockingMode(DIMSE_NONBLOCKING);
        OFList<OFString> ts;
        ts.push_back(UID_LittleEndianExplicitTransferSyntax);
        addPresentationContext(UID_VerificationSOPClass, ts);
        return initNetwork().good() && useSecureConnection(tls_.get()).good() &&
               negotiateAssociation().good();
    }
    // With presentation context 0, DcmSCU looks up the accepted context for the verification class
    // itself.
    bool echo() { return sendECHORequest(0).good(); }
    bool close() { return releaseAssociation().good(); }
    ~TlsModality() override {
        // Reached with an open association when a failed assertion ends a test before its close();
        // releasing here gives the SCP its place back.
        if (isConnected()) releaseAssociation();
        freeNetwork(); // before the layer it uses goes
    }

private:
    std::unique_ptr<DcmTLSTransportLayer> tls_;
};

// GoogleTest builds a new fixture for each test, so each has its own service folder, database and
// SCP. SetUp leaves one CT entry in the database but starts nothing: a test calls start() with its
// settings first, which fills port_, and then reaches the SCP through echo(), find() and report().
class ScpAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.writeFile(QStringLiteral("dicom.sql"), test::defaultDicomSql().toUtf8());
        // This comes before the INSERT, which needs the worklist table to be there. A failed
        // assertion in SetUp keeps the test body from running.
        const RunResult r = folder_.run({QStringLiteral("-r")});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // The one entry the tests count on: modality CT is what find() asks for, and the study UID
        // and accession number are the ones report() refers to. A second CT row would break each
        // check for exactly one answer.
        folder_.exec(QStringLiteral("INSERT INTO DICOMWorkList (WLID, PatientNam, PatientID, Modality, StartDate, "
                                    "StudyInsta, AccessionN) VALUES ('1', 'DOE^JOHN', 'P1', 'CT', '20261215', "
                                    "'1.2.826.1.1', 'ACC1')"));
        // Chosen before the settings are written, as tlsSettings() puts it into them and the
        // clients connect to it.
        tlsPort_ = test::freePort();
    }

    static const orv::testing::TestCertificates& certificates() { return orv::testing::testCertificates(); }

    // Starts orvfind with `settings` and waits until it answers a C-ECHO from `echoAe` on `host`.
    void start(const QByteArray& settings, const QString& echoAe = QStringLiteral("ECHOSCU"),
               const QString& host = QStringLiteral("127.0.0.1")) {
        // Set before the start, which waits for this echo to be answered. With AllowedPeers in the
        // settings the echoing title must be in the list too, which is why the tests list ECHOSCU.
        scp_.setEchoFrom(echoAe, host);
        // ORVANE is the title the SCP answers to and the one the clients call. A failed assertion
        // leaves just this helper, not the calling test, and port_ then stays 0.
        ASSERT_TRUE(scp_.start("MyACRNema= ORVANE\r\n" + settings, {QStringLiteral("-v")}, QStringLiteral("ORVANE")))
            << "orvfind does not answer C-ECHO\n"
            << scp_.progress().toStdString();
        port_ = scp_.port();
    }
    QString log() { return scp_.progress(); }
    QString waitForLog(const QString& text) { return scp_.waitForLog(text); }

    // Port 0 stands for the plain port of the running SCP. The TLS options go in front of host and
    // port, which echoscu takes as its last arguments.
    RunResult echo(const QString& callingAe, const QString& host = QStringLiteral("127.0.0.1"),
                   const QStringList& tls = {}, quint16 port = 0) {
        return test::runTool(QStringLiteral("echoscu"),
                             QStringList{QStringLiteral("-ta"), QStringLiteral("5"), QStringLiteral("-aet"), callingAe,
                                         QStringLiteral("-aec"), QStringLiteral("ORVANE")} +
                                 tls + QStringList{host, QString::number(port ? port : port_)},
                             15000);
    }
    // The exit code tells whether the association worked, the answers whether entries came back; a
    // query that matches nothing can end with 0 and no answers.
    struct Found {
        int exitCode = -1;
        QString out;  // what findscu printed
        int answers = 0;
    };
    // findscu -W for CT entries.
    Found find(const QString& callingAe, const QStringList& tls = {}, quint16 port = 0) {
        // A new folder for each query, so response files of an earlier one are not counted. It is
        // removed on return, after the files in it were counted.
        QTemporaryDir out;
        // -X makes findscu write each response into a file of the folder named by -od. The
        // accession number is asked for without a value, so it is just returned; the modality CT
        // inside the scheduled step sequence is what selects.
        const RunResult r = test::runTool(
            QStringLiteral("findscu"),
            QStringList{QStringLiteral("-W"), QStringLiteral("-X"), QStringLiteral("-od"), out.path(),
                        QStringLiteral("-aet"), callingAe, QStringLiteral("-aec"), QStringLiteral("ORVANE"),
                        QStringLiteral("-k"), QStringLiteral("0008,0050"), QStringLiteral("-k"),
                        QStringLiteral("0040,0100[0].0008,0060=CT")} +
                tls + QStringList{QStringLiteral("127.0.0.1"), QString::number(port ? port : port_)},
            15000);
        return {r.exitCode, r.out, int(QDir(out.path()).entryList({QStringLiteral("rsp*.dcm")}, QDir::Files).size())};
    }
    // mppsscu N-CREATE of a step IN PROGRESS for the entry; its printed answer.
    RunResult report(const QString& callingAe) {
        // The study UID and accession number are those of the entry made in SetUp, so the reported
        // step belongs to that entry. The exit code alone does not tell whether the SCP took the
        // report; the tests read the printed status.
        return test::runTool(QStringLiteral(ORV_MPPSSCU),
                             {QStringLiteral("-aet"), callingAe, QStringLiteral("-aec"), QStringLiteral("ORVANE"),
                              QStringLiteral("127.0.0.1"), QString::number(port_), QStringLiteral("create"),
                              QStringLiteral("-k"), QStringLiteral("0040,0252=IN PROGRESS"), QStringLiteral("-k"),
                              QStringLiteral("0040,0270[0].0020,000d=1.2.826.1.1"), QStringLiteral("-k"),
                              QStringLiteral("0040,0270[0].0008,0050=ACC1")});
    }
    // Read from the database itself, so a test sees what was stored and not just what the SCP
    // answered.
    int performedSteps() {
        return int(folder_.column(QStringLiteral("SELECT COUNT(*) FROM PERFORMEDSTEPS")).value(0).toInt());
    }
    // The TLS port; the site CA's file only when client certificates are required or `caFile`.
    QByteArray tlsSettings(bool requireClientCertificate, bool caFile = false) {
        // The two flags give three modes: neither set asks for no client certificate, caFile alone
        // checks one that is shown, and requireClientCertificate refuses a client without one.
        const orv::testing::TestCertificates& c = certificates();
        QByteArray s = "TLSPort= " + QByteArray::number(tlsPort_) + "\r\nTLSCertificate= " +
                       c.serverCertificate().toUtf8() + "\r\nTLSPrivateKey= " + c.serverKey().toUtf8() + "\r\n";
        if (requireClientCertificate) s += "TLSRequireClientCertificate= 1\r\n";
        // Requiring certificates brings the CA file along whatever caFile says, as there must be
        // something to check them against.
        if (requireClientCertificate || caFile)
            s += "TLSCACertificates= " + c.caCertificate().toUtf8() + "\r\n";
        return s;
    }
    // echoscu's and findscu's TLS options: the client's certificate (none: anonymous), trusting the
    // site's CA for the server's.
    QStringList clientTls(const QString& certificate, const QString& key) {
        // DCMTK's +tls takes the private key first and the certificate second, the reverse of this
        // method's parameters; +tla is TLS without a certificate of one's own.
        QStringList args = certificate.isEmpty() ? QStringList{QStringLiteral("+tla")}
                                                 : QStringList{QStringLiteral("+tls"), key, certificate};
        return args << QStringLiteral("+cf") << certificates().caCertificate();
    }

    // Declared before scp_, which holds a reference to it: members are destroyed in reverse order,
    // so the SCP goes before its folder.
    ServiceFolder folder_;
    test::RunningScp scp_{folder_};
    quint16 port_ = 0, tlsPort_ = 0;

};

TEST_F(ScpAccessTest, an_unknown_calling_ae_title_is_rejected_and_logged_while_a_listed_one_is_answered) {
    start("AllowedPeers= ECHOSCU@127.0.0.1, CT1, CT2@10.9.9.9\r\n");
    const Found listed = find(QStringLiteral("CT1"));
    EXPECT_EQ(listed.exitCode, 0) << listed.out.toStdString();
    EXPECT_EQ(listed.answers, 1);

    // The title is the one thing that differs from the query before, so the refusal can come from
    // nothing else.
    const Found stranger = find(QStringLiteral("CT9"));
    EXPECT_NE(stranger.exitCode, 0);
    EXPECT_TRUE(stranger.out.contains("Calling AE Title Not Recognized")) << stranger.out.toStdString();
    EXPECT_EQ(stranger.answers, 0);
    // The client learns no more than that its title is not recognized; the reason in full stands
    // in the log. The line is waited for, as it may arrive after findscu has ended.
    EXPECT_TRUE(waitForLog("refused").contains(
        "Association from CT9 (127.0.0.1) to ORVANE refused: calling AE title \"CT9\" is not in AllowedPeers"))
        << log().toStdString();

    // A listed AE title from another address than its own.
    const Found elsewhere = find(QStringLiteral("CT2"));
    EXPECT_NE(elsewhere.exitCode, 0);
    EXPECT_TRUE(elsewhere.out.contains("Calling AE Title Not Recognized")) << elsewhere.out.toStdString();
    // CT2 gets the same rejection as CT9 on the wire, so the log is what tells a wrong address
    // from an unknown title.
    EXPECT_TRUE(waitForLog("\"CT2\" is allowed").contains("calling AE title \"CT2\" is allowed by AllowedPeers only "
                                                          "from 10.9.9.9, not from 127.0.0.1"));
}

TEST_F(ScpAccessTest, without_allowed_peers_every_calling_ae_title_is_answered_as_before) {
    // No access settings at all: both lists are empty, and an empty MppsPeers lets each allowed
    // peer report.
    start({});
    EXPECT_EQ(find(QStringLiteral("ANYONE")).answers, 1);
    EXPECT_TRUE(log().contains("allowed peers: anyone; MPPS from: every allowed peer")) << log().toStdString();
}

TEST_F(ScpAccessTest, an_mpps_from_a_station_allowed_to_query_but_not_to_report_is_refused) {
    // MR2 is in the first list but not in the second: it may open an association and query, but
    // its N-CREATE is refused.
    start("AllowedPeers= ECHOSCU, CT1, MR2\r\nMppsPeers= CT1\r\n");
    EXPECT_EQ(find(QStringLiteral("MR2")).answers, 1) << "MR2 may query";

    const RunResult refused = report(QStringLiteral("MR2"));
    // The exit code is 0 although the report is refused: the association was accepted and the
    // exchange completed, and the refusal is the status of the answer. 0124 is the DIMSE status
    // for "not authorized".
    EXPECT_EQ(refused.exitCode, 0) << refused.out.toStdString();
    EXPECT_TRUE(refused.out.contains("status 0124")) << refused.out.toStdString();
    EXPECT_TRUE(refused.out.contains("comment Not authorized to report performed procedure steps"));
    EXPECT_EQ(performedSteps(), 0);
    EXPECT_TRUE(waitForLog("N-CREATE from MR2 refused").contains(
        "N-CREATE from MR2 refused (status 0124): calling AE title \"MR2\" may query but not report performed "
        "procedure steps (not in MppsPeers) (127.0.0.1)"))
        << log().toStdString();
    // The refused report must leave the worklist as it was, so the entry is queried again before
    // the allowed report.
    EXPECT_EQ(find(QStringLiteral("CT1")).answers, 1) << "the entry is still offered";

    // The same report as MR2's under a title of MppsPeers; now the count of stored steps goes from
    // 0 to 1.
    const RunResult allowed = report(QStringLiteral("CT1"));
    EXPECT_TRUE(allowed.out.contains("status 0000")) << allowed.out.toStdString();
    EXPECT_EQ(performedSteps(), 1);
}

TEST_F(ScpAccessTest, echo_and_find_over_tls_are_answered_beside_the_plain_port) {
    start(tlsSettings(false));
    EXPECT_TRUE(waitForLog("TLS on port").contains(QStringLiteral("TLS on port %1 (no client certificate asked)").arg(tlsPort_)));
    // Empty names select the anonymous client, which still checks the SCP's certificate against
    // the site's CA.
    const QStringList tls = clientTls({}, {});
    const RunResult echoed = echo(QStringLiteral("CT1"), QStringLiteral("127.0.0.1"), tls, tlsPort_);
    EXPECT_EQ(echoed.exitCode, 0) << echoed.out.toStdString();
    const Found found = find(QStringLiteral("CT1"), tls, tlsPort_);
    EXPECT_EQ(found.exitCode, 0) << found.out.toStdString();
    EXPECT_EQ(found.answers, 1);
    EXPECT_EQ(find(QStringLiteral("CT1")).answers, 1) << "the plain port";

    // Plain DICOM on the TLS port is no association.
    EXPECT_NE(echo(QStringLiteral("CT1"), QStringLiteral("127.0.0.1"), {}, tlsPort_).exitCode, 0);
}

TEST_F(ScpAccessTest, with_client_certificates_required_only_a_client_the_site_ca_signed_is_answered) {
    // Two gates in a row: the certificate during the handshake, then the calling AE title in the
    // association request.
    start(tlsSettings(true) + "AllowedPeers= ECHOSCU, CT1\r\n");
    const orv::testing::TestCertificates& c = certificates();
    const Found signedClient =
        find(QStringLiteral("CT1"), clientTls(c.clientCertificate(), c.clientKey()), tlsPort_);
    EXPECT_EQ(signedClient.exitCode, 0) << signedClient.out.toStdString();
    EXPECT_EQ(signedClient.answers, 1);

    // This client and the next use the listed title CT1, so nothing but the certificate can keep
    // them out.
    const RunResult anonymous = echo(QStringLiteral("CT1"), QStringLiteral("127.0.0.1"), clientTls({}, {}), tlsPort_);
    EXPECT_NE(anonymous.exitCode, 0) << anonymous.out.toStdString();
    const RunResult stranger = echo(QStringLiteral("CT1"), QStringLiteral("127.0.0.1"),
                                    clientTls(c.strangerCertificate(), c.strangerKey()), tlsPort_);
    EXPECT_NE(stranger.exitCode, 0) << stranger.out.toStdString();
    // One refusal for the anonymous client and one for the stranger. The exit codes would also
    // differ from 0 for other failures; the log shows that both ended at the handshake.
    EXPECT_EQ(waitForLog("TLS handshake").count("refused: TLS handshake or association request failed"), 2)
        << log().toStdString();

    // The certificate lets the connection in; the AE title is still judged.
    const RunResult unlisted = echo(QStringLiteral("CT9"), QStringLiteral("127.0.0.1"),
                                    clientTls(c.clientCertificate(), c.clientKey()), tlsPort_);
    // This client passed the handshake, so it gets a proper DICOM rejection that findscu can
    // print, unlike the two before it.
    EXPECT_NE(unlisted.exitCode, 0);
    EXPECT_TRUE(unlisted.out.contains("Calling AE Title Not Recognized")) << unlisted.out.toStdString();
}

// Optional client certificates with a CA file: a modality may come without one, but one it shows is
// checked, and a certificate no CA of the file signed (a device's self-signed one, one of another
// site) fails the handshake as it would were certificates required.
TEST_F(ScpAccessTest, with_optional_client_certificates_one_that_is_shown_is_checked) {
    // The second argument names the CA file without requiring certificates, the middle one of the
    // three modes.
    start(tlsSettings(false, true));
    EXPECT_TRUE(
        waitForLog("TLS on port")
            .contains(
                QStringLiteral("TLS on port %1 (a client certificate shown is checked)").arg(tlsPort_)));
    const orv::testing::TestCertificates& c = certificates();
    const Found signedClient =
        find(QStringLiteral("CT1"), clientTls(c.clientCertificate(), c.clientKey()), tlsPort_);
    EXPECT_EQ(signedClient.exitCode, 0) << signedClient.out.toStdString();
    EXPECT_EQ(signedClient.answers, 1);
    // The same query without a certificate must still work; this is what sets the mode apart from
    // required certificates.
    const Found anonymous = find(QStringLiteral("CT1"), clientTls({}, {}), tlsPort_);
    EXPECT_EQ(anonymous.exitCode, 0) << anonymous.out.toStdString();
    EXPECT_EQ(anonymous.answers, 1);

    // No CA signed this certificate, so showing it is worse than showing none: the anonymous
    // client just before got its answer.
    const Found selfSigned =
        find(QStringLiteral("CT1"), clientTls(c.selfSignedCertificate(), c.selfSignedKey()), tlsPort_);
    EXPECT_NE(selfSigned.exitCode, 0) << selfSigned.out.toStdString();
    EXPECT_EQ(selfSigned.answers, 0);
    const RunResult stranger = echo(QStringLiteral("CT1"), QStringLiteral("127.0.0.1"),
                                    clientTls(c.strangerCertificate(), c.strangerKey()), tlsPort_);
    EXPECT_NE(stranger.exitCode, 0) << stranger.out.toStdString();
    const QString refusals = waitForLog("TLS handshake");
    // The self-signed certificate and the stranger's each leave one such line.
    EXPECT_EQ(refusals.count("refused: TLS handshake or association request failed"), 2)
        << refusals.toStdString();
}

TEST_F(ScpAccessTest, without_a_ca_file_optional_client_certificates_are_not_asked_for) {
    // The settings differ from those of the optional check by the CA file alone, and the
    // self-signed certificate that failed there gets an answer here.
    start(tlsSettings(false));
    EXPECT_TRUE(waitForLog("TLS on port")
                    .contains(QStringLiteral("TLS on port %1 (no client certificate asked)").arg(tlsPort_)));
    const orv::testing::TestCertificates& c = certificates();
    // Nothing could check it, so it is not asked for and never shown: the connection is encrypted,
    // the modality not authenticated, as the conformance statement says.
    EXPECT_EQ(find(QStringLiteral("CT1"), clientTls(c.selfSignedCertificate(), c.selfSignedKey()), tlsPort_)
                  .answers,
              1);
}

// MaxAssociationsPerPeer on the TLS port, where the calling AE title is read only after the
// handshake, in the association's own process.
TEST_F(ScpAccessTest, a_calling_ae_title_at_its_limit_on_the_tls_port_leaves_the_others_their_places) {
    // Two associations of HOG fill that title and leave four of the six places free, so a refusal
    // of the third can come from the limit per title alone.
    start(tlsSettings(false) + "MaxAssociations= 6\r\nMaxAssociationsPerPeer= 2\r\n");
    // Held open in this process, because an echoscu run gives its place back as soon as it ends.
    TlsModality first, second;
    ASSERT_TRUE(first.open(tlsPort_, "HOG", certificates().caCertificate()));
    ASSERT_TRUE(second.open(tlsPort_, "HOG", certificates().caCertificate()));
    // The handshake succeeds and the refusal arrives as an association rejection, so the client
    // can print its reason.
    const RunResult refused =
        echo(QStringLiteral("HOG"), QStringLiteral("127.0.0.1"), clientTls({}, {}), tlsPort_);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.out.contains("Local Limit Exceeded")) << refused.out.toStdString();
    EXPECT_TRUE(waitForLog("MaxAssociationsPerPeer")
                    .contains("Association from HOG (127.0.0.1) to ORVANE refused: local limit exceeded (2 "
                              "associations of HOG, MaxAssociationsPerPeer)"))
        << log().toStdString();
    EXPECT_EQ(echo(QStringLiteral("CT1"), QStringLiteral("127.0.0.1"), clientTls({}, {}), tlsPort_).exitCode,
              0);
    // Plain and TLS associations share the six places; CT2 is the third at this moment, beside the
    // two held ones.
    EXPECT_EQ(echo(QStringLiteral("CT2")).exitCode, 0) << "the plain port";
    // The held associations must have outlived the refusal of the third: an echo still goes
    // through before they are released.
    EXPECT_TRUE(first.echo());
    EXPECT_TRUE(first.close());
    EXPECT_TRUE(second.close());
}

TEST_F(ScpAccessTest, a_tls_port_that_cannot_be_opened_leaves_the_plain_port_serving) {
    // The client's key is paired with the server's certificate. Both files exist and can be read,
    // so what fails is the match between them.
    start("TLSPort= " + QByteArray::number(test::freePort()) + "\r\nTLSCertificate= " +
          certificates().serverCertificate().toUtf8() + "\r\nTLSPrivateKey= " + certificates().clientKey().toUtf8() +
          "\r\n");
    // The log names the key file, so a site can tell which setting is wrong while the SCP goes on
    // without TLS.
    EXPECT_TRUE(waitForLog("not opened").contains("not opened: the private key " + certificates().clientKey() +
                                                  " does not belong to the certificate"))
        << log().toStdString();
    EXPECT_EQ(find(QStringLiteral("CT1")).answers, 1);
}

TEST_F(ScpAccessTest, the_scp_listens_only_on_its_bind_address) {
    start("BindAddress= 127.0.0.2\r\n", QStringLiteral("ECHOSCU"), QStringLiteral("127.0.0.2"));
    EXPECT_NE(echo(QStringLiteral("CT1"), QStringLiteral("127.0.0.1")).exitCode, 0);
    EXPECT_EQ(echo(QStringLiteral("CT1"), QStringLiteral("127.0.0.2")).exitCode, 0);
}

TEST_F(ScpAccessTest, a_bind_address_that_cannot_be_read_keeps_the_scp_from_listening_anywhere) {
    // start() is not used, as it waits for an answer that never comes here; the port and the whole
    // dicom.ini are therefore set by hand.
    port_ = test::freePort();
    folder_.writeFile(QStringLiteral("dicom.ini"),
                      "[sscscp]\r\nTCPPort= " + QByteArray::number(port_) + "\r\nBindAddress= the-server\r\n");
    // An SCP that listened would serve until killed. Exit code 1 within the ten seconds shows that
    // it stopped at the address, which is parsed before a port is opened.
    const RunResult r = folder_.run({QStringLiteral("-v")}, 10000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.contains("Worklist SCP stopped: BindAddress \"the-server\" is not a numeric address"))
        << r.out.toStdString();
}

} // namespace
