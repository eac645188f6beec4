#pragma once

#include <QThread>

#include <functional>

namespace kx {

// The one thread on which requests wait for the records store and the
// encoder library, so that the event loop's thread (sockets, log, windows)
// never blocks. Jobs run one at a time in the order they were posted; the
// thread runs an event loop, so sockets opened on it work as on any Qt thread.
//
// Without windows nothing needs to go on while a request waits: there the
// jobs run on the caller's own thread, in its event loop's next pass when
// posted, which spares every request two thread hand-offs.
class RequestThread
{
public:
    enum class Where { OwnThread, CallersThread };
    explicit RequestThread(Where where = Where::OwnThread);
    // Runs every job posted so far (the one in progress is never cut short),
    // then ends the thread.
    ~RequestThread();
    RequestThread(const RequestThread &) = delete;
    RequestThread &operator=(const RequestThread &) = delete;

    // Queues job and returns at once.
    void Post(std::function<void()> job);
    // Runs job after those already posted and waits for it; an exception it
    // raises is raised again here. Never call it from the thread itself.
    void Run(const std::function<void()> &job);
    // Waits at most timeoutMs for the jobs posted so far to end; false when
    // one still runs (it goes on). Never call it from the thread itself.
    bool WaitIdle(int timeoutMs);

private:
    bool m_callersThread = false; // the jobs run on the thread that made this
    QThread m_thread;
    QObject m_context; // lives on m_thread: queued jobs are its events
};

} // namespace kx
