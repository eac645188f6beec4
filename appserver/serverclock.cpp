/*
 * Supplies the computer's clock as the one shared ServerClock, a function-local static made on
 * first use.
 */
#include "serverclock.h"

namespace lockserver {

namespace {

class SystemServerClock final : public ServerClock
{
public:
    qint64 SecondsSinceEpoch() const override { return QDateTime::currentSecsSinceEpoch(); }
    QDateTime LocalNow() const override { return QDateTime::currentDateTime(); }
};

} // namespace

const ServerClock &ServerClock::System()
{
    static const SystemServerClock clock;
    return clock;
}

} // namespace lockserver
