#pragma once

#include "acceptor.h"
#include "connectionbudget.h"
#include "httpmessage.h"

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>

#include <functional>
#include <memory>
#include <optional>

namespace kx::http {

// What one server lets a client take.
struct Limits
{
    // Request line and headers together; one byte more is answered 431.
    int maxHeadBytes = 8 * 1024;
    // Connections at once, in all (kept below the process's descriptor
    // limit) and from one client address; one more is closed at once.
    int maxConnections = 64;
    int maxPerAddress = 16;
    // Time for the TLS handshake and the first request, and for a request's
    // head and body once its first byte came; then 408 and the end.
    int requestTimeoutMs = 10000;
    // A kept-alive connection with no request in this time is closed.
    int idleTimeoutMs = 60000;
};

// Gives the answer once, on the server's thread, now or later; a connection
// that has gone meanwhile drops it.
using Reply = std::function<void(Response)>;
using Handler = std::function<void(const Request &request, Reply reply)>;
// The answers the server gives itself (400, 404, 405, 408, 411, 431, ...);
// request is the request refused when it was read whole (404, 405), else null.
using ErrorBody = std::function<Response(const Request *request, int status, const QString &problem)>;

class Connection;

// A small, strict HTTP/1.1 server on the Qt event loop of the thread it
// lives on: persistent connections served one request at a time, every
// request of a connection bounded alike (head, body per route, time), and
// connections bounded in all and per client address. Plain or TLS.
class Server : public QObject
{
    Q_OBJECT

public:
    explicit Server(const Limits &limits = {}, QObject *parent = nullptr);
    ~Server() override;

    // Every connection is TLS with this certificate and key.
    void SetTls(const QSslConfiguration &tls) { m_tls = tls; }
    void SetErrorBody(ErrorBody errorBody) { m_errorBody = std::move(errorBody); }
    // Where the server tells of refused connections (default: standard error).
    void SetLog(std::function<void(const QString &)> log) { m_log = std::move(log); }

    // pattern: "/hotels/{hotelId}/roomKeysOutbound"; a {name} segment takes
    // any one segment, which the handler finds in request.params. A body
    // over maxBody bytes is answered 400 before it is read.
    void Route(const QByteArray &method, const QString &pattern, qint64 maxBody, Handler handler);

    // Starts listening; gives the port taken. Raises kx::Error when the
    // address cannot be bound.
    quint16 Listen(const QHostAddress &address, quint16 port);
    quint16 Port() const;

    const Limits &limits() const { return m_limits; }
    int ConnectionCount() const { return m_budget.Open(); }
    // The connections served at once in all: the limit, held below the
    // descriptor limit.
    int MaxConnections() const { return m_budget.Total(); }

private:
    friend class Connection;

    struct RouteEntry
    {
        QByteArray method;
        QStringList segments;
        qint64 maxBody = 0;
        Handler handler;
    };
    // The route for a request, or the status (404, 405) with the problem.
    struct Match
    {
        const RouteEntry *route = nullptr;
        int status = 0;
        QString problem;
        HeaderList headers; // Allow for a 405
    };
    Match Find(Request &request) const;
    Response ErrorResponse(int status, const QString &problem, const Request *request = nullptr) const;
    void Log(const QString &text) const;

    void OnIncoming(qintptr descriptor);

    Limits m_limits;
    // The connections served at once, in all (at most half the process's
    // descriptor limit, so that the rest of the program keeps its files) and
    // per client address.
    ConnectionBudget m_budget;
    std::optional<QSslConfiguration> m_tls;
    ErrorBody m_errorBody;
    std::function<void(const QString &)> m_log;
    QList<RouteEntry> m_routes;
    std::unique_ptr<Acceptor> m_acceptor;
};

} // namespace kx::http
