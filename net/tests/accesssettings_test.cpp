/*
 * Tests how access and TLS settings are read from ini files, checked for problems and put into
 * words for display. The fixture gives each test a temporary directory with a Portico folder,
 * where the ini files and the certificate files they name lie side by side. Most tests write an
 * ini text, pass it to a reader and compare the fields; others fill the settings structs by hand
 * and look at the problem or summary text. Bind addresses are parsed without any file.
 */
#include "common/inifile.h"
#include "net/accesssettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// GoogleTest makes a new fixture object for each test, so each has its own directory, and
// QTemporaryDir removes it afterwards.
class AccessSettingsTest : public testing::Test {
protected:
    // The files are left empty: the checks tested here accept them as long as they can be read,
    // and no certificate is parsed. The folder comes first because opening a file for writing does
    // not create its directory.
    void SetUp() override {
        QDir(dir.path()).mkpath("Portico");
        for (const char* name : {"Portico/orvane.pem", "Portico/orvane.key", "Portico/site-ca.pem"}) {
            QFile f(dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    orv::IniFile ini(const char* name, const QByteArray& content) {
        QFile f(dir.filePath(QString("Portico/") + name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return orv::IniFile(f.fileName());
    }
    // The absolute path expected for a file that an ini names without a directory.
    QString portico(const char* name) const { return dir.filePath(QString("Portico/") + name); }
    QTemporaryDir dir;
};

// Certificate and CA file are given by bare name and must come out beside the ini; the key has an
// absolute path and must come out unchanged. That path need not exist, since reading the settings
// is all that is tested.
TEST_F(AccessSettingsTest, the_scp_keys_are_read_from_dicom_ini_with_files_beside_it) {
    const orv::ScpAccessSettings s = orv::readScpAccess(
        ini("dicom.ini", "[sscscp]\nBindAddress = 10.0.0.2\nAllowedPeers = CT1, MR2@10.0.0.7\nMppsPeers = CT1\n"
                         "TLSPort = 2762\nTLSCertificate = orvane.pem\nTLSPrivateKey = /etc/orvane/orvane.key\n"
                         "TLSCACertificates = site-ca.pem\nTLSRequireClientCertificate = 1\n"));
    EXPECT_EQ(s.bindAddress, "10.0.0.2");
    EXPECT_EQ(s.allowedPeers, "CT1, MR2@10.0.0.7");
    EXPECT_EQ(s.mppsPeers, "CT1");
    EXPECT_EQ(s.tls.port, 2762);
    EXPECT_EQ(s.tls.certificateFile, portico("orvane.pem"));
    EXPECT_EQ(s.tls.privateKeyFile, "/etc/orvane/orvane.key");
    EXPECT_EQ(s.tls.caCertificatesFile, portico("site-ca.pem"));
    EXPECT_TRUE(s.tls.requireClientCertificate);
}

// The same fields come from keys with an HL7 prefix here. The key for client certificates is left
// out, so it must read as false, and describe() then names the port alone.
TEST_F(AccessSettingsTest, the_listener_keys_are_read_from_config_ini) {
    const orv::ListenerAccessSettings s = orv::readListenerAccess(
        ini("config.ini", "[Main]\nHL7BindAddress=127.0.0.2\nHL7AllowedHosts=10.1.0.0/16\nHL7TLSPort=8902\n"
                          "HL7TLSCertificate=orvane.pem\nHL7TLSPrivateKey=orvane.key\n"));
    EXPECT_EQ(s.bindAddress, "127.0.0.2");
    EXPECT_EQ(s.allowedHosts, "10.1.0.0/16");
    EXPECT_EQ(s.tls.port, 8902);
    EXPECT_EQ(s.tls.privateKeyFile, portico("orvane.key"));
    EXPECT_FALSE(s.tls.requireClientCertificate);
    EXPECT_EQ(s.tls.describe(), "port 8902");
}

// The first ini has the section but none of the access keys, the second is empty. Both must give
// open lists and no TLS port, so an installation that never set these keys goes on accepting
// everyone.
TEST_F(AccessSettingsTest, missing_keys_keep_todays_behaviour) {
    const orv::ScpAccessSettings scp = orv::readScpAccess(ini("dicom.ini", "[sscscp]\nTCPPort = 104\n"));
    EXPECT_TRUE(scp.bindAddress.isEmpty());
    EXPECT_TRUE(orv::PeerList::parse(scp.allowedPeers).isOpen());
    EXPECT_TRUE(orv::PeerList::parse(scp.mppsPeers).isOpen());
    EXPECT_FALSE(scp.tls.enabled());
    EXPECT_EQ(scp.tls.describe(), "off");
    const orv::ListenerAccessSettings hl7 = orv::readListenerAccess(ini("config.ini", ""));
    EXPECT_TRUE(orv::HostList::parse(hl7.allowedHosts).isOpen());
    EXPECT_FALSE(hl7.tls.enabled());
    EXPECT_EQ(orv::describeBindAddress(hl7.bindAddress), "every address");
}

TEST_F(AccessSettingsTest, a_tls_port_opens_only_with_what_it_needs) {
    // Fills the settings directly and asks for the problem beside a plain port 11112. A null name
    // leaves that file unset, which is a different case from a name whose file is missing.
    const auto tls = [this](int port, const char* cert, const char* key, bool require, const char* ca) {
        orv::TlsSettings t;
        t.port = port;
        t.certificateFile = cert ? portico(cert) : QString();
        t.privateKeyFile = key ? portico(key) : QString();
        t.requireClientCertificate = require;
        t.caCertificatesFile = ca ? portico(ca) : QString();
        return t.problem(11112);
    };
    EXPECT_EQ(tls(2762, "orvane.pem", "orvane.key", false, nullptr), "");
    EXPECT_EQ(tls(2762, "orvane.pem", "orvane.key", true, "site-ca.pem"), "");
    // 70000 is above 65535, the highest TCP port. The next case uses a valid number that is
    // already the plain port's.
    EXPECT_EQ(tls(70000, "orvane.pem", "orvane.key", false, nullptr), "the TLS port 70000 is not a port");
    EXPECT_EQ(tls(11112, "orvane.pem", "orvane.key", false, nullptr), "the TLS port 11112 is the plain port");
    EXPECT_EQ(tls(2762, nullptr, "orvane.key", false, nullptr), "no certificate file is set");
    // SetUp does not create gone.key, so this name is set but its file cannot be opened.
    EXPECT_EQ(tls(2762, "orvane.pem", "gone.key", false, nullptr),
              "the private key file " + portico("gone.key") + " cannot be read");
    EXPECT_TRUE(tls(2762, "orvane.pem", "orvane.key", true, nullptr).startsWith("client certificates are required"));
}

// The REST API has one port, passed in as 8902, which serves either HTTP or HTTPS. Without any
// RestTLS key the TLS port stays 0, which means off; with at least one it becomes 8902.
TEST_F(AccessSettingsTest, any_rest_tls_key_turns_the_rest_port_to_https) {
    const struct {
        const char* keys;
        bool https;
    } cases[] = {
        {"", false},
        {"RestTLSCertificate=orvane.pem\nRestTLSPrivateKey=orvane.key\n", true},
        // One key alone still asks for HTTPS: orvrest stops on what is missing instead of serving HTTP.
        {"RestTLSCertificate=orvane.pem\n", true},
        {"RestTLSPrivateKey=orvane.key\n", true},
        {"RestTLSRequireClientCertificate=1\n", true},
        {"RestTLSCACertificates=site-ca.pem\n", true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.keys);
        const orv::TlsSettings t = orv::readRestTls(ini("config.ini", QByteArray("[Main]\n") + each.keys), 8902);
        EXPECT_EQ(t.enabled(), each.https);
        EXPECT_EQ(t.port, each.https ? 8902 : 0);
    }
    const orv::TlsSettings both = orv::readRestTls(
        ini("config.ini", "[Main]\nRestTLSCertificate=orvane.pem\nRestTLSPrivateKey=orvane.key\n"
                          "RestTLSCACertificates=site-ca.pem\nRestTLSRequireClientCertificate=1\n"),
        8902);
    EXPECT_EQ(both.certificateFile, portico("orvane.pem"));
    EXPECT_EQ(both.privateKeyFile, portico("orvane.key"));
    // With 0 as the plain port, the comparison with the TLS port 8902 cannot report a clash.
    EXPECT_EQ(both.problem(0), "");
    EXPECT_EQ(orv::readRestTls(ini("config.ini", "[Main]\nRestTLSCertificate=orvane.pem\n"), 8902).problem(0),
              "no private key file is set");
}

// The return value says whether the text was usable, and an empty optional after true means every
// address. A caller must therefore check the return value first: a mistyped address gives false
// and must not end up opening the port on all interfaces.
TEST(BindAddresses, an_address_that_cannot_be_read_is_never_taken_for_every_address) {
    std::optional<orv::NetAddress> a;
    EXPECT_TRUE(orv::parseBindAddress("", a));
    EXPECT_FALSE(a.has_value());
    EXPECT_TRUE(orv::parseBindAddress(" 127.0.0.2 ", a));
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->toString(), "127.0.0.2");
    EXPECT_FALSE(orv::parseBindAddress("localhost", a));
    EXPECT_FALSE(orv::parseBindAddress("10.0.0", a));
}

} // namespace

namespace {

TEST_F(AccessSettingsTest, the_preferences_summary_names_the_lists_and_the_tls_state) {
    orv::ScpAccessSettings scp;
    // Default settings stand for an installation without any access keys; 104 is the plain port.
    orv::AccessSummary a = orv::summarize(scp, 104);
    EXPECT_EQ(a.bindAddress, "every address");
    EXPECT_EQ(a.peers, "anyone");
    EXPECT_EQ(a.mppsPeers, "every allowed peer");
    EXPECT_EQ(a.tls, "off");

    scp.bindAddress = "10.0.0.2";
    scp.allowedPeers = "CT1@ct1.site, MR2";
    scp.mppsPeers = "CT1";
    scp.tls.port = 2762;
    scp.tls.requireClientCertificate = true;
    a = orv::summarize(scp, 104);
    EXPECT_EQ(a.bindAddress, "10.0.0.2");
    EXPECT_EQ(a.peers, "CT1 from ct1.site, MR2");
    EXPECT_EQ(a.mppsPeers, "CT1");
    // The TLS text joins the description of the port with the reason why it cannot open. Both the
    // certificate and the CA file are unset here, and the certificate is the one reported.
    EXPECT_EQ(a.tls, "port 2762, client certificates required -- not opened: no certificate file is set");

    orv::ListenerAccessSettings hl7;
    hl7.allowedHosts = "127.0.0.1";
    hl7.tls.port = 8902;
    hl7.tls.certificateFile = portico("orvane.pem");
    hl7.tls.privateKeyFile = portico("orvane.key");
    a = orv::summarize(hl7, 8901);
    EXPECT_EQ(a.peers, "127.0.0.1");
    // Both files exist and 8902 differs from the plain port 8901, so no reason follows the port.
    EXPECT_EQ(a.tls, "port 8902");
}

} // namespace
