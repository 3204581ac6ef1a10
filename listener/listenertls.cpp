#include "listener/listenertls.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

namespace orv {

std::optional<QSslConfiguration> makeListenerTls(const TlsSettings& tls, QString& error) {
    error.clear();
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
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull()) break;
    }
    if (key.isNull()) {
        error = QStringLiteral("the private key file %1 cannot be read (PEM without passphrase)")
                    .arg(tls.privateKeyFile);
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
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    } else {
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
    }
    return config;
}

} // namespace orv
