#pragma once

#include <QDateTime>

namespace lockserver {

// Where lockserver takes the time from: when a room claim is made and when
// it runs out, and the "now" of the records it stamps itself. Tests hand in
// one they can move.
class ServerClock
{
public:
    virtual ~ServerClock() = default;
    virtual qint64 SecondsSinceEpoch() const = 0;
    virtual QDateTime LocalNow() const = 0;

    // The computer's clock.
    static const ServerClock &System();
};

} // namespace lockserver
