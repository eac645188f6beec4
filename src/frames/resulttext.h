#pragma once

#include "platform/programfolder.h"

#include <QString>

namespace kx {

// The result codes that are told apart by name; ResultKey gives each one's
// text key. A card call's result is the encoder library's, and its failures
// (negative) are these codes made negative.
constexpr int SuccessCode = 0;              // rlOK
constexpr int NoCardCode = 1;               // rlCardPlace: no card on the encoder
constexpr int EncoderConnectionCode = 2;    // rlMakeCardMachineConn
constexpr int PortOpenErrorCode = 6;        // rlComProtOpenError: the encoder's port
constexpr int PortInUseCode = 11;           // rlPortUseingError: the encoder's port
constexpr int CorrespondenceErrorCode = 12; // rlCorrespondenceError: the encoder does not answer
// What a card call of the encoder library gives when it succeeds.
constexpr int EncoderCallSuccess = 1;

// Code of a failure that has no key of its own.
constexpr int UnknownResultCode = 16;
// Codes of the room check: a room with an open stay (or being checked in),
// and a room that is none of the hotel's.
constexpr int RoomOccupiedCode = 17;
constexpr int RoomNotFoundCode = 18;
// A card request whose values no card or record can carry (a period that ends
// before it starts, or in the minute it starts): rlParameterInvalid, the code
// the encoder library gives for values it cannot write.
constexpr int ParameterInvalidCode = 8;

// Codes that only the key requests (duplicate and one-shot key) give: a room
// with no open stay, and a key period that is no period or lies outside the
// stay. For the other requests they stay codes without a key of their own.
constexpr int NoOpenStayCode = 19;
constexpr int InvalidKeyPeriodCode = 20;

// Which requests' codes a lookup is for.
enum class ResultScope { StayRequests, KeyRequests };

// The profile key that names the text of a result code; codes without a key
// of their own (16, negative, above 18) give "rlUnKnown".
QString ResultKey(qint16 code, ResultScope scope = ResultScope::StayRequests);

// The text for a result code from "Db/EncodeMsg.ini" in the program folder,
// always section "1033". The file is read afresh on every call; a missing
// file, section or key gives the empty text.
QString GetResultText(const ProgramFolder &folder, qint16 code,
                      ResultScope scope = ResultScope::StayRequests);

} // namespace kx
