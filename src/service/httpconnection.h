#pragma once

#include "httpmessage.h"
#include "httpserver.h"

#include <QObject>
#include <QTimer>

class QTcpSocket;

namespace kx::http {

// One client connection of a Server: reads one request at a time (head,
// then the body its Content-Length gives), hands it to its route, and
// writes the answer; then the next request, or the end. What it holds stays
// within the server's limits: the head within maxHeadBytes, the body within
// the route's limit, and the socket's own buffer within a fixed size, since
// nothing more is read while a request is being answered.
class Connection : public QObject
{
    Q_OBJECT

public:
    Connection(QTcpSocket *socket, Server &server);

    // Bytes the socket buffers beyond what the connection has taken.
    static constexpr qint64 SocketBufferBytes = 16 * 1024;
    // After its last answer, a closing connection reads and drops what the
    // client still sends, for this long and this much at most, so that the
    // client reads the answer before the connection ends.
    static constexpr int LingerMs = 2000;
    static constexpr qint64 LingerBytes = 1024 * 1024;

private:
    enum class State { Head, Body, Handling, Closing };

    void Process();
    bool ReadHead();
    bool ReadBody();
    void Handle();
    void Answer(quint64 sequence, const Response &response);
    void Send(const Response &response, bool close);
    void Fail(int status, const QString &problem);
    void OnTimeout();
    void OnWritten();

    QTcpSocket *m_socket;
    Server &m_server;
    State m_state = State::Head;
    QByteArray m_buffer;
    Request m_request;
    HeadResult m_head;
    const Server::RouteEntry *m_route = nullptr;
    quint64 m_sequence = 0;
    bool m_keepAlive = true;
    bool m_processing = false;
    bool m_requestBegun = true; // a new connection's first request is due at once
    bool m_shutDown = false;
    qint64 m_dropped = 0;
    QTimer m_timer;
};

} // namespace kx::http
