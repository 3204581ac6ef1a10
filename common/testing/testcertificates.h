#pragma once
// Certificates for the TLS tests, made with the openssl command in a folder of the test's own: a
// site CA, the server's certificate (localhost, 127.0.0.1) and a client's signed by that CA, a
// client certificate signed by a CA the site does not know, and that CA's self-signed one. RSA
// keys, which every DICOM TLS profile of DCMTK takes.
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv::testing {

struct TestCertificates {
    QString folder; // with a trailing separator
    QString caCertificate() const { return folder + "ca.pem"; }
    QString serverCertificate() const { return folder + "server.pem"; }
    QString serverKey() const { return folder + "server.key"; }
    QString clientCertificate() const { return folder + "client.pem"; }
    QString clientKey() const { return folder + "client.key"; }
    QString strangerCertificate() const { return folder + "stranger.pem"; }
    QString strangerKey() const { return folder + "stranger.key"; }
    // A certificate that signs itself, as a device makes its own: the unknown CA's.
    QString selfSignedCertificate() const { return folder + "otherca.pem"; }
    QString selfSignedKey() const { return folder + "otherca.key"; }

    // Makes every file in `into` (an existing folder); false with openssl's words in `error`.
    bool make(const QString& into, QString& error) {
        folder = into.endsWith('/') ? into : into + '/';
        const auto openssl = [&](const QStringList& args) {
            QProcess p;
            p.setWorkingDirectory(folder);
            p.start("openssl", args);
            if (!p.waitForFinished(60000) || p.exitCode() != 0) {
                error = "openssl " + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAllStandardError());
                return false;
            }
            return true;
        };
        const auto selfSigned = [&](const QString& name, const QString& subject) {
            return openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out",
                            name + ".pem", "-days", "3", "-subj", subject});
        };
        const auto signedBy = [&](const QString& ca, const QString& name, const QString& subject,
                                  const QStringList& extensions) {
            QStringList args{"req",   "-x509", "-newkey", "rsa:2048",  "-nodes",  "-keyout", name + ".key",
                             "-out",  name + ".pem", "-days", "2", "-subj", subject, "-CA", ca + ".pem",
                             "-CAkey", ca + ".key", "-addext", "basicConstraints=critical,CA:FALSE"};
            for (const QString& e : extensions)
                args << "-addext" << e;
            return openssl(args);
        };
        return selfSigned("ca", "/CN=Orvane Test Site CA") && selfSigned("otherca", "/CN=Unknown CA") &&
               signedBy("ca", "server", "/CN=localhost", {"subjectAltName=DNS:localhost,IP:127.0.0.1"}) &&
               signedBy("ca", "client", "/CN=CT1", {}) && signedBy("otherca", "stranger", "/CN=STRANGER", {});
    }
};

// The certificates of one test program, made on first use in a temporary folder that lasts until
// the program ends (making the keys takes a second or two). A failure to make them fails the test.
inline const TestCertificates& testCertificates() {
    static QTemporaryDir dir;
    static QString error;
    static const TestCertificates made = [] {
        TestCertificates c;
        c.make(dir.path(), error);
        return c;
    }();
    if (!error.isEmpty()) ADD_FAILURE() << error.toStdString();
    return made;
}

} // namespace orv::testing
