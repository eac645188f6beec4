#pragma once

#include "recordvalues.h"

#include <QLatin1StringView>
#include <QString>

#include <optional>

namespace kx::lockprotocol {
class JsonValue;
class JsonWriter;
} // namespace kx::lockprotocol

// The records a check-in and the keys store, as the station sends them and
// lockserver stores them: typed values, written straight to the protocol's
// JSON text and read straight from it, each member under the name of its
// column.
namespace kx::records {

// The columns of the records, spelled as the tables spell them.
namespace column {
inline constexpr QLatin1StringView Id{"ID"};
inline constexpr QLatin1StringView Rom{"Rom"};
inline constexpr QLatin1StringView EnOverride{"enOverride"};
inline constexpr QLatin1StringView Holder{"Holder"};
inline constexpr QLatin1StringView Explain{"Explain"};
inline constexpr QLatin1StringView CardType{"CardType"};
inline constexpr QLatin1StringView InputTime{"inputtime"};
inline constexpr QLatin1StringView DeadboltOverride{"Deadboltoverride"};
inline constexpr QLatin1StringView Override{"override"};
inline constexpr QLatin1StringView PassageMode{"Passagemode"};
inline constexpr QLatin1StringView CommonDoors{"CommonDoors"};
inline constexpr QLatin1StringView Room{"Room"};
inline constexpr QLatin1StringView StartTime{"StartTime"};
inline constexpr QLatin1StringView EndTime{"EndTime"};
inline constexpr QLatin1StringView CardStatus{"cardstatus"};
inline constexpr QLatin1StringView GuestName{"GuestName"};
inline constexpr QLatin1StringView GuestInTime{"GuestInTime"};
inline constexpr QLatin1StringView GuestLeaveTime{"GuestLeaveTime"};
inline constexpr QLatin1StringView InputUser{"InputUser"};
inline constexpr QLatin1StringView LeaveTime{"LeaveTime"};
} // namespace column

inline constexpr QLatin1StringView CardRecordTable{"MakeCardRecord"};
inline constexpr QLatin1StringView GuestRecordTable{"GuestInRecord"};

// A row of MakeCardRecord: one card made.
struct CardRecord
{
    QString rom; // the card's serial (its Rom text)
    int enOverride = 0;
    QString holder;
    QString explain;
    int cardType = 0;
    WallClock inputTime;
    int deadboltOverride = 0;
    int overrideFlag = 0;
    int passageMode = 0;
    QString commonDoors;
    int room = 0;
    // A card in modes 1 and 2 carries no period of its own: none is recorded.
    std::optional<WallClock> startTime, endTime;
};

// A row of GuestInRecord: one stay, open while its enOverride is 0.
struct GuestRecord
{
    QString guestName;
    int room = 0;
    QString rom;
    WallClock guestInTime, guestLeaveTime;
    QString inputUser;
    WallClock inputTime;
};

// The first value of a record that lockserver would not store, as its error
// text; empty when there is none. Texts must hold no NUL, times must be real.
QString CheckRecord(const CardRecord &record);
QString CheckRecord(const GuestRecord &record);

void WriteRecord(kx::lockprotocol::JsonWriter &out, const CardRecord &record);
void WriteRecord(kx::lockprotocol::JsonWriter &out, const GuestRecord &record);
// Reads a record written so; false with error set (naming the member) when
// a member is missing or of the wrong kind, or the object has another one.
bool ReadRecord(const kx::lockprotocol::JsonValue &in, CardRecord &record, QString &error);
bool ReadRecord(const kx::lockprotocol::JsonValue &in, GuestRecord &record, QString &error);

} // namespace kx::records
