#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace kx::metrics {

// Label names with their values, in the order they are printed. The values
// are the program's own words (request kinds, result codes, provider names),
// never request data.
using Labels = QList<QPair<QByteArray, QByteArray>>;

class Registry;

// PROGRAM_build_info{version="…"} 1: which build answers, for dashboards and
// for telling an upgrade apart in the series.
void SetBuildInfo(Registry &registry, const QByteArray &program);

// Latency buckets in seconds, from a fast local call to the store's timeout.
const std::vector<double> &LatencyBuckets();

// Counters, gauges and histograms by name and labels, printed in the
// Prometheus text format, updated by the request path and scraped on another
// thread at the same time. A series' numbers are atomics, updated without a
// lock; the lock guards only the set of series, and is shared by every update
// and scrape: a scrape never holds a request up. Only the first update of a
// new series takes the lock alone, and waits for a scrape's copy to end.
class Registry
{
public:
    enum class Type { Counter, Gauge, Histogram };

    // A family must be declared before it is used; it is printed (with its
    // help text) even while it has no series yet.
    void Declare(const QByteArray &name, Type type, const QByteArray &help);

    void Add(const QByteArray &name, const Labels &labels, double amount = 1);
    void Set(const QByteArray &name, const Labels &labels, double value);
    void Observe(const QByteArray &name, const Labels &labels, double seconds);

    // The value of one counter or gauge series (0 when it has none yet).
    double Value(const QByteArray &name, const Labels &labels) const;

    // The numbers of one series or family at the moment of a copy.
    struct SeriesCopy
    {
        double value = 0;             // counter or gauge; the sum of a histogram
        std::vector<quint64> buckets; // histogram: per upper bound, then above every bound
    };
    struct FamilyCopy
    {
        Type type;
        QByteArray help;
        std::map<QByteArray, SeriesCopy> series; // by printed label set
    };
    using Copied = std::map<QByteArray, FamilyCopy>;

    // A scrape: Copy (which shares the lock with the requests), then Print.
    QByteArray Render() const { return Print(Copy()); }
    Copied Copy() const;
    static QByteArray Print(const Copied &families);

private:
    struct Series
    {
        std::atomic<double> value{0};
        std::unique_ptr<std::atomic<quint64>[]> buckets; // histogram: as in SeriesCopy
    };
    struct Family
    {
        Type type;
        QByteArray help;
        std::map<QByteArray, Series> series; // by printed label set; never removed
    };

    // The series, made when it is new; labels: the printed label set. The
    // reference stays valid: series are never removed.
    Series &Find(const QByteArray &name, const QByteArray &labels, Type type);

    mutable std::shared_mutex m_mutex;
    std::map<QByteArray, Family> m_families;
};

} // namespace kx::metrics
