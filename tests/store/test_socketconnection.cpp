// The connection to the records store: reconnection, failures within the
// timeout, and the server's refusals at the protocol level.

#include "lockprotocol/lockprotocol.h"
#include "platform/errors.h"
#include "platform/recorder.h"
#include "rawpeer.h"
#include "store/clientdataset.h"
#include "store/dmrmt.h"
#include "store/socketconnection.h"
#include "storebackend.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

class SocketConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_url = QStringLiteral("sqlite:") + m_folder.file(QStringLiteral("lock.db"));
        ASSERT_EQ(LockServerProcess::RunCommand(
                      m_url, {QStringLiteral("rooms"), QStringLiteral("add"), QStringLiteral("101")}),
                  0);
        m_server = std::make_unique<LockServerProcess>(m_url);
        ASSERT_NE(m_server->Start(), 0) << m_server->Output().toStdString();
        m_connection.Address = QStringLiteral("127.0.0.1");
        m_connection.Port = m_server->Port();
        m_connection.SetServerName(LockServerName);
    }

    // Opens the room query on dsp_public and gives its row count.
    int RoomRows()
    {
        TClientDataSet pub(m_connection, QStringLiteral("dsp_public"));
        pub.SetCommandText(QStringLiteral("select top 1 room from roominfo Where (Room =101)"));
        pub.Open();
        return pub.RecordCount();
    }

    // A raw connection that has read the server's greeting but not said hello yet.
    std::unique_ptr<QTcpSocket> RawConnection()
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), m_server->Port());
        EXPECT_TRUE(socket->waitForConnected(5000));
        EXPECT_TRUE(ReadReply(*socket).value(QStringLiteral("ok")).toBool()) << "the greeting";
        return socket;
    }

    static QJsonObject ReadReply(QTcpSocket &socket)
    {
        QByteArray buffer;
        QJsonObject reply;
        QString error;
        while (kx::lockprotocol::TakeMessage(buffer, reply, error) ==
               kx::lockprotocol::FrameStatus::Incomplete) {
            if (!socket.waitForReadyRead(5000) && socket.bytesAvailable() == 0)
                return {};
            buffer += socket.readAll();
        }
        return reply;
    }

    static bool WaitForClose(QTcpSocket &socket)
    {
        while (socket.state() == QAbstractSocket::ConnectedState) {
            if (!socket.waitForReadyRead(5000) && socket.state() == QAbstractSocket::ConnectedState)
                return false;
            socket.readAll();
        }
        return true;
    }

    TempFolder m_folder;
    QString m_url;
    std::unique_ptr<LockServerProcess> m_server;
    TSocketConnection m_connection;
};

TEST_F(SocketConnectionTest, ConnectsAgainByItselfAfterTheServerRestarts)
{
    ASSERT_EQ(RoomRows(), 1);
    const quint16 port = m_server->Port();
    EXPECT_EQ(m_server->Stop(), 0) << "lockserver ends cleanly on SIGTERM";

    LockServerProcess again(m_url);
    ASSERT_EQ(again.Start(port), port) << again.Output().toStdString();
    EXPECT_EQ(RoomRows(), 1) << "the next operation reconnects without an error";
    EXPECT_TRUE(m_connection.Connected());
}

// What the connection tells of its link, in order.
class LinkRecorder : public kx::Recorder
{
public:
    QList<QPair<bool, QString>> links; // up, why

    void RequestServed(int, int, Duration) override {}
    void ConnectionsChanged(int) override {}
    void StoreCall(const char *, bool, Duration) override {}
    void StoreLinkChanged(bool up, const QString &why) override { links.append({up, why}); }
    void EncoderCall(const char *, int, Duration) override {}
};

// Runs this thread's event loop until done() holds or 15 s pass.
bool EventsUntil(const std::function<bool()> &done)
{
    const QDeadlineTimer deadline(15000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}

TEST_F(SocketConnectionTest, TellsTheRecorderWhenTheLinkIsLostBetweenCallsAndWhenItIsBack)
{
    LinkRecorder recorder;
    m_connection.SetRecorder(&recorder);
    ASSERT_EQ(RoomRows(), 1);
    const QList<QPair<bool, QString>> up{{true, QString()}};
    EXPECT_EQ(recorder.links, up);
    m_connection.Close(); // a close of its own is no loss, and opening again no news
    ASSERT_EQ(RoomRows(), 1);
    EXPECT_EQ(recorder.links, up);

    // No call runs: the event loop sees lockserver close the connection.
    const quint16 port = m_server->Port();
    const QString where = QStringLiteral("the records store at 127.0.0.1:%1").arg(port);
    ASSERT_EQ(m_server->Stop(), 0);
    ASSERT_TRUE(EventsUntil([&] { return recorder.links.size() == 2; }));
    EXPECT_FALSE(recorder.links.last().first);
    EXPECT_TRUE(recorder.links.last().second.startsWith(QStringLiteral("Lost the connection to ") + where))
        << recorder.links.last().second.toStdString();
    EXPECT_FALSE(m_connection.Connected());

    // A failed try says why it failed, once for as long as the reason holds.
    EXPECT_THROW(m_connection.Open(), kx::StoreError);
    EXPECT_THROW(m_connection.Open(), kx::StoreError);
    ASSERT_EQ(recorder.links.size(), 3);
    EXPECT_TRUE(recorder.links.last().second.startsWith(QStringLiteral("Could not connect to ") + where))
        << recorder.links.last().second.toStdString();

    LockServerProcess again(m_url);
    ASSERT_EQ(again.Start(port), port) << again.Output().toStdString();
    m_connection.Open();
    EXPECT_EQ(recorder.links.size(), 4);
    EXPECT_EQ(recorder.links.last(), up.first());
    EXPECT_EQ(RoomRows(), 1);
    EXPECT_EQ(recorder.links.size(), 4);
}

// The lockservers the connection is told it opens to, in order.
class InUseRecorder : public LinkRecorder
{
public:
    QStringList inUse;
    void StoreServerInUse(const QString &address) override { inUse << address; }
};

TEST_F(SocketConnectionTest, SeveralLockServersFirstThatAnswersThenTheNextOnceTheOneInUseIsLost)
{
    quint16 down = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        down = probe.serverPort();
    }
    auto second = std::make_unique<LockServerProcess>(m_url);
    ASSERT_NE(second->Start(), 0) << second->Output().toStdString();
    const quint16 first = m_server->Port();
    const quint16 secondPort = second->Port();
    const auto at = [](quint16 port) { return QStringLiteral("127.0.0.1:%1").arg(port); };
    InUseRecorder recorder;
    m_connection.SetRecorder(&recorder);
    int lost = 0;
    m_connection.WhenLost = [&] { ++lost; };
    m_connection.SetServers(
        ParseServerList(QStringLiteral("%1, %2,127.0.0.1:%3").arg(at(down), at(first)).arg(secondPort), 1));

    // The first listed does not answer: the next one does.
    ASSERT_EQ(RoomRows(), 1);
    EXPECT_EQ(recorder.inUse, QStringList{at(first)});

    // The one in use goes away between calls: the next connection goes on
    // with the one after it, not back to the start of the list.
    ASSERT_EQ(m_server->Stop(), 0);
    ASSERT_TRUE(EventsUntil([&] { return lost == 1; }));
    m_connection.Open();
    EXPECT_EQ(recorder.inUse, (QStringList{at(first), at(secondPort)}));

    // Killed, and found gone as the next call begins: the list goes round.
    LockServerProcess again(m_url);
    ASSERT_EQ(again.Start(first), first) << again.Output().toStdString();
    second->Kill();
    ASSERT_EQ(RoomRows(), 1);
    EXPECT_EQ(recorder.inUse, (QStringList{at(first), at(secondPort), at(first)}));

    // None answers: the error names each of them.
    ASSERT_EQ(again.Stop(), 0);
    const std::string error = ErrorOf([&] { RoomRows(); });
    for (quint16 port : {down, first, secondPort})
        EXPECT_NE(error.find("records store at " + at(port).toStdString()), std::string::npos) << error;
}

TEST_F(SocketConnectionTest, ServerThatIsDownGivesAClearError)
{
    ASSERT_EQ(m_server->Stop(), 0);
    const std::string expected = QStringLiteral("Could not connect to the records store at 127.0.0.1:%1")
                                     .arg(m_connection.Port)
                                     .toStdString();
    EXPECT_NE(ErrorOf([&] { RoomRows(); }).find(expected), std::string::npos);
    EXPECT_FALSE(m_connection.Connected());
}

TEST_F(SocketConnectionTest, ServerThatNeverAnswersTimesOut)
{
    QTcpServer silent; // accepts at the kernel level, never says a word
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    m_connection.Port = silent.serverPort();
    m_connection.OperationTimeoutMs = 300;
    EXPECT_EQ(ErrorOf([&] { m_connection.Open(); }),
              QStringLiteral("Records store at 127.0.0.1:%1 did not answer within 0.3 s")
                  .arg(silent.serverPort())
                  .toStdString());
    EXPECT_FALSE(m_connection.Connected());
}

// Counts the connects the connection makes.
class ConnectCounter : public kx::Recorder
{
public:
    int connects = 0;

    void RequestServed(int, int, Duration) override {}
    void ConnectionsChanged(int) override {}
    void StoreCall(const char *name, bool, Duration) override { connects += QByteArray(name) == "connect"; }
    void StoreLinkChanged(bool, const QString &) override {}
    void EncoderCall(const char *, int, Duration) override {}
};

TEST_F(SocketConnectionTest, CallsUnderOneBudgetWaitForTheStoreNoLongerThanItInAll)
{
    ConnectCounter counter;
    m_connection.SetRecorder(&counter);
    m_connection.OperationTimeoutMs = 1000;
    ASSERT_EQ(RoomRows(), 1);
    const quint64 connection = m_connection.ConnectionNumber();

    // Spent before anything went out: a call raises at once and leaves the
    // connection as it was, in step.
    {
        const TSocketConnection::Budget spent(m_connection, 0);
        EXPECT_EQ(ErrorOf([&] { RoomRows(); }),
                  QStringLiteral("Records store at 127.0.0.1:%1 did not answer within 0 s")
                      .arg(m_connection.Port)
                      .toStdString());
    }
    EXPECT_EQ(RoomRows(), 1);
    EXPECT_EQ(m_connection.ConnectionNumber(), connection);

    // A store that stops answering: the first call takes the whole budget,
    // and the next one (which would connect again and wait for a greeting)
    // raises at once, without connecting.
    ASSERT_EQ(::kill(pid_t(m_server->Pid()), SIGSTOP), 0);
    {
        const TSocketConnection::Budget request(m_connection);
        const std::string timedOut = QStringLiteral("Records store at 127.0.0.1:%1 did not answer within 1 s")
                                         .arg(m_connection.Port)
                                         .toStdString();
        EXPECT_EQ(ErrorOf([&] { RoomRows(); }), timedOut);
        const int connects = counter.connects;
        EXPECT_EQ(ErrorOf([&] { RoomRows(); }), timedOut);
        EXPECT_EQ(counter.connects, connects) << "no second wait began";
    }
    ::kill(pid_t(m_server->Pid()), SIGCONT);
    EXPECT_EQ(RoomRows(), 1) << "after the budget, a call has its own timeouts again";
}

TEST_F(SocketConnectionTest, HelloWithAnotherServerNameIsRefused)
{
    m_connection.SetServerName(QStringLiteral("Other.Server"));
    EXPECT_NE(ErrorOf([&] { m_connection.Open(); }).find("Server object 'Other.Server' is not provided here"),
              std::string::npos);
    EXPECT_FALSE(m_connection.Connected());

    m_connection.SetServerName(LockServerName);
    EXPECT_EQ(RoomRows(), 1);
    m_connection.SetServerName(LockServerName);
    EXPECT_FALSE(m_connection.Connected()) << "setting the server name closes the connection";
}

TEST_F(SocketConnectionTest, ServerRefusesARequestBeforeTheHello)
{
    auto socket = RawConnection();
    socket->write(kx::lockprotocol::EncodeMessage(QJsonObject{
        {QStringLiteral("op"), QStringLiteral("open")},
        {QStringLiteral("provider"), QStringLiteral("dsp_public")},
        {QStringLiteral("sql"), QStringLiteral("select top 1 room from roominfo Where (Room =101)")}}));
    const QJsonObject reply = ReadReply(*socket);
    EXPECT_FALSE(reply.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(reply.value(QStringLiteral("error")).toString(),
              "The first message must be a hello naming the server object");
    EXPECT_TRUE(WaitForClose(*socket));
}

TEST_F(SocketConnectionTest, OversizeMessageIsRefusedAndEndsTheConnection)
{
    auto socket = RawConnection();
    socket->write(kx::lockprotocol::EncodeMessage(HelloMessage()));
    ASSERT_TRUE(ReadReply(*socket).value(QStringLiteral("ok")).toBool());
    QByteArray header(4, '\0');
    qToBigEndian<quint32>(kx::lockprotocol::MaxMessageSize + 1, header.data());
    socket->write(header + QByteArray(1000, 'x'));
    const QJsonObject reply = ReadReply(*socket);
    EXPECT_EQ(reply.value(QStringLiteral("error")).toString(),
              "Message of 1048577 bytes exceeds the limit of 1048576 bytes");
    EXPECT_TRUE(WaitForClose(*socket));

    // The client refuses to send one, and the server goes on serving others.
    TClientDataSet pub(m_connection, QStringLiteral("dsp_public"));
    pub.SetCommandText(QString(int(kx::lockprotocol::MaxMessageSize), u'x'));
    EXPECT_NE(ErrorOf([&] { pub.Open(); }).find("exceeds the limit of 1048576 bytes"), std::string::npos);
    EXPECT_EQ(RoomRows(), 1);
}

TEST_F(SocketConnectionTest, MalformedMessageAfterTheHelloGetsAnErrorAndTheConnectionGoesOn)
{
    // Before the hello, a malformed message ends the connection (see LockServerLimitsTest).
    auto socket = RawConnection();
    socket->write(kx::lockprotocol::EncodeMessage(HelloMessage()));
    ASSERT_TRUE(ReadReply(*socket).value(QStringLiteral("ok")).toBool());
    for (const QByteArray &body : {QByteArray("[1,2]"), QByteArray("{not json")}) {
        QByteArray frame(4, '\0');
        qToBigEndian<quint32>(quint32(body.size()), frame.data());
        socket->write(frame + body);
        EXPECT_TRUE(
            ReadReply(*socket).value(QStringLiteral("error")).toString().startsWith(u"Message is not "));
    }
    socket->write(kx::lockprotocol::EncodeMessage(QJsonObject{
        {QStringLiteral("op"), QStringLiteral("open")},
        {QStringLiteral("provider"), QStringLiteral("dsp_public")},
        {QStringLiteral("sql"), QStringLiteral("select top 1 room from roominfo Where (Room =101)")}}));
    EXPECT_TRUE(ReadReply(*socket).value(QStringLiteral("ok")).toBool());
}

TEST_F(SocketConnectionTest, ApplyRefusesRowsThatAreNoListsOfFields)
{
    const auto request = [](const QString &op, const QJsonObject &rest) {
        QJsonObject r = rest;
        r.insert(QStringLiteral("op"), op);
        r.insert(QStringLiteral("provider"), QStringLiteral("dsp_writemakerecord"));
        return r;
    };
    m_connection.Call(
        request(QStringLiteral("open"),
                {{QStringLiteral("sql"), QStringLiteral("select top 1 * from MakeCardRecord")}}));
    const struct
    {
        QJsonValue rows;
        const char *expected;
    } cases[] = {
        {QJsonValue(), "Request has no list 'rows'"},
        {QJsonObject{{QStringLiteral("Rom"), QStringLiteral("000000A1")}}, "Request has no list 'rows'"},
        {QJsonArray{5}, "An appended row is not a list of [name, value] pairs"},
        {QJsonArray{QJsonArray{}, QJsonObject{}}, "An appended row is not a list of [name, value] pairs"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        QJsonObject apply{{QStringLiteral("maxErrors"), 0}};
        if (!c.rows.isNull())
            apply.insert(QStringLiteral("rows"), c.rows);
        EXPECT_EQ(ErrorOf([&] { m_connection.Call(request(QStringLiteral("apply"), apply)); }), c.expected);
    }
    QString records;
    LockServerProcess::RunCommand(m_url, {QStringLiteral("records")}, &records);
    EXPECT_EQ(records, "") << "no empty row was stored in place of the refused ones";
}

} // namespace

// A store that takes each connection and resets it at once (SO_LINGER 0),
// before, while or after the hello arrives, as many times as there are
// attempts, and then leaves further connections unanswered in its backlog.
// Every attempt is a failed connection, told as such: none may go on to a
// connection the store never takes and wait there for its answer.
// A listening socket on a free loopback port, and its port.
int Listener(quint16 &port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return -1;
    port = ntohs(address.sin_port);
    return listener;
}

TEST(SocketConnectionReset, ResetDuringTheHelloFailsAtOnce)
{
    quint16 port = 0;
    const int listener = Listener(port);
    ASSERT_GE(listener, 0);

    constexpr int Attempts = 40;
    std::thread resetter([listener] {
        for (int i = 0; i < Attempts; ++i) {
            pollfd waiting{listener, POLLIN, 0};
            if (::poll(&waiting, 1, 10000) <= 0)
                return; // the client gave up
            const int peer = ::accept(listener, nullptr, nullptr);
            if (peer < 0)
                return;
            if (i % 2 == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(i % 7)); // let the hello arrive
            const linger reset{1, 0};
            ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(peer);
        }
    });

    TSocketConnection connection;
    connection.Address = QStringLiteral("127.0.0.1");
    connection.Port = port;
    connection.SetServerName(LockServerName);
    // A wait on an unanswered connection would end in "did not answer".
    connection.ConnectTimeoutMs = 3000;
    connection.OperationTimeoutMs = 3000;
    for (int i = 0; i < Attempts; ++i) {
        SCOPED_TRACE(i);
        const std::string error = ErrorOf([&] { connection.Open(); });
        EXPECT_TRUE(error.starts_with("Lost the connection to the records store at 127.0.0.1:") ||
                    error.starts_with("Could not connect to the records store at 127.0.0.1:"))
            << error;
        EXPECT_FALSE(connection.Connected());
    }
    resetter.join();
    ::close(listener);
}

// A lockserver of another protocol: the station says so at its greeting and
// sends it nothing, not even a hello.
TEST(OtherProtocolLockServer, IsRefusedWithAClearTextBeforeAnythingIsSent)
{
    quint16 port = 0;
    const int listener = Listener(port);
    ASSERT_GE(listener, 0);
    QByteArray received; // everything the station sent
    std::thread server([listener, &received] {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) <= 0)
            return;
        const int peer = ::accept(listener, nullptr, nullptr);
        const QByteArray greeting = kx::lockprotocol::EncodeMessage(
            {{"ok", true}, {"server", LockServerName}, {"protocol", 3}, {"stationKey", false}});
        if (::write(peer, greeting.constData(), size_t(greeting.size())) == greeting.size()) {
            for (;;) {
                pollfd readable{peer, POLLIN, 0};
                char bytes[4096];
                const ssize_t n = ::poll(&readable, 1, 10000) > 0 ? ::read(peer, bytes, sizeof bytes) : 0;
                if (n <= 0)
                    break;
                received.append(bytes, n);
            }
        }
        ::close(peer);
    });
    {
        TSocketConnection connection;
        connection.Address = QStringLiteral("127.0.0.1");
        connection.Port = port;
        connection.SetServerName(LockServerName);
        EXPECT_EQ(ErrorOf([&] { connection.Open(); }),
                  QStringLiteral("The records store at 127.0.0.1:%1 speaks protocol 3, this station protocol "
                                 "%2: update lockserver and the stations to one release")
                      .arg(port)
                      .arg(kx::lockprotocol::ProtocolVersion)
                      .toStdString());
        EXPECT_FALSE(connection.Connected());
    }
    server.join();
    ::close(listener);
    EXPECT_TRUE(received.isEmpty()) << received.toStdString();
}
