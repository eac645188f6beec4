/*
 * Runs kandrilox and lockserver with their metrics endpoints on ports chosen at start, and reads
 * /metrics and /healthz over HTTP. Sample picks one series value out of a metrics text; the tests
 * read -1 as a series that has not appeared. The tests check several things: counters after
 * front-desk requests, and health that follows the records-store link with no request needed. They
 * also check the gauge of open room claims, a 431 answer to an endless header without unbounded
 * memory growth, and a cap of 16 connections per client address.
 */
#include "common/httpget.h"
#include "common/rawhttp.h"
#include "e2efixture.h"
#include "store/clientdataset.h"
#include "store/dmrmt.h"
#include "store/recordsstore.h"

#include <QFile>

using testhttp::Get;
using testhttp::Sample;

// The whole system with both metrics endpoints on free loopback ports.
class MetricsEndToEnd : public EndToEnd
{
protected:
    void SetUp() override
    {
        // These are set before EndToEnd::SetUp runs. Port 0 asks the system for a free port, so
        // the ports read back afterwards must not be 0.
        system.kandriloxArguments = {QStringLiteral("--metrics"), QStringLiteral("0")};
        system.lockServerArguments = {QStringLiteral("--metrics"), QStringLiteral("0")};
        EndToEnd::SetUp();
        ASSERT_NE(system.KandriloxMetricsPort(), 0);
        ASSERT_NE(system.LockServerMetricsPort(), 0);
    }

    QByteArray StationMetrics()
    {
        return Get(system.KandriloxMetricsPort(), QStringLiteral("/metrics")).body;
    }
    QByteArray ServerMetrics()
    {
        return Get(system.LockServerMetricsPort(), QStringLiteral("/metrics")).body;
    }
    testhttp::Reply StationHealth() { return Get(system.KandriloxMetricsPort(), QStringLiteral("/healthz")); }
};

TEST_F(MetricsEndToEnd, CheckInFailedCheckInAndCardReadMoveTheirCountersWithoutGuestData)
{
    ASSERT_EQ(CheckIn("101", "Zebulon"), ResultReply(0));
    ASSERT_EQ(CheckIn("999"), ResultReply(18)); // no such room
    // The read reply's length follows what it carries: 3 bytes for room 101 and 7 for Zebulon, on
    // top of 27.
    ASSERT_EQ(Read().size(), 27 + 3 + 7);       // room 101, holder Zebulon

    const QByteArray station = StationMetrics();
    EXPECT_EQ(Sample(station, R"(kandrilox_requests_total{kind="checkin",code="0"})"), 1);
    EXPECT_EQ(Sample(station, R"(kandrilox_requests_total{kind="checkin",code="18"})"), 1);
    EXPECT_EQ(Sample(station, R"(kandrilox_requests_total{kind="read",code="0"})"), 1);
    // Both check-ins are timed, the failed one included, though only one of them reaches the
    // encoder.
    EXPECT_EQ(Sample(station, R"(kandrilox_request_duration_seconds_count{kind="checkin"})"), 2);
    EXPECT_EQ(Sample(station, R"(kandrilox_encoder_call_duration_seconds_count{call="MakeGuestCard"})"), 1);
    // At least two card reads: the one inside the check-in and the explicit Read.
    EXPECT_GE(Sample(station, R"(kandrilox_encoder_call_duration_seconds_count{call="ReadCard"})"), 2);
    // Each store operation counts under its own name, however many travel
    // in one write: a room check is one claim, a check-in's two records one
    // request, the holder look-up an open of its own.
    EXPECT_EQ(Sample(station, R"(kandrilox_store_call_duration_seconds_count{operation="claim"})"), 2);
    EXPECT_EQ(Sample(station, R"(kandrilox_store_call_duration_seconds_count{operation="storeCheckIn"})"), 1);
    EXPECT_GE(Sample(station, R"(kandrilox_store_call_duration_seconds_count{operation="open"})"), 1);
    EXPECT_EQ(Sample(station, R"(kandrilox_store_call_failures_total{operation="storeCheckIn"})"), 0);
    // The link to the store and the front-desk listener are both up, and the test's front desk is
    // the only connection.
    EXPECT_EQ(Sample(station, "kandrilox_store_link_up"), 1);
    EXPECT_EQ(Sample(station, "kandrilox_listener_up"), 1);
    EXPECT_EQ(Sample(station, "kandrilox_connections"), 1);

    const QByteArray server = ServerMetrics();
    // Both check-ins reached lockserver as claims with result ok, the one for the unknown room 999
    // included.
    EXPECT_EQ(Sample(server, R"(lockserver_requests_total{op="claim",result="ok"})"), 2);
    EXPECT_EQ(Sample(server, R"(lockserver_requests_total{op="storeCheckIn",result="ok"})"), 1);
    EXPECT_GE(Sample(server, R"(lockserver_statements_total{provider="dsp_public",op="open"})"), 1);
    EXPECT_GE(Sample(server, R"(lockserver_requests_total{op="hello",result="ok"})"), 1);
    EXPECT_EQ(Sample(server, "lockserver_connections"), 1);
    EXPECT_EQ(Sample(server, R"(lockserver_requests_total{op="execute",result="error"})"), 0);
    EXPECT_EQ(Sample(server, R"(lockserver_statement_errors_total{provider="dsp_writecheckoutrecord"})"), 0);
    // The build-info series is labelled with the version under test, and its value is 1.
    EXPECT_EQ(Sample(server, QByteArrayLiteral(R"(lockserver_build_info{version=")") +
                                 KANDRILOX_TEST_VERSION + "\"}"),
              1);
    EXPECT_GT(Sample(server, "lockserver_database_size_bytes"), 0);
    EXPECT_EQ(Get(system.LockServerMetricsPort(), QStringLiteral("/healthz")).status, 200);

    // Neither metrics text may carry the guest's name or the card's serial.
    for (const QByteArray &text : {station, server}) {
        EXPECT_FALSE(text.contains("Zebulon"));
        EXPECT_FALSE(text.contains("78563412")); // the card's serial
    }
}

TEST_F(MetricsEndToEnd, HealthFollowsTheLockServerConnectionWithoutWaitingForARequest)
{
    ASSERT_EQ(StationHealth().status, 200);
    const quint16 lockPort = system.LockServerPort();
    // The 503 body must name the store's address, built here from the port lockserver was on.
    const QByteArray where = QStringLiteral("the records store at 127.0.0.1:%1").arg(lockPort).toUtf8();
    system.StopLockServer();

    // The idle station sees lockserver close its connection.
    ASSERT_TRUE(LockSystem::WaitUntil([&] { return StationHealth().status == 503; }));
    EXPECT_TRUE(StationHealth().body.contains(where)) << StationHealth().body.toStdString();
    EXPECT_EQ(Sample(StationMetrics(), "kandrilox_store_link_up"), 0);
    // The health change was reached without any request, so no error has been counted yet.
    EXPECT_EQ(Sample(StationMetrics(), R"(kandrilox_requests_total{kind="checkin",code="error"})"), -1)
        << "no request was needed";

    // A check-in meanwhile fails in its room check and gets no reply.
    system.Connection().write(frontdesk::CheckInFrame(Stay("102")));
    ASSERT_TRUE(LockSystem::WaitUntil([&] {
        return Sample(StationMetrics(), R"(kandrilox_requests_total{kind="checkin",code="error"})") == 1;
    }));
    EXPECT_TRUE(StationHealth().body.contains(where)) << StationHealth().body.toStdString();

    // Back, the station connects again on its own (every few seconds).
    ASSERT_TRUE(system.StartLockServer(lockPort)) << system.error().toStdString();
    // The wait allows up to 30 seconds, because the station retries every few seconds rather than
    // at once.
    ASSERT_TRUE(LockSystem::WaitUntil([&] { return StationHealth().status == 200; }, 30000))
        << StationHealth().body.toStdString();
    EXPECT_EQ(Sample(StationMetrics(), "kandrilox_store_link_up"), 1);
    // Health recovered before any check-in succeeded, so the code-0 counter is still absent.
    EXPECT_EQ(Sample(StationMetrics(), R"(kandrilox_requests_total{kind="checkin",code="0"})"), -1);
    ASSERT_EQ(CheckIn("102"), ResultReply(0));
    EXPECT_EQ(StationHealth().status, 200);
}

TEST_F(MetricsEndToEnd, OpenRoomClaimsAreCountedWhileACheckInHoldsOneAndNotAfter)
{
    const auto claims = [&] { return Sample(ServerMetrics(), "lockserver_room_claims_open"); };
    EXPECT_EQ(claims(), 0);

    {
        // A station's room check claims the free room until its connection closes.
        TSocketConnection connection;
        connection.Address = QStringLiteral("127.0.0.1");
        connection.Port = system.LockServerPort();
        connection.SetServerName(LockServerName);
        TClientDataSet pub{connection, QStringLiteral("dsp_public")};
        kx::RecordsStore store(connection, pub);
        ASSERT_EQ(store.Claim(102), kx::RecordsStore::ClaimOutcome::Claimed) << "room 102 is free";
        EXPECT_TRUE(LockSystem::WaitUntil([&] { return claims() == 1; }));
    }
    // Leaving the block destroys the store and its connection, after which lockserver drops the
    // claim.
    EXPECT_TRUE(LockSystem::WaitUntil([&] { return claims() == 0; }));
}

namespace {

// Resident memory of a process in KiB, from /proc.
qint64 ResidentKiB(qint64 pid)
{
    // Reads the line "VmRSS:   12345 kB": mid(6) removes the label, and the first word left,
    // 12345, is returned. If the file can't be read, no line matches and the result is -1.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

} // namespace

TEST_F(MetricsEndToEnd, AHeadOfAnyLengthIsAnswered431WithinBoundedMemory)
{
    const struct
    {
        const char *program;
        quint16 port;
        qint64 pid;
    } endpoints[] = {
        {"kandrilox", system.KandriloxMetricsPort(), system.KandriloxPid()},
        {"lockserver", system.LockServerMetricsPort(), system.LockServerPid()},
    };
    // 48 MB is far more than the 8 MiB of growth allowed below, so an endpoint that buffered the
    // whole header would fail.
    constexpr qint64 Flood = 48 * 1024 * 1024; // one header of 48 MB
    for (const auto &e : endpoints) {
        SCOPED_TRACE(e.program);
        ASSERT_EQ(Get(e.port, QStringLiteral("/metrics")).status, 200);
        const qint64 before = ResidentKiB(e.pid);
        testhttp::RawConnection flood(e.port);
        // The request line and the start of a header are sent, but the header never ends.
        flood.Send("GET /metrics HTTP/1.1\r\nHost: test\r\nX-Flood: ");
        const QByteArray chunk(64 * 1024, 'a');
        qint64 sent = 0;
        testhttp::RawAnswer answer;
        // Written until the endpoint ends the connection, reading what it answers meanwhile.
        while (sent < Flood && flood.Connected()) {
            // The loop stops if a write fails or stays pending for 2 seconds.
            if (flood.socket().write(chunk) < 0 || !flood.socket().waitForBytesWritten(2000))
                break;
            sent += chunk.size();
            if (answer.status == 0)
                answer = flood.Read(1);
        }
        // If no answer came during the flood, one longer read gives it 2 seconds.
        if (answer.status == 0)
            answer = flood.Read(2000);
        EXPECT_EQ(answer.status, 431) << sent << " bytes sent";
        EXPECT_TRUE(flood.WaitClosed(10000));
        // Both readings are in KiB, so 8 * 1024 means at most 8 MiB of growth.
        const qint64 grown = ResidentKiB(e.pid) - before;
        EXPECT_LT(grown, 8 * 1024) << e.program << " grew by " << grown << " KiB for " << sent
                                   << " bytes sent";
        // The endpoint still serves a normal request after the flood.
        EXPECT_EQ(Get(e.port, QStringLiteral("/metrics")).status, 200);
    }
}

TEST_F(MetricsEndToEnd, OneClientAddressHoldsAtMostSixteenConnectionsAndOthersAreStillServed)
{
    // Another computer (127.0.0.2) holds sixteen idle connections; a
    // seventeenth is closed at once, unanswered.
    std::vector<std::unique_ptr<testhttp::RawConnection>> crowd;
    for (int i = 0; i < 16; ++i) {
        crowd.push_back(std::make_unique<testhttp::RawConnection>(system.KandriloxMetricsPort(),
                                                                  QHostAddress(QStringLiteral("127.0.0.2"))));
        ASSERT_TRUE(crowd.back()->Connected());
    }
    testhttp::RawConnection more(system.KandriloxMetricsPort(), QHostAddress(QStringLiteral("127.0.0.2")));
    EXPECT_TRUE(more.WaitClosed());
    // The seventeenth connection is closed with nothing written to it.
    EXPECT_EQ(more.Buffered(), QByteArray());
    // Refusing the seventeenth leaves the held connections working.
    EXPECT_EQ(crowd.front()->Ask(testhttp::Get("/healthz")).status, 200); // the held ones are served
    EXPECT_EQ(StationHealth().status, 200);                               // and so is this computer
    EXPECT_TRUE(system.ErrorLines().join(u'\n').contains(
        QStringLiteral("refusing connections from 127.0.0.2 beyond 16 at once")));
}
