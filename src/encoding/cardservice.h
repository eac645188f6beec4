#pragma once

#include "cardjournal.h"
#include "cardwork.h"
#include "frames/resulttext.h"
#include "lockprotocol/lockrecords.h"
#include "platform/datetime.h"
#include "server/cardoperations.h"
#include "store/socketconnection.h"

#include <QSet>
#include <functional>
#include <optional>

namespace kx {

class Clock;
class EncoderBinding;
class ProgramFolder;
class RecordsStore;

// Check-in, check-out and card read: the card operations the dispatcher
// calls, working on the encoder through the binding and on the lock
// database through the records store's named operations.
class CardService : public CardOperations
{
public:
    // Codes of the room check.
    static constexpr int RoomOccupied = RoomOccupiedCode;
    static constexpr int RoomNotFound = RoomNotFoundCode;
    // Card types recorded in MakeCardRecord.
    static constexpr int GuestCardType = 4;
    static constexpr int OneShotCardType = 5;

    // journal, when given, keeps the operation in progress (see cardjournal.h);
    // report tells the operator what an interrupted operation left behind;
    // note puts what an operation changed besides its own records into the
    // connection log (a card's record for another room revoked).
    using Report = std::function<void(const QString &text)>;
    CardService(EncoderBinding &binding, RecordsStore &store, const ProgramFolder &folder, const Clock &clock,
                CardJournal *journal = nullptr, Report report = {}, Report note = {});

    // Check-in (checkin.cpp).
    int CheckStay(const TCardInterface &request) override;
    int CheckRoom(int room) override;
    int CheckInCard(const TCardInterface &request, int room) override;
    // The card record of the card just written; it goes to the records store
    // with the guest record, both in one transaction.
    void AddCardRecord(const TCardInterface &request, int room) override;
    void AddGuestRecord(const TCardInterface &request, int room) override;

    // Check-out (checkout.cpp).
    int CheckOut(int room) override;
    // 1 when no common-data sector is set, else the library's result.
    int WriteM1CommonData();

    // Card read (cardread.cpp).
    int ReadCardInfo(TCardInterface &card) override;

    // Duplicate and one-shot keys (keycards.cpp).
    int DuplicateKey(const TCardInterface &request, int room) override;
    int OneShotKey(const TCardInterface &request, int room) override;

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
    // Takes back a duplicate key whose stay was checked out while it was made:
    // erases its card and revokes its card record.
    void WithdrawDuplicate(int room);
    // Runs store, which sends records of the card just written; when the
    // records store refuses them, erases the card again first (checkin.cpp).
    void StoreRecordsOfCard(const std::function<void()> &store);
    // Erases the card just written and revokes what was stored of it; false
    // when the encoder could not erase it.
    bool EraseWrittenCard();
    // The card record of the card just written, for this request.
    records::CardRecord CardRecordOf(const TCardInterface &request, int room, int cardType) const;
    // Stores the stay of the check-in of the card just written, with its card
    // record (none: stored already), on the connection that claimed the room.
    void StoreCheckIn(const TCardInterface &request, int room,
                      const std::optional<records::CardRecord> &card);
    // Notes the records of the card for other rooms that storing its new
    // record revoked: the card now opens room instead.
    void NoteReencoded(const QList<int> &rooms, int room);
    // The settings' common-data sector, read again only when the file changed.
    int CommonDataSector();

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
    RecordsStore &m_store;
    const ProgramFolder &m_folder;
    const Clock &m_clock;
    CardWork m_work;
    CardJournal *m_journal;
    Report m_report;
    Report m_note;
    bool m_mending = false;
    // The card record of the check-in in progress, until its guest record.
    std::optional<records::CardRecord> m_cardRecord;
    int m_keyCardType = 0;       // while CheckInCard writes a duplicate or one-shot key: its card type
    QSet<QString> m_toldWaiting; // leftovers already reported as waiting for the store
    std::optional<TSocketConnection::Budget> m_requestBudget;
    // The common-data sector, and the settings file and its folder as they
    // were when it was read.
    struct SettingsSeen
    {
        qint64 folderModified = -1;
        QString path;
        qint64 inode = -1, size = -1, modified = -1;
        int sector = 0;
    } m_settingsSeen;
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

// A date-time as the records carry it: the wall-clock time, to the second.
inline records::WallClock WallClockOf(TDateTime value)
{
    DateParts date;
    TimeParts time;
    DecodeDateTime(value, date, time);
    return {date.year, date.month, date.day, time.hour, time.minute, time.second};
}

} // namespace kx
