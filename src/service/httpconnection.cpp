#include "httpconnection.h"

#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>

#include <sys/socket.h>

namespace kx::http {

namespace {

// Where the head ends: the blank line after the last header. Gives the
// head's length (its last line break included) and where the body starts,
// or nothing while the blank line has not come.
std::optional<std::pair<qsizetype, qsizetype>> HeadEnd(const QByteArray &buffer)
{
    qsizetype lineStart = 0;
    for (;;) {
        const qsizetype newline = buffer.indexOf('\n', lineStart);
        if (newline < 0)
            return std::nullopt;
        const qsizetype length = newline - lineStart;
        const bool blank = length == 0 || (length == 1 && buffer[lineStart] == '\r');
        if (blank && lineStart > 0)
            return std::pair(lineStart, newline + 1);
        lineStart = newline + 1;
    }
}

} // namespace

Connection::Connection(QTcpSocket *socket, Server &server)
    : QObject(&server), m_socket(socket), m_server(server)
{
    socket->setParent(this);
    // Nothing is read while a request is answered: the client's further
    // bytes wait in this buffer, then in the kernel's.
    socket->setReadBufferSize(SocketBufferBytes);
    // Answers go out whole, each in one write: no need to wait for more.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Connection::OnTimeout);
    connect(socket, &QTcpSocket::readyRead, this, &Connection::Process);
    connect(socket, &QTcpSocket::bytesWritten, this, &Connection::OnWritten);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(socket, &QTcpSocket::errorOccurred, this, [this] {
        m_socket->abort();
        deleteLater();
    });
    // The TLS handshake and the first request share the request time.
    m_timer.start(m_server.limits().requestTimeoutMs);
}

void Connection::Process()
{
    if (m_processing)
        return; // an answer given from inside a handler: the loop below goes on
    m_processing = true;
    for (bool progress = true; progress;) {
        switch (m_state) {
        case State::Head: progress = ReadHead(); break;
        case State::Body: progress = ReadBody(); break;
        case State::Handling: progress = false; break;
        case State::Closing:
            // What the client still sends after the last answer is dropped.
            m_dropped += m_socket->skip(m_socket->bytesAvailable());
            if (m_dropped > LingerBytes) {
                m_socket->abort();
                deleteLater();
            }
            progress = false;
            break;
        }
    }
    m_processing = false;
}

bool Connection::ReadHead()
{
    const int maxHead = m_server.limits().maxHeadBytes;
    // The blank line that ends a head may take four bytes beyond it.
    const qint64 room = maxHead + 4 - m_buffer.size();
    if (room > 0 && m_socket->bytesAvailable() > 0)
        m_buffer += m_socket->read(room);
    // Empty lines before a request line are skipped, as HTTP/1.1 asks.
    qsizetype blank = 0;
    while (blank < m_buffer.size() &&
           (m_buffer[blank] == '\n' ||
            (m_buffer[blank] == '\r' && blank + 1 < m_buffer.size() && m_buffer[blank + 1] == '\n')))
        blank += m_buffer[blank] == '\r' ? 2 : 1;
    m_buffer.remove(0, blank);
    if (m_buffer.isEmpty())
        return false;
    if (!m_requestBegun) {
        m_requestBegun = true;
        m_timer.start(m_server.limits().requestTimeoutMs);
    }

    const auto end = HeadEnd(m_buffer);
    if (!end) {
        if (m_buffer.size() >= maxHead + 4)
            Fail(431, QStringLiteral("The request line and headers are over %1 bytes").arg(maxHead));
        return false;
    }
    if (end->first > maxHead) {
        Fail(431, QStringLiteral("The request line and headers are over %1 bytes").arg(maxHead));
        return false;
    }
    m_request = Request();
    m_request.peer = m_socket->peerAddress();
    m_head = ParseHead(QByteArrayView(m_buffer.constData(), end->first), m_request);
    m_buffer.remove(0, end->second);
    if (m_head.status != 0) {
        Fail(m_head.status, m_head.problem);
        return false;
    }
    m_keepAlive = m_head.keepAlive;

    Server::Match match = m_server.Find(m_request);
    if (!match.route) {
        Response response = m_server.ErrorResponse(match.status, match.problem, &m_request);
        if (response.status == match.status)
            response.headers += match.headers;
        // A body that was not read would be taken for the next request.
        Send(response, !m_keepAlive || m_head.contentLength > 0);
        return m_state == State::Head;
    }
    if (m_head.contentLength > match.route->maxBody) {
        Fail(400, QStringLiteral("The body is over %1 bytes").arg(match.route->maxBody));
        return false;
    }
    m_route = match.route;
    if (m_head.expectContinue && m_head.contentLength > 0)
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    m_state = State::Body;
    return true;
}

bool Connection::ReadBody()
{
    const qint64 want = m_head.contentLength - m_request.body.size();
    const qint64 buffered = std::min<qint64>(want, m_buffer.size());
    m_request.body += m_buffer.left(buffered);
    m_buffer.remove(0, buffered);
    if (want > buffered && m_socket->bytesAvailable() > 0)
        m_request.body += m_socket->read(want - buffered);
    if (m_request.body.size() < m_head.contentLength)
        return false;
    Handle();
    return m_state == State::Head;
}

void Connection::Handle()
{
    m_state = State::Handling;
    m_timer.stop();
    const quint64 sequence = ++m_sequence;
    QPointer<Connection> self(this);
    m_route->handler(m_request, [self, sequence](const Response &response) {
        if (self)
            self->Answer(sequence, response);
    });
}

void Connection::Answer(quint64 sequence, const Response &response)
{
    if (sequence != m_sequence || m_state != State::Handling)
        return;
    Send(response, !m_keepAlive);
}

void Connection::Send(const Response &response, bool close)
{
    m_socket->write(Serialize(response, close));
    if (close) {
        m_state = State::Closing;
        m_timer.start(LingerMs);
        OnWritten();
        return;
    }
    m_state = State::Head;
    m_route = nullptr;
    m_request = Request();
    m_requestBegun = false;
    m_timer.start(m_server.limits().idleTimeoutMs);
    // A request already buffered gets no readyRead of its own.
    if (!m_processing)
        QMetaObject::invokeMethod(this, &Connection::Process, Qt::QueuedConnection);
}

void Connection::Fail(int status, const QString &problem)
{
    Send(m_server.ErrorResponse(status, problem), true);
}

void Connection::OnWritten()
{
    if (m_state != State::Closing || m_shutDown || m_socket->bytesToWrite() > 0)
        return;
    // The answer is out. Whatever the client still sends is read and dropped
    // until it closes or the linger ends: closing with unread bytes would
    // reset the connection, and the client might lose the answer. A plain
    // connection also tells the client at once that nothing more comes; a
    // TLS one leaves the close to the client, which was told "Connection: close".
    if (qobject_cast<QSslSocket *>(m_socket))
        return;
    m_shutDown = true;
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
}

void Connection::OnTimeout()
{
    switch (m_state) {
    case State::Head:
        if (!m_buffer.isEmpty()) {
            Fail(408, QStringLiteral("The request did not come whole in time"));
            return;
        }
        break; // no request: the connection just ends
    case State::Body: Fail(408, QStringLiteral("The request did not come whole in time")); return;
    case State::Handling: return;
    case State::Closing: break;
    }
    m_socket->abort();
    deleteLater();
}

} // namespace kx::http
