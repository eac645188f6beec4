#pragma once

#include "lockprotocol/lockrecords.h"
#include "lockprotocol/statements.h"

#include <QList>
#include <QString>

#include <optional>

class TClientDataSet;
class TSocketConnection;

namespace kx {

// The lock database as the card operations use it: named operations with
// typed values (a room is a number, times are wall-clock values, records are
// structs), each one request or two of the lockserver protocol, so that no
// card operation builds a statement or handles a dataset. Every operation
// raises kx::StoreError when the records store cannot be reached and
// kx::StoreRefusal (carrying the server's text) when it refuses.
class RecordsStore
{
public:
    using ClaimOutcome = lockprotocol::ClaimOutcome;

    // Works through connection and, for the holder lookup, the dataset
    // bound to dsp_public on it (the data module's cds_public).
    RecordsStore(TSocketConnection &connection, TClientDataSet &publicDataSet);

    TSocketConnection &Connection();

    // Whether room is one of the hotel's (the room query of dsp_public).
    bool RoomExists(int room);
    // Claims room for a check-in on this connection: Claimed when it is a
    // free room of the hotel; Occupied when it has an open stay or another
    // connection's live claim; NoSuchRoom when it is none of the hotel's.
    // Whatever this connection claimed before is given up.
    ClaimOutcome Claim(int room);
    // Gives up the room this connection claimed (a check-in that ends
    // without its records); nothing when there is none.
    void Release();
    // Stores a check-in's two records in one transaction, card record first,
    // on the connection that claimed the room, and ends the claim; without a
    // card record (stored already) the guest record alone. When that
    // connection was lost, raises without sending anything: a new one holds
    // no claim. Gives the rooms whose records of the same card were revoked.
    QList<int> StoreCheckIn(const std::optional<records::CardRecord> &card,
                            const records::GuestRecord &guest);
    // Stores a card record alone (duplicate and one-shot keys); gives the
    // rooms whose records of the same card were revoked.
    QList<int> StoreCard(const records::CardRecord &card);

    // The room's open stay, as far as its record holds it.
    struct Stay
    {
        qint64 id = 0;
        std::optional<QString> guestName;
        std::optional<QString> rom;
        std::optional<QString> guestInTime, guestLeaveTime; // as stored: "yyyy-mm-dd hh:nn:ss"
    };
    std::optional<Stay> OpenStay(int room);
    // A value of a stay that must be there; raises kx::StoreError for a null,
    // as reading a null as text does.
    static QString Required(const std::optional<QString> &value);
    // Closes the room's open stays and revokes its valid cards (the two
    // check-out updates, sent together), each stamped with its time.
    void CloseStay(int room, const records::WallClock &leaveTime, const records::WallClock &revokeTime);
    // Revokes every valid record of the card (by its serial).
    void RevokeCard(const QString &serial, const records::WallClock &time);
    // The holder of the card's valid record, or an empty text (as the data
    // module's GetCardHolder finds it).
    QString CardHolder(const QString &serial);
    // The rooms of the card's valid records, in the order they were made.
    QList<int> ValidCardRooms(const QString &serial);

private:
    TSocketConnection &m_connection;
    TClientDataSet &m_public;
    // The connection whose claim holds the room of the check-in in progress
    // (0: none): its records go out on that one only.
    quint64 m_claimConnection = 0;
};

} // namespace kx
