#include "configcheck.h"

#include "databaseurl.h"
#include "listener.h"
#include "lockprotocol/stationkey.h"
#include "platform/configcheck.h"
#include "platform/errors.h"
#include "security.h"
#include "service/httpendpoint.h"
#include "service/servertls.h"
#include "sqlbackend.h"

#include <QFileInfo>

#include <unistd.h>

namespace lockserver {

namespace {

void CheckTls(const Options &options)
{
    if (options.tlsCert.isEmpty() != options.tlsKey.isEmpty())
        throw kx::Error(QStringLiteral("TLS needs both --tls-cert and --tls-key"));
    if (options.tlsCert.isEmpty())
        return;
    kx::CheckServerTls(options.tlsCert, options.tlsKey);
}

void CheckDatabase(const Options &options)
{
    const QString password =
        options.passwordFile.isEmpty() ? QString() : ReadPasswordFile(options.passwordFile);
    if (const std::optional<QString> path = SqlitePath(options.database); path && !QFileInfo::exists(*path)) {
        // Made at the first start: its folder must let this user make it.
        const QFileInfo folder(QFileInfo(*path).absolutePath());
        if (!folder.isDir())
            throw kx::Error(QStringLiteral("The folder of the database %1 does not exist").arg(*path));
        if (::access(QFile::encodeName(folder.filePath()).constData(), W_OK | X_OK) != 0)
            throw kx::Error(
                QStringLiteral("The database %1 does not exist, and this user may not make it in %2")
                    .arg(*path, folder.filePath()));
        MakeBackend(options.database, password); // the driver is there
        return;
    }
    const std::unique_ptr<SqlBackend> backend = MakeBackend(options.database, password);
    backend->Open(SqlBackend::Access::ReadOnly);
    backend->DatabaseSize();
}

} // namespace

QStringList CheckConfiguration(const Options &options)
{
    QStringList problems;
    kx::CheckPart(problems, [&] {
        QHostAddress address;
        quint16 port = 0;
        ParseListenAddress(options.listen, address, port);
        CheckListenPolicy(address, !options.keyFile.isEmpty(), !options.tlsCert.isEmpty(), options.insecure);
    });
    if (!options.keyFile.isEmpty())
        kx::CheckPart(problems, [&] { kx::stationkey::ReadKeyFile(options.keyFile); });
    kx::CheckPart(problems, [&] { CheckTls(options); });
    if (!options.metrics.isEmpty())
        kx::CheckPart(problems, [&] { kx::metrics::CheckMetricsAddress(options.metrics); });
    kx::CheckPart(problems, [&] { CheckDatabase(options); });
    return problems;
}

} // namespace lockserver
