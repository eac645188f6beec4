#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <memory>

// HTTP/1.1 over a plain loopback socket, byte by byte as a test wants it:
// requests written as given (malformed ones too), answers read whole, and
// whether the server has closed the connection. Blocking: the server under
// test runs in another thread or process.
namespace testhttp {

struct RawAnswer
{
    int status = 0; // 0: no whole answer came
    QByteArray head;
    QByteArray body;

    QByteArray Header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return QByteArray();
    }
};

class RawConnection
{
public:
    // from: the local address to connect from (127.0.0.2 stands for another computer).
    explicit RawConnection(quint16 port, const QHostAddress &from = QHostAddress::LocalHost)
    {
        m_socket.bind(from, 0);
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.waitForConnected(5000);
    }

    bool Connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QTcpSocket &socket() { return m_socket; }

    void Send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        while (m_socket.bytesToWrite() > 0 && m_socket.waitForBytesWritten(5000)) {
        }
    }

    // The next answer, its body as Content-Length gives.
    RawAnswer Read(int timeoutMs = 10000)
    {
        RawAnswer answer;
        QDeadlineTimer deadline(timeoutMs);
        qsizetype headEnd = -1;
        while ((headEnd = m_buffer.indexOf("\r\n\r\n")) < 0) {
            if (!Fill(deadline))
                return answer;
        }
        answer.head = m_buffer.left(headEnd);
        m_buffer.remove(0, headEnd + 4);
        const qint64 length = answer.Header("content-length").toLongLong();
        while (m_buffer.size() < length) {
            if (!Fill(deadline))
                return answer;
        }
        answer.body = m_buffer.left(length);
        m_buffer.remove(0, length);
        answer.status = answer.head.mid(9, 3).toInt();
        return answer;
    }

    RawAnswer Ask(const QByteArray &request, int timeoutMs = 10000)
    {
        Send(request);
        return Read(timeoutMs);
    }

    // True when the server closes the connection within the time, all it
    // sends meanwhile being read.
    bool WaitClosed(int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            if (m_socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
                m_buffer += m_socket.readAll();
        }
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }

    // What came but was not read as an answer yet.
    const QByteArray &Buffered() const { return m_buffer; }

private:
    bool Fill(const QDeadlineTimer &deadline)
    {
        if (m_socket.bytesAvailable() == 0 &&
            !m_socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
            return false;
        m_buffer += m_socket.readAll();
        return true;
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
};

inline QByteArray Get(const QByteArray &path, const QByteArray &headers = {})
{
    return "GET " + path + " HTTP/1.1\r\nHost: test\r\n" + headers + "\r\n";
}

} // namespace testhttp
