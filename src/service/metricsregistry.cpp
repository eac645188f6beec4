/*
 * Keeps named metric families, each holding series keyed by their printed label text, and renders
 * them in the Prometheus text format. Updates go through Find, which looks a series up under the
 * shared lock and takes the exclusive lock only to make a new one. The number itself then changes
 * atomically after the lock is released. A scrape copies every family under the shared lock with
 * Copy and formats the copy with Print outside the lock. Families must be declared with their type
 * before Add, Set or Observe reach them.
 */
#include "metricsregistry.h"

#include "platform/programversion.h"

#include "platform/errors.h"

#include <QString>

#include <algorithm>

namespace kx::metrics {

namespace {

// Escapes a label value for the text format: backslash and double quote get a leading backslash,
// and newline becomes backslash-n; other bytes pass unchanged.
QByteArray Escaped(const QByteArray &value)
{
    QByteArray out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        default: out += c; break;
        }
    }
    return out;
}

// The printed label text is also the series key, so [("kind","a"),("code","ok")] and the same
// pairs in the other order are two different series.
QByteArray LabelText(const Labels &labels)
{
    QByteArray text;
    for (const auto &[name, value] : labels) {
        if (!text.isEmpty())
            text += ',';
        text += name + "=\"" + Escaped(value) + '"';
    }
    return text;
}

QByteArray Number(double value)
{
    // Twelve significant digits with no trailing zeros: 0.0025 prints as 0.0025 and 1 as 1.
    return QByteArray::number(value, 'g', 12);
}

// "name{labels}" or "name" alone; extra is one more label (the bucket bound).
QByteArray SeriesName(const QByteArray &name, const QByteArray &labels, const QByteArray &extra = {})
{
    QByteArray all = labels;
    if (!extra.isEmpty())
        all += (all.isEmpty() ? "" : ",") + extra;
    return all.isEmpty() ? name : name + '{' + all + '}';
}

const char *TypeName(Registry::Type type)
{
    switch (type) {
    case Registry::Type::Counter: return "counter";
    case Registry::Type::Gauge: return "gauge";
    case Registry::Type::Histogram: return "histogram";
    }
    return "untyped";
}

} // namespace

const std::vector<double> &LatencyBuckets()
{
    static const std::vector<double> buckets{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                             0.25,   0.5,   1,      2.5,   5,    10,    30};
    return buckets;
}

void SetBuildInfo(Registry &registry, const QByteArray &program)
{
    const QByteArray name = program + "_build_info";
    registry.Declare(name, Registry::Type::Gauge, "Always 1; the label gives the version of the program.");
    registry.Set(name, {{"version", QByteArray(ProgramVersion())}}, 1);
}

void Registry::Declare(const QByteArray &name, Type type, const QByteArray &help)
{
    const std::unique_lock lock(m_mutex);
    // try_emplace keeps the first declaration: declaring a name again, even with another type or
    // help, changes nothing.
    m_families.try_emplace(name, Family{type, help, {}});
}

Registry::Series &Registry::Find(const QByteArray &name, const QByteArray &labels, Type type)
{
    const auto undeclared = [&] {
        return Error(QStringLiteral("Metric %1 is not declared as a %2")
                         .arg(QString::fromLatin1(name), QString::fromLatin1(TypeName(type))));
    };
    {
        const std::shared_lock lock(m_mutex);
        const auto family = m_families.find(name);
        // A name never declared, or declared with another type, throws Error instead of making a
        // family.
        if (family == m_families.end() || family->second.type != type)
            throw undeclared();
        const auto series = family->second.series.find(labels);
        if (series != family->second.series.end())
            return series->second;
    }
    const std::unique_lock lock(m_mutex);
    Family &family = m_families.find(name)->second; // families are never removed
    // Another thread may have made the series between dropping the shared lock and taking the
    // exclusive one; try_emplace then returns that series instead of making a second.
    const auto [series, made] = family.series.try_emplace(labels);
    if (made && type == Type::Histogram) {
        // One bucket per bound plus one above the last: sixteen counters for the fifteen bounds.
        const std::size_t count = LatencyBuckets().size() + 1;
        series->second.buckets = std::make_unique<std::atomic<quint64>[]>(count);
        for (std::size_t i = 0; i < count; ++i)
            series->second.buckets[i] = 0;
    }
    return series->second;
}

// The label text and the bucket are worked out first; the update itself
// takes no lock.
void Registry::Add(const QByteArray &name, const Labels &labels, double amount)
{
    Find(name, LabelText(labels), Type::Counter).value.fetch_add(amount, std::memory_order_relaxed);
}

void Registry::Set(const QByteArray &name, const Labels &labels, double value)
{
    Find(name, LabelText(labels), Type::Gauge).value.store(value, std::memory_order_relaxed);
}

void Registry::Observe(const QByteArray &name, const Labels &labels, double seconds)
{
    const std::vector<double> &bounds = LatencyBuckets();
    // lower_bound finds the first bound not below the value, so a value equal to a bound counts in
    // that bound's bucket. Both 0.003 and 0.005 go to index 3 (bound 0.005), and 45, past the last
    // bound, goes to index 15.
    const auto bucket = std::size_t(std::lower_bound(bounds.begin(), bounds.end(), seconds) - bounds.begin());
    Series &series = Find(name, LabelText(labels), Type::Histogram);
    series.buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    series.value.fetch_add(seconds, std::memory_order_relaxed);
}

double Registry::Value(const QByteArray &name, const Labels &labels) const
{
    const QByteArray key = LabelText(labels);
    const std::shared_lock lock(m_mutex);
    const auto family = m_families.find(name);
    if (family == m_families.end())
        return 0;
    const auto series = family->second.series.find(key);
    // A missing family or series reads as 0 rather than being made.
    return series == family->second.series.end() ? 0 : series->second.value.load(std::memory_order_relaxed);
}

Registry::Copied Registry::Copy() const
{
    const std::size_t buckets = LatencyBuckets().size() + 1;
    Copied copied;
    const std::shared_lock lock(m_mutex);
    for (const auto &[name, family] : m_families) {
        // A family with no series still gets an entry, so Print writes its HELP and TYPE lines.
        FamilyCopy &to = copied.try_emplace(name, FamilyCopy{family.type, family.help, {}}).first->second;
        for (const auto &[labels, series] : family.series) {
            SeriesCopy &numbers = to.series[labels];
            numbers.value = series.value.load(std::memory_order_relaxed);
            if (family.type != Type::Histogram)
                continue;
            numbers.buckets.resize(buckets);
            for (std::size_t i = 0; i < buckets; ++i)
                numbers.buckets[i] = series.buckets[i].load(std::memory_order_relaxed);
        }
    }
    return copied;
}

// Formatting runs on a copy, without the lock. A histogram's count is the sum
// of its buckets, so that the two always agree.
QByteArray Registry::Print(const Copied &families)
{
    QByteArray out;
    out.reserve(8192);
    for (const auto &[name, family] : families) {
        out += "# HELP " + name + ' ' + family.help + '\n';
        out += "# TYPE " + name + ' ' + TypeName(family.type) + '\n';
        for (const auto &[labels, series] : family.series) {
            if (family.type != Type::Histogram) {
                out += SeriesName(name, labels) + ' ' + Number(series.value) + '\n';
                continue;
            }
            // Buckets are stored per range and summed here into the cumulative le counts: stored
            // counts 2, 0, 3 print as 2, 2, 5.
            quint64 cumulative = 0;
            const std::vector<double> &bounds = LatencyBuckets();
            for (std::size_t i = 0; i < bounds.size(); ++i) {
                cumulative += series.buckets[i];
                out += SeriesName(name + "_bucket", labels, "le=\"" + Number(bounds[i]) + '"') + ' ' +
                       QByteArray::number(cumulative) + '\n';
            }
            // The +Inf bucket adds the overflow count to the last cumulative count, and the same
            // number is printed again as _count.
            const QByteArray count = QByteArray::number(cumulative + series.buckets[bounds.size()]);
            out += SeriesName(name + "_bucket", labels, "le=\"+Inf\"") + ' ' + count + '\n';
            out += SeriesName(name + "_sum", labels) + ' ' + Number(series.value) + '\n';
            out += SeriesName(name + "_count", labels) + ' ' + count + '\n';
        }
    }
    return out;
}

} // namespace kx::metrics
