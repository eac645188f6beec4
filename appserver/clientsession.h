#pragma once

#include "lockprotocol/lockprotocol.h"
#include "lockprotocol/stationkey.h"
#include "schema.h"
#include "sqlbackend.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>

class QSslSocket;
class QTcpSocket;

namespace lockserver {

class ServerMetrics;
class SqlBackend;

// The protocol's operations a session serves, as the metrics name them.
const QStringList &ProtocolOperations();

// What every connection is held to.
struct SessionPolicy
{
    // The station keys a hello must prove one of; empty: no key is asked for.
    QList<kx::stationkey::StationKey> keys;
    // How long the TLS handshake and the hello may take, from the connection's start.
    int helloTimeoutMs = 5000;
    // How long any later message may take to arrive whole once begun.
    int messageTimeoutMs = 30000;
    // Asked when a connection's first hello is accepted (may be empty): empty
    // lets the connection be served, a text refuses it with that text.
    std::function<QString(const QObject *session)> admit;
};

// One client connection: greets the peer with a nonce, then takes
// length-prefixed messages off the socket and answers each in turn. The first
// message must be the hello naming the server object (and proving a station
// key when the policy has keys); a message over the size limit, or one that
// stays incomplete for the policy's timeout, ends the connection.
class ClientSession : public QObject
{
    Q_OBJECT
public:
    // A TLS socket is greeted once its handshake is done. metrics (may be
    // null) is told of every request.
    ClientSession(QTcpSocket *socket, SqlBackend &backend, const SessionPolicy &policy,
                  ServerMetrics *metrics, QObject *parent);

    // Bytes of answers waiting to go out above which no further request is
    // served until the peer has read them.
    static constexpr qint64 MaxPendingOutput = 4 * 1024 * 1024;
    // The most requests served in one batch (a station sends up to four).
    static constexpr int MaxTogether = 16;
    // The most the socket buffers ahead of the message being taken.
    static constexpr qint64 ReadAheadBytes = 64 * 1024;
    // Ends the connection's room claim.
    ~ClientSession() override;

    // After the key file was read again: whether the key this connection's
    // hello proved is still one of keys (true when it proved none).
    bool HoldsKeyOf(const QList<kx::stationkey::StationKey> &keys) const;
    // The station its key names, for the log (empty without a key).
    QString KeyName() const { return m_keyName; }

private:
    // An answer's JSON text, and whether it refused its request (or, for an
    // apply, stored nothing): a request that depends on it is then skipped.
    struct Reply
    {
        QByteArray body;
        bool refused = false;
    };
    using Message = kx::lockprotocol::JsonValue;

    void Greet();
    // Logs a TLS connection that ends before its handshake, with the likely cause.
    void WatchTlsHandshake(QSslSocket &tls);
    void ReadMessages();
    void WatchForStall();
    void Stalled();
    // Answers one message taken off the buffer (or says what was wrong with it).
    Reply Serve(kx::lockprotocol::FrameStatus status, const kx::lockprotocol::JsonDocument &message,
                const QString &error);
    // Serves every whole message in the buffer as one batch of the backend,
    // so that what they store is committed once, and writes their answers.
    void ServeTogether();
    // Answers one message and tells the metrics how it went.
    Reply Handle(const Message &message);
    Reply Answer(const Message &message);
    kx::lockprotocol::Provider RequestedProvider(const Message &message);
    Reply Hello(const Message &message);
    Reply Open(const Message &message);
    Reply Execute(const Message &message);
    Reply Apply(const Message &message);
    // The room claim of a check-in, and its end.
    Reply Claim(const Message &message);
    Reply Release();
    // A check-in's records, stored together on the connection that claimed
    // the room; and a card record alone (duplicate and one-shot keys).
    Reply StoreCheckIn(const Message &message);
    Reply StoreCard(const Message &message);
    // The answer to a request that stored records: ok, with the rooms whose
    // records of the same card were revoked.
    static Reply Stored(const QList<qint64> &reencodedRooms);
    static Reply Ok();
    static Reply ErrorReply(const QString &text);
    // Drops this connection's claim.
    void EndClaim();
    void Write(const Reply &reply);
    void Flush();
    void Send(const Reply &reply);
    void SendAndClose(const Reply &reply);
    // Closes the connection at once, without an answer, and says why.
    void Drop(const QString &why);
    Reply Refuse(const QString &text);
    // Tells the metrics that the open room claims may have changed.
    void NoteClaimsChanged();
    void Log(const QString &text) const;

    QTcpSocket *m_socket;
    SqlBackend &m_backend;
    const SessionPolicy &m_policy;
    ServerMetrics *m_metrics;
    QString m_provider; // of the request in progress, once it is known
    QString m_peer;     // the peer's address, for the log
    QString m_nonce;    // sent in the greeting; the hello's proof covers it
    QByteArray m_buffer;
    QTimer m_stall;
    bool m_greeted = false;
    bool m_closing = false;
    bool m_reading = false; // ReadMessages is running
    // The last request on this connection was refused (or skipped).
    bool m_previousRefused = false;
    // The statements whose columns this connection's client has been sent.
    QSet<int> m_columnsSent;
    // Per provider, the table its last open query read: where appended rows go.
    const TableDef *m_lastOpened[kx::lockprotocol::ProviderCount] = {};
    // This connection's name in the room claims, the station it belongs to,
    // and the room it has claimed (or -1).
    const QString m_owner;
    QString m_station; // what the hello named, or empty
    // The key the hello proved, by name and secret; empty without keys.
    QString m_keyName;
    QByteArray m_keySecret;
    qint64 m_claimedRoom = -1;
};

} // namespace lockserver
