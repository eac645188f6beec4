#pragma once

#include "recordvalues.h"

#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>

#include <cstdint>
#include <optional>

// The records-store contract that the station and lockserver share, declared
// once: the server object, its port, the protocol version, the names of the
// messages and their fields, the providers, and the statements the providers
// run, each with its text as it goes on the wire. The station formats the
// statements from here and lockserver recognises them from here.
namespace kx::lockprotocol {

inline constexpr QLatin1StringView ServerObjectName{"LockInterfaceServer.TLockInterfaceServer"};
// The port lockserver listens on and the stations connect to unless told otherwise.
constexpr std::uint16_t StorePort = 2008;
// 4: the check-in's room claim and the storing of its two records are
// requests of their own (claim, storeCheckIn), so is a card record
// (storeCard); a statement's columns go once per connection; a request may
// depend on the one before it (ifPreviousOk). A station and a lockserver
// talk only when they speak the same version.
constexpr int ProtocolVersion = 4;

// The operations a request names ("op").
namespace op {
inline constexpr QLatin1StringView Hello{"hello"};
inline constexpr QLatin1StringView Open{"open"};
inline constexpr QLatin1StringView Execute{"execute"};
inline constexpr QLatin1StringView Apply{"apply"};
inline constexpr QLatin1StringView Claim{"claim"};
inline constexpr QLatin1StringView Release{"release"};
inline constexpr QLatin1StringView StoreCheckIn{"storeCheckIn"};
inline constexpr QLatin1StringView StoreCard{"storeCard"};
// Every operation, in this order.
inline constexpr QLatin1StringView All[] = {Hello, Open,    Execute,      Apply,
                                            Claim, Release, StoreCheckIn, StoreCard};
} // namespace op

// The fields of requests and answers.
namespace field {
inline constexpr QLatin1StringView Op{"op"};
inline constexpr QLatin1StringView Ok{"ok"};
inline constexpr QLatin1StringView Error{"error"};
inline constexpr QLatin1StringView Server{"server"};
inline constexpr QLatin1StringView Protocol{"protocol"};
inline constexpr QLatin1StringView Nonce{"nonce"};
inline constexpr QLatin1StringView StationKey{"stationKey"};
inline constexpr QLatin1StringView Proof{"proof"};
inline constexpr QLatin1StringView Station{"station"};
inline constexpr QLatin1StringView Provider{"provider"};
inline constexpr QLatin1StringView Sql{"sql"};
inline constexpr QLatin1StringView Rows{"rows"};
inline constexpr QLatin1StringView Columns{"columns"};
inline constexpr QLatin1StringView ColumnsId{"columnsId"};
inline constexpr QLatin1StringView Name{"name"};
inline constexpr QLatin1StringView Type{"type"};
inline constexpr QLatin1StringView RowsAffected{"rowsAffected"};
inline constexpr QLatin1StringView MaxErrors{"maxErrors"};
inline constexpr QLatin1StringView ErrorCount{"errorCount"};
inline constexpr QLatin1StringView Committed{"committed"};
inline constexpr QLatin1StringView Failed{"failed"};
inline constexpr QLatin1StringView Row{"row"};
inline constexpr QLatin1StringView Reencoded{"reencoded"};
inline constexpr QLatin1StringView Skipped{"skipped"};
inline constexpr QLatin1StringView IfPreviousOk{"ifPreviousOk"};
inline constexpr QLatin1StringView Room{"room"};
inline constexpr QLatin1StringView Claim{"claim"};
inline constexpr QLatin1StringView Card{"card"};
inline constexpr QLatin1StringView Guest{"guest"};
} // namespace field

// What a claim found, as its answer's "claim" names it.
enum class ClaimOutcome { Claimed, Occupied, NoSuchRoom };
QLatin1StringView ClaimOutcomeName(ClaimOutcome outcome);
std::optional<ClaimOutcome> FindClaimOutcome(QLatin1StringView name);

// The providers of the server object.
enum class Provider : std::uint8_t {
    ReadCard,
    WriteMakeRecord,
    WriteCheckInRecord,
    WriteCheckOutRecord,
    Public
};
inline constexpr int ProviderCount = 5;
QLatin1StringView ProviderName(Provider provider);
std::optional<Provider> FindProvider(QByteArrayView name);

// The statements the providers run.
enum class Statement : std::uint8_t {
    RoomExists,       // select top 1 room from roominfo Where (Room ={room})
    RoomOccupied,     // select top 1 room from GuestInRecord Where (enOverride=0) And(Room ={room})
    FirstCardRecord,  // select top 1 * from MakeCardRecord
    FirstGuestRecord, // select top 1 * from GuestInRecord
    CloseStays,       // Update GuestInRecord Set enOverride=1,LeaveTime='{time}' Where (Room ={room})...
    RevokeCards,      // update MakeCardRecord set cardstatus=1,explain= 'Revoke time:{time}' Where (Room ...
    ValidCardsOfRom,  // Select * From MakeCardRecord Where (cardstatus=0) And (Rom='{rom}')
    OpenStay,         // select top 1 * from GuestInRecord Where (enOverride=0) And(Room ={room})
    RevokeCardOfRom,  // update MakeCardRecord set cardstatus=1,explain= 'Revoke time:{time}' Where (Rom=...
};
inline constexpr int StatementCount = 9;

struct StatementDef
{
    Statement id;
    Provider provider;
    bool returnsRows; // opened (true) or executed (false)
    // The text, with {room}, {time} and {rom} where the values go.
    QLatin1StringView text;
};
const StatementDef &Definition(Statement id);

// A statement's values: the room number, the date-time text and the card
// serial, each where the statement has one.
struct StatementValues
{
    qint64 room = 0;
    QString time;
    QString rom;
};

// The statement's text with its values, as the station sends it.
QString FormatStatement(Statement id, const StatementValues &values = {});
// A time as the check-out statements carry it: "yyyy-mm-dd hh:nn:ss", or
// only the date when the time is exactly midnight.
QString StatementTime(const records::WallClock &time);

// The longest statement text recognised; the statements above are far shorter.
constexpr qsizetype MaxStatementLength = 4096;

struct RecognizedStatement
{
    Statement id;
    StatementValues values; // checked: a room is digits, a time a date-time, a rom hexadecimal
};

// Recognises sql (UTF-8) among the statements provider runs for an open
// (returnsRows) or an execute: in any letter case, with any blanks between
// its words and a trailing ';', in one pass over the text. Raises kx::Error
// with the reason when it is none of them: a text over MaxStatementLength, a
// second statement, a statement of the other kind, a value that fails its
// check, or any other text ("Statement refused by provider NAME: SQL").
RecognizedStatement Recognize(Provider provider, bool returnsRows, QByteArrayView sql);

} // namespace kx::lockprotocol
