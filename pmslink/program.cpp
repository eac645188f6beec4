/*
 * Runs the link as a process: parses the command line, answers help, version and check at once,
 * then loads the settings and builds a Router over the named encoders, plus the FIAS client and
 * front, the REST front and the metrics endpoint as the options ask. Everything it builds lives in
 * locals of Run, so it stays alive for the whole event loop and is destroyed in reverse order of
 * declaration when Run returns. Building stops at the first thrown exception with ExitFailure.
 * Only after everything is built are the stations watched, the FIAS link started and the service
 * manager told it is ready. The loop ends on a termination request, and the metrics endpoint is
 * torn down before the metrics it reads.
 */
#include "program.h"

#include "configcheck.h"
#include "credentials.h"
#include "fiasclient.h"
#include "fiasfront.h"
#include "linklog.h"
#include "linkmetrics.h"
#include "options.h"
#include "restfront.h"
#include "router.h"
#include "settings.h"
#include "tokens.h"

#include "platform/configcheck.h"
#include "platform/exitcodes.h"
#include "platform/programfolder.h"
#include "platform/unixsignals.h"
#include "service/hosttext.h"
#include "service/httpendpoint.h"
#include "service/sdnotify.h"
#include "service/servertls.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace pms {

namespace {

// Printed to stdout for --help, and to stderr after the parse error when the command line is
// wrong.
const char *const UsageText =
    "usage: pmslink --encoder ID=HOST:PORT [--encoder ID=HOST:PORT ...] [--fias HOST:PORT]\n"
    "               [--rest ADDR:PORT --hotel CODE --credentials FILE [--tls-cert FILE --tls-key FILE]\n"
    "                [--insecure]] [--config FILE] [--metrics [ADDR:]PORT]\n"
    "  --encoder      encoder ID (FIAS key coder KC, REST encoderId) served by the station on HOST:PORT\n"
    "  --fias         the FIAS front: the PMS interface's FIAS port (the PMS is the TCP server)\n"
    "  --rest         the REST front: serve the door-lock API (roomKeysOutbound) on ADDR:PORT\n"
    "  --hotel        the hotelId the REST front serves\n"
    "  --credentials  file of REST credentials: 'basic USER PASSWORD', 'client CLIENT_ID SECRET'\n"
    "  --tls-cert, --tls-key  serve the REST front over TLS (PEM files)\n"
    "  --insecure     serve the REST front on a network address without TLS, on purpose\n"
    "  --config       settings file, sections [FIAS] and [REST] (see docs/fias.md, docs/rest-api.md)\n"
    "  --metrics      serve /metrics and /healthz on [ADDR:]PORT (PORT alone: 127.0.0.1)\n"
    "  --check        check the configuration (files, TLS, stations reachable), print one line per\n"
    "                 problem, exit 0 (none) or 1\n"
    "  --help, --version\n"
    "exit codes: 0 done, 1 failure, 2 wrong command line\n";

} // namespace

int Run(QCoreApplication &app)
{
    QString error;
    // When parsing fails, ParseOptions gives nothing and leaves the reason in error, which is
    // printed together with the usage text.
    const std::optional<Options> options = ParseOptions(QCoreApplication::arguments(), error);
    if (!options) {
        std::fprintf(stderr, "pmslink: %s\n%s", qPrintable(error), UsageText);
        return kx::ExitUsage;
    }
    // Help, version and check are answered before any settings file is read or any station is
    // touched; help wins when both help and version are given.
    if (options->help) {
        std::fputs(UsageText, stdout);
        return 0;
    }
    if (options->version) {
        std::printf("pmslink %s\n", LinkVersion().constData());
        return 0;
    }
    // The check reports through ReportCheck with its own exit code and never starts serving.
    if (options->check)
        return kx::ReportCheck("pmslink", CheckConfiguration(*options));
    // Without --config, the default-constructed Settings are used as they stand.
    Settings settings;
    // A settings file it cannot use is a failure of the run, not of the command line.
    if (!options->configFile.isEmpty() && !LoadSettings(options->configFile, settings, error)) {
        std::fprintf(stderr, "pmslink: %s\n", qPrintable(error));
        return kx::ExitFailure;
    }

    StdoutLog log;
    LinkMetrics metrics;
    // The result texts come from Db/EncodeMsg.ini beside the program, as for the stations.
    const kx::ProgramFolder folder = kx::ProgramFolder::OfExecutable();
    // The router is declared before every front and before the signal connections that use it as
    // context, so it is destroyed after all of them.
    Router router(options->encoders, log);
    // The fronts are held in unique_ptrs declared outside the try, so they live on through the
    // event loop; a front that was not asked for stays null.
    std::unique_ptr<fias::FiasClient> link;
    std::unique_ptr<fias::FiasFront> fiasFront;
    std::unique_ptr<Credentials> credentials;
    std::unique_ptr<TokenStore> tokens;
    std::unique_ptr<rest::RestFront> restFront;
    std::unique_ptr<kx::metrics::HttpEndpoint> endpoint;
    // Any std::exception thrown while building, such as reading credentials, loading TLS or
    // listening, ends the run with ExitFailure through the catch below, before any station is
    // watched.
    try {
        for (Encoder *encoder : router.encoders()) {
            const QByteArray id = encoder->id();
            log.Note(QStringLiteral("encoder %1: station %2")
                         .arg(QString::fromLatin1(id), encoder->station().address()));
            // Each station counts as unreachable in the metrics until its ReachableChanged signal
            // says otherwise.
            metrics.StationReachable(id, false);
            // The router is the context object, so the connection is dropped when the router goes.
            // The id and the encoder pointer are captured by value; metrics and log are captured
            // by reference to locals that outlive the loop.
            QObject::connect(&encoder->station(), &Station::ReachableChanged, &router,
                             [&metrics, &log, id, encoder](bool reachable) {
                                 metrics.StationReachable(id, reachable);
                                 log.Note(QStringLiteral("encoder %1: station %2 %3")
                                              .arg(QString::fromLatin1(id), encoder->station().address(),
                                                   reachable ? QStringLiteral("reachable")
                                                             : QStringLiteral("cannot be reached")));
                             });
        }
        if (options->fias) {
            link = std::make_unique<fias::FiasClient>(options->fiasHost, options->fiasPort, settings, log);
            fiasFront = std::make_unique<fias::FiasFront>(*link, router, settings, folder, log, &metrics);
            // The FIAS gauge starts inactive and carries the client's current state name; after
            // that, only the Active state counts as an up link.
            metrics.FiasLinkChanged(false, fias::StateName(link->state()));
            QObject::connect(link.get(), &fias::FiasClient::StateChanged, link.get(),
                             [&metrics](fias::FiasClient::State state) {
                                 metrics.FiasLinkChanged(state == fias::FiasClient::State::Active,
                                                         fias::StateName(state));
                             });
        }
        if (options->rest) {
            CheckRestPolicy(*options);
            // Credentials and the token store are declared before restFront and handed to it by
            // reference, so they are destroyed after it.
            credentials = std::make_unique<Credentials>(Credentials::Read(options->credentialsFile));
            tokens = std::make_unique<TokenStore>(settings.tokenLifetimeSeconds);
            rest::RestFront::Options restOptions;
            restOptions.hotel = options->hotel;
            // TLS is loaded only when a certificate is given; the key file is passed along with
            // it.
            if (!options->tlsCert.isEmpty())
                restOptions.tls = kx::LoadServerTls(options->tlsCert, options->tlsKey);
            restOptions.encoderTimeoutMs = settings.encoderTimeoutMs;
            restOptions.limits.maxConnections = settings.maxConnections;
            restOptions.limits.maxPerAddress = settings.maxConnectionsPerClient;
            restFront = std::make_unique<rest::RestFront>(restOptions, *credentials, *tokens, router, folder,
                                                          log, &metrics);
            // The port that Listen returns, not the one requested, is what gets logged and
            // printed; stderr is flushed at once so that a process reading it sees the line
            // without delay.
            const quint16 port = restFront->Listen(options->restAddress, options->restPort);
            metrics.RestListening(true);
            log.Note(QStringLiteral("rest: serving hotel %1 on %2:%3%4")
                         .arg(options->hotel, kx::HostText(options->restAddress))
                         .arg(port)
                         .arg(restOptions.tls ? QStringLiteral(" over TLS") : QString()));
            std::fprintf(stderr, "listening on %s:%u\n", qPrintable(kx::HostText(options->restAddress)),
                         unsigned(port));
            std::fflush(stderr);
        }
        if (!options->metrics.isEmpty()) {
            // Both callbacks capture metrics by reference, so the endpoint must not outlive it;
            // the explicit reset after the loop sees to that.
            endpoint = std::make_unique<kx::metrics::HttpEndpoint>(
                [&metrics] { return metrics.Registry().Render(); }, [&metrics] { return metrics.Health(); });
            kx::metrics::StartMetrics(*endpoint, options->metrics);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pmslink: %s\n", e.what());
        return kx::ExitFailure;
    }
    // Stations are watched only once every front is built, so a run that fails to start never
    // begins watching.
    for (Encoder *encoder : router.encoders())
        encoder->station().Watch();

    // A termination request ends the event loop with 0, so a stop by signal returns 0 from Run.
    kx::UnixSignals unixSignals;
    QObject::connect(&unixSignals, &kx::UnixSignals::TerminationRequested, &app, [&log] {
        log.Note(QStringLiteral("pmslink: stopping"));
        QCoreApplication::exit(0);
    });
    // The FIAS client starts last, after the signal handler is in place and just before the loop
    // runs.
    if (link)
        link->Start();
    // Ready is announced only after the REST port is bound and the FIAS link has started; stopping
    // is announced once exec returns.
    kx::NotifyServiceManager("READY=1");
    const int code = QCoreApplication::exec();
    kx::NotifyServiceManager("STOPPING=1");
    // The metrics endpoint's thread reads the metrics: it ends first.
    endpoint.reset();
    return code;
}

} // namespace pms
