#pragma once

#include "lockprotocol/jsonreader.h"
#include "lockprotocol/statements.h"
#include "platform/errors.h"
#include "serverlist.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

namespace kx {
class Recorder;
}

// One request of the lockserver protocol: its operation (what the recorder
// is told) and its JSON text, one object.
struct StoreRequest
{
    QLatin1StringView op;
    QByteArray body;
};

// The client end of the lockserver protocol (see docs/lockserver-protocol.md).
// Blocking calls with timeouts; a lost connection is noticed at the next call,
// which connects again with the address, port and server name last set, and
// also between calls when the opening thread runs an event loop (the request
// thread): a store that closes the connection is told to the recorder at once.
// An open connection belongs to the thread that opened it: a call from
// another thread opens one of its own (calls never overlap).
class TSocketConnection
{
public:
    TSocketConnection();
    ~TSocketConnection();

    QString Address;
    int Port = kx::lockprotocol::StorePort;
    // Several lockservers, tried in order: a connection goes to the first
    // that answers, and once one it was open to is lost (closed, silent or
    // out of step), the next connection begins with the one after it, and
    // goes round. Set, they take the place of Address and Port, which then
    // name the lockserver in use or being tried. Setting them closes any
    // open connection and starts again with the first.
    void SetServers(const QList<LockServerAddress> &servers);
    // Called on the connection's thread when a connection that was open is
    // lost, between calls or during one (which fails as ever), once it is
    // closed; the station uses it to go on with the next lockserver at once.
    std::function<void()> WhenLost;
    // Names this station to the server in the hello, so that a claim that its
    // connection left when its lockserver ended is its own again; empty: not
    // named. A station with a key (KeyFile) sends none: the key names it.
    QString Station;

    // Setting the server name closes any open connection.
    void SetServerName(const QString &name);
    QString ServerName() const { return m_serverName; }

    // Raise kx::StoreError with a clear text on failure.
    void Open();
    void Close();
    bool Connected() const;

    // Numbers the connections: each Open that connects gives the next number
    // (0: none yet), so that a step can tell whether it runs on the same
    // connection as an earlier one.
    quint64 ConnectionNumber() const { return m_connectionNumber; }
    // While one lives, calls go out on connection number only: when that
    // connection was lost they raise kx::StoreError instead of connecting
    // again. For the steps of an operation that the server ties to one
    // connection (a check-in's records and its room claim). Number 0 pins
    // nothing.
    class Pin
    {
    public:
        Pin(TSocketConnection &connection, quint64 number);
        ~Pin();
        Pin(const Pin &) = delete;
        Pin &operator=(const Pin &) = delete;

    private:
        TSocketConnection &m_connection;
        quint64 m_previous;
    };

    using Answer = kx::lockprotocol::JsonValue;
    // What is done with the answer to a posted request once it has come; it
    // may raise kx::StoreError, which is then the error of the call that sent it.
    using AnswerTaker = std::function<void(const Answer &answer)>;

    // A request whose answer is not needed before the next request: it waits,
    // and goes out with the next Call or SendPosted, in one write, where every
    // request after the first runs only when the one before it succeeded.
    // take (may be empty) is handed its answer; what it refers to must
    // outlive the request (the datasets of the data module do, and a card
    // operation drops what an earlier one left unsent, Discard).
    void Post(StoreRequest request, AnswerTaker take = {});
    // Sends what was posted and then request, in one write; connects first if
    // needed. Hands each posted answer to its taker, in order, and raises the
    // first refusal (a server error comes back as kx::StoreRefusal carrying
    // the server's text) or the first error of a taker; then gives request's
    // own answer.
    kx::lockprotocol::JsonDocument Call(StoreRequest request);
    // The same for a request made as a JSON object (tests and tools).
    QJsonObject Call(const QJsonObject &request);
    // Sends what was posted, if anything, as Call does.
    void SendPosted();
    // Drops what was posted and has not gone out (a card operation begins
    // with nothing of an earlier one that ended in an error).
    void Discard() { m_posted.clear(); }

    // The column names an open's answer gives: its "columns", or those an
    // earlier answer on this connection gave with the same "columnsId" (every
    // answer's columns are kept by their id). Raises kx::StoreError for an id
    // not sent before.
    QStringList ColumnNames(const Answer &openAnswer) const;

    int ConnectTimeoutMs = 10000;
    int OperationTimeoutMs = 30000;
    // The server greets at once: a connection that stays silent this long is
    // most likely to a server that speaks TLS to a station that does not.
    static constexpr int GreetingTimeoutMs = 3000;

    // While one lives, every wait of the connection (connect, TLS handshake,
    // greeting, hello, answers, a reconnection) draws on one budget of
    // OperationTimeoutMs in all, instead of each starting its own: the calls
    // of one front-desk request never wait longer than that together. Time
    // spent outside the connection's calls (the encoder's) does not count.
    // Once it is spent, a call raises kx::StoreError at once.
    class Budget
    {
    public:
        explicit Budget(TSocketConnection &connection) : Budget(connection, connection.OperationTimeoutMs) {}
        Budget(TSocketConnection &connection, int ms);
        ~Budget();
        Budget(const Budget &) = delete;
        Budget &operator=(const Budget &) = delete;

    private:
        TSocketConnection &m_connection;
        std::optional<qint64> m_previous; // the budget this one lies within, if any
        int m_budgetMs;                   // and its whole
        qint64 m_startLeftMs = 0;
    };

    // The station's key file (absolute path); empty: the station proves no key.
    QString KeyFile;
    // Connect with TLS; the server's certificate must have this SHA-256
    // fingerprint (hexadecimal, ':' and spaces allowed) or, when it is empty,
    // be trusted by the system for the address.
    bool Tls = false;
    QString TlsFingerprint;

    // Told of every connect and every message exchanged, and whenever the
    // connection opens or is lost (may be null).
    void SetRecorder(kx::Recorder *recorder) { m_recorder = recorder; }

private:
    // Counts the time of a call against the budget, when there is one (the
    // outermost call counts; those it makes count with it).
    class Spending
    {
    public:
        explicit Spending(TSocketConnection &connection);
        ~Spending();

    private:
        TSocketConnection &m_connection;
    };
    // How long a wait that would take ownMs may take: less when the budget
    // has less left.
    int WaitMs(int ownMs) const;
    // The deadline of a wait that would take ownMs, kept for Failure's text.
    QDeadlineTimer Deadline(int ownMs);
    // Raises the budget's timeout when nothing of it is left.
    void RequireBudgetLeft() const;
    // Waits for the greeting; says what a silence most likely means.
    kx::lockprotocol::JsonDocument ReceiveGreeting();
    // The error for a wait that timed out after givenMs where ownMs was its
    // own limit: the budget's when that was what cut it short.
    kx::StoreError TimedOut(int ownMs, int givenMs) const;

    // Runs body and tells the recorder of each operation in names, with
    // body's time and whether it failed.
    template <typename Body> auto Recorded(const QByteArrayList &names, Body &&body);
    // Runs a call's exchange; a connection it leaves closed is told to the
    // recorder as lost.
    template <typename Body> auto Watched(Body &&body);
    // Tells the recorder when the link changes: opened, or lost or not made
    // (why: the error text).
    void LinkIs(bool up, const QString &why = {});
    // The store closed the connection while no call ran.
    void LostWhileIdle(const QTcpSocket &socket);
    // "address:port" for error texts.
    QString Where() const;
    // Closes a connection whose peer went away while it was idle.
    void NoticeLostConnection();
    // Connects to one lockserver (Address and Port set to it): the
    // connection, the greeting and the hello.
    void OpenAt(const LockServerAddress &server);
    // The open connection was lost: the next one begins with the lockserver
    // after it, and WhenLost is told (once per connection).
    void Lost();
    // Before a request: a connection of this thread, open and greeted.
    void Ready();
    // Hands a socket opened on another thread back to that thread to be
    // deleted there: its notifiers live on that thread.
    void LeaveForeignSocket();
    // Makes the connection, TLS when asked for, and checks the certificate.
    std::unique_ptr<QTcpSocket> Connect();
    // The hello, with the station key's proof when there is a key file.
    void Hello(const kx::lockprotocol::JsonValue &greeting);
    // Sends requests in one write and waits for all their answers, every
    // request after the first marked to run only when the one before it
    // succeeded. Raises the first refusal, or the first error of a taker
    // (takers[i] takes the answer to requests[i], when there is one).
    QList<kx::lockprotocol::JsonDocument> Exchange(const QList<StoreRequest> &requests,
                                                   const QList<AnswerTaker> &takers);
    QList<kx::lockprotocol::JsonDocument> ExchangeMessages(const QList<StoreRequest> &requests);
    // Waits for the next message; raises its error text when it is a refusal.
    kx::lockprotocol::JsonDocument Receive(const QDeadlineTimer &deadline);
    // Waits for the next message. After the last one expected, bytes left
    // over mean the stream is out of step: the connection is closed.
    kx::lockprotocol::JsonDocument ReceiveMessage(const QDeadlineTimer &deadline, bool last);
    // Keeps the columns an open's answer gives, by their id.
    void KeepColumns(const Answer &answer);
    // Raises kx::StoreRefusal with a refusal's text.
    static void RaiseRefusal(const Answer &reply);
    // Closes the connection and gives the error for its loss or its timeout.
    kx::StoreError Failure(const QDeadlineTimer &deadline);

    std::unique_ptr<QTcpSocket> m_socket;
    QList<LockServerAddress> m_servers;
    qsizetype m_serverInUse = 0; // index into m_servers of the open (or last) connection
    qsizetype m_firstToTry = 0;  // where the next connection begins
    quint64 m_lostNumber = 0;    // the last connection whose loss was taken in
    quint64 m_connectionNumber = 0;
    quint64 m_pinned = 0; // see Pin
    QString m_serverName;
    // Bytes received and not yet taken as a message.
    QByteArray m_received;
    // The columns the server has sent on this connection, by their id.
    QHash<int, QStringList> m_columns;
    // A posted request and what is done with its answer.
    struct Posted
    {
        StoreRequest request;
        AnswerTaker take;
    };
    QList<Posted> m_posted; // not sent yet
    // Sends the posted requests and then request (when there is one), and
    // gives request's answer.
    kx::lockprotocol::JsonDocument SendAll(std::optional<StoreRequest> request);
    kx::Recorder *m_recorder = nullptr;
    // The open socket's end, watched between calls.
    QMetaObject::Connection m_watch;
    // A call (or Open) is running: its own errors tell of a lost connection.
    bool m_busy = false;
    // What the recorder was last told: unknown at first.
    std::optional<bool> m_linkUp;
    QString m_linkWhy;
    // The budget's time left (unset: no budget), and the running call's start.
    std::optional<qint64> m_budgetLeftMs;
    int m_budgetMs = 0;
    int m_spending = 0;
    QElapsedTimer m_spendingSince;
    // The last wait's own limit and the time it was given.
    int m_waitOwnMs = 0;
    int m_waitGivenMs = 0;
};
