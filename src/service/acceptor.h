#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include <functional>

class QSocketNotifier;

namespace kx {

// Listens on a TCP address and accepts the connections that come, by itself
// rather than through QTcpServer's accepting: that takes running out of
// descriptors either for a passing condition, polling the waiting connection
// again at once (a busy loop while the peers stay), or for the end of
// listening. Here, when accepting fails the acceptor pauses, says so once,
// and tries again every second; it says so again once it accepts.
class Acceptor : public QObject
{
    Q_OBJECT

public:
    // take gets every accepted connection's descriptor (non-blocking,
    // close-on-exec) and owns it from then on; say gets the lines about
    // pausing and going on.
    Acceptor(std::function<void(qintptr descriptor)> take, std::function<void(const QString &line)> say,
             QObject *parent = nullptr);

    // Raises kx::Error when the address and port cannot be taken.
    void Listen(const QHostAddress &address, quint16 port);
    bool IsListening() const { return m_server.isListening(); }
    QHostAddress Address() const { return m_server.serverAddress(); }
    quint16 Port() const { return m_server.serverPort(); }
    // The address and port as "ADDR:PORT" ("[ADDR]:PORT" for IPv6).
    QString Where() const;
    void Close();

    static constexpr int RetryMs = 1000;

private:
    void AcceptConnections();
    void PauseAccepting(int error);

    std::function<void(qintptr)> m_take;
    std::function<void(const QString &)> m_say;
    QTcpServer m_server; // binds and listens; the accepting is done here
    QSocketNotifier *m_incoming = nullptr;
    QTimer m_retry;
    bool m_failing = false;
};

} // namespace kx
