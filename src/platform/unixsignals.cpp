/*
 * Turns SIGTERM, SIGINT and, when asked, SIGHUP into Qt signals. Each handler writes the signal's
 * number as one byte into a process-wide non-blocking pipe. A QSocketNotifier on the pipe's read
 * end drains it on the event loop and emits ReloadRequested or TerminationRequested.
 */
#include "unixsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kx {
namespace {

// Shared by every instance and made on the first construction: index 0 is the read end, 1 the
// write end.
int g_pipe[2] = {-1, -1};

// The signal's number goes through the pipe, so that the loop tells a reload
// from an end.
void OnSignal(int number)
{
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
}

} // namespace

UnixSignals::UnixSignals(Reload reload, QObject *parent)
    : QObject(parent), m_reload(reload == Reload::OnHangup)
{
    // When the pipe cannot be made, no notifier or handler is installed, so the signals keep their
    // default action.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        bool end = false;
        bool hangup = false;
        ssize_t n = 0;
        // Drains every pending byte before emitting, so several signals give at most one of each
        // Qt signal; any byte but SIGHUP counts as an end.
        while ((n = ::read(g_pipe[0], buffer, sizeof buffer)) > 0) {
            for (ssize_t i = 0; i < n; ++i)
                (buffer[i] == SIGHUP ? hangup : end) = true;
        }
        if (hangup && m_reload)
            Q_EMIT ReloadRequested();
        if (end)
            Q_EMIT TerminationRequested();
    });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    if (m_reload)
        sigaction(SIGHUP, &action, nullptr);
}

UnixSignals::~UnixSignals()
{
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    if (m_reload)
        signal(SIGHUP, SIG_DFL);
}

} // namespace kx
