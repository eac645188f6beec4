/*
 * Turns what the dispatcher, the records-store client and the encoder binding report through the
 * Recorder overrides into series of one metrics::Registry, and keeps the fault strings, lockserver
 * address and listener flag from which Health derives the station's state. The constructor
 * declares every series and seeds gauges and failure counters before any report can arrive.
 * m_mutex guards only the strings and the address that Health reads together.
 */
#include "stationmetrics.h"

#include "frames/codec.h"
#include "frames/resulttext.h"
#include "lockprotocol/statements.h"

#include <chrono>
#include <cstdlib>

namespace kx {

namespace {

const QByteArray Requests = QByteArrayLiteral("kandrilox_requests_total");
const QByteArray RequestSeconds = QByteArrayLiteral("kandrilox_request_duration_seconds");
const QByteArray Connections = QByteArrayLiteral("kandrilox_connections");
const QByteArray StoreSeconds = QByteArrayLiteral("kandrilox_store_call_duration_seconds");
const QByteArray StoreFailures = QByteArrayLiteral("kandrilox_store_call_failures_total");
const QByteArray StoreUp = QByteArrayLiteral("kandrilox_store_link_up");
const QByteArray StoreServer = QByteArrayLiteral("kandrilox_store_server");
const QByteArray EncoderSeconds = QByteArrayLiteral("kandrilox_encoder_call_duration_seconds");
const QByteArray EncoderFailures = QByteArrayLiteral("kandrilox_encoder_call_failures_total");
const QByteArray EncoderFailureResults = QByteArrayLiteral("kandrilox_encoder_call_failure_results_total");
const QByteArray ListenerUp = QByteArrayLiteral("kandrilox_listener_up");

double Seconds(Recorder::Duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

QByteArray CodeName(int code)
{
    // The two special codes get words; any other reply code is its decimal text, e.g. 0 becomes
    // "0".
    switch (code) {
    case Recorder::NoReply: return QByteArrayLiteral("none");
    case Recorder::RaisedError: return QByteArrayLiteral("error");
    default: return QByteArray::number(code);
    }
}

} // namespace

QByteArray RequestKindName(int command)
{
    // Any command not listed here is labelled "rejected", which keeps the kind label to seven
    // values.
    switch (command) {
    case CheckInCommand: return QByteArrayLiteral("checkin");
    case CheckOutCommand: return QByteArrayLiteral("checkout");
    case ReadCardCommand: return QByteArrayLiteral("read");
    case GCommand: return QByteArrayLiteral("g");
    case DuplicateKeyCommand: return QByteArrayLiteral("duplicate");
    case OneShotKeyCommand: return QByteArrayLiteral("oneshot");
    default: return QByteArrayLiteral("rejected");
    }
}

bool IsEncoderFault(int result)
{
    // -2 (no library loaded) is EncoderConnectionCode made negative.
    switch (std::abs(result)) {
    // The absolute value is compared, so a result and its negation fall in the same case; every
    // code not listed here gives false.
    case EncoderConnectionCode:
    case PortOpenErrorCode:
    case PortInUseCode:
    case CorrespondenceErrorCode: return true;
    default: return false;
    }
}

StationMetrics::StationMetrics()
{
    using Type = metrics::Registry::Type;
    m_registry.Declare(Requests, Type::Counter,
                       "Front-desk requests by kind and result code (none: no reply due, error: "
                       "ended with an error and no reply).");
    m_registry.Declare(RequestSeconds, Type::Histogram, "Time to serve a front-desk request, by kind.");
    m_registry.Declare(Connections, Type::Gauge, "Open front-desk connections.");
    m_registry.Declare(
        StoreSeconds, Type::Histogram,
        "Time of a records-store operation (of the round trip that carried it), by operation.");
    m_registry.Declare(StoreFailures, Type::Counter, "Records-store operations that failed, by operation.");
    m_registry.Declare(StoreUp, Type::Gauge, "1 while the connection to the records store is open.");
    m_registry.Declare(StoreServer, Type::Gauge,
                       "1 for the lockserver the connection to the records store is open to, by address; "
                       "0 for those it was open to before.");
    m_registry.Declare(EncoderSeconds, Type::Histogram, "Time of an encoder library call, by call.");
    m_registry.Declare(EncoderFailures, Type::Counter,
                       "Encoder library calls that did not give success, by call.");
    m_registry.Declare(EncoderFailureResults, Type::Counter,
                       "Encoder library calls that did not give success, by call and the result they gave.");
    m_registry.Declare(ListenerUp, Type::Gauge, "1 while the front-desk listener is up.");
    // Gauges start at 0, so a scrape before the first report shows the listener and store link as
    // down and no open connections.
    m_registry.Set(Connections, {}, 0);
    m_registry.Set(StoreUp, {}, 0);
    m_registry.Set(ListenerUp, {}, 0);
    // Every failure counter is there from the start, so that rate() and
    // alerts see its first failure.
    for (const QByteArray &operation : StoreOperations())
        m_registry.Add(StoreFailures, {{"operation", operation}}, 0);
    // EncoderFailureResults is not seeded, since its result label is known only once a call fails.
    for (const char *call : EncoderCalls)
        m_registry.Add(EncoderFailures, {{"call", call}}, 0);
    metrics::SetBuildInfo(m_registry, "kandrilox");
}

const QByteArrayList &StationMetrics::StoreOperations()
{
    namespace op = lockprotocol::op;
    // Built once, on first use, by a function-local static: "connect" first, then each name of
    // op::All copied from its Latin-1 view into a byte array.
    static const QByteArrayList operations = [] {
        QByteArrayList names{QByteArrayLiteral("connect")};
        for (const QLatin1StringView name : op::All)
            names << QByteArray(name.data(), name.size());
        return names;
    }();
    return operations;
}

void StationMetrics::RequestServed(int command, int code, Duration duration)
{
    const QByteArray kind = RequestKindName(command);
    // The request is counted under its kind and code; the duration histogram is labelled by kind
    // only, without the code.
    m_registry.Add(Requests, {{"kind", kind}, {"code", CodeName(code)}});
    m_registry.Observe(RequestSeconds, {{"kind", kind}}, Seconds(duration));
}

void StationMetrics::ConnectionsChanged(int open)
{
    m_registry.Set(Connections, {}, open);
}

void StationMetrics::StoreCall(const char *call, bool failed, Duration duration)
{
    // The registry is updated before the lock is taken; m_mutex guards only the fault strings and
    // the address that Health reads.
    m_registry.Observe(StoreSeconds, {{"operation", call}}, Seconds(duration));
    if (failed)
        m_registry.Add(StoreFailures, {{"operation", call}});
    const std::lock_guard lock(m_mutex);
    // Only the last call counts: a successful call clears the text left by an earlier failure, so
    // one failure makes the station unhealthy until the next call goes through.
    m_storeFault = failed ? QStringLiteral("the last records-store call (%1) failed").arg(QLatin1String(call))
                          : QString();
}

void StationMetrics::StoreLinkChanged(bool up, const QString &why)
{
    m_registry.Set(StoreUp, {}, up ? 1 : 0);
    const std::lock_guard lock(m_mutex);
    // Going up clears the link fault; going down keeps the caller's reason, or a default text when
    // it is empty.
    m_linkFault = up ? QString() : why.isEmpty() ? QStringLiteral("no connection to the records store") : why;
    // When the link drops, the series of the address it was open to falls to 0 and the address is
    // forgotten, so Health stops naming it; going up sets no address, StoreServerInUse does that.
    if (!up && !m_serverInUse.isEmpty())
        m_registry.Set(StoreServer, {{"address", m_serverInUse.toUtf8()}}, 0);
    if (!up)
        m_serverInUse.clear();
}

void StationMetrics::StoreServerInUse(const QString &address)
{
    const std::lock_guard lock(m_mutex);
    // The previous address drops to 0 before the new one is set to 1, so through these methods at
    // most one address series reads 1; repeating the same address ends at 1.
    if (!m_serverInUse.isEmpty())
        m_registry.Set(StoreServer, {{"address", m_serverInUse.toUtf8()}}, 0);
    m_serverInUse = address;
    m_registry.Set(StoreServer, {{"address", address.toUtf8()}}, 1);
}

void StationMetrics::EncoderCall(const char *call, int result, Duration duration)
{
    m_registry.Observe(EncoderSeconds, {{"call", call}}, Seconds(duration));
    if (result != EncoderCallSuccess) {
        m_registry.Add(EncoderFailures, {{"call", call}});
        m_registry.Add(EncoderFailureResults, {{"call", call}, {"result", QByteArray::number(result)}});
    }
    const std::lock_guard lock(m_mutex);
    // Only results IsEncoderFault accepts mark the encoder as faulty; a card problem is counted
    // above but leaves the text empty, and so clears an earlier encoder fault.
    m_encoderFault = IsEncoderFault(result)
                         ? QStringLiteral("the last encoder call (%1) failed with result %2")
                               .arg(QLatin1String(call))
                               .arg(result)
                         : QString();
}

void StationMetrics::SetListening(bool listening)
{
    m_listening = listening;
    m_registry.Set(ListenerUp, {}, listening ? 1 : 0);
}

metrics::Health StationMetrics::Health() const
{
    const std::lock_guard lock(m_mutex);
    // The third field names the lockserver, e.g. "lockserver host:port", or is empty while none is
    // in use; it is given with every answer, healthy or not.
    const QString inUse = m_serverInUse.isEmpty() ? QString() : QStringLiteral("lockserver ") + m_serverInUse;
    // The first fault found is the one reported, in this order: listener, records-store link, last
    // records-store call, last encoder call.
    if (!m_listening)
        return {false, QStringLiteral("the front-desk listener is not up"), inUse};
    if (!m_linkFault.isEmpty())
        return {false, m_linkFault, inUse};
    if (!m_storeFault.isEmpty())
        return {false, m_storeFault, inUse};
    if (!m_encoderFault.isEmpty())
        return {false, m_encoderFault, inUse};
    return {true, {}, inUse};
}

} // namespace kx
