/*
 * Builds the TLS configuration of a server port from the certificate, key and CA files named in
 * the settings. The work is a chain of checks: load the certificate chain, load the key, prove
 * that the two belong together, then load the CA certificates if clients must show one. The first
 * check that fails writes its reason to `error` and returns nothing, so a caller gets a complete
 * configuration or none. Qt loads what goes into the configuration; OpenSSL is called directly
 * only to compare key and certificate.
 */
#include "net/servertls.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace orv {

namespace {

// Whether the key in PEM `keyPem` is the one of the first certificate in PEM `certificatePem`. A
// server with a key of another certificate would fail every handshake.
bool keyBelongsToCertificate(const QByteArray& certificatePem, const QByteArray& keyPem) {
    // BIO_new_mem_buf reads the bytes in place without copying them, so `pem` must outlive the
    // BIO. Both arrays are the caller's and last until this function returns.
    const auto bio = [](const QByteArray& pem) {
        return std::unique_ptr<BIO, decltype(&BIO_free)>(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    };
    const auto certificateBio = bio(certificatePem), keyBio = bio(keyPem);
    if (!certificateBio || !keyBio) return false;
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr), &X509_free);
    // An empty passphrase: an encrypted key fails here instead of prompting on a terminal.
    char empty[] = "";
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, empty), &EVP_PKEY_free);
    // Either pointer is null when its PEM could not be parsed; that counts as no match and keeps
    // null out of the OpenSSL call.
    return certificate && key && X509_check_private_key(certificate.get(), key.get()) == 1;
}

} // namespace

std::optional<QSslConfiguration> makeServerTls(const TlsSettings& tls, QString& error) {
    error.clear();
    // fromPath gives an empty list for a missing file as well as for one without PEM, so one
    // message covers both.
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(tls.certificateFile, QSsl::Pem);
    if (chain.isEmpty()) {
        error = QStringLiteral("the certificate file %1 holds no PEM certificate").arg(tls.certificateFile);
        return std::nullopt;
    }
    QFile keyFile(tls.privateKeyFile);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("the private key file %1 cannot be read").arg(tls.privateKeyFile);
        return std::nullopt;
    }
    const QByteArray pem = keyFile.readAll();
    QSslKey key;
    // QSslKey must be told the algorithm, so each is tried until one yields a key: an EC key is
    // null as RSA and is taken in the second pass.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull()) break;
    }
    if (key.isNull()) {
        error = QStringLiteral("the private key file %1 cannot be read (PEM without passphrase)")
                    .arg(tls.privateKeyFile);
        return std::nullopt;
    }
    QFile certificateFile(tls.certificateFile);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyBelongsToCertificate(certificateFile.readAll(), pem)) {
        error = QStringLiteral("the private key %1 does not belong to the certificate %2")
                    .arg(tls.privateKeyFile, tls.certificateFile);
        return std::nullopt;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(chain);
    config.setPrivateKey(key);
    config.setProtocol(QSsl::TlsV1_2OrLater);
    if (tls.requireClientCertificate) {
        const QList<QSslCertificate> cas = QSslCertificate::fromPath(tls.caCertificatesFile, QSsl::Pem);
        if (cas.isEmpty()) {
            error = QStringLiteral("the CA certificates file %1 holds no PEM certificate").arg(tls.caCertificatesFile);
            return std::nullopt;
        }
        // Only the site's CAs: a certificate some public CA signed is no sender of this site.
        config.setCaCertificates(cas);
        // As a server, VerifyPeer also fails the handshake of a client that sends no certificate.
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    } else {
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
    }
    return config;
}

} // namespace orv
