#pragma once

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>

// Stations that misbehave, for the link's answers to them.
namespace teststation {

// A station that takes connections and frames but never answers.
class SilentStation
{
public:
    SilentStation()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { m_received += s->readAll(); });
        });
    }
    quint16 Port() const { return m_server.serverPort(); }
    const QByteArray &Received() const { return m_received; }

private:
    QTcpServer m_server;
    QByteArray m_received;
};

// A loopback port nothing listens on.
inline quint16 ClosedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace teststation
