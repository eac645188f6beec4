/*
 * Converts wall-clock date-times between their fields and the fixed text forms "yyyy-mm-dd" and
 * "yyyy-mm-dd hh:nn:ss", reading either UTF-16 or byte text, and checks fields against the
 * calendar. Parsing reads digit runs and separators at fixed positions, then refuses any field set
 * IsValid refuses; formatting writes the 19 characters by position into a buffer of either
 * character type.
 */
#include "recordvalues.h"

namespace kx::records {

namespace {

bool IsLeapYear(int year)
{
    // Gregorian rule: 2000 is leap because it divides by 400, while 1900 is not because it divides
    // by 100 but not by 400.
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month)
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12 to index the table; IsValid checks the month range before it calls
    // here.
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

char16_t At(QStringView text, qsizetype i)
{
    return text[i].unicode();
}
char16_t At(QByteArrayView text, qsizetype i)
{
    // Going through unsigned char keeps bytes 0x80 and above positive, so they fail the digit test
    // instead of comparing as negative values.
    return char16_t(static_cast<unsigned char>(text[i]));
}

// The decimal number of digits characters at at; false when one is no digit.
template <typename Text> bool Number(Text text, qsizetype at, qsizetype digits, int &value)
{
    value = 0;
    for (qsizetype i = at; i < at + digits; ++i) {
        const char16_t c = At(text, i);
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
    }
    return true;
}

} // namespace

bool IsValid(const WallClock &v)
{
    return v.year >= 1 && v.year <= 9999 && v.month >= 1 && v.month <= 12 && v.day >= 1 &&
           v.day <= DaysInMonth(v.year, v.month) && v.hour >= 0 && v.hour <= 23 && v.minute >= 0 &&
           v.minute <= 59 && v.second >= 0 && v.second <= 59;
}

namespace {

template <typename Char> void PutDateTime(Char *text, const WallClock &v)
{
    const auto put = [text](int at, int number, int digits) {
        // Writes the digits from the last position backwards with zero padding, so 7 with two
        // digits gives "07"; any higher digits beyond the width are dropped.
        for (int i = digits - 1; i >= 0; --i, number /= 10)
            text[at + i] = Char('0' + number % 10);
    };
    put(0, v.year, 4);
    text[4] = Char('-');
    put(5, v.month, 2);
    text[7] = Char('-');
    put(8, v.day, 2);
    text[10] = Char(' ');
    put(11, v.hour, 2);
    text[13] = Char(':');
    put(14, v.minute, 2);
    text[16] = Char(':');
    put(17, v.second, 2);
}

} // namespace

QString DateTimeText(const WallClock &value)
{
    char16_t text[19];
    PutDateTime(text, value);
    return QString(reinterpret_cast<const QChar *>(text), 19);
}

void PutDateTimeText(char *text, const WallClock &value)
{
    // Writes exactly 19 bytes and no terminating NUL; the caller's buffer must hold them.
    PutDateTime(text, value);
}

namespace {

template <typename Text> bool Parse(Text text, WallClock &value)
{
    WallClock v;
    if (text.size() != 10 && text.size() != 19)
        return false;
    if (!Number(text, 0, 4, v.year) || At(text, 4) != u'-' || !Number(text, 5, 2, v.month) ||
        At(text, 7) != u'-' || !Number(text, 8, 2, v.day))
        return false;
    if (text.size() == 19 &&
        (At(text, 10) != u' ' || !Number(text, 11, 2, v.hour) || At(text, 13) != u':' ||
         !Number(text, 14, 2, v.minute) || At(text, 16) != u':' || !Number(text, 17, 2, v.second)))
        return false;
    if (!IsValid(v))
        return false;
    // value is assigned only on success, so a failed parse leaves the caller's value unchanged.
    value = v;
    return true;
}

} // namespace

bool ParseDateTimeText(QStringView text, WallClock &value)
{
    return Parse(text, value);
}

bool ParseDateTimeText(QByteArrayView text, WallClock &value)
{
    return Parse(text, value);
}

bool IsStorableText(QStringView text)
{
    return !text.contains(QChar(u'\0'));
}

} // namespace kx::records
