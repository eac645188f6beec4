/*
 * A blocking TCP client for the front-desk protocol: Connect, then Write, Request or Send, each
 * waiting up to m_timeoutMs through the socket's waitFor calls, so no event loop is needed and the
 * object must stay on the thread that made it. Each failure leaves its message in m_error for the
 * caller to fetch.
 */
#include "client.h"

#include "frames/frontdesk.h"

#include <QDeadlineTimer>

namespace frontdesk {

Client::Client(const QString &host, quint16 port, int timeoutMs)
    : m_host(host), m_port(port), m_timeoutMs(timeoutMs)
{
}

bool Client::Connect()
{
    m_socket.connectToHost(m_host, m_port);
    if (m_socket.waitForConnected(m_timeoutMs)) {
        // Low delay turns off send coalescing, so each small frame goes out at once instead of
        // waiting to be batched.
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return true;
    }
    m_error =
        QStringLiteral("cannot connect to %1:%2: %3").arg(m_host).arg(m_port).arg(m_socket.errorString());
    return false;
}

bool Client::Write(const QByteArray &frame)
{
    m_socket.write(frame);
    // Loops until the whole frame has left the buffer; each wait has the full timeout, so a slow
    // peer can stretch the total beyond it.
    while (m_socket.bytesToWrite() > 0) {
        if (!m_socket.waitForBytesWritten(m_timeoutMs)) {
            m_error = QStringLiteral("sending failed: %1").arg(m_socket.errorString());
            return false;
        }
    }
    return true;
}

bool Client::Request(const QByteArray &frame, QByteArray &reply)
{
    if (!Write(frame))
        return false;
    // One deadline covers the whole reply, not each read, so several partial reads together still
    // end within m_timeoutMs.
    const QDeadlineTimer deadline(m_timeoutMs);
    reply.clear();
    for (;;) {
        reply += m_socket.readAll();
        switch (ClassifyReply(reply)) {
        // A result reply keeps only its first seven bytes, dropping anything that came after; a
        // card reply is kept whole.
        case ReplyState::Result: reply.truncate(7); return true;
        case ReplyState::Card: return true;
        case ReplyState::Unknown:
            m_error = QStringLiteral("unrecognised reply: %1").arg(QString::fromLatin1(reply.toHex(' ')));
            return false;
        case ReplyState::Incomplete: break;
        }
        // Waits only for the remaining time; whether the socket is still connected decides between
        // the timeout message and the closed-connection message.
        if (deadline.hasExpired() || !m_socket.waitForReadyRead(int(deadline.remainingTime()))) {
            m_error = m_socket.state() == QAbstractSocket::ConnectedState
                          ? QStringLiteral("no reply within %1 ms").arg(m_timeoutMs)
                          : QStringLiteral("connection closed without a reply");
            return false;
        }
    }
}

bool Client::Send(const QByteArray &frame, int waitMs, QByteArray &unexpected)
{
    if (!Write(frame))
        return false;
    // One wait of at most waitMs: any bytes that arrive count as unexpected, and true means
    // nothing came back; a failed write returns false and leaves unexpected untouched.
    m_socket.waitForReadyRead(waitMs);
    unexpected = m_socket.readAll();
    return unexpected.isEmpty();
}

} // namespace frontdesk
