#include "fiastask.h"

#include "fiasanswers.h"

#include "frames/codec.h"
#include "frames/resulttext.h"

#include <QDate>
#include <QTime>

namespace fias {

namespace {

// FIAS dates are YYMMDD of this century.
std::optional<QDate> ParseDate(const QByteArray &text)
{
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
    for (const char *format : {"HH:mm", "HHmm", "HH:mm:ss", "HHmmss"}) {
        const QTime time = QTime::fromString(QString::fromLatin1(text), QLatin1StringView(format));
        if (time.isValid())
            return time;
    }
    return std::nullopt;
}

// A date and a time of day as the wall clock shows them, with no time zone in
// between: a time the local zone skips (the night the clocks go forward) is
// carried as the PMS gave it, as lock times and records carry it.
TDateTime ToDateTime(const QDate &date, const QTime &time)
{
    return kx::CombineDateTime(kx::EncodeDate(date.year(), date.month(), date.day()),
                               kx::EncodeTime(time.hour(), time.minute(), time.second(), 0));
}

TDateTime AddMinutes(TDateTime value, qint64 minutes)
{
    return value + double(minutes) / (24 * 60);
}

Record Answer(const Record &request, const QByteArray &answerStatus, const QByteArray &clearText)
{
    const bool read = request.id() == ids::KeyRead;
    Record answer(read ? ids::KeyRead : ids::KeyAnswer);
    answer.Add("AS", answerStatus);
    answer.Add("CT", clearText.left(MaxClearText));
    // Several workstations may share a coder: both go back, and G# with them.
    for (const char *field : {"KC", "WS", "G#"})
        if (request.Has(field))
            answer.Add(field, request.Value(field));
    return answer;
}

Record Stamped(Record answer)
{
    const QDateTime now = QDateTime::currentDateTime();
    answer.Add("DA", now.toString(QStringLiteral("yyMMdd")).toLatin1());
    answer.Add("TI", now.toString(QStringLiteral("HHmmss")).toLatin1());
    return answer;
}

} // namespace

std::variant<pms::KeyOrder, Refusal> PlanKeyRecord(const Record &request, const pms::Settings &settings,
                                                   const QDateTime &now)
{
    using Kind = pms::KeyOrder::Kind;
    pms::KeyOrder order;
    order.room = request.Value("RN");
    const QByteArray &id = request.id();
    // An offline lock system cannot change a key it has already cut.
    if (id == ids::KeyChange)
        return Refusal{status::Unprocessable, texts::KeyChange};
    if (id == ids::KeyDelete) {
        order.kind = Kind::CheckOut;
        return order;
    }
    if (id == ids::KeyRead) {
        order.kind = Kind::Read;
        return order;
    }
    const QByteArray type = request.Value("KT");
    if (type != "N" && type != "D" && type != "O")
        return Refusal{status::Unprocessable, texts::KeyType};

    // The departure: GD at DT, or at the configured departure time.
    std::optional<TDateTime> departure;
    if (request.Has("GD")) {
        const std::optional<QDate> date = ParseDate(request.Value("GD"));
        const std::optional<QTime> time = request.Value("DT").isEmpty()
                                              ? std::optional(settings.departureTime)
                                              : ParseTime(request.Value("DT"));
        if (!date || !time)
            return Refusal{status::Unprocessable, texts::NoDeparture};
        departure = ToDateTime(*date, *time);
    }

    order.holder = request.Value("GN");
    order.start = ToDateTime(now.date(), now.time());
    if (type == "N") {
        if (!departure)
            return Refusal{status::Unprocessable, texts::NoDeparture};
        // A stay that begins on a later day opens the door from that day on.
        if (const std::optional<QDate> arrival = ParseDate(request.Value("GA"));
            arrival && *arrival > now.date())
            order.start = ToDateTime(*arrival, QTime(0, 0));
        order.end = *departure;
        order.hasEnd = true;
        order.kind = Kind::NewKey;
    } else if (type == "D") {
        order.hasEnd = departure.has_value();
        if (departure)
            order.end = *departure;
        order.kind = Kind::Duplicate;
    } else {
        // Counted on the wall clock, as lock times are.
        if (settings.oneShotMinutes > 0)
            order.end = AddMinutes(order.start, settings.oneShotMinutes);
        else if (departure)
            order.end = *departure;
        else
            order.end = AddMinutes(order.start, pms::Settings::OneShotFallbackMinutes);
        order.hasEnd = true;
        order.kind = Kind::OneShot;
    }
    if (order.hasEnd && order.end <= order.start)
        return Refusal{status::Unprocessable, texts::PastDeparture};
    return order;
}

Record AnswerRecord(const Record &request, const pms::KeyOutcome &outcome, const kx::ProgramFolder &folder)
{
    using Status = pms::KeyOutcome::Status;
    switch (outcome.status) {
    case Status::Busy: return RefusalRecord(request, {status::Busy, texts::Busy});
    case Status::Unreachable: return RefusalRecord(request, {status::Retry, texts::Unreachable});
    case Status::NoAnswer: return RefusalRecord(request, {status::Unprocessable, texts::NoAnswer});
    case Status::Garbled: return RefusalRecord(request, {status::Unprocessable, texts::Garbled});
    case Status::Done: break;
    }
    if (outcome.card) {
        const TCardInterface &card = *outcome.card;
        // A card without a room (a blank one) reads back as room " ".
        if (card.Room.trimmed().isEmpty())
            return RefusalRecord(request, {status::NotFound, texts::BlankCard});
        Record answer = Answer(request, status::Ok, ResultClearText(folder, 0, kx::ReadCardCommand));
        // The card's end as the wall clock shows it ("yyyy-mm-dd hh:nn:ss").
        const QByteArray end = kx::FormatDateTime(card.GuestLeaveTime).toLatin1();
        answer.Add("RN", card.Room);
        answer.Add("GN", card.GuestName);
        answer.Add("GD", end.mid(2, 2) + end.mid(5, 2) + end.mid(8, 2));
        answer.Add("DT", end.mid(11, 5));
        return Stamped(answer);
    }
    // A KD comes at check-out, mostly with no card on the coder: the station
    // has closed the stay and revoked its cards before it found none, so the
    // PMS hears that the check-out is done.
    if (request.id() == ids::KeyDelete && outcome.code == kx::NoCardCode)
        return RefusalRecord(request, {status::Ok, texts::CheckedOutNoCard});
    return Stamped(Answer(request, AnswerStatus(outcome.code, outcome.command),
                          ResultClearText(folder, outcome.code, outcome.command)));
}

Record RefusalRecord(const Record &request, const Refusal &refusal)
{
    return Stamped(Answer(request, refusal.status, ClearText(refusal.text)));
}

QByteArray KeyTypeName(const Record &request)
{
    const QByteArray &id = request.id();
    if (id == ids::KeyDelete)
        return "Remove";
    if (id == ids::KeyRead)
        return "Read";
    if (id == ids::KeyChange)
        return "ModifyStay";
    const QByteArray type = request.Value("KT");
    if (type == "N")
        return "New";
    if (type == "D")
        return "Duplicate";
    if (type == "O")
        return "OneShot";
    return "other";
}

} // namespace fias
