#include "system.h"

#include "encoding/cardservice.h"
#include "platform/errors.h"
#include "platform/notifier.h"
#include "server/interfaceserver.h"
#include "shell/locksysteminfo.h"
#include "store/dmrmt.h"
#include "store/recordsstore.h"

#include <QFile>
#include <QHostAddress>
#include <QScopedValueRollback>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace kx {

System::System(const ProgramFolder &folder, const QString &programDir, Notifier &notifier,
               RequestThread::Where requests)
    : m_folder(folder), m_programDir(programDir), m_notifier(notifier), m_requests(requests), m_log(m_clock)
{
}

System::~System()
{
    if (m_server)
        m_server->Close();
    m_server.reset();
    // What was posted to the request thread (the start-up mending) uses the
    // card operations: let it end first.
    if (m_cards)
        m_requests.Run([] {});
    m_cards.reset();
    m_records.reset();
    m_journal.reset();
    // The retry timer and the records store's socket belong to the request
    // thread: they end there, so that nothing of theirs runs on it afterwards.
    if (m_dataModule)
        m_requests.Run([this] {
            m_dataModule->SocketCon.WhenLost = nullptr;
            m_storeRetry.reset();
            m_dataModule->SocketCon.Close();
        });
    if (dmrmt == m_dataModule.get())
        dmrmt = nullptr;
}

bool System::RefuseSecondCopy(const QString &lockDir)
{
    m_instance = std::make_unique<SingleInstance>(ApplicationTitle, lockDir);
    if (m_instance->Acquire())
        return false;
    m_notifier.Beep();
    m_notifier.MessageBox(QStringLiteral("Hotel lock system interface client already running!"),
                          QStringLiteral("Sorry!"), Notifier::Icon::Information);
    // Several stations may run on one computer: which one is meant.
    m_notifier.LogLine(QStringLiteral("Another copy already runs for the program folder %1 (lock file %2)")
                           .arg(m_folder.dir(), m_instance->lockPath()));
    return true;
}

void System::CreateDataModule()
{
    m_dataModule =
        std::make_unique<Tdmrmt>(m_folder, LockSystemInfo.ServerIp, LockSystemInfo.ServerPort, m_notifier);
    m_dataModule->SocketCon.SetRecorder(m_recorder);
    dmrmt = m_dataModule.get();
}

void System::ConnectStoreAndKeepConnected()
{
    m_requests.Run([this] {
        m_dataModule->ConnectServer();
        m_storeRetry = std::make_unique<QTimer>();
        m_storeRetry->setInterval(StoreRetryMs);
        const auto tryAgain = [this] {
            // A try between requests waits less than a request would for a
            // host that does not answer: without windows it holds up the
            // event loop's thread meanwhile. Its greeting may take as long as
            // a request's, so that a silent one is told as such.
            TSocketConnection &connection = m_dataModule->SocketCon;
            const QScopedValueRollback shortWait(connection.ConnectTimeoutMs,
                                                 std::min(connection.ConnectTimeoutMs, StoreRetryConnectMs));
            const TSocketConnection::Budget brief(connection,
                                                  StoreRetryConnectMs + TSocketConnection::GreetingTimeoutMs);
            try {
                connection.Open(); // nothing to do while it is open
            } catch (const StoreError &) {
                // Told to the recorder; the next try or request connects.
            }
        };
        QObject::connect(m_storeRetry.get(), &QTimer::timeout, m_storeRetry.get(), tryAgain);
        // A lost connection is made again at once, to the next lockserver
        // listed, once the call that may have noticed it has ended.
        m_dataModule->SocketCon.WhenLost = [this, tryAgain] {
            QTimer::singleShot(0, m_storeRetry.get(), tryAgain);
        };
        m_storeRetry->start();
    });
}

void System::LoadSettingsAndEncoder()
{
    const QString settingsPath = m_folder.SettingsPath();
    TLockSystemInfo fresh;
    LoadLockSystemInfo(fresh, settingsPath);
    LockSystemInfo = fresh;

    m_encoder.SetRecorder(m_recorder);
    if (!m_encoder.Load(EncoderLibraryPath(settingsPath, m_programDir))) {
        m_notifier.ReportError(m_encoder.LoadError());
        return; // card calls now answer "encoder unavailable"
    }
    try {
        m_requests.Run([&] { m_encoder.EncodeInit(settingsPath); });
    } catch (const Error &e) {
        m_notifier.ReportError(e.text());
    }
}

void System::StartListener(const QHostAddress &address, quint16 port)
{
    m_journal = std::make_unique<CardJournal>(m_folder.Resolve(CardJournalFile));
    // An earlier version kept its journal as JSON: what it holds was not settled.
    const QString oldJournal = m_folder.Resolve(QStringLiteral("CardJournal.json"));
    if (QFile::exists(oldJournal))
        m_notifier.ReportError(
            QStringLiteral("The card journal of an earlier version, %1, is still in the program "
                           "folder: the card operations it names were interrupted and are not "
                           "settled by this version. Settle them by hand, then remove the file.")
                .arg(oldJournal));
    // Reports come from the request thread; the log and the notifier live on
    // the event loop's thread.
    auto report = [this](const QString &text) {
        QMetaObject::invokeMethod(
            m_server.get(),
            [this, text] {
                m_log.AddLogRow(QString(), QString(), text);
                m_notifier.ShowError(text);
            },
            Qt::QueuedConnection);
    };
    auto note = [this](const QString &text) {
        QMetaObject::invokeMethod(
            m_server.get(), [this, text] { m_log.AddLogRow(QString(), QString(), text); },
            Qt::QueuedConnection);
    };
    m_records = std::make_unique<RecordsStore>(m_dataModule->SocketCon, m_dataModule->cds_public);
    m_cards = std::make_unique<CardService>(m_encoder, *m_records, m_folder, m_clock, m_journal.get(), report,
                                            note);
    m_server =
        std::make_unique<InterfaceServer>(*m_cards, m_requests, m_folder, m_log, m_hostNames, m_notifier);
    m_server->SetRecorder(m_recorder);
    // The first thing done once the event loop runs, before any request.
    m_requests.Post([this] {
        m_cards->RequestBegins();
        m_cards->MendLeftovers();
        m_cards->RequestEnds();
    });
    m_server->Listen(address, port);
    std::fprintf(stderr, "listening on %s\n", qPrintable(m_server->ListeningOn()));
    std::fflush(stderr);
}

} // namespace kx
