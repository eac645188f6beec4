/*
 * Parses and describes the command line of both station programs, kandrilox and kandrilox-nox.
 * FindInfoRequest and AnswerInfoRequest look at the raw argv for --help and --version before any
 * application object exists; ReadApplicationOptions then names the application and runs
 * ParseOptions on its arguments, telling any problem through UsageError. UsageText is the only
 * description of the options, since the parser's own descriptions are left empty.
 */
#include "options.h"

#include "platform/programversion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <cstring>

namespace kx {

const char *ProgramName(StationProgram program)
{
    // Any program other than kandrilox-nox is named kandrilox.
    return program == StationProgram::KandriloxNox ? "kandrilox-nox" : "kandrilox";
}

std::string UsageText(StationProgram program)
{
    const bool nox = program == StationProgram::KandriloxNox;
    // The default port in the text comes from FrontDeskPort, the same constant Options starts
    // from.
    const std::string port = std::to_string(FrontDeskPort);
    // The synopsis differs only in --headless, which kandrilox-nox accepts without showing it
    // there.
    std::string text = std::string("usage: ") + ProgramName(program) + (nox ? "" : " [--headless]") +
                       " [--home DIR] [--settings FILE] [--listen ADDR] [--port N]\n"
                       "       [--metrics [ADDR:]PORT] [--check]\n";
    text += nox ? "The hotel lock system interface client as a service without windows: serves the\n"
                  "front desk's card requests on TCP port " +
                      port +
                      "; the connection log goes to standard\n"
                      "output. Needs no display and no display libraries.\n"
                : "The hotel lock system interface client: serves the front desk's card requests on\n"
                  "TCP port " +
                      port +
                      ", with a tray icon and a connection log window.\n"
                      "  --headless  run as a service without windows; the connection log goes to\n"
                      "              standard output\n";
    text += "  --home DIR  folder of Kandrilox.ini and the data files (default: the program's)\n"
            "  --settings FILE  the settings file of a folder without a Kandrilox.ini of its\n"
            "              own (a service's /etc/kandrilox/stations/NAME.ini)\n"
            "  --listen ADDR  the one address to take front-desk connections on\n"
            "              (default: every address of the computer)\n"
            "  --port N    front-desk port (default " +
            port + "; 0 picks a free port)\n";
    // For kandrilox, ParseOptions refuses --metrics without --headless unless --check is given.
    text += nox ? "  --metrics [ADDR:]PORT  answer /healthz and /metrics over HTTP (default\n"
                  "              address 127.0.0.1)\n"
                  "  --headless  accepted, as kandrilox takes it; always so here\n"
                : "  --metrics [ADDR:]PORT  with --headless: answer /healthz and /metrics over\n"
                  "              HTTP (default address 127.0.0.1)\n";
    text += "  --check     check the configuration (settings, keys, TLS, AllowedClients, the\n"
            "              records store, the encoder library), print one line per problem,\n"
            "              exit 0 (none) or 1, without windows\n"
            "  --help      print this text\n"
            "  --version   print the version\n"
            "Exit codes: 0 done, 1 failure, 2 wrong command line.\n";
    return text;
}

int UsageError(StationProgram program, const QString &error)
{
    std::fprintf(stderr, "%s: %s\n%s", ProgramName(program), qPrintable(error), UsageText(program).c_str());
    return ExitUsage;
}

std::optional<Options> ReadApplicationOptions(StationProgram program)
{
    QCoreApplication::setApplicationName(QStringLiteral("Kandrilox"));
    QString error;
    std::optional<Options> options = ParseOptions(program, QCoreApplication::arguments(), error);
    // The problem is printed here; the caller only sees nullopt and picks the exit code.
    if (!options)
        UsageError(program, error);
    return options;
}

InfoRequest FindInfoRequest(int argc, const char *const argv[])
{
    // The first of --help, -h or --version from the left wins, e.g. "--version --help" gives
    // Version; other arguments, even invalid ones, are not looked at.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return InfoRequest::Help;
        if (std::strcmp(argv[i], "--version") == 0)
            return InfoRequest::Version;
    }
    return InfoRequest::None;
}

std::optional<int> AnswerInfoRequest(StationProgram program, int argc, const char *const argv[])
{
    switch (FindInfoRequest(argc, argv)) {
    case InfoRequest::Help: std::fputs(UsageText(program).c_str(), stdout); return 0;
    case InfoRequest::Version: PrintVersion(ProgramName(program)); return 0;
    case InfoRequest::None: break;
    }
    return std::nullopt;
}

std::optional<Options> ParseOptions(StationProgram program, const QStringList &arguments, QString &error)
{
    QCommandLineParser parser;
    // The options are described once, in UsageText.
    const QCommandLineOption headless(QStringLiteral("headless"));
    const QCommandLineOption home(QStringLiteral("home"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption listen(QStringLiteral("listen"), QString(), QStringLiteral("ADDR"));
    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("N"));
    const QCommandLineOption metrics(QStringLiteral("metrics"), QString(), QStringLiteral("ADDR:PORT"));
    const QCommandLineOption settings(QStringLiteral("settings"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption check(QStringLiteral("check"));
    parser.addOptions({headless, home, listen, port, metrics, settings, check});
    // parse fails on an unknown option or one missing its value, and errorText gives Qt's message
    // for it.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return std::nullopt;
    }
    // No positional arguments are taken; only the first is named in the message.
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());
        return std::nullopt;
    }
    Options options;
    options.check = parser.isSet(check);
    options.headless = program == StationProgram::KandriloxNox || parser.isSet(headless);
    if (parser.isSet(settings))
        options.settings = QDir(parser.value(settings)).absolutePath();
    if (parser.isSet(metrics)) {
        // --check may take --metrics without --headless, since the check only tests the address.
        if (!options.headless && !options.check) {
            error = QStringLiteral("--metrics needs --headless");
            return std::nullopt;
        }
        options.metrics = parser.value(metrics);
    }
    if (parser.isSet(home)) {
        options.home = QDir(parser.value(home)).absolutePath();
        // Unlike --settings, --home must name an existing folder; its settings file is not looked
        // at here.
        if (!QDir(options.home).exists()) {
            error = QStringLiteral("The folder %1 does not exist.").arg(options.home);
            return std::nullopt;
        }
    }
    // setAddress accepts only a literal IPv4 or IPv6 address; when --listen is absent the default,
    // any address, stays.
    if (parser.isSet(listen) && !options.listen.setAddress(parser.value(listen))) {
        error = QStringLiteral("Invalid address for --listen: %1 (an IPv4 or IPv6 address, no name or port)")
                    .arg(parser.value(listen));
        return std::nullopt;
    }
    if (parser.isSet(port)) {
        bool ok = false;
        // toUInt rejects empty, negative or non-numeric text, and values above 65535 are refused
        // too, e.g. "70000"; 0 is kept and means a port the system chooses.
        const uint value = parser.value(port).toUInt(&ok);
        if (!ok || value > 65535) {
            error = QStringLiteral("Invalid port: %1").arg(parser.value(port));
            return std::nullopt;
        }
        options.port = static_cast<quint16>(value);
    }
    return options;
}

} // namespace kx
