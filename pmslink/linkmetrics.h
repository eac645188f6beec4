#pragma once

#include "service/httpendpoint.h"
#include "service/metricsregistry.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>

namespace pms {

// The metrics and health of pmslink: key calls by front, key type and
// answer with their latency, REST requests refused before any key work
// (by HTTP status), whether each station can be reached, and whether the
// FIAS link is up and the REST front listens. Serving means at least one
// front is up. Updated on the main thread, read on the metrics endpoint's.
class LinkMetrics
{
public:
    using Duration = std::chrono::steady_clock::duration;
    enum class Front { Fias, Rest };

    LinkMetrics();

    // keyType: New, Duplicate, OneShot, Remove, Read, ModifyStay, RoomMove
    // or other; response: the answer status (OK, BY, RY, NG, UR).
    void CallAnswered(Front front, const QByteArray &keyType, const QByteArray &response, Duration duration);
    void RestRefused(int httpStatus, int count = 1);
    void StationReachable(const QByteArray &encoder, bool reachable);
    // Only a program with a FIAS front reports its link.
    void FiasLinkChanged(bool up, const QString &state);
    void RestListening(bool listening);

    kx::metrics::Health Health() const;
    const kx::metrics::Registry &Registry() const { return m_registry; }

private:
    kx::metrics::Registry m_registry;
    std::atomic<bool> m_restUp{false};
    std::atomic<bool> m_fiasUp{false};
    mutable std::mutex m_mutex;
    QString m_fiasState; // empty: no FIAS front
};

} // namespace pms
