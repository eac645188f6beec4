#include "cardservice.h"

#include "frames/resulttext.h"
#include "frames/roomnumber.h"
#include "platform/errors.h"
#include "store/recordsstore.h"

namespace kx {

int CardService::CheckStay(const TCardInterface &request)
{
    // A card holds its period to the minute: one that ends in the minute it
    // starts, or before, opens no door, and its records would say it does.
    if (!EndsAfterStart(request.GuestInTime, request.GuestLeaveTime))
        return ParameterInvalidCode;
    // What the records will carry, checked by the rules lockserver stores them
    // by, so that it cannot refuse them once the card is written.
    records::GuestRecord stay;
    stay.guestName = AnsiText(request.GuestName);
    stay.guestInTime = WallClockOf(request.GuestInTime);
    stay.guestLeaveTime = WallClockOf(request.GuestLeaveTime);
    stay.inputTime = WallClockOf(m_clock.Now());
    return records::CheckRecord(stay).isEmpty() ? 0 : ParameterInvalidCode;
}

int CardService::CheckRoom(int room)
{
    MendLeftovers();
    m_cardRecord.reset();
    // The room is claimed for this connection when it is a free room of the
    // hotel, until the check-in's records are stored (see docs/lockserver-protocol.md).
    switch (m_store.Claim(room)) {
    case RecordsStore::ClaimOutcome::Claimed: return 0;
    case RecordsStore::ClaimOutcome::Occupied: return RoomOccupied;
    case RecordsStore::ClaimOutcome::NoSuchRoom: break;
    }
    return RoomNotFound;
}

int CardService::CheckInCard(const TCardInterface &request, int room)
{
    // The dispatcher checks the room first; this guard keeps a direct caller
    // from writing a card for a room the card cannot hold.
    if (room < 0 || room > MaxRoomNumber)
        return RoomNotFound;
    if (const int r = CheckStay(request); r != 0)
        return r;

    const Word read = m_work.ReadWorkCard();
    if (read != EncoderCallSuccess) {
        m_store.Release(); // no card, no check-in: the room is free for others again
        return read;
    }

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
    card.RoomDoors[0] = static_cast<Word>(room);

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
    if (m_journal && written != EncoderCallSuccess) {
        m_journal->Finish(); // no card was made
    } else if (m_journal) {
        entry.step = JournalEntry::Step::CardWritten;
        entry.card = card;
        m_journal->Update(entry);
    }
    if (written != EncoderCallSuccess && !m_keyCardType)
        m_store.Release();
    return written == EncoderCallSuccess ? SuccessCode : written;
}

records::CardRecord CardService::CardRecordOf(const TCardInterface &request, int room, int cardType) const
{
    const TLock_Make &card = m_work.CardWorkArea;
    records::CardRecord record;
    record.rom = MakeRomText(card.CardRom);
    record.enOverride = card.EnOverride;
    record.holder = AnsiText(request.GuestName);
    record.cardType = cardType;
    record.inputTime = WallClockOf(m_clock.Now());
    record.deadboltOverride = card.DeadboltOverrideFlag;
    record.overrideFlag = card.OverrideFlag;
    record.passageMode = card.PassageModeFlag;
    record.commonDoors = MakeCommonDoorsText(card.RoomDoors);
    record.room = room;
    // Cards in modes 1 and 2 carry no validity period of their own.
    if (card.CardMode[0] != 1 && card.CardMode[0] != 2) {
        record.startTime = WallClockOf(request.GuestInTime);
        record.endTime = WallClockOf(request.GuestLeaveTime);
    }
    return record;
}

void CardService::AddCardRecord(const TCardInterface &request, int room)
{
    // Kept for the guest record: the records store stores the two together.
    m_cardRecord = CardRecordOf(request, room, GuestCardType);
}

void CardService::AddGuestRecord(const TCardInterface &request, int room)
{
    if (!m_cardRecord)
        throw StoreError(QStringLiteral("The check-in's card record was not made before its guest record"));
    StoreCheckIn(request, room, *std::exchange(m_cardRecord, std::nullopt));
}

void CardService::StoreCheckIn(const TCardInterface &request, int room,
                               const std::optional<records::CardRecord> &card)
{
    records::GuestRecord guest;
    guest.guestName = AnsiText(request.GuestName);
    guest.room = room;
    guest.rom = MakeRomText(m_work.CardWorkArea.CardRom);
    guest.guestInTime = WallClockOf(request.GuestInTime);
    guest.guestLeaveTime = WallClockOf(request.GuestLeaveTime);
    guest.inputTime = WallClockOf(m_clock.Now());
    QList<int> reencoded;
    // On the claim's connection only: a new one holds no claim, and the
    // journal's mend claims the room again and stores both records then.
    StoreRecordsOfCard([&] { reencoded = m_store.StoreCheckIn(card, guest); });
    NoteReencoded(reencoded, room);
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
    if (m_binding.ClearCardData(m_work.CardWorkArea) != EncoderCallSuccess)
        return false; // the journal's entry stays: the mend settles it or tells it
    // A record of it stored without the rest opens nothing either now; a
    // store that fails here leaves a record that the room's check-out revokes.
    try {
        m_store.RevokeCard(MakeRomText(m_work.CardWorkArea.CardRom), WallClockOf(m_clock.Now()));
        m_store.Release(); // a check-in's claim: it stores nothing any more
    } catch (const StoreError &) {
    }
    if (m_journal)
        m_journal->Finish(); // no card and no records: nothing to mend
    return true;
}

} // namespace kx
