/*
 * Checks a station's configuration for --check without starting it, gathering one message per
 * problem: the settings file, the metrics address, AllowedClients, the encoder library, the
 * records-store port and settings, and last a connection to a lockserver. Where later checks
 * depend on an earlier one, the list is returned at its first failure. RunStationProgram chooses
 * between this check and the program's normal run.
 */
#include "stationcheck.h"

#include "encoding/encoderbinding.h"
#include "platform/configcheck.h"
#include "platform/diagnostics.h"
#include "platform/errors.h"
#include "platform/notifier.h"
#include "platform/programfolder.h"
#include "platform/stationsettings.h"
#include "server/clientallowlist.h"
#include "service/httpendpoint.h"
#include "store/dmrmt.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>

namespace kx {

namespace {

// Problems go into the list; nothing is shown or beeped.
class CollectingNotifier : public Notifier
{
public:
    // Every method discards its input, so the store object built for the check shows, beeps and
    // logs nothing.
    void MessageBox(const QString &, const QString &, Icon) override {}
    void Beep() override {}
    void ShowError(const QString &) override {}
    void ReportError(const QString &) override {}
    void LogLine(const QString &) override {}
};

} // namespace

QStringList CheckStation(const Options &options, const QString &programDir)
{
    QStringList problems;
    const ProgramFolder folder(options.home.isEmpty() ? programDir : options.home, options.settings);
    const QString settingsPath = folder.SettingsPath();
    if (!QFileInfo(settingsPath).isFile()) {
        problems << QStringLiteral("There is no settings file %1").arg(settingsPath);
        return problems; // every other check reads it
    }
    // An unreadable file is reported alone and ends the check.
    if (!QFileInfo(settingsPath).isReadable())
        return {QStringLiteral("The settings file %1 cannot be read by this user").arg(settingsPath)};
    const StationSettings settings(settingsPath);

    if (!options.metrics.isEmpty())
        CheckPart(problems, [&] { metrics::CheckMetricsAddress(options.metrics); });

    const ClientAllowList allowed(settings.Read(setting::AllowedClients));
    if (!allowed.Unreadable().isEmpty())
        problems << QStringLiteral(
                        "AllowedClients in section [Interface] of %1 has entries that are no address "
                        "or network and allow nothing: %2")
                        .arg(settingsPath, allowed.Unreadable().join(QStringLiteral(", ")));

    EncoderBinding encoder;
    if (!encoder.Load(EncoderLibraryPath(settingsPath, programDir)))
        problems << encoder.LoadError();

    CollectingNotifier notifier;
    QString serverIp;
    std::int32_t serverPort = 0;
    // serverIp and serverPort are checked as the store object leaves them after it is built from
    // the folder's settings.
    Tdmrmt store(folder, serverIp, serverPort, notifier);
    if (serverPort < 1 || serverPort > 65535) {
        problems << QStringLiteral("RmtPort=%1 in section [SystemInfo] of %2 is no port")
                        .arg(serverPort)
                        .arg(settingsPath);
        return problems;
    }
    // CheckPart may add entries; comparing the count before and after tells whether the store
    // settings failed.
    const qsizetype before = problems.size();
    CheckPart(problems, [&] { store.CheckStoreSettings(); });
    if (problems.size() > before)
        return problems; // the hello could only fail for the same reason
    // An empty reason means a lockserver was reached; the socket is closed afterwards either way.
    if (const QString why = ConnectLockServer(store.SocketCon, store.Servers); !why.isEmpty())
        problems << why;
    store.SocketCon.Close();
    return problems;
}

int RunStationProgram(StationProgram program, const std::function<int(const Options &)> &run)
{
    const std::optional<Options> options = ReadApplicationOptions(program);
    if (!options)
        return ExitUsage;
    // A check prints its report and exits with its code, without InstallStationMessages or the
    // program's run.
    if (options->check)
        return ReportCheck(ProgramName(program),
                           CheckStation(*options, QCoreApplication::applicationDirPath()));
    // Messages are installed only for a real run, once the options are known.
    InstallStationMessages();
    return run(*options);
}

} // namespace kx
