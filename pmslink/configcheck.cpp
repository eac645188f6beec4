#include "configcheck.h"

#include "credentials.h"
#include "settings.h"

#include "platform/errors.h"
#include "service/httpendpoint.h"
#include "service/servertls.h"

#include <QDateTime>
#include <QSslCertificate>
#include <QTcpSocket>

#include <functional>

namespace pms {

namespace {

void Try(QStringList &problems, const std::function<void()> &check)
{
    try {
        check();
    } catch (const kx::Error &e) {
        problems << e.text();
    }
}

} // namespace

QStringList CheckConfiguration(const Options &options)
{
    QStringList problems;
    if (!options.configFile.isEmpty()) {
        Settings settings;
        QString error;
        if (!LoadSettings(options.configFile, settings, error))
            problems << error;
    }
    if (options.rest) {
        Try(problems, [&] { CheckRestPolicy(options); });
        Try(problems, [&] { Credentials::Read(options.credentialsFile); });
        if (!options.tlsCert.isEmpty())
            Try(problems, [&] {
                const QSslCertificate certificate =
                    kx::LoadServerTls(options.tlsCert, options.tlsKey).localCertificate();
                if (certificate.expiryDate() < QDateTime::currentDateTimeUtc())
                    throw kx::Error(
                        QStringLiteral("The TLS certificate %1 expired on %2")
                            .arg(options.tlsCert, certificate.expiryDate().toString(Qt::ISODate)));
            });
    }
    if (!options.metrics.isEmpty())
        Try(problems, [&] {
            QHostAddress address;
            quint16 port = 0;
            kx::metrics::ParseMetricsAddress(options.metrics, address, port);
        });
    for (const EncoderAddress &encoder : options.encoders) {
        QTcpSocket socket;
        socket.connectToHost(encoder.host, encoder.port);
        if (socket.waitForConnected(StationCheckTimeoutMs)) {
            socket.disconnectFromHost();
            continue;
        }
        problems << QStringLiteral("encoder %1: the station at %2:%3 cannot be reached: %4")
                        .arg(QString::fromLatin1(encoder.id), encoder.host)
                        .arg(encoder.port)
                        .arg(socket.errorString());
    }
    return problems;
}

} // namespace pms
