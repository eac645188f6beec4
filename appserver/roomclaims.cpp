// Room claims: a check-in's claim request claims a free room for the asking
// connection, so that a second connection asking at the same moment sees it
// occupied. The claim ends when the connection's check-in records are
// stored, when it gives the claim up, when it claims another room, when the
// connection closes, or when it runs out. A claim whose
// connection is still served belongs to it alone, whatever another connection
// calls itself: a station's name lets it take back only the claims its
// connections left when their lockserver ended (each claim names the
// lockserver that serves its connection, and each lockserver holds a lock
// that ends with its process). Below the claims, a unique index on the open
// stays of a room keeps every path, a station that skips the room check
// included, from storing a second open stay.

#include "sqlbackend.h"

#include "platform/errors.h"

#include <QSqlQuery>

namespace lockserver {

ClaimOutcome SqlBackend::ClaimRoom(qint64 room, const QString &owner, const QString &station, qint64 now,
                                   qint64 expires)
{
    ClaimOutcome outcome = ClaimOutcome::Occupied;
    // One writing transaction: the claim is a write, so a database that cannot
    // store anything (full disk, read-only file) fails here, before any card
    // is made.
    Transaction(
        [&] {
            RunPrepared(QStringLiteral("DELETE FROM RoomClaim WHERE Owner = ? OR Expires <= ?"),
                        {owner, now});
            // A station checks in one room at a time: a claim that its
            // connection left when its lockserver was killed is its own.
            if (!station.isEmpty())
                DropClaimsOfEndedLockServers(station);
            if (HasOpenStay(room))
                return true;
            if (!Exists(QStringLiteral("SELECT room FROM roominfo WHERE room = ?"), {room})) {
                outcome = ClaimOutcome::NoSuchRoom;
                return true;
            }
            const int inserted =
                RunPrepared(QStringLiteral("INSERT INTO RoomClaim (Room, Owner, Station, Expires, Instance) "
                                           "VALUES (?, ?, COALESCE(?, ''), ?, ?) ON CONFLICT DO NOTHING"),
                            {room, owner, station, expires, m_instance})
                    .numRowsAffected();
            outcome = inserted == 1 ? ClaimOutcome::Claimed : ClaimOutcome::Occupied;
            return true;
        },
        Durability::ClaimsOnly);
    return outcome;
}

void SqlBackend::DropClaimsOfEndedLockServers(const QString &station)
{
    // Claims of this lockserver are its connections' own: one that ended took
    // its claim with it. Those of older versions name no lockserver, and stay
    // until they run out.
    // A station holds a claim or two: their lockservers are told apart here
    // rather than by DISTINCT, which would make SQLite build a table for it.
    QSqlQuery &others = RunPrepared(
        QStringLiteral(
            "SELECT Instance FROM RoomClaim WHERE Station = ? AND Instance <> ? AND Instance <> ''"),
        {station, m_instance});
    QStringList instances;
    while (others.next()) {
        const QString instance = others.value(0).toString();
        if (!instances.contains(instance))
            instances << instance;
    }
    others.finish();
    for (const QString &instance : instances) {
        if (!LockServerAlive(instance))
            RunPrepared(QStringLiteral("DELETE FROM RoomClaim WHERE Station = ? AND Instance = ?"),
                        {station, instance});
    }
}

void SqlBackend::ReleaseClaims(const QString &owner)
{
    Transaction(
        [&] {
            RunPrepared(QStringLiteral("DELETE FROM RoomClaim WHERE Owner = ?"), {owner});
            return true;
        },
        Durability::ClaimsOnly);
}

bool SqlBackend::HasOpenStay(qint64 room)
{
    static const QString openStay =
        QStringLiteral("SELECT Room FROM GuestInRecord WHERE %1 AND Room = ? LIMIT 1").arg(OpenStayCondition);
    return Exists(openStay, {room});
}

int SqlBackend::OpenClaims(qint64 now)
{
    QSqlQuery q = Run(QStringLiteral("SELECT COUNT(*) FROM RoomClaim WHERE Expires > ?"), {now});
    return q.next() ? q.value(0).toInt() : 0;
}

void SqlBackend::CheckClaimsOfOthers(qint64 room, const AppendContext &context)
{
    // An occupancy check of the room in flight ends first (with its claim, or
    // seeing none), and one that starts now waits for this stay. Whatever the
    // connection calls itself: a station whose own earlier connection left the
    // claim takes it back with its room check first.
    LockRoom(room);
    if (Exists(QStringLiteral(
                   "SELECT Owner FROM RoomClaim WHERE Room = ? AND Owner <> ? AND Expires > ? LIMIT 1"),
               {room, context.owner, context.now}))
        throw kx::Error(QStringLiteral("Room %1 is being checked in by another connection").arg(room));
}

void SqlBackend::EnsureOneOpenStayPerRoom()
{
    m_roomsWithSeveralOpenStays.clear();
    QSqlQuery q = Run(QStringLiteral("SELECT Room FROM GuestInRecord WHERE %1 GROUP BY Room "
                                     "HAVING COUNT(*) > 1 ORDER BY Room")
                          .arg(OpenStayCondition));
    while (q.next())
        m_roomsWithSeveralOpenStays << q.value(0).toLongLong();
    if (!m_roomsWithSeveralOpenStays.isEmpty())
        return;
    Run(QStringLiteral(
            "CREATE UNIQUE INDEX IF NOT EXISTS GuestInRecord_one_open_stay ON GuestInRecord (Room) "
            "WHERE %1")
            .arg(OpenStayCondition));
}

} // namespace lockserver
