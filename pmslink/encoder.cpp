/*
 * Serves at most one KeyJob per encoder, with a FIFO of waiting jobs behind it. Submit starts a
 * job, ends it Busy, or queues it with its own single-shot deadline timer. StartNext runs the
 * current job or takes the queue's front, and each job's completion posts the next StartNext
 * through the event loop.
 */
#include "encoder.h"

#include "linklog.h"

#include <QTimer>

namespace pms {

Encoder::Encoder(QByteArray id, QString host, quint16 port, LinkLog &log, QObject *parent)
    : QObject(parent), m_id(std::move(id)), m_log(log),
      m_station(new Station(std::move(host), port, log, this))
{
}

void Encoder::Submit(std::unique_ptr<KeyJob> job, Wait wait)
{
    if (!busy()) {
        m_running = std::move(job);
        // The start is posted to the event loop, so the job's Run is never entered from inside
        // Submit.
        QTimer::singleShot(0, this, &Encoder::StartNext);
        return;
    }
    if (wait == Wait::NotAtAll) {
        m_log.Note(QStringLiteral("encoder %1: busy").arg(QString::fromLatin1(m_id)));
        EndBusy(*job);
        return;
    }
    KeyJob *raw = job.get();
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, raw] { OnWaitExpired(raw); });
    // The remaining time is clamped at 0, so a deadline that has already passed fires on the next
    // turn of the loop.
    timer->start(std::max<qint64>(raw->deadline().remainingTime(), 0));
    m_waiting.push_back(Waiting{std::move(job), timer});
}

void Encoder::StartNext()
{
    if (!m_running) {
        if (m_waiting.empty())
            return;
        Waiting next = std::move(m_waiting.front());
        m_waiting.pop_front();
        next.timer->deleteLater();
        m_running = std::move(next.job);
    }
    KeyJob *job = m_running.get();
    job->Run(*m_station, [this, job] {
        // The job is still on the stack: it goes, and the next one starts,
        // from the event loop.
        QTimer::singleShot(0, this, [this, job] {
            // The reset is guarded so that only this job's completion clears the slot, not a job
            // that has replaced it meanwhile.
            if (m_running.get() == job)
                m_running.reset();
            StartNext();
        });
    });
}

void Encoder::OnWaitExpired(KeyJob *job)
{
    // When the job has already left the queue to run, nothing matches and the expiry does nothing.
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        if (it->job.get() != job)
            continue;
        Waiting expired = std::move(*it);
        m_waiting.erase(it);
        expired.timer->deleteLater();
        m_log.Note(
            QStringLiteral("encoder %1: busy until the answer time ran out").arg(QString::fromLatin1(m_id)));
        EndBusy(*expired.job);
        return;
    }
}

void Encoder::EndBusy(KeyJob &job)
{
    KeyOutcome busy;
    busy.status = KeyOutcome::Status::Busy;
    job.Finish(busy);
}

} // namespace pms
