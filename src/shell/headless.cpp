#include "headless.h"

#include "language/language.h"
#include "platform/errors.h"
#include "platform/exitcodes.h"
#include "platform/notifier.h"
#include "platform/unixsignals.h"
#include "server/headlesslogprinter.h"
#include "server/interfaceserver.h"
#include "service/httpendpoint.h"
#include "service/sdnotify.h"
#include "service/stationmetrics.h"
#include "shell/locksysteminfo.h"
#include "shell/system.h"
#include "store/dmrmt.h"

#include <QCoreApplication>

#include <memory>

namespace kx {

std::unique_ptr<QCoreApplication> MakeHeadlessApplication(int &argc, char **argv)
{
    // A service with sockets and timers only: Qt's own event dispatcher
    // does less per event than the GLib one windows may need.
    qputenv("QT_NO_GLIB", "1");
    return std::make_unique<QCoreApplication>(argc, argv);
}

int RunHeadless(const Options &options)
{
    StderrNotifier notifier;
    StationMetrics station; // outlives the system that reports to it
    const QString programDir = QCoreApplication::applicationDirPath();
    const ProgramFolder folder(options.home.isEmpty() ? programDir : options.home, options.settings);
    // No windows to keep responsive: requests wait on the event loop's thread.
    System system(folder, programDir, notifier, RequestThread::Where::CallersThread);
    QObject splash; // owns the language component, as the splash window does
    std::unique_ptr<metrics::HttpEndpoint> endpoint;
    try {
        if (system.RefuseSecondCopy(options.home))
            return ExitFailure; // a service manager must not take it for a start
        if (!options.metrics.isEmpty()) {
            endpoint = std::make_unique<metrics::HttpEndpoint>(
                [&station] { return station.Registry().Render(); }, [&station] { return station.Health(); });
            metrics::StartMetrics(*endpoint, options.metrics);
            system.SetRecorder(&station);
        }
        system.CreateDataModule();
        // A key file or TLS settings that cannot work end the service here,
        // where its manager shows it, rather than in every request.
        system.DataModule().CheckStoreSettings();
        // No network settings dialog without windows: the failure is told on
        // standard error, and the station connects at the next try or request.
        system.ConnectStoreAndKeepConnected();
        system.LoadSettingsAndEncoder();
        // Where the windowed program creates its splash, with the language
        // component that creates or opens the language database.
        splash.setObjectName(QStringLiteral("WelcomeForm"));
        auto *language = new TLanguage(&splash, folder);
        language->setObjectName(QStringLiteral("Language1"));
        language->SetLanguageID(LockSystemInfo.LanguageID);
        // Rows are printed, not shown: none is kept, however long the service runs.
        system.Log().SetKeepRows(false);
        system.StartListener(options.listen, options.port);
        station.SetListening(system.Server().IsListening());
    } catch (const std::exception &e) {
        notifier.ReportError(QString::fromUtf8(e.what()));
        return 1;
    }

    HeadlessLogPrinter printer(system.Log());
    UnixSignals unixSignals(UnixSignals::Reload::OnHangup);
    QObject::connect(&unixSignals, &UnixSignals::TerminationRequested, QCoreApplication::instance(),
                     [] { QCoreApplication::exit(0); });
    // systemctl reload: who may use the front-desk port is read again.
    QObject::connect(&unixSignals, &UnixSignals::ReloadRequested, QCoreApplication::instance(), [&] {
        NotifyServiceManager("RELOADING=1");
        const int closed = system.Server().ReloadAllowedClients();
        notifier.LogLine(
            QStringLiteral("Reloaded AllowedClients from %1; closed %2 connections it no longer allows")
                .arg(folder.SettingsPath())
                .arg(closed));
        NotifyServiceManager("READY=1");
    });
    NotifyServiceManager("READY=1");
    const int code = QCoreApplication::exec();
    NotifyServiceManager("STOPPING=1");
    // Closed while the printer is still here, so that the last rows (the
    // connections closing, rows still waiting for a host name) are printed.
    system.Server().Close();
    station.SetListening(false);
    return code;
}

} // namespace kx
