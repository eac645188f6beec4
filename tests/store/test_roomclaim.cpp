// Two stations against one real lockserver: the occupancy query claims a free
// room for the asking connection, a check-in's card and guest records are
// stored together, and the database refuses a second open stay of a room.

#include "platform/errors.h"
#include "store/clientdataset.h"
#include "storebackend.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <gmock/gmock.h>

namespace {

const QDateTime Start(QDate(2024, 5, 20), QTime(14, 0, 30));
const QDateTime End(QDate(2024, 5, 22), QTime(12, 0, 0));

// One station's connection and the three datasets a check-in uses.
struct Station
{
    explicit Station(quint16 port)
    {
        connection.Address = QStringLiteral("127.0.0.1");
        connection.Port = port;
        connection.SetServerName(LockServerName);
    }

    // The occupancy query as the room check sends it: true when the room is free.
    bool RoomFree(int room)
    {
        Reopen(pub, QStringLiteral("select top 1 room from GuestInRecord Where (enOverride=0) And(Room =%1)")
                        .arg(room));
        return pub.IsEmpty();
    }

    // Asks again until the room is free, for a few seconds: a server notices
    // a closed connection (or a gone lockserver) on its own time.
    bool RoomFreeSoon(int room)
    {
        for (int i = 0; i < 100; ++i) {
            if (RoomFree(room))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    int AddCardRecord(int room, const QString &rom, int cardType = 4)
    {
        Reopen(make, QStringLiteral("select top 1 * from MakeCardRecord "));
        make.Append();
        make.SetField(QStringLiteral("Rom"), rom);
        make.SetField(QStringLiteral("Holder"), QStringLiteral("Li"));
        make.SetField(QStringLiteral("CardType"), cardType);
        make.SetField(QStringLiteral("Room"), QString::number(room));
        make.SetField(QStringLiteral("StartTime"), Start);
        make.SetField(QStringLiteral("EndTime"), End);
        return make.ApplyUpdates(0);
    }

    int AddGuestRecord(int room, const QString &rom)
    {
        Reopen(guest, QStringLiteral("select top 1 * from GuestInRecord "));
        guest.Append();
        guest.SetField(QStringLiteral("GuestName"), QStringLiteral("Li"));
        guest.SetField(QStringLiteral("Room"), QString::number(room));
        guest.SetField(QStringLiteral("Rom"), rom);
        guest.SetField(QStringLiteral("GuestInTime"), Start);
        guest.SetField(QStringLiteral("GuestLeaveTime"), End);
        return guest.ApplyUpdates(0);
    }

    TSocketConnection connection;
    TClientDataSet pub{connection, QStringLiteral("dsp_public")};
    TClientDataSet make{connection, QStringLiteral("dsp_writemakerecord")};
    TClientDataSet guest{connection, QStringLiteral("dsp_writecheckinrecord")};
};

class RoomClaimTest : public StoreBackendTest
{
protected:
    int Count(const QString &kind, int room) const
    {
        return int(Records().count(QRegularExpression(QStringLiteral("^%1 .*Room=%2 ").arg(kind).arg(room),
                                                      QRegularExpression::MultilineOption)));
    }
};

TEST_P(RoomClaimTest, AFreeRoomIsClaimedByTheFirstConnectionThatAsks)
{
    Station a(m_server->Port());
    Station b(m_server->Port());
    ASSERT_TRUE(a.RoomFree(101));
    EXPECT_FALSE(b.RoomFree(101)) << "claimed by a";
    EXPECT_TRUE(a.RoomFree(101)) << "a asking again keeps its own claim";
    EXPECT_TRUE(b.RoomFree(102)) << "other rooms are not touched";

    // The claim ends with a's guest record; the stay then keeps the room occupied.
    ASSERT_EQ(a.AddCardRecord(101, QStringLiteral("0A0B0C0D")), 0);
    ASSERT_EQ(a.AddGuestRecord(101, QStringLiteral("0A0B0C0D")), 0);
    EXPECT_FALSE(b.RoomFree(101));
    EXPECT_EQ(Count(QStringLiteral("stay"), 101), 1);

    // A room that is not the hotel's is answered free and claimed by nobody.
    EXPECT_TRUE(a.RoomFree(999));
    EXPECT_TRUE(b.RoomFree(999));
}

TEST_P(RoomClaimTest, AClaimEndsWithItsConnectionOrItsNextQuery)
{
    Station b(m_server->Port());
    {
        Station a(m_server->Port());
        ASSERT_TRUE(a.RoomFree(101));
        ASSERT_FALSE(b.RoomFree(101));
        ASSERT_TRUE(a.RoomFree(102)) << "a's next check-in gives up room 101";
        EXPECT_TRUE(b.RoomFree(101));
        EXPECT_FALSE(b.RoomFree(102));
    }
    // The lockserver notices the closed connection on its own time.
    EXPECT_TRUE(b.RoomFreeSoon(102)) << "a's claim ended when a's connection closed";
}

TEST_P(RoomClaimTest, CardAndGuestRecordOfACheckInAreStoredTogether)
{
    {
        Station a(m_server->Port());
        ASSERT_TRUE(a.RoomFree(101));
        ASSERT_EQ(a.AddCardRecord(101, QStringLiteral("0A0B0C0D")), 0);
        EXPECT_EQ(Count(QStringLiteral("card"), 101), 0) << "held until the guest record comes";
    } // the connection ends between the two records
    Station b(m_server->Port());
    ASSERT_TRUE(b.RoomFreeSoon(101));
    EXPECT_EQ(Count(QStringLiteral("card"), 101), 0) << "a check-in that did not finish stores nothing";

    ASSERT_EQ(b.AddCardRecord(101, QStringLiteral("01020304")), 0);
    ASSERT_EQ(b.AddGuestRecord(101, QStringLiteral("01020304")), 0);
    const QString records = Records();
    const qsizetype card = records.indexOf(QStringLiteral("Rom=\"01020304\""));
    EXPECT_EQ(Count(QStringLiteral("card"), 101), 1) << records.toStdString();
    EXPECT_EQ(Count(QStringLiteral("stay"), 101), 1) << records.toStdString();
    EXPECT_GE(card, 0);

    // A card record with no claim behind it is stored at once, as before.
    Station c(m_server->Port());
    ASSERT_EQ(c.AddCardRecord(103, QStringLiteral("0F0F0F0F")), 0);
    EXPECT_EQ(Count(QStringLiteral("card"), 103), 1);

    // So is a card of another type than a guest card for a claimed room, and
    // it ends the claim: no guest record follows it.
    ASSERT_TRUE(c.RoomFree(102));
    ASSERT_EQ(c.AddCardRecord(102, QStringLiteral("0E0E0E0E"), 7), 0);
    EXPECT_EQ(Count(QStringLiteral("card"), 102), 1);
    EXPECT_TRUE(b.RoomFree(102));
}

TEST_P(RoomClaimTest, NoPathStoresASecondOpenStayOfARoom)
{
    Station a(m_server->Port());
    Station rogue(m_server->Port());
    ASSERT_TRUE(a.RoomFree(101));
    // A station that skips the room check cannot take a room another has claimed ...
    EXPECT_EQ(rogue.AddGuestRecord(101, QStringLiteral("0F0F0F0F")), 1);
    EXPECT_THAT(rogue.guest.LastApplyErrors().join(u';').toStdString(),
                ::testing::HasSubstr("Room 101 is being checked in by another connection"));
    ASSERT_EQ(a.AddCardRecord(101, QStringLiteral("0A0B0C0D")), 0);
    ASSERT_EQ(a.AddGuestRecord(101, QStringLiteral("0A0B0C0D")), 0);
    // ... nor store a second open stay once the first is there: the database refuses it.
    EXPECT_EQ(rogue.AddGuestRecord(101, QStringLiteral("0F0F0F0F")), 1);
    EXPECT_EQ(Count(QStringLiteral("stay"), 101), 1);

    TClientDataSet out(a.connection, QStringLiteral("dsp_writecheckoutrecord"));
    out.SetCommandText(QStringLiteral("Update GuestInRecord Set enOverride=1,LeaveTime='2024-05-22 11:58:03' "
                                      "Where (Room =101)and(enOverride=0)"));
    ASSERT_EQ(out.Execute(), 1);
    EXPECT_EQ(rogue.AddGuestRecord(101, QStringLiteral("0F0F0F0F")), 0) << "after check-out the room is free";
}

// Two connections that call themselves the same station (a copied station,
// or one that lies) check the same room in at once, each through its own
// lockserver half of the time: a live claim is its connection's alone, so one
// of them is told the room is occupied, and only one guest card is cut.
TEST_P(RoomClaimTest, TwoConnectionsOfOneStationNameNeverBothGetTheRoom)
{
    LockServerProcess other(m_url);
    ASSERT_NE(other.Start(), 0) << other.Output().toStdString();
    constexpr int Rounds = 12;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE(round);
        const int room = 101 + round % 3;
        const quint16 ports[2] = {m_server->Port(), round % 2 ? other.Port() : m_server->Port()};
        bool free[2] = {false, false};
        std::string errors[2];
        QSemaphore ready, go;
        QList<QThread *> threads;
        for (int i = 0; i < 2; ++i) {
            threads << QThread::create([&, i] {
                Station s(ports[i]);
                s.connection.Station = QStringLiteral("front1");
                s.connection.Open();
                ready.release();
                go.acquire();
                errors[i] = ErrorOf([&] {
                    free[i] = s.RoomFree(room);
                    const QString rom = QStringLiteral("0A0B0C0%1").arg(i);
                    if (free[i] && (s.AddCardRecord(room, rom) != 0 || s.AddGuestRecord(room, rom) != 0))
                        throw kx::StoreError(QStringLiteral("the records of a room told free were refused"));
                });
            });
            threads.last()->start();
        }
        ready.acquire(2);
        go.release(2); // both ask at the same moment
        for (QThread *t : threads) {
            EXPECT_TRUE(t->wait(30000));
            delete t;
        }
        EXPECT_EQ(errors[0], "(no error)");
        EXPECT_EQ(errors[1], "(no error)");
        EXPECT_NE(free[0], free[1]) << "exactly one of the two gets the room";
        EXPECT_EQ(Count(QStringLiteral("stay"), room), round / 3 + 1);

        Station desk(m_server->Port());
        TClientDataSet out(desk.connection, QStringLiteral("dsp_writecheckoutrecord"));
        out.SetCommandText(
            QStringLiteral("Update GuestInRecord Set enOverride=1,LeaveTime='2024-05-22 11:58:03' "
                           "Where (Room =%1)and(enOverride=0)")
                .arg(room));
        ASSERT_EQ(out.Execute(), 1);
    }
}

// A lockserver that is killed leaves its connections' claims in the table. The
// station that named itself on such a connection takes its claim back at its
// next room check, on another lockserver of the database; any other station
// waits for the claim to run out.
TEST_P(RoomClaimTest, AStationTakesBackOnlyAClaimItsConnectionLeftWithAGoneLockserver)
{
    LockServerProcess first(m_url);
    ASSERT_NE(first.Start(), 0) << first.Output().toStdString();
    Station a(first.Port());
    a.connection.Station = QStringLiteral("front1");
    ASSERT_TRUE(a.RoomFree(101));
    Station again(m_server->Port());
    again.connection.Station = QStringLiteral("front1");
    EXPECT_FALSE(again.RoomFree(101)) << "a's connection is served: its claim is live";

    first.Process().kill();
    ASSERT_TRUE(first.Process().waitForFinished(10000));
    Station back(m_server->Port());
    back.connection.Station = QStringLiteral("backoffice");
    EXPECT_FALSE(back.RoomFree(101)) << "another station's claim stays until it runs out";
    // The database server notices the killed lockserver's connection on its own time.
    EXPECT_TRUE(again.RoomFreeSoon(101)) << "front1 took back the claim its connection left";
    EXPECT_FALSE(back.RoomFree(101));
}

// SQLite runs one writing transaction at a time; PostgreSQL runs them side by side.
class PostgresRoomClaimTest : public RoomClaimTest
{
};

// Two lockservers on one PostgreSQL database. A check-in's guest record on the
// first is in flight (its stay inserted and its claim removed, not committed
// yet) while the second checks the same room: the check must not take the
// room once the first commits.
TEST_P(PostgresRoomClaimTest, AnOccupancyCheckOnAnotherLockserverWaitsForAGuestRecordInFlight)
{
    LockServerProcess other(m_url);
    ASSERT_NE(other.Start(), 0) << other.Output().toStdString();

    // Once the first lockserver has claimed room 101, the test holds the row
    // of that claim: the guest record's transaction, which ends the claim,
    // then stays open past storing the stay.
    QSqlDatabase holder = OpenPostgres(QStringLiteral("roomclaim-holder"));
    QSqlDatabase watcher = OpenPostgres(QStringLiteral("roomclaim-watcher"));
    ASSERT_TRUE(holder.isOpen() && watcher.isOpen()) << holder.lastError().text().toStdString();
    QSqlQuery hold(holder);
    // Backends of this database waiting for a lock.
    const auto waiting = [&watcher] {
        QSqlQuery q(watcher);
        q.exec(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() "
                              "AND wait_event_type = 'Lock'"));
        return q.next() ? q.value(0).toInt() : -1;
    };
    const auto waitFor = [&](int count) {
        for (int i = 0; i < 500 && waiting() < count; ++i)
            QThread::msleep(20);
        return waiting();
    };

    QSemaphore claimed, held;
    std::string firstError = "(not run)";
    QThread *first = QThread::create([&] {
        Station a(m_server->Port());
        firstError = ErrorOf([&] {
            const bool free = a.RoomFree(101);
            claimed.release();
            held.acquire();
            if (!free || a.AddCardRecord(101, QStringLiteral("0A0B0C0D")) != 0)
                throw kx::StoreError(QStringLiteral("the card record of room 101 was not taken"));
            a.connection.Call(
                {{QStringLiteral("op"), QStringLiteral("open")},
                 {QStringLiteral("provider"), QStringLiteral("dsp_writecheckinrecord")},
                 {QStringLiteral("sql"), QStringLiteral("select top 1 * from GuestInRecord ")}});
            const QJsonArray row{
                QJsonArray{QStringLiteral("GuestName"), QStringLiteral("Li")},
                QJsonArray{QStringLiteral("Room"), QStringLiteral("101")},
                QJsonArray{QStringLiteral("Rom"), QStringLiteral("0A0B0C0D")},
                QJsonArray{QStringLiteral("GuestInTime"), QStringLiteral("2024-05-20 14:00:30")},
                QJsonArray{QStringLiteral("GuestLeaveTime"), QStringLiteral("2024-05-22 12:00:00")}};
            a.connection.Call({{QStringLiteral("op"), QStringLiteral("apply")},
                               {QStringLiteral("provider"), QStringLiteral("dsp_writecheckinrecord")},
                               {QStringLiteral("maxErrors"), 0},
                               {QStringLiteral("rows"), QJsonArray{row}}});
        });
    });
    first->start();
    claimed.acquire();
    // Expectations, not assertions, until the thread is let go: it must not
    // be left waiting on held.
    EXPECT_TRUE(holder.transaction());
    EXPECT_TRUE(hold.exec(QStringLiteral("SELECT Room FROM RoomClaim WHERE Room = 101 FOR UPDATE")));
    held.release();
    EXPECT_EQ(waitFor(1), 1) << "the first lockserver's guest record waits for the claim's row";

    bool secondFree = true;
    QThread *second = QThread::create([&] {
        Station b(other.Port());
        secondFree = b.RoomFree(101);
    });
    second->start();
    EXPECT_EQ(waitFor(2), 2) << "the second lockserver's check waits for the first";

    holder.rollback();
    EXPECT_TRUE(first->wait(30000));
    EXPECT_TRUE(second->wait(30000));
    delete first;
    delete second;
    EXPECT_EQ(firstError, "(no error)");
    EXPECT_FALSE(secondFree) << "the room was claimed while its stay was being stored";
    EXPECT_EQ(Count(QStringLiteral("stay"), 101), 1);
    EXPECT_EQ(Count(QStringLiteral("card"), 101), 1);

    hold = QSqlQuery();
    holder = watcher = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("roomclaim-holder"));
    QSqlDatabase::removeDatabase(QStringLiteral("roomclaim-watcher"));
}

KANDRILOX_ON_EVERY_BACKEND(RoomClaimTest);
INSTANTIATE_TEST_SUITE_P(Backends, PostgresRoomClaimTest, ::testing::Values(QStringLiteral("postgresql")),
                         BackendName);

class RoomClaimTimeoutTest : public RoomClaimTest
{
protected:
    QStringList ServerArguments() const override
    {
        return {QStringLiteral("--claim-timeout"), QStringLiteral("1")};
    }
};

TEST_P(RoomClaimTimeoutTest, AClaimRunsOutAfterTheClaimTimeout)
{
    Station a(m_server->Port());
    Station b(m_server->Port());
    ASSERT_TRUE(a.RoomFree(101));
    ASSERT_FALSE(b.RoomFree(101));
    QThread::msleep(2100);
    EXPECT_TRUE(b.RoomFree(101)) << "a's claim ran out: its connection may hang, the room does not";

    // b checks the room in; a, whose check-in never came, then cuts a
    // duplicate key for b's stay: its guest card record is stored at once,
    // not held for a guest record that never comes.
    ASSERT_EQ(b.AddCardRecord(101, QStringLiteral("01020304")), 0);
    ASSERT_EQ(b.AddGuestRecord(101, QStringLiteral("01020304")), 0);
    ASSERT_EQ(a.AddCardRecord(101, QStringLiteral("0A0B0C0D")), 0);
    EXPECT_EQ(Count(QStringLiteral("card"), 101), 2) << Records().toStdString();
}

KANDRILOX_ON_EVERY_BACKEND(RoomClaimTimeoutTest);

} // namespace
