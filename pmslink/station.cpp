/*
 * Keeps one TCP connection to a key station and runs one frame exchange on it at a time. Exchange
 * stores the frame and the completion callback and starts the deadline. The frame is written at
 * once when connected, otherwise once the socket connects. The exchange ends when the reply
 * classifies as complete or unrecognised, or on a socket error or timeout, and each ending goes
 * through Finish. With Watch on, a lost or failed connection is retried; after a failed connect
 * the delay doubles up to RetryMaxMs.
 */
#include "station.h"

#include "frames.h"
#include "linklog.h"

#include <QTcpSocket>

namespace pms {

Station::Station(QString host, quint16 port, LinkLog &log, QObject *parent)
    : QObject(parent), m_host(std::move(host)), m_port(port), m_log(log), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &Station::OnTimeout);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        // Reconnects only when no socket exists and no exchange is waiting.
        if (!m_socket && !m_done)
            Connect();
    });
}

QString Station::address() const
{
    return QStringLiteral("%1:%2").arg(m_host).arg(m_port);
}

void Station::Watch()
{
    m_watching = true;
    if (!m_socket)
        Connect();
}

void Station::Exchange(const QByteArray &frame, int timeoutMs, std::function<void(const StationReply &)> done)
{
    m_frame = frame;
    m_reply.clear();
    m_done = std::move(done);
    // At least 1 ms, so a zero or negative timeout still ends through OnTimeout.
    m_timer->start(std::max(timeoutMs, 1));
    if (m_connected) {
        SendPending();
        return;
    }
    if (!m_socket)
        Connect(); // else a connection is being made: the frame goes once it is
}

void Station::Connect()
{
    DropConnection();
    m_retry.stop();
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &Station::OnConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &Station::OnReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &Station::OnSocketError);
    m_socket->connectToHost(m_host, m_port);
}

void Station::OnConnected()
{
    m_connected = true;
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_retryMs = RetryMinMs;
    SetReachable(true);
    SendPending();
}

void Station::SendPending()
{
    if (!m_done || m_frame.isEmpty())
        return;
    // Clearing the frame after writing marks it sent, which OnSocketError uses to tell NoAnswer
    // from Unreachable.
    m_socket->write(m_frame);
    m_frame.clear();
}

void Station::OnReadyRead()
{
    m_reply += m_socket->readAll();
    if (!m_done)
        return; // bytes nobody asked for: dropped with the next exchange
    switch (frontdesk::ClassifyReply(m_reply)) {
    case frontdesk::ReplyState::Incomplete: return;
    case frontdesk::ReplyState::Result:
    case frontdesk::ReplyState::Card: {
        StationReply reply;
        reply.status = StationReply::Answered;
        reply.bytes = m_reply;
        Finish(reply);
        return;
    }
    case frontdesk::ReplyState::Unknown: {
        StationReply reply;
        reply.status = StationReply::Garbled;
        reply.error = QStringLiteral("unrecognised reply");
        // The stream is dropped because later bytes on it could not be matched to a request.
        DropConnection();
        WatchAgain(false);
        Finish(reply);
        return;
    }
    }
}

void Station::OnSocketError()
{
    const bool failedToConnect = !m_connected;
    if (failedToConnect)
        SetReachable(false);
    StationReply reply;
    // A frame not yet sent never reached the station.
    reply.status = m_frame.isEmpty() ? StationReply::NoAnswer : StationReply::Unreachable;
    reply.error = m_socket->errorString();
    DropConnection();
    WatchAgain(failedToConnect);
    if (m_done)
        Finish(reply);
}

void Station::OnTimeout()
{
    StationReply reply;
    reply.status = m_connected ? StationReply::NoAnswer : StationReply::Unreachable;
    reply.error = m_connected ? QStringLiteral("no reply in time") : QStringLiteral("connection timed out");
    DropConnection();
    WatchAgain(reply.status == StationReply::Unreachable);
    Finish(reply);
}

void Station::Finish(StationReply reply)
{
    m_timer->stop();
    if (reply.status != StationReply::Answered)
        m_log.Note(QStringLiteral("station %1: %2").arg(address(), reply.error));
    m_frame.clear();
    m_reply.clear();
    // The callback is taken out before it is called, so a new Exchange started from inside it
    // keeps its own callback.
    auto done = std::exchange(m_done, nullptr);
    if (done)
        done(reply);
}

void Station::DropConnection()
{
    m_connected = false;
    if (!m_socket)
        return;
    // Cut off from this station first, so the aborted socket's signals no longer reach the
    // handlers. deleteLater is used because this may run inside one of the socket's own signals.
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

void Station::WatchAgain(bool failedToConnect)
{
    if (!m_watching)
        return;
    // After a failed connect, the retries wait d, 2d, 4d and so on up to RetryMaxMs. OnConnected
    // resets the delay; other drops retry after RetryMinMs.
    m_retry.start(failedToConnect ? m_retryMs : RetryMinMs);
    if (failedToConnect)
        m_retryMs = std::min(m_retryMs * 2, RetryMaxMs);
}

void Station::SetReachable(bool reachable)
{
    // Emits only on a change, so repeated failures signal once.
    if (reachable == m_reachable)
        return;
    m_reachable = reachable;
    Q_EMIT ReachableChanged(reachable);
}

} // namespace pms
