#include "orvfind/scptls.h"

#include <QFile>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmtls/tlslayer.h"

namespace orv {

void TransportLayerDeleter::operator()(DcmTransportLayer* layer) const {
    delete layer;
}

namespace {

// Required: a peer without a certificate, or with one no CA of the file signed, fails the
// handshake. Optional, with a CA file: a peer may come without a certificate, but one it shows is
// checked like a required one and fails the handshake when no CA of the file signed it; a shown
// certificate that nobody checks would pass for an authenticated peer in every reading of the log.
// Without a CA file none is asked for: nothing could check it.
DcmCertificateVerification clientCertificateRule(const TlsSettings& tls) {
    if (tls.requireClientCertificate) return DCV_requireCertificate;
    return tls.caCertificatesFile.isEmpty() ? DCV_ignoreCertificate : DCV_checkCertificate;
}

} // namespace

TransportLayerPtr makeTlsLayer(const TlsSettings& tls, QString& error) {
    error.clear();
    auto layer = std::make_unique<DcmTLSTransportLayer>(NET_ACCEPTOR, nullptr, OFTrue);
    const auto failed = [&](const QString& what, const OFCondition& cond) {
        error = cond.good() ? what : what + QStringLiteral(" (") + QString::fromLatin1(cond.text()) + QLatin1Char(')');
        return TransportLayerPtr();
    };
    if (!*layer) return failed(QStringLiteral("OpenSSL could not be set up"), EC_Normal);
    const auto file = [](const QString& path) { return QFile::encodeName(path); };
    // An encrypted key gets an empty passphrase instead of OpenSSL's prompt on a terminal the SCP
    // does not have; it then fails to load and says so.
    layer->setPrivateKeyPasswd("");
    OFCondition cond = layer->setTLSProfile(TSP_Profile_BCP195_ND);
    if (cond.good()) cond = layer->activateCipherSuites();
    if (cond.bad()) return failed(QStringLiteral("the TLS profile cannot be set up"), cond);
    cond = layer->setPrivateKeyFile(file(tls.privateKeyFile).constData(), DCF_Filetype_PEM);
    if (cond.bad())
        return failed(QStringLiteral("the private key file %1 cannot be read (PEM without passphrase)")
                          .arg(tls.privateKeyFile),
                      cond);
    cond = layer->setCertificateFile(file(tls.certificateFile).constData(), DCF_Filetype_PEM);
    if (cond.bad())
        return failed(QStringLiteral("the certificate file %1 cannot be read").arg(tls.certificateFile), cond);
    if (!layer->checkPrivateKeyMatchesCertificate())
        return failed(QStringLiteral("the private key %1 does not belong to the certificate %2")
                          .arg(tls.privateKeyFile, tls.certificateFile),
                      EC_Normal);
    if (!tls.caCertificatesFile.isEmpty()) {
        cond = layer->addTrustedCertificateFile(file(tls.caCertificatesFile).constData(), DCF_Filetype_PEM);
        if (cond.bad())
            return failed(QStringLiteral("the CA certificates file %1 cannot be read").arg(tls.caCertificatesFile),
                          cond);
    }
    layer->setCertificateVerification(clientCertificateRule(tls));
    return TransportLayerPtr(layer.release());
}

} // namespace orv
