#include "stationcheck.h"

#include "encoding/encoderbinding.h"
#include "platform/errors.h"
#include "platform/notifier.h"
#include "platform/profile.h"
#include "platform/programfolder.h"
#include "server/clientallowlist.h"
#include "service/httpendpoint.h"
#include "store/dmrmt.h"

#include <QFileInfo>
#include <QHostAddress>

#include <cstdio>

namespace kx {

namespace {

// Problems go into the list; nothing is shown or beeped.
class CollectingNotifier : public Notifier
{
public:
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
    if (!QFileInfo(settingsPath).isReadable())
        return {QStringLiteral("The settings file %1 cannot be read by this user").arg(settingsPath)};
    const ProfileFile settings(settingsPath);

    if (!options.metrics.isEmpty()) {
        try {
            QHostAddress address;
            quint16 port = 0;
            metrics::ParseMetricsAddress(options.metrics, address, port);
        } catch (const Error &e) {
            problems << e.text();
        }
    }

    const ClientAllowList allowed(
        settings.ReadString(QStringLiteral("Interface"), QStringLiteral("AllowedClients"), QString()));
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
    Tdmrmt store(folder, serverIp, serverPort, notifier);
    if (serverPort < 1 || serverPort > 65535) {
        problems << QStringLiteral("RmtPort=%1 in section [SystemInfo] of %2 is no port")
                        .arg(serverPort)
                        .arg(settingsPath);
        return problems;
    }
    try {
        store.CheckStoreSettings();
    } catch (const Error &e) {
        problems << e.text();
        return problems; // the hello could only fail for the same reason
    }
    if (const QString why = ConnectLockServer(store.SocketCon, serverIp, serverPort); !why.isEmpty())
        problems << why;
    store.SocketCon.Close();
    return problems;
}

int ReportCheck(StationProgram program, const QStringList &problems)
{
    for (const QString &problem : problems)
        std::fprintf(stderr, "%s: %s\n", ProgramName(program), qPrintable(problem));
    if (!problems.isEmpty())
        return ExitFailure;
    std::printf("%s: the configuration is ok\n", ProgramName(program));
    return ExitDone;
}

} // namespace kx
