#include "requestthread.h"

#include <QCoreApplication>
#include <QSemaphore>

#include <exception>
#include <memory>

namespace kx {

RequestThread::RequestThread(Where where)
{
    if (where == Where::CallersThread) {
        m_callersThread = true;
        return;
    }
    m_thread.setObjectName(QStringLiteral("requests"));
    m_context.moveToThread(&m_thread);
    m_thread.start();
}

RequestThread::~RequestThread()
{
    if (m_callersThread)
        return;
    // Queued behind the jobs posted so far, so that none of them is dropped;
    // the context comes back to be deleted on this thread.
    QThread *home = QThread::currentThread();
    Post([this, home] {
        m_context.moveToThread(home);
        m_thread.quit();
    });
    m_thread.wait();
}

void RequestThread::Post(std::function<void()> job)
{
    // On the caller's thread too the job waits for the event loop's next
    // pass: Post returns at once either way.
    QMetaObject::invokeMethod(&m_context, std::move(job), Qt::QueuedConnection);
}

bool RequestThread::WaitIdle(int timeoutMs)
{
    if (m_callersThread)
        return true; // nothing runs while the caller does
    // Shared with the job, which may run after the wait has given up.
    const auto idle = std::make_shared<QSemaphore>();
    Post([idle] { idle->release(); });
    return idle->tryAcquire(1, timeoutMs);
}

void RequestThread::Run(const std::function<void()> &job)
{
    if (m_callersThread) {
        QCoreApplication::sendPostedEvents(&m_context, QEvent::MetaCall); // those posted before it
        job();
        return;
    }
    std::exception_ptr raised;
    QMetaObject::invokeMethod(
        &m_context,
        [&] {
            try {
                job();
            } catch (...) {
                raised = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (raised)
        std::rethrow_exception(raised);
}

} // namespace kx
