/*
 * Builds the TLS server configuration from a PEM certificate chain and a PEM private key, and
 * checks ahead of serving that it loads and has not expired. LoadServerTls throws Error at each
 * step that fails, and CheckServerTls runs it and adds the expiry test.
 */
#include "servertls.h"

#include "lockprotocol/stationkey.h"
#include "platform/errors.h"
#include "platform/readfile.h"

#include <QDateTime>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

namespace kx {

QSslConfiguration LoadServerTls(const QString &certFile, const QString &keyFile)
{
    if (!QSslSocket::supportsSsl())
        throw Error(QStringLiteral("TLS is not available: Qt finds no OpenSSL on this system"));
    const QList<QSslCertificate> chain =
        QSslCertificate::fromData(ReadWholeFile(certFile, QStringLiteral("certificate")));
    if (chain.isEmpty())
        throw Error(QStringLiteral("%1 holds no PEM certificate").arg(certFile));
    stationkey::RequireOwnerOnly(keyFile, QStringLiteral("TLS key file"));
    const QByteArray pem = ReadWholeFile(keyFile, QStringLiteral("TLS key file"));
    // The key is tried as EC first and then as RSA; no passphrase is passed, so an encrypted key
    // loads as neither.
    QSslKey key(pem, QSsl::Ec);
    if (key.isNull())
        key = QSslKey(pem, QSsl::Rsa);
    if (key.isNull())
        throw Error(QStringLiteral("%1 holds no unencrypted PEM private key (EC or RSA)").arg(keyFile));

    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(chain);
    config.setPrivateKey(key);
    // Clients are not asked for certificates; only the server proves who it is.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    config.setProtocol(QSsl::TlsV1_2OrLater);
    return config;
}

void CheckServerTls(const QString &certFile, const QString &keyFile)
{
    // localCertificate is the first certificate of the chain, so only its expiry is tested.
    const QSslCertificate certificate = LoadServerTls(certFile, keyFile).localCertificate();
    if (certificate.expiryDate() < QDateTime::currentDateTimeUtc())
        throw Error(QStringLiteral("The TLS certificate %1 expired on %2")
                        .arg(certFile, certificate.expiryDate().toString(Qt::ISODate)));
}

} // namespace kx
