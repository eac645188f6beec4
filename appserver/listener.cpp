#include "listener.h"

#include "diagnostics.h"
#include "lockprotocol/lockprotocol.h"
#include "lockprotocol/statements.h"
#include "platform/errors.h"
#include "servermetrics.h"

#include <QSslSocket>
#include <QTimer>

#include <unistd.h>

namespace lockserver {

namespace {

void Log(const QString &text)
{
    qCInfo(lcLockServer).noquote() << text;
}

} // namespace

Listener::Listener(SqlBackend &backend, ListenerOptions options, QObject *parent)
    : QObject(parent), m_backend(backend), m_options(std::move(options)),
      m_acceptor([this](qintptr descriptor) { Serve(descriptor); }, Log),
      m_helloing(m_options.maxHelloing, m_options.maxHelloingPerAddress)
{
    m_options.session.admit = [this](const QObject *session) { return TakeSlot(session); };
}

void Listener::Listen(const QHostAddress &address, quint16 port)
{
    m_acceptor.Listen(address, port);
}

void Listener::Close()
{
    m_acceptor.Close();
    // Sessions end their room claims while the database is still open.
    qDeleteAll(findChildren<ClientSession *>(Qt::FindDirectChildrenOnly));
}

void Listener::Reload(QList<kx::stationkey::StationKey> keys, std::optional<QSslConfiguration> tls)
{
    m_options.session.keys = std::move(keys);
    m_options.tls = std::move(tls);
    for (ClientSession *session : findChildren<ClientSession *>(Qt::FindDirectChildrenOnly)) {
        if (session->HoldsKeyOf(m_options.session.keys))
            continue;
        Log(QStringLiteral("station %1 disconnected: its key is no longer in the key file")
                .arg(session->KeyName()));
        delete session; // its room claim ends with it
    }
}

void Listener::Serve(qintptr descriptor)
{
    QTcpSocket *socket = m_options.tls ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        delete socket;
        return;
    }
    if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
        tls->setSslConfiguration(*m_options.tls);
        tls->startServerEncryption();
    }
    if (m_served >= m_options.maxConnections) {
        RefuseConnection(socket);
        return;
    }
    const QHostAddress peer = socket->peerAddress();
    if (!AdmitHelloing(peer)) {
        socket->abort();
        delete socket;
        return;
    }
    ++m_sessions;
    auto *session = new ClientSession(socket, m_backend, m_options.session, m_options.metrics, this);
    m_waitingForHello.append(session);
    m_helloingFrom.insert(session, peer);
    ConnectionsChanged();
    connect(session, &QObject::destroyed, this, [this](QObject *s) { Forget(s); });
}

bool Listener::AdmitHelloing(const QHostAddress &address)
{
    kx::ConnectionBudget::Verdict verdict = m_helloing.Admit(address);
    if (verdict.outcome == kx::ConnectionBudget::Outcome::AllFull && !m_waitingForHello.isEmpty()) {
        // A station's hello takes moments: the oldest of a crowd that says
        // nothing makes room, so that a crowd from many addresses cannot keep
        // a station out.
        if (!m_closingOldest)
            Log(QStringLiteral("more than %1 connections without a hello at once: closing the oldest of them "
                               "for each newcomer")
                    .arg(m_options.maxHelloing));
        m_closingOldest = true;
        delete m_waitingForHello.first(); // Forget gives its slot back
        verdict = m_helloing.Admit(address);
    }
    if (verdict.admitted())
        return true;
    if (verdict.first)
        Log(QStringLiteral("closing connections from %1 beyond %2 without a hello at once")
                .arg(address.toString())
                .arg(m_helloing.PerAddress()));
    return false;
}

QString Listener::TakeSlot(const QObject *session)
{
    if (m_served >= m_options.maxConnections) {
        if (!m_atLimit)
            Log(QStringLiteral("refusing connections beyond %1 at once").arg(m_options.maxConnections));
        m_atLimit = true;
        return LimitText();
    }
    if (m_atLimit) {
        Log(QStringLiteral("serving connections again"));
        m_atLimit = false;
    }
    const auto helloing = m_helloingFrom.find(session);
    if (helloing != m_helloingFrom.end()) {
        m_helloing.Release(*helloing);
        m_helloingFrom.erase(helloing);
        m_waitingForHello.removeOne(session);
    }
    ++m_served;
    return QString();
}

void Listener::Forget(const QObject *session)
{
    --m_sessions;
    const auto helloing = m_helloingFrom.find(session);
    if (helloing != m_helloingFrom.end()) {
        m_helloing.Release(*helloing);
        m_helloingFrom.erase(helloing);
        m_waitingForHello.removeOne(session);
    } else {
        --m_served;
    }
    // Room made otherwise than for a newcomer: the crowd has thinned.
    if (m_helloing.Open() < m_helloing.Total() - 1)
        m_closingOldest = false;
    ConnectionsChanged();
}

void Listener::ConnectionsChanged()
{
    if (m_options.metrics)
        m_options.metrics->ConnectionsChanged(m_sessions);
}

QString Listener::LimitText() const
{
    return QStringLiteral("The records store serves at most %1 connections at once; try again later")
        .arg(m_options.maxConnections);
}

void Listener::RefuseConnection(QTcpSocket *socket)
{
    if (!m_atLimit)
        Log(QStringLiteral("refusing connections beyond %1 at once").arg(m_options.maxConnections));
    m_atLimit = true;
    if (m_refusing >= MaxRefusing) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++m_refusing;
    socket->setParent(this);
    connect(socket, &QObject::destroyed, this, [this] { --m_refusing; });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(m_options.session.helloTimeoutMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    const QByteArray refusal = kx::lockprotocol::Framed(kx::lockprotocol::ErrorReply(LimitText()));
    const auto send = [socket, refusal] {
        socket->write(refusal);
        socket->disconnectFromHost();
    };
    auto *tls = qobject_cast<QSslSocket *>(socket);
    if (tls && !tls->isEncrypted())
        connect(tls, &QSslSocket::encrypted, socket, send);
    else
        send();
}

void ParseListenAddress(const QString &text, QHostAddress &address, quint16 &port)
{
    const qsizetype colon = text.lastIndexOf(u':');
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool portOk = false;
    const uint value = text.mid(colon + 1).toUInt(&portOk);
    if (colon <= 0 || !portOk || value > 65535 || !address.setAddress(host))
        throw kx::Error(QStringLiteral("'%1' is no listen address: use ADDR:PORT, for example 0.0.0.0:%2")
                            .arg(text)
                            .arg(kx::lockprotocol::StorePort));
    port = static_cast<quint16>(value);
}

} // namespace lockserver
