#pragma once

#include "httpendpoint.h"
#include "metricsregistry.h"
#include "platform/recorder.h"

#include <QString>

#include <atomic>
#include <mutex>

namespace kx {

// The metrics and health of one encoder station: what the dispatcher, the
// records-store client and the encoder binding report, as Prometheus series.
// Serving means the front-desk listener is up, the connection to the records
// store is open, and neither the last records-store call nor the last encoder
// call failed. Its health names the lockserver in use.
class StationMetrics : public Recorder
{
public:
    StationMetrics();

    // The names StoreCall is given: "connect" and the records-store
    // protocol's operations, so that their failure counters start at 0.
    static const QByteArrayList &StoreOperations();

    void RequestServed(int command, int code, Duration duration) override;
    void ConnectionsChanged(int open) override;
    void StoreCall(const char *call, bool failed, Duration duration) override;
    void StoreLinkChanged(bool up, const QString &why) override;
    void StoreServerInUse(const QString &address) override;
    void EncoderCall(const char *call, int result, Duration duration) override;

    void SetListening(bool listening);
    metrics::Health Health() const;
    const metrics::Registry &Registry() const { return m_registry; }

private:
    metrics::Registry m_registry;
    std::atomic<bool> m_listening{false};
    mutable std::mutex m_mutex;
    QString m_linkFault;    // empty: the connection to the records store is open (or not tried yet)
    QString m_serverInUse;  // the lockserver it is open to ("host:port"), empty while it is not
    QString m_storeFault;   // empty: the last records-store call went through
    QString m_encoderFault; // empty: the last encoder call reached the encoder
};

// The name a request's command letter goes by in the metrics.
QByteArray RequestKindName(int command);
// An encoder result that means the encoder itself could not be used (not
// loaded, not connected, its port unusable), not a problem with the card.
bool IsEncoderFault(int result);

} // namespace kx
