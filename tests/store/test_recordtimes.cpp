// Date-times in the records are wall-clock times: lockserver stores and
// answers "yyyy-mm-dd hh:nn:ss" as it was given, also a time that its own
// time zone skips or shows twice, on every backend.

#include "common/timezone.h"
#include "storebackend.h"

namespace {

class RecordTimesTest : public StoreBackendTest
{
protected:
    // Set before the lockserver starts, so that it runs in that zone.
    const ScopedTimeZone m_zone{"Europe/Berlin"};
};

TEST_P(RecordTimesTest, ATimeTheZoneSkipsOrDoublesIsStoredAndAnsweredAsItWasGiven)
{
    const QString skipped = QStringLiteral("2027-03-28 02:30:00"); // the spring change's hour
    const QString doubled = QStringLiteral("2026-10-25 02:30:00"); // the autumn change's hour
    TClientDataSet guest(m_connection, QStringLiteral("dsp_writecheckinrecord"));
    Reopen(guest, QStringLiteral("select top 1 * from GuestInRecord "));
    guest.Append();
    guest.SetField(QStringLiteral("Room"), QStringLiteral("101"));
    guest.SetField(QStringLiteral("GuestInTime"), doubled);
    guest.SetField(QStringLiteral("GuestLeaveTime"), skipped);
    guest.SetField(QStringLiteral("inputtime"), QStringLiteral("2027-03-28"));
    ASSERT_EQ(guest.ApplyUpdates(0), 0) << guest.LastApplyErrors().join(u';').toStdString();

    TClientDataSet pub(m_connection, QStringLiteral("dsp_public"));
    Reopen(pub, QStringLiteral("select top 1 * from GuestInRecord Where (enOverride=0) And(Room =101)"));
    EXPECT_EQ(pub.FieldAsString(QStringLiteral("GuestInTime")), doubled);
    EXPECT_EQ(pub.FieldAsString(QStringLiteral("GuestLeaveTime")), skipped);
    EXPECT_EQ(pub.FieldAsString(QStringLiteral("inputtime")), QStringLiteral("2027-03-28 00:00:00"));
    const QString records = Records();
    EXPECT_TRUE(records.contains(QStringLiteral("GuestLeaveTime=\"%1\"").arg(skipped)))
        << records.toStdString();
}

KANDRILOX_ON_EVERY_BACKEND(RecordTimesTest);

} // namespace
