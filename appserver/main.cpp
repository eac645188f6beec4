// lockserver: the application server that keeps the lock database and serves
// the providers of LockInterfaceServer.TLockInterfaceServer to the stations.

#include "backup.h"
#include "commands.h"
#include "configcheck.h"
#include "databaseurl.h"
#include "diagnostics.h"
#include "listener.h"
#include "lockprotocol/stationkey.h"
#include "options.h"
#include "platform/configcheck.h"
#include "platform/errors.h"
#include "platform/exitcodes.h"
#include "platform/programversion.h"
#include "platform/unixsignals.h"
#include "security.h"
#include "servermetrics.h"
#include "service/sdnotify.h"
#include "service/servertls.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

// How often a serving lockserver makes sure its database connection answers.
constexpr int KeepConnectedMs = 1000;

using lockserver::Options;

// The commands that need no database.
bool RunToolCommand(const QStringList &command, int &code)
{
    QTextStream out(stdout);
    const QString name = command.value(0);
    if (name != u"tls-keygen" && name != u"station-key")
        return false;
    if (command.size() != 2)
        throw kx::UsageError(
            QStringLiteral("usage: lockserver %1 %2")
                .arg(name, name == u"tls-keygen" ? QStringLiteral("DIR") : QStringLiteral("NAME")));
    code = name == u"tls-keygen" ? lockserver::MakeTlsCertificate(command[1], out)
                                 : lockserver::MakeStationKey(command[1], out);
    return true;
}

// The keys and TLS of the options as they are now: read at start and again at each reload.
struct Secrets
{
    QList<kx::stationkey::StationKey> keys;
    std::optional<QSslConfiguration> tls;
};

Secrets ReadSecrets(const Options &options)
{
    Secrets secrets;
    if (!options.keyFile.isEmpty())
        secrets.keys = kx::stationkey::ReadKeyFile(options.keyFile);
    if (options.tlsCert.isEmpty() != options.tlsKey.isEmpty())
        throw kx::Error(QStringLiteral("TLS needs both --tls-cert and --tls-key"));
    if (!options.tlsCert.isEmpty())
        secrets.tls = kx::LoadServerTls(options.tlsCert, options.tlsKey);
    return secrets;
}

// systemctl reload: the key file and the TLS files are read again. When one
// of them cannot be used, the server goes on as it was and says why.
void Reload(const Options &options, lockserver::Listener &listener)
{
    Secrets secrets;
    try {
        secrets = ReadSecrets(options);
    } catch (const kx::Error &e) {
        qCWarning(lockserver::lcLockServer, "reload refused, serving on as before: %s", e.what());
        return;
    }
    const qsizetype keys = secrets.keys.size();
    listener.Reload(std::move(secrets.keys), std::move(secrets.tls));
    qCInfo(lockserver::lcLockServer, "reloaded: %lld station keys%s", static_cast<long long>(keys),
           options.tlsCert.isEmpty() ? "" : ", the TLS certificate and key");
}

lockserver::ListenerOptions MakeListenerOptions(const Options &options)
{
    lockserver::ListenerOptions listener;
    Secrets secrets = ReadSecrets(options);
    listener.session.keys = std::move(secrets.keys);
    listener.tls = std::move(secrets.tls);
    listener.session.helloTimeoutMs = options.helloTimeoutSeconds * 1000;
    listener.session.messageTimeoutMs = options.messageTimeoutSeconds * 1000;
    listener.maxConnections = options.maxConnections;
    return listener;
}

int Run(QCoreApplication &app)
{
    const Options options = lockserver::ParseOptions(app.arguments());
    if (options.help) {
        std::fputs(lockserver::UsageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        kx::PrintVersion("lockserver");
        return 0;
    }
    if (options.check)
        return kx::ReportCheck("lockserver", lockserver::CheckConfiguration(options));
    int code = 0;
    if (RunToolCommand(options.command, code))
        return code;
    if (options.command.value(0) == u"backup") {
        if (options.command.size() != 2)
            throw kx::UsageError(QStringLiteral("usage: lockserver [--database URL] backup FILE"));
        QTextStream out(stdout);
        lockserver::BackupDatabase(options.database, options.command[1], out);
        return kx::ExitDone;
    }

    std::optional<lockserver::DatabaseCommand> command;
    if (!options.command.isEmpty())
        command = lockserver::ParseCommand(options.command);
    QHostAddress address;
    quint16 port = 0;
    lockserver::ListenerOptions listenerOptions;
    if (!command) {
        lockserver::ParseListenAddress(options.listen, address, port);
        lockserver::CheckListenPolicy(address, !options.keyFile.isEmpty(), !options.tlsCert.isEmpty(),
                                      options.insecure);
        listenerOptions = MakeListenerOptions(options);
    }

    const QString password =
        options.passwordFile.isEmpty() ? QString() : lockserver::ReadPasswordFile(options.passwordFile);
    const std::unique_ptr<lockserver::SqlBackend> backend =
        lockserver::MakeBackend(options.database, password);
    backend->ClaimTimeoutSeconds = options.claimTimeout;
    // Commands that only read neither make a database nor change one.
    backend->Open(command && command->ReadsOnly() ? lockserver::SqlBackend::Access::ReadOnly
                                                  : lockserver::SqlBackend::Access::ReadWrite);
    if (const QList<qint64> rooms = backend->RoomsWithSeveralOpenStays(); !rooms.isEmpty()) {
        QStringList names;
        for (qint64 room : rooms)
            names << QString::number(room);
        qCWarning(lockserver::lcLockServer,
                  "rooms with more than one open stay: %s; check them out and start again, "
                  "so that the database can refuse a second open stay of a room",
                  qPrintable(names.join(QStringLiteral(", "))));
    }
    if (command) {
        QTextStream out(stdout);
        return lockserver::RunCommand(*command, *backend, out);
    }

    backend->HoldLiveness(); // its room claims are live while it runs
    backend->Say = [](const QString &text) { qCWarning(lockserver::lcLockServer).noquote() << text; };
    // A database server that went away (or was replaced by a standby that
    // took over) is found and connected to again between requests too.
    QTimer keepConnected;
    QObject::connect(&keepConnected, &QTimer::timeout, &keepConnected,
                     [&backend] { backend->KeepConnected(); });
    keepConnected.start(KeepConnectedMs);
    kx::UnixSignals signals(kx::UnixSignals::Reload::OnHangup);
    QObject::connect(&signals, &kx::UnixSignals::TerminationRequested, &app, &QCoreApplication::quit);
    lockserver::ServerMetrics metrics;
    std::unique_ptr<lockserver::MetricsService> metricsService;
    if (!options.metrics.isEmpty())
        metricsService = std::make_unique<lockserver::MetricsService>(metrics, *backend, options.metrics);
    // Counted only when someone can ask for the counts.
    listenerOptions.metrics = metricsService ? &metrics : nullptr;
    lockserver::Listener listener(*backend, std::move(listenerOptions));
    QObject::connect(&signals, &kx::UnixSignals::ReloadRequested, &listener, [&options, &listener] {
        kx::NotifyServiceManager("RELOADING=1");
        Reload(options, listener);
        kx::NotifyServiceManager("READY=1");
    });
    listener.Listen(address, port);
    metrics.SetListening(true);
    std::fprintf(stderr, "listening on %s\n", qPrintable(listener.Where()));
    std::fflush(stderr);
    kx::NotifyServiceManager("READY=1");
    code = app.exec();
    kx::NotifyServiceManager("STOPPING=1");
    metrics.SetListening(false);
    listener.Close();
    backend->Close();
    return code;
}

// The database driver's warnings, but one: the statements it kept for a
// connection that was lost cannot be freed on it, which is no news (they are
// prepared again on the new connection, and the loss was told).
QtMessageHandler standardMessages = nullptr;

void DriverWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QStringLiteral("Unable to free statement")))
        return;
    if (standardMessages)
        standardMessages(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

int main(int argc, char *argv[])
{
    standardMessages = qInstallMessageHandler(DriverWarnings);
    // Sockets and timers only: Qt's own event dispatcher does less per event
    // than the GLib one.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    try {
        return Run(app);
    } catch (const kx::UsageError &e) {
        std::fprintf(stderr, "lockserver: %s\n%s", e.what(), lockserver::UsageText().c_str());
        return kx::ExitUsage;
    } catch (const kx::Error &e) {
        std::fprintf(stderr, "lockserver: %s\n", e.what());
        return kx::ExitFailure;
    }
}
