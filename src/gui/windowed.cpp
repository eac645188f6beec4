#include "windowed.h"

#include "gui/mainwindow.h"
#include "gui/messageboxnotifier.h"
#include "gui/setportipadder.h"
#include "gui/welcomeform.h"
#include "platform/errors.h"
#include "platform/exitcodes.h"
#include "platform/unixsignals.h"
#include "shell/locksysteminfo.h"
#include "shell/system.h"
#include "store/dmrmt.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <memory>

Tfrm_main *frm_main = nullptr;

namespace kx {
namespace {

// Termination is a request: every modal loop running now closes as cancelled
// and the code that opened it carries on; the main loop then does not start.
class Termination
{
public:
    void Request()
    {
        m_requested = true;
        QCoreApplication::exit(0);
    }
    bool Requested() const { return m_requested; }

private:
    bool m_requested = false;
};

// How long the end of the program waits for a request in progress.
constexpr int AbandonRequestAfterMs = 500;

void SetApplicationIcon(const ProgramFolder &folder)
{
    const QString path = folder.Resolve(QStringLiteral("pic/HLS.ICO"));
    QIcon icon;
    if (QFileInfo::exists(path))
        icon = QIcon(path);
    if (icon.isNull())
        icon = QIcon(QStringLiteral(":/kandrilox/HLS.ICO")); // the icon built into the program
    QApplication::setWindowIcon(icon);
}

} // namespace

int RunWithWindows(const Options &options)
{
    // The window is hidden at start and stays so. No application display name
    // is set: Qt would append it to every caption.
    QApplication::setQuitOnLastWindowClosed(false);

    MessageBoxNotifier notifier;
    Termination termination;
    const auto requestTerminate = [&termination] { termination.Request(); };
    const QString programDir = QCoreApplication::applicationDirPath();
    const ProgramFolder folder(options.home.isEmpty() ? programDir : options.home, options.settings);
    std::unique_ptr<Tfrm_setportipadder> networkSettings;
    std::unique_ptr<Tfrm_main> mainWindow;
    System system(folder, programDir, notifier);
    // SIGTERM and SIGINT are termination requests like the menu's "Close",
    // also while a start-up window or message box is open.
    UnixSignals unixSignals;
    QObject::connect(&unixSignals, &UnixSignals::TerminationRequested, qApp, requestTerminate);

    const auto networkSettingsDialog = [&]() -> Tfrm_setportipadder & {
        if (!networkSettings)
            networkSettings = std::make_unique<Tfrm_setportipadder>(folder, LockSystemInfo, dmrmt->SocketCon,
                                                                    notifier, requestTerminate);
        return *networkSettings;
    };

    int code = 0;
    try {
        if (system.RefuseSecondCopy(options.home))
            return ExitFailure; // a service manager must not take it for a start
        SetApplicationIcon(folder);
        system.CreateDataModule();
        try {
            system.DataModule().CheckStoreSettings();
        } catch (const Error &e) {
            // Shown; start-up goes on, and the connection's failure takes its
            // usual course (warning, network settings).
            notifier.ReportError(e.text());
        }
        system.DataModule().ShowNetworkSettings = [&] {
            Tfrm_setportipadder &dialog = networkSettingsDialog(); // created in its start-up mode
            if (!termination.Requested())
                dialog.exec();
        };
        system.DataModule().ConnectServer();

        system.LoadSettingsAndEncoder();
        {
            TWelcomeForm splash(folder, LockSystemInfo, notifier);
            if (!termination.Requested())
                splash.exec();
        }

        system.StartListener(options.listen, options.port);
        mainWindow = std::make_unique<Tfrm_main>(system.Log(), system.Server(), networkSettingsDialog,
                                                 requestTerminate);
        frm_main = mainWindow.get();
        mainWindow->ShowInTray(notifier);

        if (!termination.Requested())
            code = QApplication::exec();
    } catch (const std::exception &e) {
        notifier.ReportError(QString::fromUtf8(e.what()));
        code = 1;
    }

    // A request still waiting for the records store or the encoder is
    // abandoned, as a crash would leave it (the card journal settles its card
    // at the next start): waiting for it would keep a hidden process, which
    // refuses a restart, for as long as the store's timeout.
    if (!system.Requests().WaitIdle(AbandonRequestAfterMs)) {
        notifier.LogLine(QStringLiteral("A request still waited for the records store or the encoder at the "
                                        "end: it was abandoned; the next start settles its card."));
        mainWindow.reset(); // removes the tray icon
        std::fflush(nullptr);
        std::_Exit(code);
    }
    frm_main = nullptr;
    mainWindow.reset(); // removes the tray icon
    networkSettings.reset();
    return code;
}

} // namespace kx
