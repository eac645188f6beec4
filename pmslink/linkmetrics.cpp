/*
 * Declares pmslink's metrics in a registry on construction and turns link events into counter,
 * histogram and gauge updates. Health reads the front flags and the FIAS state text from the
 * metrics endpoint's thread. The flags are atomics, and the QString state is read and written only
 * under m_mutex.
 */
#include "linkmetrics.h"

namespace pms {

namespace {

const QByteArray Calls = QByteArrayLiteral("pmslink_calls_total");
const QByteArray CallSeconds = QByteArrayLiteral("pmslink_call_duration_seconds");
const QByteArray Refused = QByteArrayLiteral("pmslink_rest_refused_total");
const QByteArray StationUp = QByteArrayLiteral("pmslink_station_reachable");
const QByteArray FiasUp = QByteArrayLiteral("pmslink_fias_link_up");
const QByteArray RestUp = QByteArrayLiteral("pmslink_rest_listening");

QByteArray FrontName(LinkMetrics::Front front)
{
    return front == LinkMetrics::Front::Fias ? QByteArrayLiteral("fias") : QByteArrayLiteral("rest");
}

} // namespace

LinkMetrics::LinkMetrics()
{
    using Type = kx::metrics::Registry::Type;
    m_registry.Declare(Calls, Type::Counter, "Key calls answered, by front, key type and answer status.");
    m_registry.Declare(CallSeconds, Type::Histogram, "Time from a key call's arrival to its answer.");
    m_registry.Declare(Refused, Type::Counter,
                       "REST requests answered with an HTTP error before any key work, by status.");
    m_registry.Declare(StationUp, Type::Gauge, "1 while the encoder's station can be reached, else 0.");
    m_registry.Declare(FiasUp, Type::Gauge, "1 while the FIAS link is active, else 0.");
    m_registry.Declare(RestUp, Type::Gauge, "1 while the REST front listens, else 0.");
    // Not listening until the REST front does (it never does without one).
    m_registry.Set(RestUp, {}, 0);
    // The refusals the REST front gives, at 0 from the start.
    for (const int status : {400, 401, 404})
        RestRefused(status, 0);
    kx::metrics::SetBuildInfo(m_registry, "pmslink");
}

void LinkMetrics::CallAnswered(Front front, const QByteArray &keyType, const QByteArray &response,
                               Duration duration)
{
    // Calls carry the response label, but the latency histogram does not, so latency is grouped by
    // front and key type only. The duration is observed in seconds as a double, for example 1500
    // ms as 1.5.
    m_registry.Add(Calls, {{"front", FrontName(front)}, {"key_type", keyType}, {"response", response}});
    m_registry.Observe(CallSeconds, {{"front", FrontName(front)}, {"key_type", keyType}},
                       std::chrono::duration<double>(duration).count());
}

void LinkMetrics::RestRefused(int httpStatus, int count)
{
    // count is 1 by default; the constructor passes 0 to create a status series without counting a
    // refusal.
    m_registry.Add(Refused, {{"status", QByteArray::number(httpStatus)}}, count);
}

void LinkMetrics::StationReachable(const QByteArray &encoder, bool reachable)
{
    m_registry.Set(StationUp, {{"encoder", encoder}}, reachable ? 1 : 0);
}

void LinkMetrics::FiasLinkChanged(bool up, const QString &state)
{
    // The flag is set before the text, so Health may briefly pair a new flag with the old text;
    // the text is only read when both fronts are down.
    m_fiasUp = up;
    m_registry.Set(FiasUp, {}, up ? 1 : 0);
    std::lock_guard lock(m_mutex);
    m_fiasState = state;
}

void LinkMetrics::RestListening(bool listening)
{
    m_restUp = listening;
    m_registry.Set(RestUp, {}, listening ? 1 : 0);
}

kx::metrics::Health LinkMetrics::Health() const
{
    // Serving while either front is up. An empty state means no FIAS front was ever reported, so
    // the message blames REST; otherwise it quotes the state, e.g. "the FIAS link is down" for
    // "down".
    if (m_restUp || m_fiasUp)
        return {true, {}};
    std::lock_guard lock(m_mutex);
    if (m_fiasState.isEmpty())
        return {false, QStringLiteral("No front is up: the REST front does not listen")};
    return {false, QStringLiteral("No front is up: the FIAS link is %1").arg(m_fiasState)};
}

} // namespace pms
