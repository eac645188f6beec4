/*
 * Runs the whole service against a real lockserver process and the real main window. It then
 * freezes the lockserver with SIGSTOP to show that a request waiting on the records store does not
 * block the window's thread, and that a request on another connection waits its turn.
 * UnreadBytesAt reads the kernel's TCP table to tell when a request has actually reached the
 * frozen store. The fixture builds the system in start-up order: data module, server connection,
 * settings and encoder, listener, then the window over the system's log and server. A second test
 * asks a test encoder library, through an exported function, which thread called it.
 */
#include "common/recordingnotifier.h"
#include "common/tempfolder.h"
#include "store/lockserverprocess.h"

#include "gui/mainwindow.h"
#include "platform/programfolder.h"
#include "server/interfaceserver.h"
#include "shell/system.h"
#include "store/dmrmt.h"

#include <QFile>
#include <QTcpSocket>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

namespace {

// Bytes that connections to the port on loopback have received and their
// program has not read yet: a request waiting at a stopped records store.
qint64 UnreadBytesAt(quint16 port)
{
    // Linux only; if the table cannot be opened the count is 0, and the wait that uses it times
    // out.
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    qint64 unread = 0;
    table.readLine(); // the heading
    // readLine returns an empty array at end of file, which ends the loop.
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        // sl local_address rem_address st tx_queue:rx_queue ...
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The local address is hex ip:port, so the port is parsed in base 16 (port 8080 appears as
        // 1F90); lines that are too short or belong to another port are skipped.
        if (fields.size() < 5 || fields[1].split(':').value(1).toUInt(nullptr, 16) != port)
            continue;
        // The rx_queue half of the queue field, also hex, is summed over every socket bound to
        // that port.
        unread += fields[4].split(':').value(1).toLongLong(nullptr, 16);
    }
    return unread;
}

// The service as start-up builds it (records store on the real lockserver,
// an encoder library that insists on one thread) under the real main window.
class RequestWait : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString url = QStringLiteral("sqlite:") + m_folder.file(QStringLiteral("lock.db"));
        // The room is added with a one-shot command before the long-running store starts; a
        // non-zero exit fails the setup.
        ASSERT_EQ(LockServerProcess::RunCommand(url, {"rooms", "add", "101"}), 0);
        m_store = std::make_unique<LockServerProcess>(url);
        // Start returns the port the store listens on, and 0 when it did not start.
        ASSERT_NE(m_store->Start(), 0) << m_store->Output().toStdString();
        // The settings file points the client at the store's port and loads the test encoder
        // library.
        m_folder.write(QStringLiteral("Kandrilox.ini"),
                       QStringLiteral("[SystemInfo]\nServerIp=127.0.0.1\nRmtPort=%1\n"
                                      "[Encoder]\nLibrary=%2\n")
                           .arg(m_store->Port())
                           .arg(QStringLiteral(THREAD_ENCODER_PATH))
                           .toUtf8());

        m_system.CreateDataModule();
        m_system.DataModule().ConnectServer();
        m_system.LoadSettingsAndEncoder();
        m_system.StartListener(QHostAddress::LocalHost, 0);
        // Any error the notifier recorded during start-up fails here, before the window exists.
        ASSERT_TRUE(m_notifier.errors.isEmpty()) << m_notifier.errors.join('\n').toStdString();
        m_window = std::make_unique<Tfrm_main>(m_system.Log(), m_system.Server(), nullptr, nullptr);
        m_window->show();
    }

    // A test that fails between StopStore and ContinueStore leaves the process stopped; it is
    // resumed here.
    void TearDown() override
    {
        if (m_stopped)
            ::kill(pid_t(m_store->Pid()), SIGCONT);
    }

    std::unique_ptr<QTcpSocket> Connect()
    {
        auto client = std::make_unique<QTcpSocket>();
        // Rows are counted before connecting, so the wait below sees the row this connection adds.
        const int rows = Rows();
        client->connectToHost(QHostAddress::LocalHost, m_system.Server().ServerPort());
        // The new row shows that the server has accepted and logged the connection, not merely
        // that the socket was opened.
        EXPECT_TRUE(QTest::qWaitFor([&] { return Rows() > rows; }));
        return client;
    }

    // Rows the window's list shows.
    int Rows() const { return m_window->lstview_connectionlist->model()->rowCount(); }
    QString Operation(int row) const
    {
        const QAbstractItemModel *model = m_window->lstview_connectionlist->model();
        return model->index(row, kx::ConnectionLog::OperationColumn).data().toString();
    }

    void StopStore()
    {
        // Only a successful SIGSTOP sets the flag, so TearDown signals only a process that was
        // actually stopped.
        m_stopped = ::kill(pid_t(m_store->Pid()), SIGSTOP) == 0;
        ASSERT_TRUE(m_stopped);
    }
    void ContinueStore()
    {
        ::kill(pid_t(m_store->Pid()), SIGCONT);
        m_stopped = false;
    }

    TempFolder m_folder;
    kx::ProgramFolder m_programFolder{m_folder.path()};
    RecordingNotifier m_notifier;
    std::unique_ptr<LockServerProcess> m_store;
    bool m_stopped = false;
    // Declared after the folders and the notifier because it takes them by reference, and members
    // are built in declaration order.
    kx::System m_system{m_programFolder, m_folder.path(), m_notifier};
    // Declared last, so it is destroyed first, before the system whose log and server it shows.
    std::unique_ptr<Tfrm_main> m_window;
};

TEST_F(RequestWait, WindowGoesOnWhileACheckInWaitsForTheStoreAndRequestsKeepTheirOrder)
{
    auto desk = Connect();
    StopStore();
    // The request is written while the store is already stopped, so its handling must stall at the
    // store.
    desk->write(QByteArray::fromHex("0200000000497C523130317C4E4C697C44240520140000"
                                    "7C4F24052212000003"));
    // Bytes queued unread at the store's socket prove that the request got past the service and is
    // waiting there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return UnreadBytesAt(m_store->Port()) > 0; }));

    // The check-in waits at the stopped store. The window's thread still
    // takes a new connection and shows its row; the new connection's request
    // waits its turn.
    auto other = Connect();
    other->write(QByteArray::fromHex("02000000004703"));
    // Flushed so the request leaves the socket at once, without an event loop turn.
    other->flush();
    // The first connection has no reply while the store is stopped.
    EXPECT_EQ(desk->bytesAvailable(), 0);
    // The second connection's row appears while the first request is still blocked, so the
    // window's thread kept running.
    EXPECT_EQ(Operation(Rows() - 1), "Client connection");

    ContinueStore();
    // The long timeout covers the store catching up after SIGCONT.
    ASSERT_TRUE(QTest::qWaitFor([&] { return desk->bytesAvailable() >= 7; }, 30000));
    EXPECT_EQ(desk->readAll().toHex(' '), "02 00 00 00 00 00 03");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Operation(Rows() - 1) == "G Guest check in"; }));
    // The check-in's result sits just above the later row, which is the order the two requests had
    // to be handled in.
    EXPECT_EQ(Operation(Rows() - 2), "Guest check in ok");
    EXPECT_TRUE(m_notifier.errors.isEmpty()) << m_notifier.errors.join('\n').toStdString();
}

// The library was initialised and then used for a check-in, a check-out and
// a card read, always from one thread, never the window's.
TEST_F(RequestWait, EncoderLibraryIsCalledFromOneThreadThatIsNotTheWindows)
{
    auto desk = Connect();
    // Three frames sent one at a time; each reply of at least 7 bytes is awaited before the next
    // frame is written.
    const QList<QByteArray> frames = {
        QByteArray::fromHex("0200000000497C523130317C4E4C697C442405201400007C4F24052212000003"),
        QByteArray::fromHex("0200000000427C5231303103"),
        QByteArray::fromHex("020000000045"
                            "03")};
    for (const QByteArray &frame : frames) {
        desk->write(frame);
        ASSERT_TRUE(QTest::qWaitFor([&] { return desk->bytesAvailable() >= 7; }, 30000));
        const QByteArray reply = desk->readAll();
        // The reply must not be the one compared against here.
        EXPECT_NE(reply.toHex(' '), "02 00 00 00 00 0a 03") << "the library was called from another thread";
    }

    // RTLD_NOLOAD returns a handle only to the copy the service already loaded; it never loads a
    // second copy.
    void *library = dlopen(THREAD_ENCODER_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    using Callers = int (*)(pthread_t *);
    const auto callers = reinterpret_cast<Callers>(dlsym(library, "ThreadEncoderCallers"));
    ASSERT_NE(callers, nullptr);
    pthread_t caller{};
    // The library is expected to report one distinct caller and to store that thread in caller.
    EXPECT_EQ(callers(&caller), 1);
    // pthread_self is the test's own thread, which is also the window's thread.
    EXPECT_FALSE(pthread_equal(caller, pthread_self()));
    // Balances the reference that dlopen took.
    dlclose(library);
    EXPECT_TRUE(m_notifier.errors.isEmpty()) << m_notifier.errors.join('\n').toStdString();
}

} // namespace
