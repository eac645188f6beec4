/*
 * KeyTask serves one FIAS key request against a coder station and answers it through a record
 * callback. Run stores the station and the completion callback. Plan checks the request and picks
 * the first step and the validity window. Send frames each step and exchanges it within one shared
 * deadline. OnReply either chains a further step or answers. Finish stamps DA and TI onto the
 * answer, hands it over at most once, then calls the completion callback.
 */
#include "keytask.h"

#include "answers.h"
#include "frames.h"

#include "server/codec.h"

#include <QDate>
#include <QTime>

namespace fias {

namespace {

// FIAS dates are YYMMDD of this century.
std::optional<QDate> ParseDate(const QByteArray &text)
{
    // Exactly six digits are needed, read as year, month and day. For example "250314" gives 14
    // March 2025, while "250231" builds an invalid QDate and gives nullopt.
    if (text.size() != 6)
        return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    const QDate date(2000 + text.left(2).toInt(), text.mid(2, 2).toInt(), text.mid(4, 2).toInt());
    return date.isValid() ? std::optional(date) : std::nullopt;
}

// DT is "HH:MM"; some PMSs send "HHMM" or add seconds.
std::optional<QTime> ParseTime(const QByteArray &text)
{
    // The formats are tried in order and the first valid one wins. For example "0930" fails
    // "HH:mm" but matches "HHmm", giving 09:30.
    for (const char *format : {"HH:mm", "HHmm", "HH:mm:ss", "HHmmss"}) {
        const QTime time = QTime::fromString(QString::fromLatin1(text), QLatin1StringView(format));
        if (time.isValid())
            return time;
    }
    return std::nullopt;
}

TDateTime ToDateTime(const QDateTime &value)
{
    return kx::FromQDateTime(value);
}

} // namespace

// The deadline starts here from answerTimeoutMs and covers every exchange of the task together,
// not each one separately.
KeyTask::KeyTask(Record request, const LinkSettings &settings, const kx::ProgramFolder &folder, QDateTime now,
                 Answer answer)
    : m_request(std::move(request)), m_settings(settings), m_folder(folder), m_now(std::move(now)),
      m_answer(std::move(answer)), m_deadline(settings.answerTimeoutMs)
{
}

// The station is kept as a raw pointer, so it must outlive the task. When Plan fails, Refuse has
// already answered and nothing is sent.
void KeyTask::Run(Station &station, std::function<void()> finished)
{
    m_station = &station;
    m_finished = std::move(finished);
    if (Plan())
        Send(m_step);
}

// Delete and read requests need no KT or dates, so they skip every check below.
bool KeyTask::Plan()
{
    const QByteArray &id = m_request.id();
    if (id == ids::KeyDelete) {
        m_step = Step::CheckOut;
        return true;
    }
    if (id == ids::KeyRead) {
        m_step = Step::Read;
        return true;
    }
    const QByteArray type = m_request.Value("KT");
    if (type != "N" && type != "D" && type != "O") {
        Refuse(status::Unprocessable, texts::KeyType);
        return false;
    }

    // The departure: GD at DT, or at the configured departure time.
    std::optional<QDateTime> departure;
    // GD is optional. When DT is empty, the configured departure time is used instead, so GD alone
    // still gives a departure.
    if (m_request.Has("GD")) {
        const std::optional<QDate> date = ParseDate(m_request.Value("GD"));
        const std::optional<QTime> time = m_request.Value("DT").isEmpty()
                                              ? std::optional(m_settings.departureTime)
                                              : ParseTime(m_request.Value("DT"));
        if (!date || !time) {
            Refuse(status::Unprocessable, texts::NoDeparture);
            return false;
        }
        departure = QDateTime(*date, *time);
    }

    // The start defaults to now. Only a type N request with a later arrival date moves it.
    m_start = ToDateTime(m_now);
    if (type == "N") {
        if (!departure) {
            Refuse(status::Unprocessable, texts::NoDeparture);
            return false;
        }
        // A stay that begins on a later day opens the door from that day on.
        if (const std::optional<QDate> arrival = ParseDate(m_request.Value("GA"));
            arrival && *arrival > m_now.date())
            m_start = ToDateTime(QDateTime(*arrival, QTime(0, 0)));
        m_end = ToDateTime(*departure);
        m_hasEnd = true;
        m_step = Step::CheckIn;
    } else if (type == "D") {
        m_hasEnd = departure.has_value();
        if (departure)
            m_end = ToDateTime(*departure);
        m_step = Step::Duplicate;
    } else {
        // The one-shot end is chosen in order: first oneShotMinutes when it is positive (for
        // example 30 gives now plus 30 minutes), then the departure, then the fallback minutes.
        if (m_settings.oneShotMinutes > 0)
            m_end = ToDateTime(m_now.addSecs(qint64(m_settings.oneShotMinutes) * 60));
        else if (departure)
            m_end = ToDateTime(*departure);
        else
            m_end = ToDateTime(m_now.addSecs(qint64(LinkSettings::OneShotFallbackMinutes) * 60));
        m_hasEnd = true;
        m_step = Step::OneShot;
    }
    // The order is checked only when there is an end. A D request without GD has none and always
    // passes.
    if (m_hasEnd && m_end <= m_start) {
        Refuse(status::Unprocessable, texts::PastDeparture);
        return false;
    }
    return true;
}

// Paired steps share one command, so AnswerStatus and ResultClearText read a result code the same
// way for both.
char KeyTask::CommandOf(Step step) const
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

QByteArray KeyTask::FrameFor(Step step) const
{
    const QByteArray room = m_request.Value("RN");
    // The holder is nullopt when GN is absent or empty. Check-in instead copies GN as it stands.
    const std::optional<QByteArray> holder = m_request.Has("GN") && !m_request.Value("GN").isEmpty()
                                                 ? std::optional(m_request.Value("GN"))
                                                 : std::nullopt;
    switch (step) {
    case Step::CheckIn:
    case Step::CheckInAgain: {
        TCardInterface stay;
        stay.Room = room;
        stay.GuestName = m_request.Value("GN");
        stay.GuestInTime = m_start;
        stay.GuestLeaveTime = m_end;
        return frontdesk::CheckInFrame(stay);
    }
    case Step::CheckOutFirst:
    case Step::CheckOut: return frontdesk::CheckOutFrame(room);
    case Step::Duplicate:
        return frontdesk::DuplicateKeyFrame(room, holder, m_hasEnd ? std::optional(m_end) : std::nullopt);
    case Step::OneShot: return frontdesk::OneShotKeyFrame(room, m_start, m_end, holder);
    case Step::Read: return frontdesk::CommandFrame(kx::ReadCardCommand);
    }
    return QByteArray();
}

void KeyTask::Send(Step step)
{
    m_step = step;
    // This is the time left on the shared deadline. Once it is spent, the task refuses before
    // contacting the station again.
    const int left = static_cast<int>(m_deadline.remainingTime());
    if (left <= 0) {
        Refuse(status::Unprocessable, texts::NoAnswer);
        return;
    }
    // The callback captures this, so the task must stay alive until the station replies.
    m_station->Exchange(FrameFor(step), left, [this](const StationReply &reply) { OnReply(reply); });
}

void KeyTask::OnReply(const StationReply &reply)
{
    switch (reply.status) {
    case StationReply::Unreachable: return Refuse(status::Retry, texts::Unreachable);
    case StationReply::NoAnswer: return Refuse(status::Unprocessable, texts::NoAnswer);
    case StationReply::Garbled: return Refuse(status::Unprocessable, texts::Garbled);
    case StationReply::Answered: break;
    }
    const char command = CommandOf(m_step);
    // A card reply is expected only for Read. For any other step, a card reply is treated as
    // garbled.
    if (frontdesk::ClassifyReply(reply.bytes) == frontdesk::ReplyState::Card) {
        if (m_step == Step::Read)
            return AnswerCard(reply.bytes);
        return Refuse(status::Unprocessable, texts::Garbled);
    }
    const int code = frontdesk::ResultCode(reply.bytes);
    // A new key cancels the room's keys: an occupied room is checked out
    // (which revokes its cards and erases the card on the coder), then in.
    constexpr int RoomOccupied = 17;
    // Code 17 from CheckIn leads to CheckOutFirst, and code 0 from that leads to CheckInAgain. Any
    // other code from those steps, including another 17 from CheckInAgain, goes to AnswerResult,
    // so the sequence cannot loop.
    if (m_step == Step::CheckIn && code == RoomOccupied)
        return Send(Step::CheckOutFirst);
    if (m_step == Step::CheckOutFirst && code == 0)
        return Send(Step::CheckInAgain);
    // A KD comes at check-out, mostly with no card on the coder: the station
    // has closed the stay and revoked its cards before it found none, so the
    // PMS hears that the check-out is done.
    if (m_step == Step::CheckOut && code == NoCardOnEncoder)
        return Finish(AnswerRecord(status::Ok, ClearText(texts::CheckedOutNoCard)));
    AnswerResult(code, command);
}

// A read request answers with its own record id; every other request answers with the key-answer
// id. Clear text is cut to MaxClearText.
Record KeyTask::AnswerRecord(const QByteArray &answerStatus, const QByteArray &clearText) const
{
    const bool read = m_request.id() == ids::KeyRead;
    Record answer(read ? ids::KeyRead : ids::KeyAnswer);
    answer.Add("AS", answerStatus);
    answer.Add("CT", clearText.left(MaxClearText));
    // Several workstations may share a coder: both go back, and G# with them.
    for (const char *field : {"KC", "WS", "G#"})
        if (m_request.Has(field))
            answer.Add(field, m_request.Value(field));
    return answer;
}

void KeyTask::AnswerResult(int code, char command)
{
    Finish(AnswerRecord(AnswerStatus(code, command), ResultClearText(m_folder, code, command)));
}

void KeyTask::AnswerCard(const QByteArray &reply)
{
    TCardInterface card;
    if (!frontdesk::ParseCardReply(reply, card))
        return Refuse(status::Unprocessable, texts::Garbled);
    // A card without a room (a blank one) reads back as room " ".
    if (card.Room.trimmed().isEmpty())
        return Refuse(status::NotFound, texts::BlankCard);
    Record answer = AnswerRecord(status::Ok, ResultClearText(m_folder, 0, kx::ReadCardCommand));
    // GD and DT are built from the card's leave time, in the same yyMMdd and HH:mm forms the
    // request uses.
    const QDateTime end = kx::ToQDateTime(card.GuestLeaveTime);
    answer.Add("RN", card.Room);
    answer.Add("GN", card.GuestName);
    answer.Add("GD", end.toString(QStringLiteral("yyMMdd")).toLatin1());
    answer.Add("DT", end.toString(QStringLiteral("HH:mm")).toLatin1());
    Finish(answer);
}

void KeyTask::Refuse(const QByteArray &answerStatus, const QString &text)
{
    Finish(AnswerRecord(answerStatus, ClearText(text)));
}

void KeyTask::Finish(const Record &answer)
{
    // This guard keeps a late reply or a second refusal from answering twice.
    if (m_answered)
        return;
    m_answered = true;
    Record stamped = answer;
    const QDateTime now = QDateTime::currentDateTime();
    stamped.Add("DA", now.toString(QStringLiteral("yyMMdd")).toLatin1());
    stamped.Add("TI", now.toString(QStringLiteral("HHmmss")).toLatin1());
    m_answer(stamped);
    // std::exchange clears m_finished before calling it, so a re-entrant Finish cannot call it
    // again. It always runs after the answer has been delivered.
    if (m_finished)
        std::exchange(m_finished, nullptr)();
}

} // namespace fias
