#include "cardservice.h"
#include "roomtext.h"

#include "platform/datetime.h"
#include "platform/errors.h"
#include "frames/resulttext.h"
#include "store/dmrmt.h"
#include "lockprotocol/recordvalues.h"

namespace kx {

namespace {

// A row the server refuses is an error: answering the front desk with
// success for a card or stay that was never recorded would leave a working
// card that the lock database does not know.
void RaiseWhenNotStored(const TClientDataSet &cds, const QString &table, int errorCount)
{
    if (errorCount > 0)
        throw StoreRefusal(QStringLiteral("The new %1 row was not stored: %2")
                               .arg(table, cds.LastApplyErrors().join(QStringLiteral("; "))));
}

// Sends the appended row now, or with the next request (which then runs only
// when the row was stored, and raises this row's error in its place).
void ApplyAppendedRow(TClientDataSet &cds, const QString &table, CardService::Send send)
{
    if (send == CardService::Send::Now) {
        RaiseWhenNotStored(cds, table, cds.ApplyUpdates(0));
        return;
    }
    cds.ApplyUpdatesLater(0, [&cds, table](int errorCount) { RaiseWhenNotStored(cds, table, errorCount); });
}

// The room as the records show it: the number the room check and the card
// used ("0101" is room 101).
QString RecordedRoom(const QByteArray &room)
{
    QByteArray number;
    return AnsiText(NormalizeRoomText(room, number) ? number : room);
}

} // namespace

int CardService::CheckStay(const TCardInterface &request)
{
    // A card holds its period to the minute: one that ends in the minute it
    // starts, or before, opens no door, and its records would say it does.
    if (!EndsAfterStart(request.GuestInTime, request.GuestLeaveTime))
        return ParameterInvalidCode;
    // What the records will carry, checked by the rules lockserver stores them
    // by, so that it cannot refuse them once the card is written.
    if (!records::IsDateTimeText(FormatDateTime(request.GuestInTime)) ||
        !records::IsDateTimeText(FormatDateTime(request.GuestLeaveTime)) ||
        !records::IsStorableText(AnsiText(request.GuestName)))
        return ParameterInvalidCode;
    return 0;
}

QString CardService::RoomExistsQuery(const QByteArray &number)
{
    return QStringLiteral("select top 1 room from roominfo Where (Room =%1)").arg(AnsiText(number));
}

bool CardService::RoomExists(const QByteArray &number)
{
    TClientDataSet &cds = m_store.cds_public;
    cds.Close();
    cds.SetCommandText(RoomExistsQuery(number));
    cds.Open();
    return !cds.IsEmpty();
}

int CardService::CheckRoom(const QByteArray &room)
{
    MendLeftovers();
    QByteArray number;
    if (!NormalizeRoomText(room, number))
        return RoomNotFound;

    m_claimConnection = 0;
    // Whether the room exists is not needed before the occupancy query is
    // sent: both go out in one write.
    int result = RoomNotFound;
    TClientDataSet &cds = m_store.cds_public;
    cds.Close();
    cds.SetCommandText(RoomExistsQuery(number));
    cds.OpenLater([&result](int rows) { result = rows > 0 ? 0 : RoomNotFound; });
    cds.Close();
    cds.SetCommandText(
        QStringLiteral("select top 1 room from GuestInRecord Where (enOverride=0) And(Room =%1)")
            .arg(AnsiText(number)));
    cds.Open();
    // The query claimed the room for this connection when it is a free room
    // of the hotel (see docs/lockserver-protocol.md).
    m_claimConnection = m_store.SocketCon.ConnectionNumber();
    if (!cds.IsEmpty())
        result = RoomOccupied;
    return result;
}

int CardService::CheckInCard(const TCardInterface &request)
{
    // The dispatcher checks the room first; this guard keeps a direct caller
    // from writing a card for a room the card cannot hold.
    QByteArray number;
    if (!NormalizeRoomText(request.Room, number))
        return RoomNotFound;
    if (const int r = CheckStay(request); r != 0)
        return r;

    const Word read = m_work.ReadWorkCard();
    if (read != 1)
        return read;

    TLock_Make &card = m_work.CardWorkArea;
    card.CardMode[0] = 0;
    card.CardMode[1] = 0;
    card.EnOverride = 1;
    card.OverrideFlag = 0;
    card.PassageModeFlag = 0;
    card.DeadboltOverrideFlag = 0;
    DateTimeToLockTime(request.GuestInTime, card.LockStartTime);
    DateTimeToLockTime(request.GuestLeaveTime, card.LockEndTime);
    ZeroWords(card.RoomDoors, 16);
    card.RoomDoors[0] = static_cast<Word>(number.toInt());

    // The journal knows of the card before the encoder writes it; writing the
    // entry fails before the card is touched when the program folder is full.
    JournalEntry entry{m_keyCardType ? JournalEntry::Kind::KeyCard : JournalEntry::Kind::CheckIn,
                       JournalEntry::Step::CardWriting,
                       request,
                       card,
                       {},
                       m_keyCardType};
    if (m_journal)
        m_journal->Begin(entry);
    const Word written = m_work.WriteWorkCard();
    if (m_journal && written != 1) {
        m_journal->Finish(); // no card was made
    } else if (m_journal) {
        entry.step = JournalEntry::Step::CardWritten;
        entry.card = card;
        m_journal->Update(entry);
    }
    return written == 1 ? 0 : written;
}

void CardService::AddCardRecord(const TCardInterface &request)
{
    // The records store holds the card record back for the guest record only
    // on the connection that claimed the room: on a new one (the old one lost,
    // the lockserver restarted) it would store it at once, alone. The step
    // fails instead, and the journal's mend claims the room again and stores
    // both records together.
    const TSocketConnection::Pin sameConnection(m_store.SocketCon, m_claimConnection);
    // Sent with the guest record, in one write: the lockserver holds the card
    // record for it anyway (see docs/lockserver-protocol.md).
    StoreRecordsOfCard([&] { AppendCardRecord(request, GuestCardType, Send::WithNext); });
}

void CardService::StoreRecordsOfCard(const std::function<void()> &store)
{
    try {
        store();
    } catch (const StoreRefusal &e) {
        // Refused, not lost: the records store would refuse them again, so the
        // card that was just written must not stay a key without records. A
        // mend has no such card in hand: the one on the encoder may be another.
        if (m_mending || !EraseWrittenCard())
            throw;
        throw StoreError(QStringLiteral("%1; the card was erased again").arg(e.text()));
    }
}

bool CardService::EraseWrittenCard()
{
    // The card on the encoder is the one just written: erased, it opens nothing.
    if (m_binding.ClearCardData(m_work.CardWorkArea) != 1)
        return false; // the journal's entry stays: the mend settles it or tells it
    // A record of it stored without the rest (no claim held it back) opens
    // nothing either now; a store that fails here leaves a record that the
    // room's check-out revokes.
    try {
        RevokeCardRecords(MakeRomText(m_work.CardWorkArea.CardRom));
    } catch (const StoreError &) {
    }
    if (m_journal)
        m_journal->Finish(); // no card and no records: nothing to mend
    return true;
}

void CardService::AppendCardRecord(const TCardInterface &request, int cardType, Send send)
{
    const TLock_Make &card = m_work.CardWorkArea;
    const QString rom = MakeRomText(card.CardRom);
    const QString commonDoors = MakeCommonDoorsText(card.RoomDoors);

    TClientDataSet &cds = m_store.cds_writemakerecord;
    cds.Close();
    cds.SetCommandText(QStringLiteral("select top 1 * from MakeCardRecord "));
    cds.OpenForAppend();
    cds.Append();
    cds.SetField(QStringLiteral("Rom"), rom);
    cds.SetField(QStringLiteral("enOverride"), int(card.EnOverride));
    cds.SetField(QStringLiteral("Holder"), AnsiText(request.GuestName));
    cds.SetField(QStringLiteral("Explain"), QString());
    cds.SetField(QStringLiteral("CardType"), cardType);
    cds.SetField(QStringLiteral("inputtime"), FormatDateTime(m_clock.Now()));
    cds.SetField(QStringLiteral("Deadboltoverride"), int(card.DeadboltOverrideFlag));
    cds.SetField(QStringLiteral("override"), int(card.OverrideFlag));
    cds.SetField(QStringLiteral("Passagemode"), int(card.PassageModeFlag));
    cds.SetField(QStringLiteral("CommonDoors"), commonDoors);
    cds.SetField(QStringLiteral("Room"), RecordedRoom(request.Room));
    // Cards in modes 1 and 2 carry no validity period of their own.
    if (card.CardMode[0] != 1 && card.CardMode[0] != 2) {
        cds.SetField(QStringLiteral("StartTime"), FormatDateTime(request.GuestInTime));
        cds.SetField(QStringLiteral("EndTime"), FormatDateTime(request.GuestLeaveTime));
    }
    ApplyAppendedRow(cds, QStringLiteral("MakeCardRecord"), send);
}

void CardService::AddGuestRecord(const TCardInterface &request)
{
    // On the claim's connection only, as the card record: a new connection
    // has not got the card record held for this stay.
    const TSocketConnection::Pin sameConnection(m_store.SocketCon, m_claimConnection);
    const QString rom = MakeRomText(m_work.CardWorkArea.CardRom);

    TClientDataSet &cds = m_store.cds_writecheckinrecord;
    cds.Close();
    cds.SetCommandText(QStringLiteral("select top 1 * from GuestInRecord "));
    cds.OpenForAppend();
    cds.Append();
    cds.SetField(QStringLiteral("GuestName"), AnsiText(request.GuestName));
    cds.SetField(QStringLiteral("Room"), RecordedRoom(request.Room));
    cds.SetField(QStringLiteral("Rom"), rom);
    cds.SetField(QStringLiteral("GuestInTime"), FormatDateTime(request.GuestInTime));
    cds.SetField(QStringLiteral("GuestLeaveTime"), FormatDateTime(request.GuestLeaveTime));
    cds.SetField(QStringLiteral("InputUser"), QString());
    cds.SetField(QStringLiteral("inputtime"), FormatDateTime(m_clock.Now()));
    StoreRecordsOfCard([&] { ApplyAppendedRow(cds, QStringLiteral("GuestInRecord"), Send::Now); });
    // The card record went with it, or before it when nothing held it back.
    NoteReencoded(m_store.cds_writemakerecord, RecordedRoom(request.Room));
    NoteReencoded(cds, RecordedRoom(request.Room));
}

} // namespace kx
