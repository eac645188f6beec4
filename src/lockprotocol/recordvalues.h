#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The values the lock database's records carry, as the station writes them
// and lockserver takes them: one rule for both, so that the station can tell
// before it writes a card whether lockserver will store its records.
namespace kx::records {

// A date and time of day as a wall clock shows it: no time zone, so that a
// time that the local zone skips or shows twice is carried as it is.
struct WallClock
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Reads "yyyy-mm-dd" (the time of day 00:00:00) or "yyyy-mm-dd hh:nn:ss"; false
// for any other form, or for a date or time of day that the calendar does not have.
bool ParseDateTimeText(QStringView text, WallClock &value);
bool ParseDateTimeText(QByteArrayView text, WallClock &value);
inline bool IsDateTimeText(QStringView text)
{
    WallClock value;
    return ParseDateTimeText(text, value);
}

// Whether the calendar and the clock have value, in the years the text form holds (1 to 9999).
bool IsValid(const WallClock &value);
// "yyyy-mm-dd hh:nn:ss" (a valid value).
QString DateTimeText(const WallClock &value);
// The same 19 characters into text.
void PutDateTimeText(char *text, const WallClock &value);

// Whether every backend can store text: PostgreSQL text holds no NUL character.
bool IsStorableText(QStringView text);

} // namespace kx::records
