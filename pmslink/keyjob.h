#pragma once

#include "station.h"

#include "platform/datetime.h"
#include "server/cardinterface.h"

#include <QByteArray>
#include <QDeadlineTimer>

#include <functional>
#include <optional>

namespace pms {

// What a front (FIAS or REST) asks of a station, in the station's terms.
struct KeyOrder
{
    enum class Kind {
        NewKey,    // check-in I; an occupied room is checked out first, then in
        Duplicate, // duplicate key C
        OneShot,   // one-shot key S
        CheckOut,  // check-out B
        Read,      // card read E
    };
    Kind kind = Kind::Read;
    QByteArray room;
    // The check-in's guest name; a duplicate or one-shot key's holder (N),
    // sent only when not empty.
    QByteArray holder;
    TDateTime start = 0;
    TDateTime end = 0;
    // A duplicate key's end (O) is sent only when given.
    bool hasEnd = false;
};

// What the station work came to.
struct KeyOutcome
{
    enum class Status {
        Done,        // the station answered: code, or card
        Busy,        // the encoder served another request until it was too late
        Unreachable, // no connection to the station could be made
        NoAnswer,    // the station did not answer in time
        Garbled,     // the station sent bytes that are no reply to the request
    };
    Status status = Status::NoAnswer;
    int code = 0;                       // the station's result code
    char command = 0;                   // the request letter that code answers
    std::optional<TCardInterface> card; // a read's card
};

// Carries one KeyOrder out on a station, step by step, within its deadline,
// and hands on the outcome once.
class KeyJob
{
public:
    using Done = std::function<void(const KeyOutcome &outcome)>;

    KeyJob(KeyOrder order, QDeadlineTimer deadline, Done done);

    const KeyOrder &order() const { return m_order; }
    // The time by which the front must have its outcome.
    const QDeadlineTimer &deadline() const { return m_deadline; }

    // Runs the order on the station; finished is called once it is done.
    void Run(Station &station, std::function<void()> finished);
    // Ends the job without (more) station work.
    void Finish(const KeyOutcome &outcome);

private:
    enum class Step { CheckIn, CheckOutFirst, CheckInAgain, CheckOut, Duplicate, OneShot, Read };

    void Send(Step step);
    void OnReply(const StationReply &reply);
    QByteArray FrameFor(Step step) const;
    static char CommandOf(Step step);
    void Fail(KeyOutcome::Status status);

    KeyOrder m_order;
    QDeadlineTimer m_deadline;
    Done m_done;
    Step m_step = Step::Read;
    Station *m_station = nullptr;
    std::function<void()> m_finished;
    bool m_answered = false;
};

} // namespace pms
