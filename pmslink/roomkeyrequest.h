#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The body of a roomKeysOutbound call, read leniently: the forms OPERA and
// its samples send are all taken, unknown fields are ignored, and a body
// that is no JSON object, lacks a required field or holds a field of the
// wrong kind is refused with the problem named.
namespace pms::rest {

struct ReservationId
{
    QString id;
    QString type;
};

struct KeyOption
{
    QString code;
    QString description;
};

struct RoomKeyRequest
{
    QString keyType;
    QString encoderTerminal;
    QString encoderId;
    QString roomKeyType;
    QString keyUserType;
    QDateTime keyRequestTime; // local time
    QString roomId;
    QString oldRoomId;
    // noOfKeys as a number (1 when missing); noOfKeysValid false for text
    // that is no whole number.
    qint64 noOfKeys = 1;
    bool noOfKeysValid = true;
    QList<ReservationId> reservationIdList; // entries without an id skipped
    bool guestShareFlag = false;
    bool oldGuestShareFlag = false;
    std::optional<QDateTime> keyValidityStart; // local time
    std::optional<QDateTime> keyValidityEnd;
    QStringList additionalRooms; // empty entries skipped
    QStringList oldAdditionalRooms;
    QList<KeyOption> keyOptions; // entries without a code skipped
    QString userId;
    QString cardSerialNumber;
    // keyTrack and printData are taken and not used.
};

// The kinds of value the fields take.
enum class FieldKind { Text, DateTime, Integer, Boolean, ReservationIds, TextList, KeyOptions, Object };

struct FieldSpec
{
    const char *name;
    FieldKind kind;
    bool required;
};

// Every field the body is read for, in the order of the contract's schema.
const std::vector<FieldSpec> &RequestFields();

// Gives the request, or nothing with the problem in words (for a 400).
std::optional<RoomKeyRequest> ParseRoomKeyRequest(const QByteArray &body, QString &problem);

// A date-time as OPERA sends it ("2024-02-26T16:16:10.295Z", with an offset,
// or without a zone, which is taken as local time), in local time.
std::optional<QDateTime> ParseKeyTime(const QString &text);
// Local time with its offset: "2024-02-26T17:16:10.295+01:00".
QString FormatKeyTime(const QDateTime &time);

} // namespace pms::rest
