// lockserver: the application server that keeps the lock database and serves
// the providers of LockInterfaceServer.TLockInterfaceServer to the stations.

#include "commands.h"
#include "databaseurl.h"
#include "listener.h"
#include "platform/errors.h"
#include "shell/unixsignals.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {

const char Usage[] =
    "usage: lockserver [--listen ADDR:PORT] [--database URL] [COMMAND]\n"
    "  --listen ADDR:PORT  where to listen (default 0.0.0.0:2008; port 0 picks a free port)\n"
    "  --database URL      sqlite:PATH (default sqlite:lock.db) or\n"
    "                      postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME\n"
    "commands (run against the database and exit; without one the server runs):\n"
    "  rooms add ROOM|FIRST-LAST...   add rooms (rooms that exist are kept)\n"
    "  rooms list                     print the rooms\n"
    "  records                        print the stays and the cards\n";

struct Options
{
    QString listen = QStringLiteral("0.0.0.0:2008");
    QString database = QStringLiteral("sqlite:lock.db");
    QStringList command;
    bool help = false;
};

Options ParseOptions(const QStringList &args)
{
    Options options;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (!options.command.isEmpty()) {
            options.command << arg;
        } else if (arg == u"--help" || arg == u"-h") {
            options.help = true;
        } else if (arg == u"--listen" || arg == u"--database") {
            if (i + 1 >= args.size())
                throw kx::Error(QStringLiteral("%1 needs a value").arg(arg));
            (arg == u"--listen" ? options.listen : options.database) = args[++i];
        } else if (arg.startsWith(u"--")) {
            throw kx::Error(QStringLiteral("Unknown option %1").arg(arg));
        } else {
            options.command << arg;
        }
    }
    return options;
}

int Run(QCoreApplication &app)
{
    const Options options = ParseOptions(app.arguments());
    if (options.help) {
        std::fputs(Usage, stdout);
        return 0;
    }
    QHostAddress address;
    quint16 port = 0;
    if (options.command.isEmpty())
        lockserver::ParseListenAddress(options.listen, address, port);

    const std::unique_ptr<lockserver::SqlBackend> backend = lockserver::MakeBackend(options.database);
    backend->Open();
    if (!options.command.isEmpty()) {
        QTextStream out(stdout);
        return lockserver::RunCommand(options.command, *backend, out);
    }

    kx::UnixSignals signals;
    QObject::connect(&signals, &kx::UnixSignals::TerminationRequested, &app, &QCoreApplication::quit);
    lockserver::Listener listener(*backend);
    listener.Listen(address, port);
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    std::fprintf(stderr, "listening on %s:%u\n", qPrintable(host), unsigned(listener.Port()));
    std::fflush(stderr);
    const int code = app.exec();
    listener.Close();
    backend->Close();
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        return Run(app);
    } catch (const kx::Error &e) {
        std::fprintf(stderr, "lockserver: %s\n", e.what());
        return 1;
    }
}
