// Lock times are wall-clock times: one that the station's time zone skips
// (the night the clocks go forward) or shows twice (the night they go back)
// goes unchanged onto the card, into both records, back out of a card read,
// into a duplicate key's end, and through the journal's mend of a check-in
// whose records were cut off. lockserver runs in the same zone.

#include "common/timezone.h"
#include "locksystem.h"

#include "frames/frontdesk.h"
#include "platform/datetime.h"

#include <gtest/gtest.h>

namespace {

TDateTime At(int y, int mo, int d, int h, int mi)
{
    return kx::CombineDateTime(kx::EncodeDate(y, mo, d), kx::EncodeTime(h, mi, 0, 0));
}

QByteArray ResultReply(int code)
{
    return QByteArray::fromHex("0200000000") + char(code) + '\x03';
}

int Count(LockSystem &system, const QString &table, const QString &where)
{
    return system.Rows(QStringLiteral("SELECT * FROM %1 WHERE %2").arg(table, where)).size();
}

TEST(WallClockTimes, TravelUnchangedWhereTheLocalZoneSkipsOrDoublesThem)
{
    struct Case
    {
        const char *zone;
        TDateTime start, end;
        const char *startText, *endText; // as the records hold them
        bool interrupted;                // the check-in's records are cut off and mended
    };
    const Case cases[] = {
        // Skipped by the spring change (02:00 becomes 03:00).
        {"Europe/Berlin", At(2027, 3, 28, 2, 30), At(2027, 3, 30, 11, 0), "2027-03-28 02:30:00",
         "2027-03-30 11:00:00", false},
        {"Europe/Berlin", At(2027, 3, 27, 15, 0), At(2027, 3, 28, 2, 30), "2027-03-27 15:00:00",
         "2027-03-28 02:30:00", true},
        // A day that starts at 01:00.
        {"America/Santiago", At(2027, 9, 5, 0, 0), At(2027, 9, 7, 12, 0), "2027-09-05 00:00:00",
         "2027-09-07 12:00:00", true},
        // Shown twice by the autumn change: keeps working as it did.
        {"Europe/Berlin", At(2026, 10, 25, 2, 30), At(2026, 10, 27, 11, 0), "2026-10-25 02:30:00",
         "2026-10-27 11:00:00", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.startText + " to " + c.endText);
        const ScopedTimeZone zone(c.zone); // for lockserver and the station alike
        LockSystem system;
        if (c.interrupted) // time to cut the records off while the card is written
            system.SetEncoderLines(QStringLiteral("WriteTimeMs=4000\n"));
        ASSERT_TRUE(system.Start({QStringLiteral("101-103")})) << system.error().toStdString();
        ASSERT_EQ(system.Card({"place", "--serial", "78563412"}), 0);

        TCardInterface stay;
        stay.Room = "101";
        stay.GuestName = "Li";
        stay.GuestInTime = c.start;
        stay.GuestLeaveTime = c.end;
        if (c.interrupted) {
            // lockserver goes once the card holds the room, before the records are sent.
            system.Connection().write(frontdesk::CheckInFrame(stay));
            ASSERT_TRUE(
                LockSystem::WaitUntil([&] { return system.ShowCard().value("room").toInt() == 101; }));
            const quint16 port = system.LockServerPort();
            system.StopLockServer();
            ASSERT_TRUE(system.StartLockServer(port)) << system.error().toStdString();
            ASSERT_TRUE(LockSystem::WaitUntil([&] {
                return system.ErrorLines().join('\n').contains("in the middle of a card operation");
            })) << system.ErrorLines().join('\n').toStdString();
            EXPECT_EQ(Count(system, "GuestInRecord", "1=1"), 0);
        } else {
            ASSERT_EQ(system.Request(frontdesk::CheckInFrame(stay)), ResultReply(0));
        }
        const QString startMinute = QString::fromLatin1(c.startText).left(16);
        const QString endMinute = QString::fromLatin1(c.endText).left(16);
        EXPECT_EQ(system.ShowCard().value("start").toString(), startMinute);
        EXPECT_EQ(system.ShowCard().value("end").toString(), endMinute);

        // A duplicate key for the stay: the mend (when the check-in was cut
        // off) stores its records first; the key ends when the stay does.
        ASSERT_EQ(system.Card({"place", "--serial", "0000ABCD"}), 0);
        ASSERT_EQ(system.Request(frontdesk::DuplicateKeyFrame("101", std::nullopt, std::nullopt)),
                  ResultReply(0));
        if (c.interrupted) {
            EXPECT_TRUE(system.ErrorLines().join('\n').contains(
                "Interrupted check in of room 101, card 78563412: the card was written without records; its "
                "records are stored now."))
                << system.ErrorLines().join('\n').toStdString();
        }
        const QString times = QStringLiteral("StartTime='%1' AND EndTime='%2'").arg(c.startText, c.endText);
        EXPECT_EQ(Count(system, "MakeCardRecord", "cardstatus=0 AND Rom='78563412' AND " + times), 1);
        EXPECT_EQ(Count(system, "MakeCardRecord", "cardstatus=0 AND Rom='0000ABCD' AND " + times), 1);
        EXPECT_EQ(Count(system, "GuestInRecord",
                        QStringLiteral("enOverride=0 AND Rom='78563412' AND GuestInTime='%1' AND "
                                       "GuestLeaveTime='%2'")
                            .arg(c.startText, c.endText)),
                  1);
        EXPECT_EQ(system.ShowCard().value("start").toString(), startMinute);
        EXPECT_EQ(system.ShowCard().value("end").toString(), endMinute);

        TCardInterface read;
        ASSERT_TRUE(frontdesk::ParseCardReply(system.Request(frontdesk::CommandFrame('E')), read));
        EXPECT_EQ(read.GuestName, "Li");
        EXPECT_EQ(kx::FormatDateTime(read.GuestInTime), startMinute + ":00");
        EXPECT_EQ(kx::FormatDateTime(read.GuestLeaveTime), endMinute + ":00");
    }
}

} // namespace
