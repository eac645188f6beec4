#include "recordvalues.h"

namespace kx::records {

namespace {

bool IsLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month)
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// The decimal number of digits characters at at; false when one is no digit.
bool Number(QStringView text, qsizetype at, qsizetype digits, int &value)
{
    value = 0;
    for (qsizetype i = at; i < at + digits; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
    }
    return true;
}

} // namespace

bool ParseDateTimeText(QStringView text, WallClock &value)
{
    WallClock v;
    if (text.size() != 10 && text.size() != 19)
        return false;
    if (!Number(text, 0, 4, v.year) || text[4] != u'-' || !Number(text, 5, 2, v.month) || text[7] != u'-' ||
        !Number(text, 8, 2, v.day))
        return false;
    if (v.year < 1 || v.month < 1 || v.month > 12 || v.day < 1 || v.day > DaysInMonth(v.year, v.month))
        return false;
    if (text.size() == 19 &&
        (text[10] != u' ' || !Number(text, 11, 2, v.hour) || text[13] != u':' ||
         !Number(text, 14, 2, v.minute) || text[16] != u':' || !Number(text, 17, 2, v.second) ||
         v.hour > 23 || v.minute > 59 || v.second > 59))
        return false;
    value = v;
    return true;
}

bool IsStorableText(QStringView text)
{
    return !text.contains(QChar(u'\0'));
}

} // namespace kx::records
