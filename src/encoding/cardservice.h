#pragma once

#include "cardjournal.h"
#include "cardwork.h"
#include "lockprotocol/lockprotocol.h"
#include "server/cardoperations.h"
#include "store/socketconnection.h"

#include <QSet>
#include <functional>
#include <optional>

class TClientDataSet;
class Tdmrmt;

namespace kx {

class Clock;
class EncoderBinding;
class ProgramFolder;

// Check-in, check-out and card read: the card operations the dispatcher
// calls, working on the encoder through the binding and on the lock
// database through the remote data module's client datasets.
class CardService : public CardOperations
{
public:
    // Codes of the room check.
    static constexpr int RoomOccupied = 17;
    static constexpr int RoomNotFound = 18;
    // Card types recorded in MakeCardRecord.
    static constexpr int GuestCardType = lockprotocol::GuestCardType;
    static constexpr int OneShotCardType = 5;
    // When an appended record goes to the records store: at once, or in one
    // write with the next request of the connection.
    enum class Send { Now, WithNext };

    // journal, when given, keeps the operation in progress (see cardjournal.h);
    // report tells the operator what an interrupted operation left behind;
    // note puts what an operation changed besides its own records into the
    // connection log (a card's record for another room revoked).
    using Report = std::function<void(const QString &text)>;
    CardService(EncoderBinding &binding, Tdmrmt &store, const ProgramFolder &folder, const Clock &clock,
                CardJournal *journal = nullptr, Report report = {}, Report note = {});

    // Check-in (checkin.cpp).
    int CheckStay(const TCardInterface &request) override;
    int CheckRoom(const QByteArray &room) override;
    int CheckInCard(const TCardInterface &request) override;
    void AddCardRecord(const TCardInterface &request) override;
    void AddGuestRecord(const TCardInterface &request) override;

    // Check-out (checkout.cpp).
    int CheckOut(const QByteArray &room) override;
    // 1 when no common-data sector is set, else the library's result.
    int WriteM1CommonData();

    // Card read (cardread.cpp).
    int ReadCardInfo(TCardInterface &card) override;

    // Duplicate and one-shot keys (keycards.cpp).
    int DuplicateKey(const TCardInterface &request) override;
    int OneShotKey(const TCardInterface &request) override;

    // The request is answered: the journal's entry of its operation goes.
    // Until then a crash leaves it, and the next start reports it.
    void Answered() override;
    // The records store's waits of one request (or of the mending at start)
    // share one budget of the connection's operation timeout.
    void RequestBegins() override;
    void RequestEnds() override;

    // The card work area that check-in and check-out share.
    CardWork &Work() { return m_work; }

    // Reports what the journal's leftovers (operations interrupted by a crash
    // or an error) left behind, and stores the records of a check-in whose
    // card was written without them (journalmend.cpp). A leftover that cannot
    // be settled yet (the records store does not answer) stays for the next
    // time; the requests that write or erase a card call this first.
    void MendLeftovers();

private:
    // Whether the room (a normalized room number) is in the room list, and
    // the query that asks it.
    static QString RoomExistsQuery(const QByteArray &number);
    bool RoomExists(const QByteArray &number);
    // 0 with the room's open stay in stay and its record's ID in id;
    // RoomNotFound, or NoOpenStayCode.
    int FindOpenStay(const QByteArray &number, TCardInterface &stay, QString &id);
    // Opens cds_public on the room's open stay; false when it has none.
    bool OpenStay(const QByteArray &number);
    // The record ID of the room's open stay, or an empty text when it has none.
    QString OpenStayId(const QByteArray &number);
    // Takes back a duplicate key whose stay was checked out while it was made:
    // erases its card and revokes its card record.
    void WithdrawDuplicate(const QByteArray &number);
    // Revokes every valid card record of the room, or of the card serial (checkout.cpp).
    void RevokeCards(const QByteArray &number);
    void RevokeCardRecords(const QString &rom);
    // Runs store, which sends records of the card just written; when the
    // records store refuses them, erases the card again first (checkin.cpp).
    void StoreRecordsOfCard(const std::function<void()> &store);
    // Erases the card just written and revokes what was stored of it; false
    // when the encoder could not erase it.
    bool EraseWrittenCard();
    // Appends the card record of the card just written, for this request.
    void AppendCardRecord(const TCardInterface &request, int cardType, Send send = Send::Now);
    // Notes the records of the card for other rooms that the last records
    // stored through cds revoked: the card now opens room instead.
    void NoteReencoded(const TClientDataSet &cds, const QString &room);

    // The outcome to report, or nothing when the leftover must wait.
    std::optional<QString> MendCheckIn(const JournalEntry &entry);
    std::optional<QString> MendKeyCard(const JournalEntry &entry);
    QString MendCheckOut(const JournalEntry &entry);
    // Tells once per run that entry waits for the records store; gives nothing.
    std::optional<QString> TellWaiting(const JournalEntry &entry, const QString &text);
    // True when the card the encoder holds now is the one entry wrote.
    bool CardOnEncoderIs(const TLock_Make &card);
    // True when a valid card record of the entry's card names its room.
    bool CardRecordStored(const JournalEntry &entry);
    // The card serial of the open stay of the entry's room (empty when the
    // stay names none), or nothing when the room has no open stay.
    std::optional<QString> OpenStayCard(const JournalEntry &entry);
    // A check-in whose card record is stored: stores its stay when the room
    // has none open; gives the outcome to report, or nothing when it must wait.
    std::optional<QString> MendStay(const JournalEntry &entry, const QString &what);
    // After a room check that found the entry's room occupied: true when no
    // stay is open, so that another connection's claim holds the room.
    bool HeldByAnotherCheckIn(const JournalEntry &entry);
    static QString HeldText();

    EncoderBinding &m_binding;
    Tdmrmt &m_store;
    const ProgramFolder &m_folder;
    const Clock &m_clock;
    CardWork m_work;
    CardJournal *m_journal;
    Report m_report;
    Report m_note;
    bool m_mending = false;
    // The records store connection whose room check claimed the room of the
    // check-in in progress (0: none): its records go out on that one only.
    quint64 m_claimConnection = 0;
    int m_keyCardType = 0;       // while CheckInCard writes a duplicate or one-shot key: its card type
    QSet<QString> m_toldWaiting; // leftovers already reported as waiting for the store
    std::optional<TSocketConnection::Budget> m_requestBudget;
};

// Texts travel byte for byte between the wire, the card and the records
// store: Latin-1 maps each byte to one character and back.
inline QString AnsiText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}
inline QByteArray AnsiBytes(const QString &text)
{
    return text.toLatin1();
}

} // namespace kx
