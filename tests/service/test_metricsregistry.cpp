/*
 * Tests the metrics Registry. Names are declared with a type and help text; then counters are
 * added to, gauges set and histograms observed per label set. Render prints the Prometheus text
 * format, which testhttp::Sample reads back, and Value reads one series directly. The last test
 * checks that concurrent writers and a concurrent Render lose no update and never print a
 * histogram whose parts disagree.
 */
#include "common/httpget.h"
#include "platform/errors.h"
#include "service/metricsregistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using kx::metrics::Registry;

TEST(MetricsRegistry, CountersAndGaugesPrintWithHelpTypeAndLabels)
{
    Registry registry;
    registry.Declare("x_requests_total", Registry::Type::Counter, "Requests.");
    registry.Declare("x_up", Registry::Type::Gauge, "Up.");
    registry.Add("x_requests_total", {{"kind", "checkin"}, {"code", "0"}});
    // Add takes an optional amount. The same labels in the same order name one series, so 1 + 2
    // reads 3.
    registry.Add("x_requests_total", {{"kind", "checkin"}, {"code", "0"}}, 2);
    registry.Add("x_requests_total", {{"kind", "read"}, {"code", "18"}});
    registry.Set("x_up", {}, 1);
    // A gauge keeps the last value set, not a sum, so this reads 0.
    registry.Set("x_up", {}, 0);

    const QByteArray text = registry.Render();
    EXPECT_TRUE(text.contains("# HELP x_requests_total Requests.\n# TYPE x_requests_total counter\n"));
    EXPECT_TRUE(text.contains("# TYPE x_up gauge\n"));
    EXPECT_EQ(testhttp::Sample(text, R"(x_requests_total{kind="checkin",code="0"})"), 3);
    EXPECT_EQ(testhttp::Sample(text, R"(x_requests_total{kind="read",code="18"})"), 1);
    EXPECT_EQ(testhttp::Sample(text, "x_up"), 0);
    EXPECT_EQ(registry.Value("x_requests_total", {{"kind", "checkin"}, {"code", "0"}}), 3);
    // A series that was never added to reads as 0.
    EXPECT_EQ(registry.Value("x_requests_total", {{"kind", "g"}, {"code", "none"}}), 0);
}

TEST(MetricsRegistry, HistogramBucketsAreCumulativeWithSumAndCount)
{
    Registry registry;
    registry.Declare("x_seconds", Registry::Type::Histogram, "Latency.");
    // 0.0002 falls at or below the 0.0005 bound and 0.003 first fits under 0.005. 100 is past 30,
    // the last finite bound, so only +Inf counts it. The sum is 0.0002 + 0.003 + 100 = 100.0032.
    registry.Observe("x_seconds", {{"kind", "read"}}, 0.0002);
    registry.Observe("x_seconds", {{"kind", "read"}}, 0.003);
    registry.Observe("x_seconds", {{"kind", "read"}}, 100); // beyond the last bound

    const QByteArray text = registry.Render();
    EXPECT_EQ(testhttp::Sample(text, R"(x_seconds_bucket{kind="read",le="0.0005"})"), 1);
    EXPECT_EQ(testhttp::Sample(text, R"(x_seconds_bucket{kind="read",le="0.0025"})"), 1);
    EXPECT_EQ(testhttp::Sample(text, R"(x_seconds_bucket{kind="read",le="0.005"})"), 2);
    EXPECT_EQ(testhttp::Sample(text, R"(x_seconds_bucket{kind="read",le="30"})"), 2);
    EXPECT_EQ(testhttp::Sample(text, R"(x_seconds_bucket{kind="read",le="+Inf"})"), 3);
    EXPECT_EQ(testhttp::Sample(text, R"(x_seconds_count{kind="read"})"), 3);
    EXPECT_DOUBLE_EQ(testhttp::Sample(text, R"(x_seconds_sum{kind="read"})"), 100.0032);
}

TEST(MetricsRegistry, LabelValuesAreEscapedAndUndeclaredOrMistypedNamesRaise)
{
    Registry registry;
    registry.Declare("x_total", Registry::Type::Counter, "Things.");
    registry.Add("x_total", {{"why", "a \"quoted\" \\ text\nover two lines"}});
    EXPECT_TRUE(registry.Render().contains(R"(x_total{why="a \"quoted\" \\ text\nover two lines"} 1)"));
    EXPECT_THROW(registry.Add("y_total", {}), kx::Error);
    // Setting a counter is refused just as an undeclared name is.
    EXPECT_THROW(registry.Set("x_total", {}, 1), kx::Error);
}

TEST(MetricsRegistry, UpdatesFromSeveralThreadsWhileScrapedAreAllCountedAndHistogramsAgree)
{
    Registry registry;
    registry.Declare("x_total", Registry::Type::Counter, "Things.");
    registry.Declare("x_seconds", Registry::Type::Histogram, "Latency.");
    constexpr int Threads = 4;
    constexpr int Updates = 20000;
    std::atomic<int> running{Threads};
    std::atomic<int> disagreements{0};
    std::atomic<int> scrapes{0};
    std::atomic<bool> scraping{false};
    std::thread scraper([&] {
        // Whatever a scrape meets, a histogram's buckets, count and +Inf agree.
        while (running > 0) {
            scraping = true;
            ++scrapes;
            const QByteArray text = registry.Render();
            const double count = testhttp::Sample(text, R"(x_seconds_count{kind="read"})");
            // The count must equal the +Inf bucket, and no finite bucket may exceed it. A Render
            // that saw one observation only partly applied would break either check.
            if (count != testhttp::Sample(text, R"(x_seconds_bucket{kind="read",le="+Inf"})") ||
                testhttp::Sample(text, R"(x_seconds_bucket{kind="read",le="30"})") > count)
                ++disagreements;
        }
    });
    // Waits until the scraper has started, so that updates run while scrapes are being taken.
    while (!scraping)
        std::this_thread::yield(); // the writers begin while scrapes go on
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < Updates; ++i) {
                registry.Add("x_total", {{"kind", "all"}});
                // New series appear while others are updated and scraped.
                registry.Add("x_total", {{"kind", QByteArray::number(i % 64)}});
                // Even steps observe (t + 1) * 0.0001, at most 0.0004 with four threads, which is
                // inside the 0.0005 bucket. Odd steps observe at least 100, past every finite
                // bound. So half of all observations, 4 * 20000 / 2 = 40000, land in the 0.0005
                // bucket.
                registry.Observe("x_seconds", {{"kind", "read"}}, (t + 1) * (i % 2 == 0 ? 0.0001 : 100));
            }
            --running;
        });
    }
    for (std::thread &writer : writers)
        writer.join();
    scraper.join();

    EXPECT_GT(scrapes, 1) << "scraped while updated";
    EXPECT_EQ(disagreements, 0);
    const QByteArray text = registry.Render();
    EXPECT_EQ(testhttp::Sample(text, R"(x_total{kind="all"})"), Threads * Updates);
    double spread = 0;
    // Each step adds 1 to kind i % 64, so the 64 series together hold every step of every thread.
    for (int k = 0; k < 64; ++k)
        spread += testhttp::Sample(text, QByteArray(R"(x_total{kind=")") + QByteArray::number(k) + R"("})");
    EXPECT_EQ(spread, Threads * Updates);
    EXPECT_EQ(testhttp::Sample(text, R"(x_seconds_count{kind="read"})"), Threads * Updates);
    EXPECT_EQ(testhttp::Sample(text, R"(x_seconds_bucket{kind="read",le="0.0005"})"), Threads * Updates / 2);
}
