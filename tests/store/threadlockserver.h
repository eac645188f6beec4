#pragma once

#include "appserver/databaseurl.h"
#include "appserver/listener.h"
#include "appserver/serverclock.h"
#include "appserver/sqlbackend.h"

#include <QHostAddress>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <memory>

// A clock that runs with the computer's, moved ahead when a test says so.
class MovableServerClock final : public lockserver::ServerClock
{
public:
    qint64 SecondsSinceEpoch() const override { return QDateTime::currentSecsSinceEpoch() + m_ahead; }
    QDateTime LocalNow() const override { return QDateTime::currentDateTime().addSecs(m_ahead); }
    void MoveAhead(qint64 seconds) { m_ahead += seconds; }

private:
    std::atomic<qint64> m_ahead{0};
};

// lockserver's library serving a database on a thread of the test, on a free
// loopback port, with a clock the test moves: for what the process's own
// clock would make a test wait for.
class ThreadLockServer : public QThread
{
public:
    ThreadLockServer(QString url, int claimTimeoutSeconds)
        : m_url(std::move(url)), m_claimTimeout(claimTimeoutSeconds)
    {
    }
    ~ThreadLockServer() override
    {
        quit();
        wait();
    }

    // Starts serving; gives the port, 0 when the database could not be opened.
    quint16 Serve()
    {
        start();
        m_ready.acquire();
        return m_port;
    }
    MovableServerClock clock;

protected:
    void run() override
    {
        try {
            const std::unique_ptr<lockserver::SqlBackend> backend = lockserver::MakeBackend(m_url);
            backend->ClaimTimeoutSeconds = m_claimTimeout;
            backend->SetClock(clock);
            backend->Open(lockserver::SqlBackend::Access::ReadWrite);
            backend->HoldLiveness();
            lockserver::Listener listener(*backend, lockserver::ListenerOptions{});
            listener.Listen(QHostAddress::LocalHost, 0);
            m_port = listener.Port();
            m_ready.release();
            exec();
            listener.Close();
            backend->Close();
        } catch (const std::exception &) {
            m_port = 0;
            m_ready.release();
        }
    }

private:
    QString m_url;
    int m_claimTimeout;
    quint16 m_port = 0;
    QSemaphore m_ready;
};
