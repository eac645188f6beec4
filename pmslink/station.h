#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QTcpSocket;

namespace pms {

class LinkLog;

// What one request to a station came to.
struct StationReply
{
    enum Status {
        Answered,    // bytes holds a whole result or card reply
        Unreachable, // no connection could be made
        NoAnswer,    // connected, but no whole reply within the time given
        Garbled,     // the station sent bytes that are no reply
    };
    Status status = NoAnswer;
    QByteArray bytes;
    QString error;
};

// One station (a kandrilox with its encoder) on port 7800's protocol: one
// connection, made when needed and kept, one frame in flight at a time.
// A connection whose request timed out is dropped, so that a late reply is
// never taken for the answer to the next request.
class Station : public QObject
{
    Q_OBJECT

public:
    Station(QString host, quint16 port, LinkLog &log, QObject *parent = nullptr);

    QString address() const;

    // Connects now and keeps a connection open between requests, so that
    // whether the station can be reached is known before the first request:
    // a connection that drops is made again after a second, one that cannot
    // be made after a delay that doubles up to half a minute.
    void Watch();
    bool reachable() const { return m_reachable; }

    // Sends frame and calls done once, with the reply or what went wrong, at
    // the latest after timeoutMs. Only one exchange at a time.
    void Exchange(const QByteArray &frame, int timeoutMs, std::function<void(const StationReply &)> done);

    static constexpr int RetryMinMs = 1000;
    static constexpr int RetryMaxMs = 30000;

Q_SIGNALS:
    void ReachableChanged(bool reachable);

private:
    void Connect();
    void OnConnected();
    void SendPending();
    void OnReadyRead();
    void OnSocketError();
    void OnTimeout();
    void Finish(StationReply reply);
    void DropConnection();
    void WatchAgain(bool failedToConnect);
    void SetReachable(bool reachable);

    QString m_host;
    quint16 m_port;
    LinkLog &m_log;
    QTcpSocket *m_socket = nullptr;
    bool m_connected = false;
    QTimer *m_timer;
    QTimer m_retry;
    int m_retryMs = RetryMinMs;
    bool m_watching = false;
    bool m_reachable = false;
    QByteArray m_frame;
    QByteArray m_reply;
    std::function<void(const StationReply &)> m_done;
};

} // namespace pms
