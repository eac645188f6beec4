/*
 * Turns a parsed roomKeysOutbound request either into a KeyOrder for a station or into an
 * immediate KeyResult refusal, and later turns what the station made of that order into the
 * KeyResult that is sent back. PlanCall checks a request in a fixed order (key medium, unserved
 * key types, key count, kind, room, extra rooms, validity), and the first check that fails gives
 * the refusal. ResultOf maps the outcome's status and the station's result code onto the four
 * response codes, taking the texts from the stations' result file in the program folder where one
 * exists.
 */
#include "restcall.h"

#include "fiasanswers.h"

#include "frames/codec.h"
#include "frames/resulttext.h"

namespace pms::rest {

namespace {

// The key types of the contract: what each does here.
const QString New = QStringLiteral("New");
const QString Lost = QStringLiteral("Lost"); // served as New
const QString Duplicate = QStringLiteral("Duplicate");
const QString ReEncode = QStringLiteral("ReEncode"); // served as Duplicate
const QString OneShot = QStringLiteral("OneShot");
const QString Remove = QStringLiteral("Remove");
const QString Read = QStringLiteral("Read");
const QString ModifyStay = QStringLiteral("ModifyStay");
const QString RoomMove = QStringLiteral("RoomMove");
const QString HardKey = QStringLiteral("HardKey");

// The longest holder and room texts put into a frame.
constexpr int MaxHolder = 40;
// Room and holder texts are kept short for the frame; a room longer than MaxRoom is no room at all
// under IsRoomNumber.
constexpr int MaxRoom = 16;

// Texts of our own, for what never reached a station's result code.
QString Offline(const QString &what)
{
    return QStringLiteral("This lock system writes cards offline: %1 is not available; cut a new key "
                          "(Remove, then New) instead")
        .arg(what);
}
QString OnlyCards(const QString &roomKeyType)
{
    return QStringLiteral("This lock system writes cards offline: only HardKey keys can be made, not %1")
        .arg(roomKeyType);
}
QString RoomUnknown(const QString &room)
{
    return QStringLiteral("Room %1 is not known to the lock system").arg(room.left(MaxRoom));
}
QString EncoderText(const QString &encoder, const char *what)
{
    // The encoder id is cut to 16 characters, so a long id from the request cannot swell the text.
    return QStringLiteral("Encoder %1 %2").arg(encoder.left(16), QLatin1StringView(what));
}
const QString OneKeyPerCall = QStringLiteral("One key per call: noOfKeys must be 1");
const QString NoRoom = QStringLiteral("roomId is missing");
const QString NoEnd = QStringLiteral("keyValidityEnd is missing: the key needs an end");
const QString EndBeforeStart = QStringLiteral("The key's validity ends before it starts");
const QString EndPassed = QStringLiteral("The key's validity ends in the past");
const QString OutOfRange = QStringLiteral("The key's validity lies outside the years 2000 to 2099");
const QString ExtraRooms =
    QStringLiteral("This lock system makes keys for one room: additionalRooms cannot be served");
const QString BlankCard = QStringLiteral("The card holds no key");
const QString RemovedNoCard = QStringLiteral("Keys removed; no card was erased");
const QString Removed = QStringLiteral("Keys removed; the card was erased");

KeyResult Result(const QByteArray &code, const QString &text)
{
    KeyResult result;
    result.code = code;
    result.text = text;
    return result;
}

// Key type names match without regard to case, so "new" and "NEW" both count as New.
bool Is(const QString &value, const QString &name)
{
    return value.compare(name, Qt::CaseInsensitive) == 0;
}

// Room numbers are digits (the station reads leading zeros away); anything
// else is no room, and never goes into a frame.
bool IsRoomNumber(const QString &room)
{
    // For example, "0105" passes and goes into the frame as written, while "12A" and an empty room
    // fail.
    if (room.isEmpty() || room.size() > MaxRoom)
        return false;
    for (const QChar c : room)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// The holder the station records: the reservation's confirmation number
// (OPERA sends no name), else its reservation id; printable ASCII without
// the frames' field separator.
QByteArray Holder(const RoomKeyRequest &request)
{
    // Confirmation ids are searched first over the whole list, and a Reservation id is used only
    // when no confirmation is found; among several ids of the same type the first wins, since id
    // is set only while it is still empty.
    QString id;
    for (const char *type : {"Confirmation", "Reservation"}) {
        for (const ReservationId &r : request.reservationIdList)
            if (id.isEmpty() && r.type.compare(QLatin1StringView(type), Qt::CaseInsensitive) == 0)
                id = r.id;
    }
    QByteArray holder;
    // Spaces, control characters, non-ASCII characters and '|' are dropped rather than replaced,
    // and the result is then cut to MaxHolder; an id made only of such characters gives an empty
    // holder.
    for (const QChar c : id)
        if (c.unicode() > 0x20 && c.unicode() < 0x7f && c != u'|')
            holder += char(c.unicode());
    return holder.left(MaxHolder);
}

bool InFrameYears(const QDateTime &time)
{
    return time.date().year() >= 2000 && time.date().year() <= 2099;
}

} // namespace

QByteArray KeyTypeName(const RoomKeyRequest &request)
{
    // HardKey is not in this list, so a keyType naming it comes out as "other"; the name given
    // back is the contract's spelling, not the request's.
    for (const QString &name : {New, Lost, Duplicate, ReEncode, OneShot, Remove, Read, ModifyStay, RoomMove})
        if (Is(request.keyType, name))
            return name.toLatin1();
    return "other";
}

std::variant<KeyOrder, KeyResult> PlanCall(const RoomKeyRequest &request, const QDateTime &now)
{
    // The medium is checked before the key type, so any request that is not HardKey is refused,
    // whatever its key type.
    if (!Is(request.roomKeyType, HardKey))
        return Result(response::Unprocessable, OnlyCards(request.roomKeyType.left(32)));
    const QString type = request.keyType;
    if (Is(type, ModifyStay) || Is(type, RoomMove))
        return Result(response::Unprocessable, Offline(Is(type, ModifyStay) ? ModifyStay : RoomMove));
    // A count that is not valid is refused with the same text as a count other than 1.
    if (!request.noOfKeysValid || request.noOfKeys != 1)
        return Result(response::Unprocessable, OneKeyPerCall);

    KeyOrder order;
    if (Is(type, New) || Is(type, Lost))
        order.kind = KeyOrder::Kind::NewKey;
    else if (Is(type, Duplicate) || Is(type, ReEncode))
        order.kind = KeyOrder::Kind::Duplicate;
    else if (Is(type, OneShot))
        order.kind = KeyOrder::Kind::OneShot;
    else if (Is(type, Remove))
        order.kind = KeyOrder::Kind::CheckOut;
    else if (Is(type, Read))
        return order; // Kind::Read: no room, no times
    else
        return Result(response::Unprocessable,
                      QStringLiteral("Key type '%1' is not served").arg(type.left(32)));

    if (request.roomId.isEmpty())
        return Result(response::Unprocessable, NoRoom);
    if (!IsRoomNumber(request.roomId))
        return Result(response::Unprocessable, RoomUnknown(request.roomId));
    order.room = request.roomId.toLatin1();
    // Remove needs only the room: additional rooms and validity are never looked at for a
    // check-out.
    if (order.kind == KeyOrder::Kind::CheckOut)
        return order;
    if (!request.additionalRooms.isEmpty())
        return Result(response::Unprocessable, ExtraRooms);

    // A OneShot key carries no holder.
    order.holder = order.kind == KeyOrder::Kind::OneShot ? QByteArray() : Holder(request);
    // A missing start is taken as now, so a key with only an end starts when the call came.
    const QDateTime start = request.keyValidityStart.value_or(now);
    if (order.kind == KeyOrder::Kind::Duplicate) {
        // A duplicate key lasts as the stay does, or until the end given.
        order.hasEnd = request.keyValidityEnd.has_value();
        if (!order.hasEnd)
            return order;
        // For a duplicate only the end's year range is checked; the start is not used.
        if (!InFrameYears(*request.keyValidityEnd))
            return Result(response::Unprocessable, OutOfRange);
        order.end = kx::FromQDateTime(*request.keyValidityEnd);
        return order;
    }
    if (!request.keyValidityEnd)
        return Result(response::Unprocessable, NoEnd);
    // The checks run in this order: year range, then end after start, then end after now. For
    // example, with no start given, start is now, so an end one hour ago gives EndBeforeStart;
    // EndPassed comes only when a start is given and both start and end lie before now.
    const QDateTime end = *request.keyValidityEnd;
    if (!InFrameYears(start) || !InFrameYears(end))
        return Result(response::Unprocessable, OutOfRange);
    if (end <= start)
        return Result(response::Unprocessable, EndBeforeStart);
    if (end <= now)
        return Result(response::Unprocessable, EndPassed);
    order.start = kx::FromQDateTime(start);
    order.end = kx::FromQDateTime(end);
    order.hasEnd = true;
    return order;
}

KeyResult ResultOf(const RoomKeyRequest &request, const KeyOrder &order, const KeyOutcome &outcome,
                   const kx::ProgramFolder &folder)
{
    using Status = KeyOutcome::Status;
    // Every status other than Done means the station gave no result code, so the texts are this
    // file's own; only an unreachable encoder is answered with Retry.
    switch (outcome.status) {
    case Status::Busy: return Result(response::Busy, EncoderText(request.encoderId, "is busy"));
    case Status::Unreachable:
        return Result(response::Retry, EncoderText(request.encoderId, "cannot be reached"));
    case Status::NoAnswer:
        return Result(response::Unprocessable, EncoderText(request.encoderId, "did not answer"));
    case Status::Garbled:
        return Result(response::Unprocessable,
                      EncoderText(request.encoderId, "answered with bytes that are no reply"));
    case Status::Done: break;
    }
    // A read outcome carries the card, and the card's room and guest times go back as they are.
    if (outcome.card) {
        // A card without a room (a blank one) reads back as room " ".
        if (outcome.card->Room.trimmed().isEmpty())
            return Result(response::Unprocessable, BlankCard);
        KeyResult result = Result(response::Ok, kx::GetResultText(folder, kx::SuccessCode));
        result.room = outcome.card->Room;
        result.validityStart = kx::ToQDateTime(outcome.card->GuestInTime);
        result.validityEnd = kx::ToQDateTime(outcome.card->GuestLeaveTime);
        return result;
    }
    const int code = outcome.code;
    const bool remove = order.kind == KeyOrder::Kind::CheckOut;
    // The check-out closed the stay and revoked its cards before it looked
    // for a card to erase: with none on the encoder it is done all the same.
    if (remove && code == kx::NoCardCode)
        return Result(response::Ok, RemovedNoCard);
    // An unknown room is answered with this file's own text naming the requested room, not with
    // the station's text.
    if (code == kx::RoomNotFoundCode)
        return Result(response::Unprocessable, RoomUnknown(request.roomId));
    // One code can have different texts for key requests and for stay requests, so the scope
    // follows the command the station answered.
    const kx::ResultScope scope =
        fias::IsKeyRequest(outcome.command) ? kx::ResultScope::KeyRequests : kx::ResultScope::StayRequests;
    QString text = kx::GetResultText(folder, static_cast<qint16>(code), scope).simplified();
    // When the result file has no text for the code, the bare code is given instead.
    if (text.isEmpty())
        text = QStringLiteral("The station answered with result code %1").arg(code);
    switch (code) {
    case kx::SuccessCode: {
        // Validity is echoed from the order: both ends for every kind except CheckOut and
        // Duplicate, only the end for a duplicate that has one, and none for a check-out.
        KeyResult result = Result(response::Ok, remove ? Removed : text);
        if (order.kind != KeyOrder::Kind::CheckOut && order.kind != KeyOrder::Kind::Duplicate) {
            result.validityStart = kx::ToQDateTime(order.start);
            result.validityEnd = kx::ToQDateTime(order.end);
        } else if (order.kind == KeyOrder::Kind::Duplicate && order.hasEnd) {
            result.validityEnd = kx::ToQDateTime(order.end);
        }
        return result;
    }
    // No card on the encoder is worth a retry, a port in use is Busy, and every other code is
    // Unprocessable.
    case kx::NoCardCode: return Result(response::Retry, text);
    case kx::PortInUseCode: return Result(response::Busy, text);
    default: return Result(response::Unprocessable, text);
    }
}

KeyResult UnknownEncoder(const RoomKeyRequest &request)
{
    return Result(response::Unprocessable,
                  EncoderText(request.encoderId, "is not known to this lock system"));
}

} // namespace pms::rest
