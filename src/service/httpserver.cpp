#include "httpserver.h"

#include "httpconnection.h"
#include "platform/errors.h"

#include <QSslSocket>
#include <QTcpServer>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace kx::http {

namespace {

// Accepts through a function, so that the server makes each socket itself
// (a TLS one when it serves TLS).
class Acceptor : public QTcpServer
{
public:
    explicit Acceptor(std::function<void(qintptr)> incoming) : m_incoming(std::move(incoming)) {}

protected:
    void incomingConnection(qintptr descriptor) override { m_incoming(descriptor); }

private:
    std::function<void(qintptr)> m_incoming;
};

// One address per client: an IPv4 client of a dual-stack socket counts as itself.
QHostAddress ClientAddress(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

constexpr int AcceptRetryMs = 1000;

} // namespace

int BelowDescriptorLimit(int wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    return int(std::max<rlim_t>(1, std::min<rlim_t>(rlim_t(wanted), limit.rlim_cur / 2)));
}

Server::Server(const Limits &limits, QObject *parent)
    : QObject(parent), m_limits(limits), m_maxConnections(BelowDescriptorLimit(limits.maxConnections))
{
    m_acceptRetry.setSingleShot(true);
    connect(&m_acceptRetry, &QTimer::timeout, this, [this] {
        if (m_server)
            m_server->resumeAccepting();
    });
}

Server::~Server()
{
    // Before the members their ends count in go.
    qDeleteAll(findChildren<Connection *>(Qt::FindDirectChildrenOnly));
}

void Server::Route(const QByteArray &method, const QString &pattern, qint64 maxBody, Handler handler)
{
    RouteEntry route;
    route.method = method;
    route.segments = pattern.mid(1).split(u'/');
    route.maxBody = maxBody;
    route.handler = std::move(handler);
    m_routes.append(std::move(route));
}

quint16 Server::Listen(const QHostAddress &address, quint16 port)
{
    m_server = std::make_unique<Acceptor>([this](qintptr descriptor) { OnIncoming(descriptor); });
    connect(m_server.get(), &QTcpServer::acceptError, this, &Server::OnAcceptError);
    if (!m_server->listen(address, port)) {
        const QString why = m_server->errorString();
        m_server.reset();
        throw Error(QStringLiteral("Cannot listen on %1:%2: %3")
                        .arg(address.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QStringLiteral("[%1]").arg(address.toString())
                                 : address.toString())
                        .arg(port)
                        .arg(why));
    }
    return m_server->serverPort();
}

quint16 Server::Port() const
{
    return m_server ? m_server->serverPort() : 0;
}

void Server::OnAcceptError()
{
    // Out of descriptors, most likely: the waiting connection keeps the
    // socket readable, so accepting again at once would spin.
    m_server->pauseAccepting();
    if (!m_acceptRetry.isActive())
        Log(QStringLiteral("cannot accept connections (%1); trying again in %2 s")
                .arg(m_server->errorString())
                .arg(AcceptRetryMs / 1000));
    m_acceptRetry.start(AcceptRetryMs);
}

void Server::OnIncoming(qintptr descriptor)
{
    QTcpSocket *socket = m_tls ? new QSslSocket : new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        delete socket;
        return;
    }
    const QHostAddress peer = ClientAddress(socket->peerAddress());
    const auto refuse = [socket] {
        socket->abort();
        delete socket;
    };
    if (m_connections >= m_maxConnections) {
        if (!m_atLimit)
            Log(QStringLiteral("refusing connections beyond %1 at once").arg(m_maxConnections));
        m_atLimit = true;
        return refuse();
    }
    if (m_perAddress.value(peer) >= m_limits.maxPerAddress) {
        if (!m_addressesAtLimit.contains(peer))
            Log(QStringLiteral("refusing connections from %1 beyond %2 at once")
                    .arg(peer.toString())
                    .arg(m_limits.maxPerAddress));
        m_addressesAtLimit.insert(peer);
        return refuse();
    }
    if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
        tls->setSslConfiguration(*m_tls);
        tls->startServerEncryption();
    }
    ++m_connections;
    ++m_perAddress[peer];
    auto *connection = new Connection(socket, *this);
    connect(connection, &QObject::destroyed, this, [this, peer] { Served(peer); });
}

void Server::Served(const QHostAddress &peer)
{
    --m_connections;
    if (--m_perAddress[peer] <= 0)
        m_perAddress.remove(peer);
    // Said again the next time a limit is reached.
    if (m_connections < m_maxConnections)
        m_atLimit = false;
    if (m_perAddress.value(peer) < m_limits.maxPerAddress)
        m_addressesAtLimit.remove(peer);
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
    for (const RouteEntry &route : m_routes) {
        if (route.segments.size() != segments->size())
            continue;
        QHash<QString, QString> params;
        bool same = true;
        for (qsizetype i = 0; same && i < segments->size(); ++i) {
            const QString &want = route.segments[i];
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
    std::fprintf(stderr, "http: %s\n", qPrintable(text));
    std::fflush(stderr);
}

} // namespace kx::http
