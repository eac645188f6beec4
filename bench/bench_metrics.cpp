// What scraping can cost a request. The metrics endpoint serves on its own
// thread; a request meets a scrape only at the registry's lock, which both
// take shared (a scrape while it copies the registry, a request's recorder
// call while it finds its series; the update itself is atomic). So a request
// waits for a scrape only when it makes a new series, for at most one copy
// (BM_ScrapeCopy). BM_RecordCheckIn counts the waits. bench/scrape.sh
// measures the replies end to end.
//
//   build/bench/bench_metrics --benchmark_min_time=2
#include "service/stationmetrics.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sys/resource.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every request kind with many result codes, every store and encoder call:
// more series than a station ever has.
void FillLikeABusyStation(kx::StationMetrics &station)
{
    for (const int command : {int('I'), int('B'), int('E'), int('G'), 0})
        for (int code = -2; code <= 18; ++code)
            station.RequestServed(command, code, 2ms);
    for (const char *call : {"connect", "hello", "open", "execute", "apply"})
        station.StoreCall(call, false, 1ms);
    for (const char *call : {"Load", "ReadCard", "MakeGuestCard", "ClearCardData", "M1WriteCommonData"})
        for (const int result : {1, -1, -2, -5})
            station.EncoderCall(call, result, 1ms);
}

// One whole scrape: the copy under the lock and the printing after it (what
// a request would wait for if the printing held the lock too).
void BM_ScrapeRender(benchmark::State &state)
{
    kx::StationMetrics station;
    FillLikeABusyStation(station);
    for (auto _ : state)
        benchmark::DoNotOptimize(station.Registry().Render());
}
BENCHMARK(BM_ScrapeRender)->Unit(benchmark::kMicrosecond);

// The part of a scrape that holds the lock (shared): the longest the first
// update of a new series can wait for a scrape.
void BM_ScrapeCopy(benchmark::State &state)
{
    kx::StationMetrics station;
    FillLikeABusyStation(station);
    for (auto _ : state)
        benchmark::DoNotOptimize(station.Registry().Copy());
}
BENCHMARK(BM_ScrapeCopy)->Unit(benchmark::kMicrosecond);

double Microseconds(std::vector<Clock::duration> &sorted, double fraction)
{
    const auto index = std::min(sorted.size() - 1, std::size_t(fraction * double(sorted.size() - 1) + 0.5));
    return std::chrono::duration<double, std::micro>(sorted[index]).count();
}

// Context switches of this thread so far: voluntary (it waited, here only
// ever for the registry's lock) and involuntary (the system gave its
// processor to another thread).
std::pair<long, long> Switches()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nvcsw, usage.ru_nivcsw};
}

// The recorder's calls for one check-in (the request, six store calls, two
// encoder calls) per iteration, timed one check-in at a time: what a reply
// waits for its metrics. scraped:1 runs the same while another thread scrapes
// without pause. On a busy machine the longest check-ins are those whose
// thread lost its processor for a while; the check-ins that were not
// preempted show what the lock itself costs: max_unpreempted_us, and waits
// (check-ins that had to wait for the lock).
void BM_RecordCheckIn(benchmark::State &state)
{
    kx::StationMetrics station;
    FillLikeABusyStation(station);
    std::atomic<bool> done{false};
    std::atomic<long> scrapes{0};
    std::thread scraper;
    if (state.range(0) != 0) {
        scraper = std::thread([&] {
            while (!done) {
                benchmark::DoNotOptimize(station.Registry().Render());
                ++scrapes;
            }
        });
    }
    std::vector<Clock::duration> times;
    times.reserve(1 << 22);
    Clock::duration longestUnpreempted{};
    long waits = 0;
    long preempted = 0;
    for (auto _ : state) {
        const auto [waitedBefore, preemptedBefore] = Switches();
        const auto started = Clock::now();
        station.RequestServed('I', 0, 2ms);
        for (int i = 0; i < 6; ++i)
            station.StoreCall("open", false, 200us);
        station.EncoderCall("ReadCard", 1, 100us);
        station.EncoderCall("MakeGuestCard", 1, 100us);
        const auto took = Clock::now() - started;
        const auto [waitedAfter, preemptedAfter] = Switches();
        times.push_back(took);
        waits += waitedAfter != waitedBefore;
        if (preemptedAfter != preemptedBefore)
            ++preempted;
        else
            longestUnpreempted = std::max(longestUnpreempted, took);
    }
    done = true;
    if (scraper.joinable())
        scraper.join();

    std::sort(times.begin(), times.end());
    state.counters["p50_us"] = Microseconds(times, 0.5);
    state.counters["p99_us"] = Microseconds(times, 0.99);
    state.counters["p999_us"] = Microseconds(times, 0.999);
    state.counters["max_us"] = Microseconds(times, 1);
    state.counters["max_unpreempted_us"] =
        std::chrono::duration<double, std::micro>(longestUnpreempted).count();
    state.counters["waits"] = double(waits);
    state.counters["preempted"] = double(preempted);
    state.counters["scrapes"] = benchmark::Counter(double(scrapes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordCheckIn)->ArgName("scraped")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
