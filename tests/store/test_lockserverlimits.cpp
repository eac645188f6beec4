// What one peer, or many, can make lockserver hold: a message that never
// completes, more connections than the limit, no descriptors left.

#include "common/tempfolder.h"
#include "lockprotocol/lockprotocol.h"
#include "lockserverprocess.h"
#include "rawpeer.h"
#include "store/dmrmt.h"
#include "store/socketconnection.h"
#include "storebackend.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>

#include <sys/resource.h>

namespace {

namespace proto = kx::lockprotocol;

// Polls done() for up to ten seconds.
bool WaitFor(const std::function<bool()> &done)
{
    for (int i = 0; i < 100; ++i) {
        if (done())
            return true;
        QThread::msleep(100);
    }
    return false;
}

class LockServerLimitsTest : public ::testing::Test
{
protected:
    void Start(const QStringList &extra)
    {
        m_server = std::make_unique<LockServerProcess>(
            QStringLiteral("sqlite:") + m_folder.file(QStringLiteral("lock.db")), extra);
        ASSERT_NE(m_server->Start(), 0) << m_server->Output().toStdString();
    }

    // keyFile: the station proves the key in it (empty: none).
    bool StationIsServed(const QString &keyFile = {})
    {
        TSocketConnection station;
        station.Address = QStringLiteral("127.0.0.1");
        station.Port = m_server->Port();
        station.KeyFile = keyFile;
        station.SetServerName(LockServerName);
        station.OperationTimeoutMs = 5000;
        try {
            station.Open();
            return true;
        } catch (const kx::Error &) {
            return false;
        }
    }

    TempFolder m_folder;
    std::unique_ptr<LockServerProcess> m_server;
};

TEST_F(LockServerLimitsTest, HelloOrMessageThatDoesNotArriveWholeClosesTheConnection)
{
    Start({QStringLiteral("--hello-timeout"), QStringLiteral("1"), QStringLiteral("--message-timeout"),
           QStringLiteral("1")});
    RawPeer silent(m_server->Port()); // never says hello
    RawPeer halfSent(m_server->Port());
    ASSERT_TRUE(halfSent.Call(HelloMessage()).value(QStringLiteral("ok")).toBool());
    QByteArray header(4, '\0');
    qToBigEndian<quint32>(proto::MaxMessageSize, header.data());
    halfSent.Socket().write(header + QByteArray(1000, ' ')); // a 1 MiB message that stops after 1000 bytes
    halfSent.Socket().flush();

    EXPECT_TRUE(silent.ClosedWithin(10000));
    EXPECT_TRUE(halfSent.ClosedWithin(10000));
    EXPECT_TRUE(
        testproc::WaitForOutput(*m_server, QStringLiteral("a message did not arrive whole within 1 s")))
        << m_server->Output().toStdString();
    EXPECT_TRUE(m_server->Output().contains(QStringLiteral("no hello arrived within 1 s")));
    EXPECT_TRUE(StationIsServed());
}

TEST_F(LockServerLimitsTest, PeersThatNeverSayHelloCannotKeepAKeyedStationOut)
{
    const QString serverKeys =
        m_folder.write(QStringLiteral("stations.keys"), "front 0123456789abcdef0123\n");
    const QString stationKey = m_folder.write(QStringLiteral("station.key"), "0123456789abcdef0123\n");
    for (const QString &file : {serverKeys, stationKey})
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    Start({QStringLiteral("--key-file"), serverKeys});

    // 300 strangers, more than the 256 stations served at once: all from one
    // address, then spread over 30 addresses (more than the whole budget of
    // connections without a hello). They connect and say nothing.
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    for (const int addresses : {1, 30}) {
        SCOPED_TRACE(addresses);
        crowd.clear();
        for (int i = 0; i < 300; ++i) {
            auto &peer = crowd.emplace_back(std::make_unique<QTcpSocket>());
            peer->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % addresses)));
            peer->connectToHost(QStringLiteral("127.0.0.1"), m_server->Port());
        }
        for (auto &peer : crowd)
            peer->waitForConnected(5000);
        QThread::msleep(300); // the server has taken them all in

        EXPECT_TRUE(StationIsServed(stationKey)) << m_server->Output().toStdString();
    }
    EXPECT_TRUE(testproc::WaitForOutput(
        *m_server, QStringLiteral("closing connections from 127.0.0.2 beyond 8 without a hello at once")));
    EXPECT_EQ(m_server->Output().count(QStringLiteral("closing the oldest of them")), 1) << "said once";
    // What stays without a hello is closed after the short hello timeout.
    EXPECT_TRUE(testproc::WaitForOutput(*m_server, QStringLiteral("no hello arrived within 5 s")))
        << m_server->Output().toStdString();
}

// A frame with this body, or only a header announcing size bytes when body is null.
QByteArray RawFrame(const QByteArray &body, quint32 size = 0)
{
    QByteArray header(proto::HeaderSize, '\0');
    qToBigEndian<quint32>(body.isNull() ? size : quint32(body.size()), header.data());
    return header + body;
}

TEST_F(LockServerLimitsTest, BadFirstMessageGetsOneRefusalAndTheConnectionCloses)
{
    Start({});
    const struct
    {
        QByteArray frame;
        const char *error;
    } cases[] = {
        {RawFrame("{not json"), "Message is not valid JSON: "},
        {RawFrame("[1]"), "Message is not a JSON object"},
        {proto::EncodeMessage({{QStringLiteral("op"), QStringLiteral("open")}}),
         "The first message must be a hello naming the server object"},
        {proto::EncodeMessage({{QStringLiteral("op"), QStringLiteral("hello")},
                               {QStringLiteral("server"), QStringLiteral("Other.TServer")}}),
         "Server object 'Other.TServer' is not provided here"},
        // A station of another release.
        {proto::EncodeMessage({{QStringLiteral("op"), QStringLiteral("hello")},
                               {QStringLiteral("server"), LockServerName},
                               {QStringLiteral("protocol"), 3}}),
         "This lockserver speaks protocol 4, the station protocol 3: update the station and lockserver to "
         "one "
         "release"},
        // Before the hello a message may have 4 KiB, not the 1 MiB of later ones.
        {RawFrame(QByteArray(), proto::MaxHelloSize + 1),
         "Message of 4097 bytes exceeds the limit of 4096 bytes before the hello"},
        {RawFrame(QByteArray(), proto::MaxMessageSize),
         "Message of 1048576 bytes exceeds the limit of 4096 bytes before the hello"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        RawPeer peer(m_server->Port());
        ASSERT_TRUE(peer.greeting.value(QStringLiteral("ok")).toBool());
        peer.Socket().write(c.frame + c.frame); // the same again: it gets no second answer
        peer.Socket().flush();
        const QJsonObject reply = peer.Receive();
        EXPECT_FALSE(reply.value(QStringLiteral("ok")).toBool());
        EXPECT_TRUE(reply.value(QStringLiteral("error")).toString().startsWith(QString::fromUtf8(c.error)))
            << reply.value(QStringLiteral("error")).toString().toStdString();
        EXPECT_TRUE(peer.ClosedWithin(5000));
        EXPECT_TRUE(peer.Receive().isEmpty()) << "one refusal only";
    }

    // After the hello, a message over 4 KiB is taken, and the connection goes on.
    RawPeer station(m_server->Port());
    ASSERT_TRUE(station.Call(HelloMessage()).value(QStringLiteral("ok")).toBool());
    const QJsonObject large = station.Call(
        {{QStringLiteral("op"), QStringLiteral("open")},
         {QStringLiteral("provider"), QStringLiteral("dsp_public")},
         {QStringLiteral("sql"), QStringLiteral("select top 1 room from roominfo Where (Room =1") +
                                     QString(5000, u' ') + QStringLiteral(")")}});
    EXPECT_TRUE(large.value(QStringLiteral("error")).toString().startsWith(u"Statement of 5047 characters"))
        << large.value(QStringLiteral("error")).toString().toStdString();
    EXPECT_TRUE(station
                    .Call({{QStringLiteral("op"), QStringLiteral("open")},
                           {QStringLiteral("provider"), QStringLiteral("dsp_public")},
                           {QStringLiteral("sql"),
                            QStringLiteral("select top 1 room from roominfo Where (Room =1)")}})
                    .value(QStringLiteral("ok"))
                    .toBool());
}

TEST_F(LockServerLimitsTest, ConnectionsBeyondTheLimitGetARefusal)
{
    Start({QStringLiteral("--max-connections"), QStringLiteral("3")});
    std::vector<std::unique_ptr<RawPeer>> held; // stations: their hellos were accepted
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawPeer>(m_server->Port()));
        ASSERT_TRUE(held.back()->Call(HelloMessage()).value(QStringLiteral("ok")).toBool());
    }
    RawPeer extra(m_server->Port());
    EXPECT_EQ(extra.greeting.value(QStringLiteral("error")).toString(),
              "The records store serves at most 3 connections at once; try again later");
    EXPECT_TRUE(extra.ClosedWithin(5000));
    EXPECT_FALSE(StationIsServed());

    held.pop_back(); // one goes away: a station is served again
    EXPECT_TRUE(WaitFor([&] { return StationIsServed(); }));
}

TEST_F(LockServerLimitsTest, NoDescriptorsLeftPausesAcceptingWithoutSpinning)
{
    Start({});
    const qint64 pid = m_server->Process().processId();
    const struct rlimit few = {40, 40};
    ASSERT_EQ(::prlimit(pid_t(pid), RLIMIT_NOFILE, &few, nullptr), 0);

    // From ten addresses, so that the budget of connections without a hello
    // does not close them before the descriptors run out.
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 60; ++i) {
        flood.push_back(std::make_unique<QTcpSocket>());
        flood.back()->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % 10)));
        flood.back()->connectToHost(QStringLiteral("127.0.0.1"), m_server->Port());
        flood.back()->waitForConnected(5000);
    }
    ASSERT_TRUE(testproc::WaitForOutput(*m_server, QStringLiteral("cannot accept connections")))
        << m_server->Output().toStdString() << " descriptors: "
        << QDir(QStringLiteral("/proc/%1/fd").arg(pid))
               .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
               .size();
    const long before = testproc::CpuTicks(pid);
    QThread::sleep(2);
    const long used = testproc::CpuTicks(pid) - before;
    EXPECT_LT(used, 50) << "ticks of CPU in 2 s while descriptors ran out (a busy loop takes about 200)";

    flood.clear();
    EXPECT_TRUE(WaitFor([&] { return StationIsServed(); })) << m_server->Output().toStdString();
    EXPECT_EQ(m_server->Output().count(QStringLiteral("cannot accept connections")), 1) << "said once";
}

} // namespace
