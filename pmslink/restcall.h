#pragma once

#include "keyjob.h"
#include "roomkeyrequest.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <variant>

namespace kx {
class ProgramFolder;
}

// A roomKeysOutbound call in the station's terms, and the key result it
// is answered with.
namespace pms::rest {

// responseCode of an answer.
namespace response {
inline const QByteArray Ok = "OK";
inline const QByteArray Busy = "BY";
inline const QByteArray Retry = "RY";
inline const QByteArray Unprocessable = "UR";
} // namespace response

// What a call came to: responseCode, responseText for the front-desk user,
// and what the answer tells of the key.
struct KeyResult
{
    QByteArray code;
    QString text;
    std::optional<QDateTime> validityStart; // the key's, or the card's on a read
    std::optional<QDateTime> validityEnd;
    std::optional<QByteArray> room; // the card's room on a read
};

// The station work the call asks for, or its answer at once. now is when
// the call came.
std::variant<KeyOrder, KeyResult> PlanCall(const RoomKeyRequest &request, const QDateTime &now);

// The answer for what the station made of the order; folder holds the
// stations' result texts.
KeyResult ResultOf(const RoomKeyRequest &request, const KeyOrder &order, const KeyOutcome &outcome,
                   const kx::ProgramFolder &folder);

// An answer for an encoderId no station serves.
KeyResult UnknownEncoder(const RoomKeyRequest &request);

// The key type for the metrics and the log: the request's when it is one of
// the contract's, else "other".
QByteArray KeyTypeName(const RoomKeyRequest &request);

} // namespace pms::rest
