/*
 * Accepts TCP connections itself. QTcpServer only binds and listens with its own accepting paused,
 * and a read notifier on the listening descriptor runs AcceptConnections. That drains every
 * waiting connection with accept4 and hands each descriptor to take. On a lasting failure
 * PauseAccepting disables the notifier, tells say once, and the single-shot retry timer enables it
 * again after RetryMs.
 */
#include "acceptor.h"

#include "hosttext.h"
#include "platform/errors.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace kx {

Acceptor::Acceptor(std::function<void(qintptr)> take, std::function<void(const QString &)> say,
                   QObject *parent)
    : QObject(parent), m_take(std::move(take)), m_say(std::move(say))
{
    // Single-shot and restarted on each failure, so a retry comes one interval after the latest
    // failure.
    m_retry.setSingleShot(true);
    m_retry.setInterval(RetryMs);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        // Close deletes the notifier, so a late timeout finds nothing to enable.
        if (m_incoming)
            m_incoming->setEnabled(true);
    });
}

void Acceptor::Listen(const QHostAddress &address, quint16 port)
{
    // Listening again first drops the old notifier and socket, so only one notifier watches.
    Close();
    if (!m_server.listen(address, port))
        throw Error(QStringLiteral("Could not listen on %1:%2: %3")
                        .arg(address.toString())
                        .arg(port)
                        .arg(m_server.errorString()));
    m_server.pauseAccepting(); // from here on the notifier below accepts
    m_incoming = new QSocketNotifier(m_server.socketDescriptor(), QSocketNotifier::Read, this);
    connect(m_incoming, &QSocketNotifier::activated, this, &Acceptor::AcceptConnections);
}

QString Acceptor::Where() const
{
    return QStringLiteral("%1:%2").arg(HostText(Address())).arg(Port());
}

void Acceptor::Close()
{
    m_retry.stop();
    delete m_incoming;
    m_incoming = nullptr;
    m_server.close();
}

void Acceptor::AcceptConnections()
{
    for (;;) {
        // The descriptor comes back already non-blocking and close-on-exec, with no window between
        // accepting and setting those flags.
        const int descriptor =
            ::accept4(int(m_server.socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor >= 0) {
            if (m_failing) {
                m_say(QStringLiteral("accepting connections again"));
                m_failing = false;
            }
            m_take(descriptor);
            if (!m_incoming)
                return; // closed by what took it
            continue;
        }
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED || error == EPROTO)
            continue; // that one connection is gone; others may wait
        // EAGAIN ends a drain normally; any other error, such as running out of descriptors,
        // pauses.
        if (error != EAGAIN && error != EWOULDBLOCK)
            PauseAccepting(error);
        return;
    }
}

void Acceptor::PauseAccepting(int error)
{
    // The waiting connection keeps the socket readable: accepting again at
    // once would spin. Wait until descriptors may have been freed.
    m_incoming->setEnabled(false);
    // Only the first failure of a run is told; m_failing stays set until an accept succeeds.
    if (!m_failing)
        m_say(QStringLiteral("cannot accept connections (%1); trying again every %2 s")
                  .arg(QString::fromLocal8Bit(std::strerror(error)))
                  .arg(RetryMs / 1000));
    m_failing = true;
    m_retry.start();
}

} // namespace kx
