#pragma once

#include "keyjob.h"
#include "station.h"

#include <QByteArray>
#include <QObject>

#include <deque>
#include <memory>

class QTimer;

namespace pms {

class LinkLog;

// One encoder (the FIAS key coder KC, the REST encoderId) and the station
// that serves it, shared by both fronts: it serves one job at a time,
// whichever front sent it. A job that finds it busy either waits its turn
// until its deadline and then ends Busy (FIAS), or ends Busy at once (REST).
class Encoder : public QObject
{
    Q_OBJECT

public:
    enum class Wait { ForTurn, NotAtAll };

    Encoder(QByteArray id, QString host, quint16 port, LinkLog &log, QObject *parent = nullptr);

    const QByteArray &id() const { return m_id; }
    Station &station() { return *m_station; }
    // A job runs or waits.
    bool busy() const { return m_running || !m_waiting.empty(); }
    void Submit(std::unique_ptr<KeyJob> job, Wait wait);

private:
    struct Waiting
    {
        std::unique_ptr<KeyJob> job;
        QTimer *timer; // fires when the job's deadline has come
    };

    void StartNext();
    void OnWaitExpired(KeyJob *job);
    void EndBusy(KeyJob &job);

    QByteArray m_id;
    LinkLog &m_log;
    Station *m_station;
    std::unique_ptr<KeyJob> m_running;
    std::deque<Waiting> m_waiting;
};

} // namespace pms
