/*
 * Summarises one series of latencies: Print sorts a copy and reports count, rate, p50 and p99 on
 * one line, and PrintSamples writes the raw nanoseconds one line each.
 */
#include "latencyseries.h"

#include <algorithm>
#include <numeric>

namespace frontdesk {

namespace {

// The p-th fraction (0..1) of latencies sorted in ascending order, in milliseconds.
double PercentileMs(const std::vector<qint64> &sorted, double p)
{
    // Index is p·(n−1) rounded to nearest and capped at n−1; with 200 samples p99 gives
    // 0.99·199+0.5 = 197.51, so index 197. Only called on a non-empty series.
    const auto index = std::min(sorted.size() - 1, std::size_t(p * double(sorted.size() - 1) + 0.5));
    return double(sorted[index]) / 1e6;
}

} // namespace

void LatencySeries::Print(QTextStream &out) const
{
    if (nanos.empty())
        return;
    std::vector<qint64> sorted = nanos;
    std::sort(sorted.begin(), sorted.end());
    // The rate is the count over the summed latencies, a one-request-at-a-time rate: 200 requests
    // totalling 0.4 s print 500 req/s, whatever the wall-clock time.
    const double seconds = double(std::accumulate(nanos.begin(), nanos.end(), qint64(0))) / 1e9;
    out << QStringLiteral("%1 %2 requests  %3 req/s  p50 %4 ms  p99 %5 ms")
               .arg(name, -9)
               .arg(nanos.size(), 6)
               .arg(double(nanos.size()) / seconds, 9, 'f', 1)
               .arg(PercentileMs(sorted, 0.50), 7, 'f', 3)
               .arg(PercentileMs(sorted, 0.99), 7, 'f', 3)
        << '\n';
}

void LatencySeries::PrintSamples(QTextStream &out) const
{
    for (const qint64 n : nanos)
        out << name << ' ' << n << '\n';
}

} // namespace frontdesk
