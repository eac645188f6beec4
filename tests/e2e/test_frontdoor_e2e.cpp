// The front-desk port under a crowd that connects and stays: the station
// holds a bounded number of connections per client address and in all,
// below its limit of open files, so that a front desk at another address
// still checks in, and nothing spins while the crowd stays.

#include "common/process.h"
#include "e2efixture.h"

#include <QThread>

namespace {

// A station that may hold 160 open files: it serves at most 96 front-desk
// connections, keeping 64 descriptors for everything else.
class FrontDoor : public EndToEnd
{
protected:
    void Prepare() override { system.kandriloxFileLimit = 160; }

    // Opens count connections, spread over the addresses 127.0.0.2 and on,
    // and waits until the station has closed all but held of them.
    void Crowd(int count, int addresses, int held)
    {
        for (int i = 0; i < count; ++i) {
            auto &peer = m_crowd.emplace_back(std::make_unique<QTcpSocket>());
            peer->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % addresses)));
            peer->connectToHost(QStringLiteral("127.0.0.1"), system.Port());
        }
        const auto closed = [&] {
            return std::count_if(m_crowd.begin(), m_crowd.end(), [](const auto &peer) {
                return peer->state() == QAbstractSocket::UnconnectedState;
            });
        };
        ASSERT_TRUE(LockSystem::WaitUntil([&] { return closed() >= count - held; }, 30000))
            << closed() << " of " << count << " closed";
        QThread::msleep(200); // time to close one too many, were it to
        EXPECT_EQ(closed(), count - held);
    }

    // CPU ticks the station uses in two seconds (a busy loop takes about 200).
    long TicksInTwoSeconds()
    {
        const long before = testproc::CpuTicks(system.KandriloxPid());
        QThread::sleep(2);
        return testproc::CpuTicks(system.KandriloxPid()) - before;
    }

    std::vector<std::unique_ptr<QTcpSocket>> m_crowd;
};

} // namespace

TEST_F(FrontDoor, AFrontDeskChecksInWhileACrowdFromOneAddressHoldsItsLimit)
{
    // More connections from 127.0.0.2 than the station has files.
    Crowd(300, 1, 16);
    EXPECT_LT(TicksInTwoSeconds(), 50);
    const QStringList rows = system.LogOperations();
    EXPECT_EQ(rows.count(QStringLiteral("Client connection")), 1 + 16)
        << "the front desk and 16 of the crowd";
    EXPECT_EQ(rows.count(QStringLiteral("Client refused: 16 connections from it are open "
                                        "(MaxConnectionsPerClient)")),
              1)
        << "one row for the crowd";
    EXPECT_EQ(system.ErrorLines()
                  .filter(QStringLiteral("Refusing front-desk connections from 127.0.0.2 beyond 16 at once "
                                         "(MaxConnectionsPerClient in section [Interface] of Kandrilox.ini)"))
                  .size(),
              1);

    // A front desk that connects now, from 127.0.0.1, is served.
    ASSERT_TRUE(system.Reconnect()) << system.error().toStdString();
    EXPECT_EQ(CheckIn("101"), ResultReply(0));
}

TEST_F(FrontDoor, ACrowdFromManyAddressesMeetsTheLimitBelowTheFileLimitWithoutSpinning)
{
    // 16 each from 20 addresses: more than the 96 the station holds in all.
    Crowd(320, 20, 96 - 1); // the front desk has the 96th
    EXPECT_LT(TicksInTwoSeconds(), 50);
    EXPECT_EQ(system.LogOperations().count(
                  QStringLiteral("Client refused: 96 connections are open, the most this station serves")),
              1);
    // The front desk connected before the crowd goes on being served.
    EXPECT_EQ(CheckIn("101"), ResultReply(0));

    // Once the crowd has gone, a new front-desk connection is served.
    m_crowd.clear();
    ASSERT_TRUE(LockSystem::WaitUntil(
        [&] { return system.LogOperations().count(QStringLiteral("Disclient connection")) == 96 - 1; }));
    ASSERT_TRUE(system.Reconnect()) << system.error().toStdString();
    EXPECT_EQ(CheckOut("101"), ResultReply(0));
}
