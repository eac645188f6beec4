#pragma once

#include "cardoperations.h"
#include "frames/cardinterface.h"
#include "frames/resulttext.h"
#include "platform/stationsettings.h"
#include "service/connectionbudget.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

class QTcpSocket;

namespace kx {

class Acceptor;
class ClientAllowList;
class ConnectionLog;
class HostNames;
class LogWriter;
class Notifier;
class StationSettings;
class ProgramFolder;
class Recorder;
class RequestThread;

// The TCP listener of the front-desk interface. Every block of bytes that a
// connection delivers is one request frame: it is decoded, the card operation
// that its command asks for runs, one row goes to the connection log and the
// reply goes back on the same connection.
//
// Requests are served strictly one after another in the order their bytes
// arrived. Sockets, rows and replies stay on the event loop's thread; a
// request's card operation runs on the request thread, so that the event loop
// (and the windows) go on while it waits for the records store or the encoder.
class InterfaceServer : public QObject
{
    Q_OBJECT

public:
    // Connections from one address served at once unless the settings say
    // otherwise (MaxConnectionsPerClient in section [Interface]).
    static constexpr int DefaultMaxConnectionsPerClient = setting::MaxConnectionsPerClient.fallback;
    // Descriptors kept free of front-desk connections for everything else the
    // station opens (records store, files, host-name lookups, Qt's own).
    static constexpr int DescriptorReserve = 64;

    // ops are only ever called on requests; rows take their host names from names.
    InterfaceServer(CardOperations &ops, RequestThread &requests, const ProgramFolder &folder,
                    ConnectionLog &log, HostNames &names, Notifier &notifier, QObject *parent = nullptr);
    // With a request thread and host names of its own.
    InterfaceServer(CardOperations &ops, const ProgramFolder &folder, ConnectionLog &log, Notifier &notifier,
                    QObject *parent = nullptr);
    // Waits for the request in progress, if any, to finish its card operation.
    ~InterfaceServer() override;

    // Raises kx::Error when the address and port cannot be taken.
    void Listen(const QHostAddress &address, quint16 port);
    quint16 ServerPort() const;
    // "ADDR:PORT" as listened on.
    QString ListeningOn() const;
    bool IsListening() const;
    // Stops listening, drops every open connection and writes the rows still
    // waiting for a host name.
    void Close();

    // A reload: AllowedClients is read again (as at every accept) and each
    // open connection from an address it no longer allows is closed, after
    // its request in progress has been answered. Gives how many were closed.
    int ReloadAllowedClients();

    // Told of every request served and of the open connections (may be null).
    void SetRecorder(Recorder *recorder) { m_recorder = recorder; }

    // The request in progress, or the last check-in's or card read's data.
    // Changed on the request thread: read it between requests.
    const TCardInterface &CurrentRequest() const { return m_currentRequest; }

private:
    // What a request's card operation leaves for the event loop's thread:
    // one row and one reply on the request's connection.
    struct Answer
    {
        QString operation;       // the row's text
        QByteArray reply;        // the bytes to send
        bool replyFirst = false; // the reply goes out before the row is written
        int code = 0;            // the result code it carries, for the recorder
    };
    using Operation = std::function<Answer()>;

    struct Owned;
    InterfaceServer(std::unique_ptr<Owned> owned, CardOperations &ops, const ProgramFolder &folder,
                    ConnectionLog &log, Notifier &notifier, QObject *parent);

    // Serves an accepted connection, or closes it with a row when its
    // address is not allowed or it would be one too many.
    void ServerSocketAccept(qintptr descriptor);
    // The AllowedClients setting as it is now. Entries that are no address or
    // network are reported once, and again only when they change.
    ClientAllowList AllowedClients(const StationSettings &settings);
    // Takes a slot of the connection budget for client; false (with a row,
    // once until there is room again) when there is none.
    bool Admit(QTcpSocket &client, const StationSettings &settings);
    void Refuse(QTcpSocket &client, const QString &row, const QString &line);
    void ServerSocketClientRead(QTcpSocket &client);
    void ServerSocketClientDisconnect(QTcpSocket &client);
    void ServerSocketClientError(QTcpSocket &client);
    void AddLogRow(QTcpSocket &client, const QString &operation);
    // Deletes a closed connection once no request is using it.
    void Retire(QTcpSocket &client);

    // Takes the next waiting block, unless a request is being served.
    void ServeNext();
    // One received block: decode it and serve the request it holds.
    void HandleFrame(QTcpSocket &client, const std::uint8_t *buffer, int n);
    // Runs the operation on the request thread; Finish takes its answer.
    void Dispatch(QTcpSocket &client, Operation operation);
    void Finish(const Answer &answer, const std::exception_ptr &raised);
    // The request is done: the next one may start.
    void Done();
    void Report(const std::exception_ptr &raised);
    // Tells the recorder the request is done with this result code.
    void Record(int code);
    void ConnectionsChanged();

    // Card operations: they run on the request thread.
    Answer CheckIn(const TCardInterface &request);
    Answer CheckOut(const TCardInterface &request);
    Answer ReadCard();
    // A duplicate or one-shot key's outcome: its row and its result reply.
    Answer KeyAnswer(int result, const QString &okText) const;
    Answer Failure(int result, ResultScope scope = ResultScope::StayRequests) const;
    static QByteArray ResultReply(int code);

    void Send(QTcpSocket &client, const QByteArray &reply);

    std::unique_ptr<Owned> m_owned; // the short constructor's request thread and host names
    CardOperations &m_ops;
    RequestThread &m_requests;
    const ProgramFolder &m_folder;
    Notifier &m_notifier;
    std::unique_ptr<LogWriter> m_rows;
    Recorder *m_recorder = nullptr;
    Acceptor *m_acceptor;             // child of this, as are the connections
    ConnectionBudget m_budget;        // the connections served at once, in all and per address
    QStringList m_reportedUnreadable; // the AllowedClients entries last reported
    TCardInterface m_currentRequest;

    struct Peer
    {
        QHostAddress address; // kept from the accept, for the rows written as it closes
        bool failed = false;  // ended by a socket error: no disconnect row
    };
    QHash<const QTcpSocket *, Peer> m_peers;

    // Closed once the request in progress is answered: their address is no
    // longer allowed.
    QList<QPointer<QTcpSocket>> m_dropAfterReply;
    void DropDisallowed(QTcpSocket &client);

    // Connections with bytes not yet served, in the order their bytes came.
    QList<QPointer<QTcpSocket>> m_waiting;
    // Set from taking a block until its request is done, error report included.
    bool m_serving = false;
    // The connection whose request is at the request thread, until it is done.
    QPointer<QTcpSocket> m_client;
    bool m_atRequestThread = false;
    // The request being served, for the recorder.
    int m_command = 0;
    std::chrono::steady_clock::time_point m_started;
    // Connections closed while a request was served; deleted when it is done,
    // since its answer or a nested event loop could otherwise meet a deleted one.
    QList<QPointer<QTcpSocket>> m_retired;
};

} // namespace kx
