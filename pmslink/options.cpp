/*
 * Turns the command line into Options and checks them. ParseOptions walks the arguments, maps the
 * older spellings to the new ones, and rejects repeats of single-use options. It parses each
 * value, using ParseEncoder and ParseHostPort for addresses, and checks the combination of fronts
 * and REST settings at the end. CheckRestPolicy is a separate check that throws kx::Error for a
 * REST front reached over the network without TLS.
 */
#include "options.h"

#include "platform/errors.h"

namespace pms {

namespace {

constexpr int MaxEncoderId = 8; // a FIAS KC is at most 8 characters

// The options that take a value; --coder and --pms are the older spellings
// of --encoder and --fias, still taken.
const QStringList ValueOptions = {
    QStringLiteral("--encoder"),     QStringLiteral("--coder"),    QStringLiteral("--fias"),
    QStringLiteral("--pms"),         QStringLiteral("--rest"),     QStringLiteral("--hotel"),
    QStringLiteral("--credentials"), QStringLiteral("--tls-cert"), QStringLiteral("--tls-key"),
    QStringLiteral("--config"),      QStringLiteral("--metrics"),
};

// Only the REST front uses these.
const QStringList RestOnly = {QStringLiteral("--hotel"), QStringLiteral("--credentials"),
                              QStringLiteral("--tls-cert"), QStringLiteral("--tls-key"),
                              QStringLiteral("--insecure")};

bool ParseEncoder(const QString &value, QList<EncoderAddress> &encoders, QString &error)
{
    const qsizetype eq = value.indexOf(QLatin1Char('='));
    EncoderAddress encoder;
    encoder.id = value.left(eq).toLatin1();
    // eq is -1 without '=' and 0 for an empty id, and both are refused: "A=h:1" parses, while
    // "=h:1" and "A" do not. Port 0 is refused for an encoder, unlike for --rest.
    if (eq <= 0 || encoder.id.size() > MaxEncoderId || encoder.id.contains('|') ||
        !ParseHostPort(value.mid(eq + 1), encoder.host, encoder.port) || encoder.port == 0) {
        error = QStringLiteral("--encoder: '%1' is not ID=HOST:PORT (ID up to %2 characters)")
                    .arg(value)
                    .arg(MaxEncoderId);
        return false;
    }
    // Ids are compared byte for byte, so "a" and "A" are two encoders.
    for (const EncoderAddress &e : encoders) {
        if (e.id == encoder.id) {
            error = QStringLiteral("--encoder: encoder '%1' is given twice").arg(QString::fromLatin1(e.id));
            return false;
        }
    }
    encoders << encoder;
    return true;
}

} // namespace

bool ParseHostPort(const QString &text, QString &host, quint16 &port)
{
    // Splitting at the last colon keeps IPv6 colons in the host. "[::1]:4000" gives "[::1]" with
    // its brackets stripped, and "::1:4000" also gives host "::1". colon <= 0 refuses a missing
    // colon and an empty host such as ":80".
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString h = text.left(colon);
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    bool ok = false;
    // toUInt fails on an empty or non-numeric port, and 65536 fails the range check. Port 0 passes
    // here, so each caller decides about it.
    const uint p = text.mid(colon + 1).toUInt(&ok);
    if (!ok || p > 65535 || h.isEmpty() || h.contains(QLatin1Char(' ')))
        return false;
    host = h;
    port = static_cast<quint16>(p);
    return true;
}

std::optional<Options> ParseOptions(const QStringList &arguments, QString &error)
{
    Options options;
    QStringList given;
    // Index 0 is the program name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        // Returns at once, so the arguments after --help or --version are not checked and the
        // final checks are skipped.
        if (arg == u"--help" || arg == u"--version") {
            options.help = arg == u"--help";
            options.version = arg == u"--version";
            return options;
        }
        if (arg == u"--check") {
            // --check is not recorded in given, so it may be repeated.
            options.check = true;
            continue;
        }
        if (arg == u"--insecure") {
            options.insecure = true;
            // Recorded only so that it can be refused later when there is no REST front.
            given << arg;
            continue;
        }
        if (!ValueOptions.contains(arg)) {
            error = QStringLiteral("unknown argument '%1'").arg(arg);
            return std::nullopt;
        }
        if (i + 1 >= arguments.size()) {
            error = arg + QStringLiteral(" needs a value");
            return std::nullopt;
        }
        const QString name = arg == u"--coder" ? QStringLiteral("--encoder")
                             : arg == u"--pms" ? QStringLiteral("--fias")
                                               : arg;
        // Every value option except --encoder is taken once, and an older spelling counts as its
        // new name: "--pms a:1 --fias b:2" is "given twice".
        if (name != u"--encoder" && given.contains(name)) {
            error = QStringLiteral("%1 is given twice").arg(name);
            return std::nullopt;
        }
        given << name;
        // The next argument is taken as the value whatever it is, so "--hotel --rest" sets the
        // hotel code to "--rest".
        const QString value = arguments[++i];
        if (name == u"--encoder") {
            if (!ParseEncoder(value, options.encoders, error))
                return std::nullopt;
        } else if (name == u"--fias") {
            if (!ParseHostPort(value, options.fiasHost, options.fiasPort) || options.fiasPort == 0) {
                error = QStringLiteral("--fias: '%1' is not HOST:PORT").arg(value);
                return std::nullopt;
            }
            options.fias = true;
        } else if (name == u"--rest") {
            QString host;
            // setAddress takes only a literal IP address, so a host name is refused here; port 0
            // is accepted.
            if (!ParseHostPort(value, host, options.restPort) || !options.restAddress.setAddress(host)) {
                error = QStringLiteral("--rest: '%1' is not ADDR:PORT (an IP address, port 0 for a free one)")
                            .arg(value);
                return std::nullopt;
            }
            options.rest = true;
        } else if (name == u"--hotel") {
            if (value.isEmpty() || value.size() > 2000) {
                error = QStringLiteral("--hotel: the hotel code must have 1 to 2000 characters");
                return std::nullopt;
            }
            options.hotel = value;
        } else if (name == u"--credentials") {
            options.credentialsFile = value;
        } else if (name == u"--tls-cert") {
            options.tlsCert = value;
        } else if (name == u"--tls-key") {
            options.tlsKey = value;
        } else if (name == u"--config") {
            options.configFile = value;
        } else {
            options.metrics = value;
        }
    }
    if (options.encoders.isEmpty()) {
        error = QStringLiteral("at least one --encoder ID=HOST:PORT is required");
        return std::nullopt;
    }
    if (!options.fias && !options.rest) {
        error = QStringLiteral("at least one front is required: --fias HOST:PORT or --rest ADDR:PORT");
        return std::nullopt;
    }
    // Without REST, a REST-only option is an error rather than ignored, and a FIAS-only run
    // returns here.
    if (!options.rest) {
        for (const QString &option : RestOnly) {
            if (given.contains(option)) {
                error = QStringLiteral("%1 is for the REST front: give --rest ADDR:PORT").arg(option);
                return std::nullopt;
            }
        }
        return options;
    }
    if (options.hotel.isEmpty()) {
        error = QStringLiteral("--rest needs --hotel CODE");
        return std::nullopt;
    }
    if (options.credentialsFile.isEmpty()) {
        error = QStringLiteral("--rest needs --credentials FILE");
        return std::nullopt;
    }
    // The TLS files are given both or neither.
    if (options.tlsCert.isEmpty() != options.tlsKey.isEmpty()) {
        error = QStringLiteral("TLS needs both --tls-cert and --tls-key");
        return std::nullopt;
    }
    return options;
}

void CheckRestPolicy(const Options &options)
{
    if (!options.rest || options.restAddress.isLoopback() || !options.tlsCert.isEmpty() || options.insecure)
        return;
    throw kx::Error(
        QStringLiteral(
            "Refusing to serve the REST API on %1 without TLS: credentials and key data would cross "
            "the network in clear. Give --tls-cert FILE --tls-key FILE, or --insecure to do so on "
            "purpose.")
            .arg(options.restAddress.toString()));
}

} // namespace pms
