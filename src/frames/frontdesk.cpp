/*
 * Builds the request frames the front desk sends and recognises the replies that come back. A
 * request frame is STX, four zero bytes and the command letter at byte 5, then fields of
 * separator, tag and value, then ETX; FrameHead, AddText and AddTime put these pieces together.
 * ClassifyReply looks at the bytes received so far and says whether to keep reading.
 * ParseCardReply and DescribeReply classify again before they decode, and ParseCardReply reads a
 * card reply's fields with the request decoder.
 */
#include "frontdesk.h"

#include "frames/codec.h"
#include "frames/resulttext.h"
#include "platform/datetime.h"
#include "platform/errors.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdint>

namespace frontdesk {

namespace {

// A card reply ends with "|D", six date bytes, "|O", six date bytes and ETX.
constexpr int CardReplyTail = 17;
// STX, five zero bytes, "|R", "|N" and the 17-byte tail: 1 + 5 + 2 + 2 + 17 = 27, a card reply
// with an empty room and holder.
constexpr int MinCardReplySize = 27;

QByteArray FrameHead(char command)
{
    QByteArray frame(6, '\0');
    frame[0] = char(kx::STX);
    frame[5] = command;
    return frame;
}

void AddText(QByteArray &frame, char tag, const QByteArray &value)
{
    frame += char(kx::FieldSeparator);
    frame += tag;
    frame += value;
}

void AddTime(QByteArray &frame, char tag, TDateTime value)
{
    // PutBcdDateTime writes exactly six bytes on either of its paths, so the array is filled.
    std::uint8_t bcd[6];
    PutBcdDateTime(bcd, value);
    frame += char(kx::FieldSeparator);
    frame += tag;
    frame += QByteArray(reinterpret_cast<const char *>(bcd), sizeof bcd);
}

} // namespace

bool ParseFrameTime(const QString &text, TDateTime &value, QString &error)
{
    static const QRegularExpression shape(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})$"));
    const QRegularExpressionMatch m = shape.match(text);
    if (!m.hasMatch()) {
        error = QStringLiteral("'%1' is not a time of the form yyyy-mm-dd hh:nn:ss").arg(text);
        return false;
    }
    const int year = m.captured(1).toInt();
    // PutBcdDateTime sends only the last two year digits and the decoder adds 2000, so 1999 or
    // 2100 would arrive as a different year.
    if (year < 2000 || year > 2099) {
        error = QStringLiteral("'%1': a frame carries only the years 2000 to 2099").arg(text);
        return false;
    }
    // A well-shaped text can still name no date or time, such as 2023-02-30; the encode error
    // becomes false with its message.
    try {
        const TDateTime date = kx::EncodeDate(year, m.captured(2).toInt(), m.captured(3).toInt());
        value = date + kx::EncodeTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), 0);
    } catch (const kx::ConvertError &e) {
        error = QStringLiteral("'%1': %2").arg(text, e.text());
        return false;
    }
    return true;
}

QByteArray CheckInFrame(const TCardInterface &request)
{
    // A check-in frame has the card reply's fields in the same order (R, N,
    // D, O); only byte 5 differs, the command letter in place of result 0.
    QByteArray frame(kx::ReplyBufferSize, '\0');
    // The buffer's 1025 bytes hold the longest card reply, 1024 bytes; truncate then cuts the
    // frame to the length written.
    auto *bytes = reinterpret_cast<std::uint8_t *>(frame.data());
    frame.truncate(BuildCardReply(request, bytes));
    frame[5] = kx::CheckInCommand;
    return frame;
}

QByteArray CheckOutFrame(const QByteArray &room)
{
    QByteArray frame = FrameHead(kx::CheckOutCommand);
    AddText(frame, kx::RoomTag, room);
    return frame + char(kx::ETX);
}

QByteArray DuplicateKeyFrame(const QByteArray &room, const std::optional<QByteArray> &holder,
                             std::optional<TDateTime> end)
{
    QByteArray frame = FrameHead(kx::DuplicateKeyCommand);
    AddText(frame, kx::RoomTag, room);
    // A missing holder or end leaves its field out of the frame altogether, not sent empty.
    if (holder)
        AddText(frame, kx::HolderTag, *holder);
    if (end)
        AddTime(frame, kx::EndTag, *end);
    return frame + char(kx::ETX);
}

QByteArray OneShotKeyFrame(const QByteArray &room, TDateTime start, TDateTime end,
                           const std::optional<QByteArray> &holder)
{
    QByteArray frame = FrameHead(kx::OneShotKeyCommand);
    AddText(frame, kx::RoomTag, room);
    if (holder)
        AddText(frame, kx::HolderTag, *holder);
    AddTime(frame, kx::StartTag, start);
    AddTime(frame, kx::EndTag, end);
    return frame + char(kx::ETX);
}

QByteArray CommandFrame(char command)
{
    return FrameHead(command) + char(kx::ETX);
}

ReplyState ClassifyReply(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return ReplyState::Incomplete;
    if (std::uint8_t(bytes[0]) != kx::STX)
        return ReplyState::Unknown;
    if (bytes.size() < kx::ResultReplySize)
        return ReplyState::Incomplete;
    // Only a result reply has ETX at byte 6; a card reply has the separator before R there.
    if (std::uint8_t(bytes[6]) == kx::ETX)
        return ReplyState::Result;
    if (bytes[5] != '\0' || bytes[6] != char(kx::FieldSeparator))
        return ReplyState::Unknown;
    const qsizetype n = bytes.size();
    if (n > kx::MaxCardReplySize)
        return ReplyState::Unknown;
    // Tail positions, worked for n = 27: separator at 10, D at 11, separator at 18, O at 19, ETX
    // at 26. A reply still too short stays Incomplete, so the caller keeps reading.
    if (n >= MinCardReplySize && std::uint8_t(bytes[n - 1]) == kx::ETX &&
        bytes[n - 9] == char(kx::FieldSeparator) && bytes[n - 8] == kx::EndTag &&
        bytes[n - CardReplyTail] == char(kx::FieldSeparator) && bytes[n - 16] == kx::StartTag)
        return ReplyState::Card;
    return ReplyState::Incomplete;
}

int ResultCode(const QByteArray &reply)
{
    // Read as unsigned, so the code is 0 to 255; the caller checks for a Result reply first, which
    // ensures byte 5 exists.
    return std::uint8_t(reply.at(5));
}

bool ParseCardReply(const QByteArray &reply, TCardInterface &card)
{
    if (ClassifyReply(reply) != ReplyState::Card)
        return false;
    // The card reply is laid out as a request frame whose command byte is 0:
    // with a command letter in its place the request decoder reads its fields.
    std::uint8_t buffer[kx::ReceiveBufferSize] = {};
    std::copy(reply.cbegin(), reply.cend(), buffer);
    buffer[5] = kx::ReadCardCommand;
    int command = 0;
    TCardInterface decoded;
    try {
        if (DecodeRequest(buffer, int(reply.size()), command, decoded) != kx::DecodeAccepted)
            return false;
    } catch (const kx::Error &) {
        return false; // a date byte that is no BCD date
    }
    // card changes only on success; on any failure the caller's record is left as it was.
    card = decoded;
    return true;
}

QByteArray DescribeReply(const QByteArray &reply, kx::ResultScope scope)
{
    TCardInterface card;
    switch (ClassifyReply(reply)) {
    case ReplyState::Result: {
        const int code = ResultCode(reply);
        // The scope chooses the key: code 19 under KeyRequests gives "rlroomnotoccupied".
        return QStringLiteral("result %1 %2").arg(code).arg(kx::ResultKey(qint16(code), scope)).toLatin1();
    }
    case ReplyState::Card:
        if (ParseCardReply(reply, card))
            return "room " + card.Room + "\nholder " + card.GuestName + "\nstart " +
                   kx::FormatDateTime(card.GuestInTime).toLatin1() + "\nend " +
                   kx::FormatDateTime(card.GuestLeaveTime).toLatin1();
        // A card reply whose dates do not decode falls through to the hex dump.
        break;
    case ReplyState::Incomplete:
    case ReplyState::Unknown: break;
    }
    // Incomplete bytes are dumped as well, such as "unrecognised reply: 02 00 00".
    return "unrecognised reply: " + reply.toHex(' ');
}

} // namespace frontdesk
