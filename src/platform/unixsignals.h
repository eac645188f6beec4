#pragma once

#include <QObject>

class QSocketNotifier;

namespace kx {

// Turns SIGTERM and SIGINT (and, when asked for, SIGHUP) into Qt signals on
// the event-loop thread (through a self-pipe), so that the program ends or
// reloads cleanly from its own loop.
class UnixSignals : public QObject
{
    Q_OBJECT
public:
    // Reload::OnHangup: SIGHUP asks for a reload (a service's
    // "systemctl reload") instead of ending the program.
    enum class Reload { No, OnHangup };
    explicit UnixSignals(Reload reload = Reload::No, QObject *parent = nullptr);
    ~UnixSignals() override;

Q_SIGNALS:
    void TerminationRequested();
    void ReloadRequested();

private:
    QSocketNotifier *m_notifier = nullptr;
    bool m_reload = false;
};

} // namespace kx
