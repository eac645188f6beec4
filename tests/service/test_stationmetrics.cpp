/*
 * Tests StationMetrics, which turns the station's request, store and encoder events into registry
 * series and into the Health value that the metrics endpoint reports. RequestServed maps a request
 * letter and reply code to kind and code labels and records a latency. SetListening,
 * StoreLinkChanged, StoreCall and EncoderCall each feed counters and also the serving state, where
 * a later good event clears an earlier failure of its kind.
 */
#include "common/httpget.h"
#include "service/stationmetrics.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

TEST(StationMetrics, RequestsAreCountedByKindAndCodeWithTheirLatency)
{
    kx::StationMetrics station;
    // The kind label comes from the request letter: 'I' counts as checkin, 'E' as read, 'B' as
    // checkout, 'G' as g, and 0 as rejected. The codes NoReply and RaisedError print as none and
    // error.
    station.RequestServed('I', 0, 3ms);
    station.RequestServed('I', 18, 1ms);
    station.RequestServed('E', 0, 1ms);
    station.RequestServed('G', kx::Recorder::NoReply, 0ms);
    station.RequestServed(0, kx::Recorder::NoReply, 0ms);
    station.RequestServed('B', kx::Recorder::RaisedError, 2ms);
    station.ConnectionsChanged(2);

    const QByteArray text = station.Registry().Render();
    using testhttp::Sample;
    EXPECT_EQ(Sample(text, R"(kandrilox_requests_total{kind="checkin",code="0"})"), 1);
    EXPECT_EQ(Sample(text, R"(kandrilox_requests_total{kind="checkin",code="18"})"), 1);
    EXPECT_EQ(Sample(text, R"(kandrilox_requests_total{kind="read",code="0"})"), 1);
    EXPECT_EQ(Sample(text, R"(kandrilox_requests_total{kind="g",code="none"})"), 1);
    EXPECT_EQ(Sample(text, R"(kandrilox_requests_total{kind="rejected",code="none"})"), 1);
    EXPECT_EQ(Sample(text, R"(kandrilox_requests_total{kind="checkout",code="error"})"), 1);
    EXPECT_EQ(Sample(text, R"(kandrilox_request_duration_seconds_count{kind="checkin"})"), 2);
    // Latencies are summed in seconds per kind, so the 3 ms and 1 ms of the two checkin requests
    // give 0.004.
    EXPECT_DOUBLE_EQ(Sample(text, R"(kandrilox_request_duration_seconds_sum{kind="checkin"})"), 0.004);
    EXPECT_EQ(Sample(text, "kandrilox_connections"), 2);
}

TEST(StationMetrics, ServesOnlyWhileListeningLinkedAndTheLastStoreAndEncoderCallsWentThrough)
{
    kx::StationMetrics station;
    // A new station does not serve until its listener is up, and that is the reason it gives.
    EXPECT_FALSE(station.Health().serving);
    EXPECT_EQ(station.Health().reason, "the front-desk listener is not up");
    station.SetListening(true);
    EXPECT_TRUE(station.Health().serving);

    // The second argument marks the call as failed. One failed store call stops serving until a
    // later store call succeeds.
    station.StoreCall("open", true, 10ms);
    EXPECT_FALSE(station.Health().serving);
    EXPECT_EQ(station.Health().reason, "the last records-store call (open) failed");
    station.StoreCall("open", false, 1ms);
    EXPECT_TRUE(station.Health().serving);

    // A lost link is the reason given while it lasts, before a failed call.
    station.StoreLinkChanged(false, "Lost the connection to the records store at 127.0.0.1:2008: closed");
    station.StoreCall("connect", true, 1ms);
    EXPECT_EQ(station.Health().reason, "Lost the connection to the records store at 127.0.0.1:2008: closed");
    EXPECT_EQ(testhttp::Sample(station.Registry().Render(), "kandrilox_store_link_up"), 0);
    // With the link down and no message, a fixed reason is given.
    station.StoreLinkChanged(false, {});
    EXPECT_EQ(station.Health().reason, "no connection to the records store");
    station.StoreCall("connect", false, 1ms);
    // Serving resumes only once the failed connect has been followed by a good one and the link is
    // up again.
    station.StoreLinkChanged(true, {});
    EXPECT_TRUE(station.Health().serving);
    // The lockserver in use is named, and the one before it no longer.
    station.StoreServerInUse("127.0.0.1:2008");
    station.StoreServerInUse("10.0.0.6:2008");
    EXPECT_EQ(station.Health().detail, "lockserver 10.0.0.6:2008");

    // An encoder result outside the accepted ones turns serving off and puts the call name and
    // result in the reason. The failure is counted both per call and per call and result.
    station.EncoderCall("ReadCard", -2, 0ms); // no library
    EXPECT_EQ(station.Health().reason, "the last encoder call (ReadCard) failed with result -2");
    station.EncoderCall("ReadCard", 1, 0ms);
    EXPECT_TRUE(station.Health().serving);

    const QByteArray text = station.Registry().Render();
    EXPECT_EQ(testhttp::Sample(text, R"(kandrilox_store_call_failures_total{operation="open"})"), 1);
    EXPECT_EQ(testhttp::Sample(text, R"(kandrilox_store_call_failures_total{operation="connect"})"), 1);
    EXPECT_EQ(testhttp::Sample(text, "kandrilox_store_link_up"), 1);
    EXPECT_EQ(testhttp::Sample(text, R"(kandrilox_store_server{address="10.0.0.6:2008"})"), 1);
    // The previous server's series stays but reads 0, so only the address in use reads 1.
    EXPECT_EQ(testhttp::Sample(text, R"(kandrilox_store_server{address="127.0.0.1:2008"})"), 0);
    EXPECT_EQ(testhttp::Sample(text, R"(kandrilox_encoder_call_failures_total{call="ReadCard"})"), 1);
    EXPECT_EQ(testhttp::Sample(
                  text, R"(kandrilox_encoder_call_failure_results_total{call="ReadCard",result="-2"})"),
              1);
    EXPECT_EQ(testhttp::Sample(text, R"(kandrilox_encoder_call_duration_seconds_count{call="ReadCard"})"), 2);
}

TEST(StationMetrics, FailureCountersAndTheBuildAreThereBeforeAnyCall)
{
    const kx::StationMetrics station;
    const QByteArray text = station.Registry().Render();
    // Every store operation and every encoder call has a failure series at 0 from construction, so
    // a scrape shows it before the first failure.
    for (const QByteArray &operation : kx::StationMetrics::StoreOperations())
        EXPECT_EQ(testhttp::Sample(text, R"(kandrilox_store_call_failures_total{operation=")" + operation + R"("})"),
                  0)
            << operation.constData();
    for (const char *call : kx::Recorder::EncoderCalls)
        EXPECT_EQ(testhttp::Sample(text, QStringLiteral(R"(kandrilox_encoder_call_failures_total{call="%1"})")
                                             .arg(QLatin1String(call))
                                             .toUtf8()),
                  0)
            << call;
    EXPECT_TRUE(text.contains(QByteArrayLiteral("kandrilox_build_info{version=\"")));
}

TEST(StationMetrics, CardProblemsAreCountedButLeaveTheStationServing)
{
    kx::StationMetrics station;
    station.SetListening(true);
    // -1: no card on the encoder, -4: a card of another type, -13: not blank.
    for (const int result : {-1, -4, -13, 5}) {
        station.EncoderCall("ReadCard", result, 0ms);
        EXPECT_TRUE(station.Health().serving) << result;
    }
    // Results outside that set, whether negative or positive, take the station out of service.
    for (const int result : {-2, 2, -6, 11, -12}) {
        station.EncoderCall("MakeGuestCard", result, 0ms);
        EXPECT_FALSE(station.Health().serving) << result;
    }
}
