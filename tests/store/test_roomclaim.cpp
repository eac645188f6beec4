// Two stations against one real lockserver: a check-in's claim request claims
// a free room for the asking connection, a check-in's card and guest records
// are stored together, and the database refuses a second open stay of a room.

#include "platform/errors.h"
#include "rawpeer.h"
#include "store/clientdataset.h"
#include "store/recordsstore.h"
#include "storebackend.h"
#include "threadlockserver.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <gmock/gmock.h>

namespace {

const kx::records::WallClock Start{2024, 5, 20, 14, 0, 30};
const kx::records::WallClock End{2024, 5, 22, 12, 0, 0};

kx::records::CardRecord CardRecord(int room, const QString &rom, int cardType = 4)
{
    kx::records::CardRecord card;
    card.rom = rom;
    card.enOverride = 1;
    card.holder = QStringLiteral("Li");
    card.cardType = cardType;
    card.inputTime = Start;
    card.commonDoors = QStringLiteral("00000000");
    card.room = room;
    card.startTime = Start;
    card.endTime = End;
    return card;
}

kx::records::GuestRecord GuestRecord(int room, const QString &rom)
{
    kx::records::GuestRecord guest;
    guest.guestName = QStringLiteral("Li");
    guest.room = room;
    guest.rom = rom;
    guest.guestInTime = Start;
    guest.guestLeaveTime = End;
    guest.inputTime = Start;
    return guest;
}

// One station's connection, its records store and the dataset of a station
// that skips the room check.
struct Station
{
    explicit Station(quint16 port)
    {
        connection.Address = QStringLiteral("127.0.0.1");
        connection.Port = port;
        connection.SetServerName(LockServerName);
    }

    // The room check of a check-in: true when the room is free (claimed now,
    // or no room of the hotel).
    bool RoomFree(int room) { return store.Claim(room) != kx::RecordsStore::ClaimOutcome::Occupied; }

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

    // A check-in's two records, as the station stores them: 0 when stored,
    // 1 when refused (the error in refusal).
    int CheckIn(int room, const QString &rom)
    {
        return Refused([&] { store.StoreCheckIn(CardRecord(room, rom), GuestRecord(room, rom)); });
    }

    // A card record alone (a duplicate or one-shot key).
    int StoreCard(int room, const QString &rom, int cardType = 4)
    {
        return Refused([&] { store.StoreCard(CardRecord(room, rom, cardType)); });
    }

    // A guest record alone, through the provider, as a station that skips
    // the room check would store it; gives the apply's error count.
    int AddGuestRecord(int room, const QString &rom)
    {
        Reopen(guest, QStringLiteral("select top 1 * from GuestInRecord "));
        guest.Append();
        guest.SetField(QStringLiteral("GuestName"), QStringLiteral("Li"));
        guest.SetField(QStringLiteral("Room"), QString::number(room));
        guest.SetField(QStringLiteral("Rom"), rom);
        return guest.ApplyUpdates(0);
    }

    int Refused(const std::function<void()> &request)
    {
        refusal.clear();
        try {
            request();
            return 0;
        } catch (const kx::StoreRefusal &e) {
            refusal = e.text();
            return 1;
        }
    }

    TSocketConnection connection;
    TClientDataSet pub{connection, QStringLiteral("dsp_public")};
    TClientDataSet guest{connection, QStringLiteral("dsp_writecheckinrecord")};
    kx::RecordsStore store{connection, pub};
    QString refusal;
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

    // The claim ends with a's check-in records; the stay then keeps the room occupied.
    ASSERT_EQ(a.CheckIn(101, QStringLiteral("0A0B0C0D")), 0) << a.refusal.toStdString();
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
    } // the connection ends before the check-in's records
    Station b(m_server->Port());
    ASSERT_TRUE(b.RoomFreeSoon(101));
    EXPECT_EQ(Count(QStringLiteral("card"), 101), 0) << "a check-in that did not finish stores nothing";

    ASSERT_EQ(b.CheckIn(101, QStringLiteral("01020304")), 0) << b.refusal.toStdString();
    const QString records = Records();
    EXPECT_EQ(Count(QStringLiteral("card"), 101), 1) << records.toStdString();
    EXPECT_EQ(Count(QStringLiteral("stay"), 101), 1) << records.toStdString();
    EXPECT_GE(records.indexOf(QStringLiteral("Rom=\"01020304\"")), 0);

    // A card record alone (a key card) needs no claim and is stored at once.
    Station c(m_server->Port());
    ASSERT_EQ(c.StoreCard(103, QStringLiteral("0F0F0F0F")), 0) << c.refusal.toStdString();
    EXPECT_EQ(Count(QStringLiteral("card"), 103), 1);

    // A check-in that ends without its records gives its claim up.
    ASSERT_TRUE(c.RoomFree(102));
    ASSERT_EQ(c.StoreCard(102, QStringLiteral("0E0E0E0E"), 7), 0);
    EXPECT_EQ(Count(QStringLiteral("card"), 102), 1);
    EXPECT_FALSE(b.RoomFree(102)) << "still c's: a card record alone ends no claim";
    c.store.Release();
    EXPECT_TRUE(b.RoomFree(102));
}

// The records as a check-in's request carries them, to be spoilt one value at a time.
template <typename Record> QJsonObject AsJson(const Record &record)
{
    QByteArray text;
    kx::lockprotocol::JsonWriter json(text);
    kx::records::WriteRecord(json, record);
    return QJsonDocument::fromJson(text).object();
}

TEST_P(RoomClaimTest, NamedRequestsRefuseWhatTheyCannotStoreAndStoreNothing)
{
    RawPeer peer(m_server->Port());
    ASSERT_TRUE(peer.Call(HelloMessage()).value(QStringLiteral("ok")).toBool());
    const auto request = [](const QString &op, const QJsonObject &fields = {}) {
        QJsonObject r = fields;
        r.insert(QStringLiteral("op"), op);
        return r;
    };
    const auto checkIn = [&](const QJsonObject &card, const QJsonObject &guest) {
        return request(QStringLiteral("storeCheckIn"),
                       {{QStringLiteral("card"), card}, {QStringLiteral("guest"), guest}});
    };
    const QJsonObject card = AsJson(CardRecord(101, QStringLiteral("0A0B0C0D")));
    const QJsonObject guest = AsJson(GuestRecord(101, QStringLiteral("0A0B0C0D")));
    const auto with = [](QJsonObject record, const QString &column, const QJsonValue &value) {
        record.insert(column, value);
        return record;
    };
    const struct
    {
        QJsonObject request;
        const char *error;
    } cases[] = {
        {request(QStringLiteral("claim")), "Request has no valid 'room'"},
        {checkIn(card, guest), "Room 101 was not claimed on this connection"},
        {request(QStringLiteral("claim"), {{QStringLiteral("room"), 101}}), nullptr},
        {checkIn(AsJson(CardRecord(102, QStringLiteral("0A0B0C0D"))), guest),
         "The card record is for room 102, the guest record for room 101"},
        {checkIn(with(card, QStringLiteral("StartTime"), QStringLiteral("2024-02-30 10:00:00")), guest),
         "'2024-02-30 10:00:00' is not a valid date-time for column StartTime of MakeCardRecord"},
        {checkIn(card, with(guest, QStringLiteral("GuestName"), QString(QChar(u'\0')))),
         "The text for column GuestName of GuestInRecord holds a NUL character, which the database cannot "
         "store"},
        {checkIn(card, with(guest, QStringLiteral("Colour"), QStringLiteral("red"))),
         "Column 'Colour' does not exist in GuestInRecord"},
        {checkIn(card, QJsonObject{{QStringLiteral("Room"), 101}}),
         "The GuestInRecord record has no GuestName"},
        {request(QStringLiteral("storeCard"),
                 {{QStringLiteral("card"), with(card, QStringLiteral("Room"), QStringLiteral("abc"))}}),
         "'abc' is not a valid integer for column Room of MakeCardRecord"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error ? c.error : "claim");
        const QJsonObject answer = peer.Call(c.request);
        EXPECT_EQ(answer.value(QStringLiteral("ok")).toBool(), c.error == nullptr);
        if (c.error) {
            EXPECT_EQ(answer.value(QStringLiteral("error")).toString().toStdString(), c.error);
        }
    }
    EXPECT_EQ(Records(), "") << "nothing of a refused request is stored";
    // The claim outlived the refusals: the check-in still stores its records.
    const QJsonObject stored = peer.Call(checkIn(card, guest));
    EXPECT_TRUE(stored.value(QStringLiteral("ok")).toBool())
        << stored.value(QStringLiteral("error")).toString().toStdString();
    EXPECT_EQ(Count(QStringLiteral("stay"), 101), 1);
    EXPECT_EQ(Count(QStringLiteral("card"), 101), 1);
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
    ASSERT_EQ(a.CheckIn(101, QStringLiteral("0A0B0C0D")), 0) << a.refusal.toStdString();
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
                    if (free[i] && s.CheckIn(room, rom) != 0)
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
            if (!free || a.CheckIn(101, QStringLiteral("0A0B0C0D")) != 0)
                throw kx::StoreError(QStringLiteral("the records of room 101 were not stored: ") + a.refusal);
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

using RoomClaimTimeoutTest = RoomClaimTest;

TEST_P(RoomClaimTimeoutTest, AClaimRunsOutAfterTheClaimTimeout)
{
    // lockserver's library on a clock the test moves: the claim runs out
    // without the test waiting for it.
    ThreadLockServer server(m_url, 30);
    const quint16 port = server.Serve();
    ASSERT_NE(port, 0);
    Station a(port);
    Station b(port);
    ASSERT_TRUE(a.RoomFree(101));
    server.clock.MoveAhead(25); // a margin for the computer's clock passing a second meanwhile
    ASSERT_FALSE(b.RoomFree(101)) << "a's claim holds for the claim timeout";
    server.clock.MoveAhead(5);
    EXPECT_TRUE(b.RoomFree(101)) << "a's claim ran out: its connection may hang, the room does not";

    // b checks the room in; a, whose check-in never came, then cuts a
    // duplicate key for b's stay: its guest card record is stored at once.
    ASSERT_EQ(b.CheckIn(101, QStringLiteral("01020304")), 0) << b.refusal.toStdString();
    ASSERT_EQ(a.StoreCard(101, QStringLiteral("0A0B0C0D")), 0) << a.refusal.toStdString();
    EXPECT_EQ(Count(QStringLiteral("card"), 101), 2) << Records().toStdString();
}

KANDRILOX_ON_EVERY_BACKEND(RoomClaimTimeoutTest);

} // namespace
