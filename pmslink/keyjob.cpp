/*
 * Carries out one KeyOrder as a chain of station exchanges. Run picks the first step from the
 * order's kind. Send builds that step's frame and passes it to the station with the time left
 * before the deadline. OnReply then sends a follow-up step or ends the job. Finish hands the
 * outcome to m_done at most once and then calls the finished callback, so later calls to Finish
 * are ignored.
 */
#include "keyjob.h"

#include "frames/frontdesk.h"

#include "frames/codec.h"
#include "frames/resulttext.h"

namespace pms {

KeyJob::KeyJob(KeyOrder order, QDeadlineTimer deadline, Done done)
    : m_order(std::move(order)), m_deadline(deadline), m_done(std::move(done))
{
}

void KeyJob::Run(Station &station, std::function<void()> finished)
{
    m_station = &station;
    m_finished = std::move(finished);
    switch (m_order.kind) {
    case KeyOrder::Kind::NewKey: return Send(Step::CheckIn);
    case KeyOrder::Kind::Duplicate: return Send(Step::Duplicate);
    case KeyOrder::Kind::OneShot: return Send(Step::OneShot);
    case KeyOrder::Kind::CheckOut: return Send(Step::CheckOut);
    case KeyOrder::Kind::Read: return Send(Step::Read);
    }
}

// Gives the request letter a result code answers; both check-in steps share one letter, and so do
// both check-out steps.
char KeyJob::CommandOf(Step step)
{
    switch (step) {
    case Step::CheckIn:
    case Step::CheckInAgain: return kx::CheckInCommand;
    case Step::CheckOutFirst:
    case Step::CheckOut: return kx::CheckOutCommand;
    case Step::Duplicate: return kx::DuplicateKeyCommand;
    case Step::OneShot: return kx::OneShotKeyCommand;
    case Step::Read: return kx::ReadCardCommand;
    }
    return 0;
}

QByteArray KeyJob::FrameFor(Step step) const
{
    // An empty holder is left out of duplicate and one-shot frames rather than sent empty.
    const std::optional<QByteArray> holder =
        m_order.holder.isEmpty() ? std::nullopt : std::optional(m_order.holder);
    switch (step) {
    case Step::CheckIn:
    case Step::CheckInAgain: {
        TCardInterface stay;
        stay.Room = m_order.room;
        stay.GuestName = m_order.holder;
        stay.GuestInTime = m_order.start;
        stay.GuestLeaveTime = m_order.end;
        return frontdesk::CheckInFrame(stay);
    }
    case Step::CheckOutFirst:
    case Step::CheckOut: return frontdesk::CheckOutFrame(m_order.room);
    case Step::Duplicate:
        return frontdesk::DuplicateKeyFrame(m_order.room, holder,
                                            m_order.hasEnd ? std::optional(m_order.end) : std::nullopt);
    case Step::OneShot: return frontdesk::OneShotKeyFrame(m_order.room, m_order.start, m_order.end, holder);
    case Step::Read: return frontdesk::CommandFrame(kx::ReadCardCommand);
    }
    return QByteArray();
}

void KeyJob::Send(Step step)
{
    m_step = step;
    // The time left becomes the exchange's timeout; a deadline that has already passed ends the
    // job as NoAnswer without sending anything.
    const int left = static_cast<int>(m_deadline.remainingTime());
    if (left <= 0)
        return Fail(KeyOutcome::Status::NoAnswer);
    m_station->Exchange(FrameFor(step), left, [this](const StationReply &reply) { OnReply(reply); });
}

void KeyJob::OnReply(const StationReply &reply)
{
    switch (reply.status) {
    case StationReply::Unreachable: return Fail(KeyOutcome::Status::Unreachable);
    case StationReply::NoAnswer: return Fail(KeyOutcome::Status::NoAnswer);
    case StationReply::Garbled: return Fail(KeyOutcome::Status::Garbled);
    case StationReply::Answered: break;
    }
    KeyOutcome outcome;
    outcome.status = KeyOutcome::Status::Done;
    outcome.command = CommandOf(m_step);
    // A card reply counts only for a Read step; any other step that gets one, or a card that does
    // not parse, ends as Garbled.
    if (frontdesk::ClassifyReply(reply.bytes) == frontdesk::ReplyState::Card) {
        TCardInterface card;
        if (m_step != Step::Read || !frontdesk::ParseCardReply(reply.bytes, card))
            return Fail(KeyOutcome::Status::Garbled);
        outcome.card = card;
        return Finish(outcome);
    }
    outcome.code = frontdesk::ResultCode(reply.bytes);
    // A new key cancels the room's keys: an occupied room is checked out
    // (which revokes its cards and erases the card on the encoder), then in.
    if (m_step == Step::CheckIn && outcome.code == kx::RoomOccupiedCode)
        return Send(Step::CheckOutFirst);
    // Any code other than success after the forced check-out ends the job with that code under the
    // check-out's command. A second occupied answer on CheckInAgain is not retried, so an order
    // takes at most three exchanges.
    if (m_step == Step::CheckOutFirst && outcome.code == kx::SuccessCode)
        return Send(Step::CheckInAgain);
    Finish(outcome);
}

void KeyJob::Fail(KeyOutcome::Status status)
{
    KeyOutcome outcome;
    outcome.status = status;
    outcome.command = CommandOf(m_step);
    Finish(outcome);
}

void KeyJob::Finish(const KeyOutcome &outcome)
{
    // The outcome goes out once, whether Finish is reached from a reply or called by the job's
    // owner.
    if (m_answered)
        return;
    m_answered = true;
    m_done(outcome);
    if (m_finished)
        std::exchange(m_finished, nullptr)();
}

} // namespace pms
