#pragma once

#include "clientsession.h"
#include "service/acceptor.h"
#include "service/connectionbudget.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslConfiguration>

#include <optional>

namespace lockserver {

class ServerMetrics;
class SqlBackend;

struct ListenerOptions
{
    SessionPolicy session;
    // Connections served at once (those whose hello was accepted); one more
    // gets a refusal and is closed.
    int maxConnections = 256;
    // Connections that have not finished their TLS handshake and hello have a
    // budget of their own, so that peers which never say hello cannot take the
    // slots of stations: at most this many at once (beyond it the oldest is
    // closed for the newcomer) ...
    int maxHelloing = 64;
    // ... and this many from one address (beyond it a newcomer is closed).
    int maxHelloingPerAddress = 8;
    // Set: every connection is TLS with this certificate and key.
    std::optional<QSslConfiguration> tls;
    // Told of the connections served and of every request (may be null).
    ServerMetrics *metrics = nullptr;
};

// Accepts client connections on the Qt event loop (see kx::Acceptor); each
// gets a ClientSession (over TLS when the options ask for it).
class Listener : public QObject
{
    Q_OBJECT
public:
    Listener(SqlBackend &backend, ListenerOptions options, QObject *parent = nullptr);

    // Raises kx::Error when the address cannot be bound.
    void Listen(const QHostAddress &address, quint16 port);
    quint16 Port() const { return m_acceptor.Port(); }
    // "ADDR:PORT" as listened on.
    QString Where() const { return m_acceptor.Where(); }
    void Close();
    // A reload: keys and TLS for the connections to come; a served
    // connection whose key is no longer among keys is closed (and logged).
    // Connections whose key is still there go on unchanged.
    void Reload(QList<kx::stationkey::StationKey> keys, std::optional<QSslConfiguration> tls);

    // Refused connections still waiting to hear why; beyond these, closed at once.
    static constexpr int MaxRefusing = 64;

private:
    void Serve(qintptr descriptor);
    // Room for one more connection without a hello from address: false when
    // its address has none (it is closed then).
    bool AdmitHelloing(const QHostAddress &address);
    // A session's hello was accepted: it becomes a served connection when
    // there is room; gives the refusal otherwise.
    QString TakeSlot(const QObject *session);
    void Forget(const QObject *session);
    void RefuseConnection(QTcpSocket *socket);
    QString LimitText() const;
    void ConnectionsChanged();

    SqlBackend &m_backend;
    ListenerOptions m_options;
    kx::Acceptor m_acceptor;
    kx::ConnectionBudget m_helloing;
    // The sessions still without a hello, oldest first, with their peers.
    QList<QObject *> m_waitingForHello;
    QHash<const QObject *, QHostAddress> m_helloingFrom;
    int m_sessions = 0; // every session, for the metrics
    int m_served = 0;   // sessions whose hello was accepted
    int m_refusing = 0;
    bool m_atLimit = false;
    bool m_closingOldest = false; // said so; until the crowd thins
};

// Parses "ADDR:PORT" or "[IPv6]:PORT"; raises kx::Error when it is neither.
void ParseListenAddress(const QString &text, QHostAddress &address, quint16 &port);

} // namespace lockserver
