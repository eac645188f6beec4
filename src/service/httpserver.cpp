/*
 * Accepts connections, admits them against the connection budget, wraps each in a Connection and
 * matches requests to registered routes. Listen creates the Acceptor, whose callbacks lead to
 * OnIncoming for each new descriptor and to Log for its notices. OnIncoming either refuses the
 * socket or hands it to a Connection, whose destruction releases its budget slot. Find resolves a
 * request's path and method to a route or to a 404 or 405, and ErrorResponse builds the answers
 * the server gives itself.
 */
#include "httpserver.h"

#include "httpconnection.h"
#include "platform/errors.h"

#include <QLoggingCategory>
#include <QSslSocket>

#include <unistd.h>

namespace kx::http {

// The HTTP server's notices when no log is handed in; the category's name is
// the lines' prefix ("http: TEXT" under Qt's default message pattern).
Q_LOGGING_CATEGORY(lcHttp, "http")

Server::Server(const Limits &limits, QObject *parent)
    : QObject(parent), m_limits(limits),
      m_budget(ConnectionBudget::BelowDescriptorLimit(limits.maxConnections), limits.maxPerAddress)
{
}

// Deleting each Connection emits destroyed, whose handler calls m_budget.Release; deleting them
// here runs those handlers while m_budget still exists.
Server::~Server()
{
    // Before the members their ends count in go.
    qDeleteAll(findChildren<Connection *>(Qt::FindDirectChildrenOnly));
}

void Server::Route(const QByteArray &method, const QString &pattern, qint64 maxBody, Handler handler)
{
    RouteEntry route;
    route.method = method;
    // "/hotels/{hotelId}/x" becomes ["hotels", "{hotelId}", "x"], the same shape PathSegments
    // gives a request path.
    route.segments = pattern.mid(1).split(u'/');
    route.maxBody = maxBody;
    route.handler = std::move(handler);
    m_routes.append(std::move(route));
}

quint16 Server::Listen(const QHostAddress &address, quint16 port)
{
    m_acceptor = std::make_unique<Acceptor>([this](qintptr descriptor) { OnIncoming(descriptor); },
                                            [this](const QString &line) { Log(line); });
    try {
        m_acceptor->Listen(address, port);
    } catch (const Error &) {
        // The acceptor is dropped on failure, so Port() answers 0.
        m_acceptor.reset();
        throw;
    }
    return m_acceptor->Port();
}

quint16 Server::Port() const
{
    return m_acceptor ? m_acceptor->Port() : 0;
}

void Server::OnIncoming(qintptr descriptor)
{
    QTcpSocket *socket = m_tls ? new QSslSocket : new QTcpSocket;
    // The socket has not taken the descriptor, so the descriptor is closed here directly.
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        delete socket;
        return;
    }
    const QHostAddress peer = socket->peerAddress();
    const ConnectionBudget::Verdict verdict = m_budget.Admit(peer);
    if (!verdict.admitted()) {
        // Only verdicts marked first are logged: a full total names the overall limit, and any
        // other refusal names the per-address one.
        if (verdict.first && verdict.outcome == ConnectionBudget::Outcome::AllFull)
            Log(QStringLiteral("refusing connections beyond %1 at once").arg(m_budget.Total()));
        else if (verdict.first)
            Log(QStringLiteral("refusing connections from %1 beyond %2 at once")
                    .arg(ConnectionBudget::Plain(peer).toString())
                    .arg(m_budget.PerAddress()));
        socket->abort();
        delete socket;
        return;
    }
    if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
        tls->setSslConfiguration(*m_tls);
        tls->startServerEncryption();
    }
    auto *connection = new Connection(socket, *this);
    // The slot taken by Admit is given back for this peer when the Connection is destroyed,
    // whatever ends it.
    connect(connection, &QObject::destroyed, this, [this, peer] { m_budget.Release(peer); });
}

Server::Match Server::Find(Request &request) const
{
    Match match;
    const std::optional<QStringList> segments = PathSegments(request.path);
    if (!segments) {
        match.status = 400;
        match.problem = QStringLiteral("The path holds a bad escape");
        return match;
    }
    QByteArrayList allowed;
    // Routes are tried in registration order, and the first whose segments and method match wins.
    // A route whose path fits but whose method does not adds its method to the Allow list: with
    // GET and POST on one path, a PUT gets 405 with "Allow: GET, POST".
    for (const RouteEntry &route : m_routes) {
        if (route.segments.size() != segments->size())
            continue;
        QHash<QString, QString> params;
        bool same = true;
        for (qsizetype i = 0; same && i < segments->size(); ++i) {
            const QString &want = route.segments[i];
            // A {name} segment takes any decoded value, an empty one included.
            if (want.startsWith(u'{') && want.endsWith(u'}'))
                params.insert(want.mid(1, want.size() - 2), segments->at(i));
            else
                same = want == segments->at(i);
        }
        if (!same)
            continue;
        if (route.method != request.method) {
            allowed << route.method;
            continue;
        }
        // params is filled only from the winning route, so an earlier route's partial match leaves
        // nothing behind.
        request.params = params;
        match.route = &route;
        return match;
    }
    if (!allowed.isEmpty()) {
        match.status = 405;
        match.problem =
            QStringLiteral("%1 is not served on this path").arg(QString::fromLatin1(request.method));
        match.headers.append({"Allow", allowed.join(", ")});
        return match;
    }
    match.status = 404;
    match.problem = QStringLiteral("Nothing is served on this path");
    return match;
}

Response Server::ErrorResponse(int status, const QString &problem, const Request *request) const
{
    if (m_errorBody)
        return m_errorBody(request, status, problem);
    Response response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = problem.toUtf8() + '\n';
    return response;
}

void Server::Log(const QString &text) const
{
    if (m_log) {
        m_log(text);
        return;
    }
    qCInfo(lcHttp).noquote() << text;
}

} // namespace kx::http
