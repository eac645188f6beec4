/*
 * Turns the lockserver's command line into an Options value and builds the --help text.
 * ParseOptions walks the arguments left to right over the defaults that Options sets. The first
 * word that is not an option starts the command, and every argument after it goes to the command
 * unread. Numbers pass through PositiveNumber, and bad input raises kx::UsageError instead of
 * returning a partial result. UsageText puts the default listen address between two fixed halves,
 * so the help shows the default that Options really uses.
 */
#include "options.h"

#include "platform/errors.h"

namespace lockserver {

namespace {

// The usage text around the default listen address.
const char UsageHead[] = "usage: lockserver [OPTIONS] [COMMAND]\n"
                         "  --listen ADDR:PORT     where to listen (default ";
// Picks up mid-line right after the default address, so its first characters finish the
// parenthesis that UsageHead opens.
const char UsageTail[] =
    "; port 0 picks a free port);\n"
    "                         an address other computers reach needs --key-file and TLS\n"
    "                         (or --insecure)\n"
    "  --database URL         sqlite:PATH (default sqlite:lock.db),\n"
    "                         postgresql://USER@HOST[:PORT][,HOST[:PORT]...]/DBNAME[?PARAM=VALUE...]\n"
    "                         or 'host=HOST[,HOST...] port=PORT[,PORT...] dbname=DBNAME user=USER ...'\n"
    "  --password-file FILE   the PostgreSQL password (else PGPASSWORD or ~/.pgpass)\n"
    "  --key-file FILE        station keys, one a line (KEY or NAME KEY); stations must prove one\n"
    "  --tls-cert FILE        serve TLS with this PEM certificate ...\n"
    "  --tls-key FILE         ... and this PEM private key\n"
    "  --max-connections N    connections served at once (default 256)\n"
    "  --hello-timeout S      seconds a connection may take for its TLS handshake and hello (default 5)\n"
    "  --message-timeout S    seconds a begun message may take to arrive whole (default 30)\n"
    "  --metrics [ADDR:]PORT  serve /healthz and /metrics over HTTP (default address 127.0.0.1)\n"
    "  --claim-timeout S      seconds a check-in's claim on a room lasts (default 35)\n"
    "  --insecure             listen on a network address without station keys or TLS, on purpose\n"
    "  --check                check the configuration these options give, print one line per\n"
    "                         problem, exit 0 (none) or 1\n"
    "commands (run and exit; without one the server runs):\n"
    "  rooms add ROOM|FIRST-LAST...   add rooms (rooms that exist are kept)\n"
    "  rooms list                     print the rooms\n"
    "  records                        print the stays and the cards\n"
    "  backup FILE                    copy the SQLite lock database to FILE, also while it serves\n"
    "  station-key NAME               print a new key file line for a station\n"
    "  tls-keygen DIR                 make a self-signed certificate and key, print the fingerprint\n"
    "  --help, --version              print this text, or the version\n"
    "exit codes: 0 done, 1 failure, 2 wrong command line\n"
    "SIGHUP (systemctl reload lockserver) reads the key file and the TLS files again.\n";

} // namespace

std::string UsageText()
{
    return UsageHead + Options().listen.toStdString() + UsageTail;
}

namespace {

// Takes only text that QString::toInt parses whole, with a value of 1 or more. "0", "-3", "5s" and
// an empty string are refused, and so is a number too big for int, because toInt then fails.
int PositiveNumber(const QString &option, const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 1)
        throw kx::UsageError(
            QStringLiteral("%1 needs a whole number of at least 1, not '%2'").arg(option, text));
    return value;
}

} // namespace

Options ParseOptions(const QStringList &args)
{
    Options options;
    // Starts at 1 because args[0] is the program itself, as QCoreApplication::arguments gives it.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        const auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                throw kx::UsageError(QStringLiteral("%1 needs a value").arg(arg));
            // Moves i past the value it consumes, so the loop's ++i lands on the next option. An
            // option given last with nothing after it is a usage error instead of a read past the
            // list.
            return args[++i];
        };
        // Once a command word is seen, every later argument belongs to the command, even one that
        // starts with "--". Options must therefore come before the command: in "rooms add --listen
        // X", both "--listen" and "X" go to the command.
        if (!options.command.isEmpty())
            options.command << arg;
        else if (arg == u"--help" || arg == u"-h")
            options.help = true;
        else if (arg == u"--version")
            options.version = true;
        else if (arg == u"--insecure")
            options.insecure = true;
        else if (arg == u"--check")
            options.check = true;
        else if (arg == u"--listen")
            options.listen = value();
        else if (arg == u"--database")
            options.database = value();
        else if (arg == u"--password-file")
            options.passwordFile = value();
        else if (arg == u"--key-file")
            options.keyFile = value();
        else if (arg == u"--tls-cert")
            options.tlsCert = value();
        else if (arg == u"--tls-key")
            options.tlsKey = value();
        else if (arg == u"--metrics")
            options.metrics = value();
        else if (arg == u"--max-connections")
            options.maxConnections = PositiveNumber(arg, value());
        else if (arg == u"--hello-timeout")
            options.helloTimeoutSeconds = PositiveNumber(arg, value());
        else if (arg == u"--message-timeout")
            options.messageTimeoutSeconds = PositiveNumber(arg, value());
        else if (arg == u"--claim-timeout")
            options.claimTimeout = PositiveNumber(arg, value());
        else if (arg.startsWith(u"--"))
            throw kx::UsageError(QStringLiteral("Unknown option %1").arg(arg));
        else
            options.command << arg;
    }
    // Checked only after the loop, because --check may come after the command's words are already
    // collected.
    if (options.check && !options.command.isEmpty())
        throw kx::UsageError(QStringLiteral("--check checks the server's configuration: give it no command"));
    return options;
}

} // namespace lockserver
