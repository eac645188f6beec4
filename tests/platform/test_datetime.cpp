/*
 * Tests the date-time helpers built on a day count. A date is the number of whole days from an
 * epoch day, and the time of day is the fraction. Values decode back to the same parts across
 * years 1 to 9999, and out-of-range input raises fixed messages. The file also covers text
 * formatting with and without the time, conversion to and from QDateTime and the local system
 * clock, and integer parsing with StrToInt.
 */
#include "platform/datetime.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace kx;

TEST(DateTime, EncodesDaysSince18991230)
{
    // The epoch day is 0, each day after adds 1 and the day before is -1, so the second day after
    // the epoch is 2; noon is half a day, 0.5.
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDate(2024, 5, 20), 45432.0);
    EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
}

TEST(DateTime, DecodesWhatItEncodes)
{
    struct Case
    {
        int y, mo, d, h, mi, s;
    } cases[] = {
        {2024, 5, 20, 14, 30, 45},  {2000, 2, 29, 0, 0, 0}, {1899, 12, 30, 0, 0, 0},
        {9999, 12, 31, 23, 59, 59}, {1, 1, 1, 0, 0, 0},     {2100, 3, 1, 12, 0, 1},
    };
    // Adding the time to the date and decoding both must give back every field; year 1 lies far
    // before the epoch, so its value is large and negative.
    for (const Case &c : cases) {
        const TDateTime value = EncodeDate(c.y, c.mo, c.d) + EncodeTime(c.h, c.mi, c.s, 0);
        const DateParts d = DecodeDate(value);
        const TimeParts t = DecodeTime(value);
        EXPECT_EQ((std::tuple{d.year, d.month, d.day, t.hour, t.minute, t.second}),
                  (std::tuple{c.y, c.mo, c.d, c.h, c.mi, c.s}))
            << c.y << "-" << c.mo << "-" << c.d;
    }
}

TEST(DateTime, RaisesExactTextsOutOfRange)
{
    // Returns the message, or an empty QString when nothing is raised, so a valid date can be
    // checked the same way.
    const auto dateError = [](int y, int m, int d) {
        try {
            EncodeDate(y, m, d);
        } catch (const ConvertError &e) {
            return e.text();
        }
        return QString();
    };
    for (auto [y, m, d] :
         {std::tuple{2024, 2, 30}, {2023, 2, 29}, {0, 1, 1}, {2024, 13, 1}, {2024, 4, 31}, {2024, 1, 0}})
        EXPECT_EQ(dateError(y, m, d), "Invalid argument to date encode") << y << m << d;
    // The same day in a leap year is accepted.
    EXPECT_EQ(dateError(2024, 2, 29), QString());

    // Each time field just past its range, and a negative hour, must be refused.
    for (auto [h, n, s] : {std::tuple{24, 0, 0}, {0, 60, 0}, {0, 0, 60}, {-1, 0, 0}}) {
        try {
            EncodeTime(h, n, s, 0);
            ADD_FAILURE() << "no error for " << h << ":" << n << ":" << s;
        } catch (const ConvertError &e) {
            EXPECT_EQ(e.text(), "Invalid argument to time encode");
        }
    }
}

TEST(DateTime, TextForms)
{
    const TDateTime noon = EncodeDate(2024, 5, 22) + EncodeTime(11, 58, 3, 0);
    EXPECT_EQ(FormatDateTime(noon), "2024-05-22 11:58:03");
    EXPECT_EQ(DateTimeToStr(noon), "2024-05-22 11:58:03");
    // At midnight exactly the time is left out.
    EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 5, 22)), "2024-05-22");
    EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 5, 22) + EncodeTime(0, 0, 1, 0)), "2024-05-22 00:00:01");
    // Years before the first and after the last four-digit one, and the first days.
    EXPECT_EQ(FormatDateTime(EncodeDate(1, 1, 1)), "0001-01-01 00:00:00");
    // The 999 milliseconds are dropped rather than rounded up, which would have carried into a
    // year past 9999.
    EXPECT_EQ(FormatDateTime(EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 999)), "9999-12-31 23:59:59");
    EXPECT_EQ(FormatDateTime(0), "1899-12-30 00:00:00");
}

TEST(DateTime, SystemClockGivesTheLocalWallClock)
{
    // A zone eight hours east of UTC (a POSIX zone needs no zone files), so
    // that UTC taken for local time shows.
    const QByteArray zone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    // In a POSIX TZ string the offset counts west as positive, so -8 puts local time eight hours
    // ahead of UTC.
    qputenv("TZ", "XXX-8");
    // tzset makes the C library reread TZ before the clocks are read. The old zone is restored and
    // reread before the checks, so a failing expectation leaves no altered zone behind.
    tzset();
    const QDateTime utc = QDateTime::currentDateTimeUtc();
    const TDateTime qt = FromQDateTime(QDateTime::currentDateTime());
    const TDateTime ours = SystemClock().Now();
    const TDateTime utcNow =
        EncodeDate(utc.date().year(), utc.date().month(), utc.date().day()) +
        EncodeTime(utc.time().hour(), utc.time().minute(), utc.time().second(), utc.time().msec());
    if (hadZone)
        qputenv("TZ", zone);
    else
        qunsetenv("TZ");
    tzset();
    // 2.0 / 86400 of a day is two seconds of tolerance between the separate clock reads.
    EXPECT_LT(std::abs(ours - qt), 2.0 / 86400)
        << FormatDateTime(ours).toStdString() << " against " << FormatDateTime(qt).toStdString();
    // Local time must be UTC plus 8/24 of a day; a clock that took UTC for local time would be off
    // by exactly that amount.
    EXPECT_LT(std::abs(ours - utcNow - 8.0 / 24), 2.0 / 86400) << FormatDateTime(ours).toStdString();
}

TEST(DateTime, QtConversionKeepsLocalWallClock)
{
    const TDateTime value = EncodeDate(2024, 5, 20) + EncodeTime(14, 0, 30, 0);
    const QDateTime q = ToQDateTime(value);
    EXPECT_EQ(q.toString("yyyy-MM-dd HH:mm:ss"), "2024-05-20 14:00:30");
    // The round trip through QDateTime keeps the value, because the local wall clock is carried
    // across with no zone shift.
    EXPECT_DOUBLE_EQ(FromQDateTime(q), value);
}

TEST(DateTime, StrToIntAcceptsNumbersAndRaisesOnOthers)
{
    EXPECT_EQ(StrToInt("2024"), 2024);
    EXPECT_EQ(StrToInt("-7"), -7);
    // A '$' prefix reads hexadecimal, so $10 is 16.
    EXPECT_EQ(StrToInt("$10"), 16);
    // Letters, empty text, an inner space and a value too large for the result are each refused,
    // with the text quoted in the message.
    for (const char *bad : {"201A", "", "1 2", "x", "99999999999"}) {
        try {
            StrToInt(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const ConvertError &e) {
            EXPECT_EQ(e.text(), QString("'%1' is not a valid integer value").arg(bad));
        }
    }
}
