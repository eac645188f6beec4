/*
 * Gathers every configuration problem into one list rather than stopping at the first. The
 * settings file is loaded, each REST and metrics check is handed to kx::CheckPart together with
 * the list, and each encoder's station is probed with a TCP connect.
 */
#include "configcheck.h"

#include "credentials.h"
#include "settings.h"

#include "platform/configcheck.h"
#include "platform/errors.h"
#include "service/httpendpoint.h"
#include "service/servertls.h"

#include <QTcpSocket>

namespace pms {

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
        kx::CheckPart(problems, [&] { CheckRestPolicy(options); });
        // The credentials file is read only to see that it passes Read's rules; the Credentials it
        // returns is dropped.
        kx::CheckPart(problems, [&] { Credentials::Read(options.credentialsFile); });
        if (!options.tlsCert.isEmpty())
            kx::CheckPart(problems, [&] { kx::CheckServerTls(options.tlsCert, options.tlsKey); });
    }
    if (!options.metrics.isEmpty())
        kx::CheckPart(problems, [&] { kx::metrics::CheckMetricsAddress(options.metrics); });
    for (const EncoderAddress &encoder : options.encoders) {
        QTcpSocket socket;
        socket.connectToHost(encoder.host, encoder.port);
        // A station that accepts within StationCheckTimeoutMs (3000 ms) counts as reachable and is
        // let go at once. A refusal or a timeout is added to the list with the socket's error
        // text.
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
