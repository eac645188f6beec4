#include "cardservice.h"

#include "encoderbinding.h"
#include "frames/resulttext.h"
#include "platform/datetime.h"
#include "platform/errors.h"
#include "store/recordsstore.h"

#include <QScopedValueRollback>

namespace kx {

namespace {

// A GuestInRecord date-time as the records store gives it: the wall-clock
// time it was stored with, whatever the local zone makes of that time.
TDateTime StayTime(const std::optional<QString> &stored, const QString &column)
{
    const QString text = RecordsStore::Required(stored);
    records::WallClock value;
    if (!records::ParseDateTimeText(text, value))
        throw StoreError(QStringLiteral("The open stay has no valid %1: '%2'").arg(column, text));
    return CombineDateTime(EncodeDate(value.year, value.month, value.day),
                           EncodeTime(value.hour, value.minute, value.second, 0));
}

} // namespace

int CardService::DuplicateKey(const TCardInterface &request, int room)
{
    MendLeftovers();
    if (!m_store.RoomExists(room))
        return RoomNotFound;
    const std::optional<RecordsStore::Stay> stay = m_store.OpenStay(room);
    if (!stay)
        return NoOpenStayCode;
    const QString guestName = RecordsStore::Required(stay->guestName);

    // A second card for the stay: the stay's period, or up to O, which may
    // not lie outside it; the holder given, or the stay's guest.
    TCardInterface card;
    card.Room = request.Room;
    card.GuestName = request.GuestName.isEmpty() ? AnsiBytes(guestName) : request.GuestName;
    card.GuestInTime = StayTime(stay->guestInTime, records::column::GuestInTime);
    card.GuestLeaveTime = StayTime(stay->guestLeaveTime, records::column::GuestLeaveTime);
    if (request.GuestLeaveTime != 0) {
        if (request.GuestLeaveTime > card.GuestLeaveTime)
            return InvalidKeyPeriodCode;
        card.GuestLeaveTime = request.GuestLeaveTime; // not after its start: CheckInCard refuses it
    }
    const QScopedValueRollback<int> key(m_keyCardType, GuestCardType); // for the journal
    if (const int r = CheckInCard(card, room); r != 0)
        return r;
    QList<int> reencoded;
    StoreRecordsOfCard([&] { reencoded = m_store.StoreCard(CardRecordOf(card, room, GuestCardType)); });
    NoteReencoded(reencoded, room);

    // Another station may have checked the room out between the look at the
    // stay and the card record, and its check-out missed this card. Looked at
    // again now that the record is stored, the stay must still be open.
    const std::optional<RecordsStore::Stay> stayNow = m_store.OpenStay(room);
    if (stayNow && stayNow->id == stay->id)
        return 0;
    WithdrawDuplicate(room);
    return NoOpenStayCode;
}

void CardService::WithdrawDuplicate(int room)
{
    // The card on the encoder is the one just written: erased, it opens nothing.
    const Word erased = m_binding.ClearCardData(m_work.CardWorkArea);
    // Its record, which the check-out missed, is revoked as the check-out
    // would have; by its serial, so that a stay opened since keeps its cards.
    m_store.RevokeCard(MakeRomText(m_work.CardWorkArea.CardRom), WallClockOf(m_clock.Now()));
    if (erased != EncoderCallSuccess && m_report)
        m_report(QStringLiteral("Duplicate key of room %1, card %2: the room was checked out while the card "
                                "was made, and the card could not be erased. Erase it.")
                     .arg(room)
                     .arg(MakeRomText(m_work.CardWorkArea.CardRom)));
}

int CardService::OneShotKey(const TCardInterface &request, int room)
{
    // Any room of the hotel, occupied or not: the key opens no stay and
    // closes none, so it asks only whether the room exists.
    MendLeftovers();
    if (!m_store.RoomExists(room))
        return RoomNotFound;
    // Without a start there is no period; one that ends before it starts is
    // refused by CheckInCard, before the card is read.
    if (request.GuestInTime == 0)
        return InvalidKeyPeriodCode;
    const QScopedValueRollback<int> key(m_keyCardType, OneShotCardType); // for the journal
    if (const int r = CheckInCard(request, room); r != 0)
        return r;
    QList<int> reencoded;
    StoreRecordsOfCard([&] { reencoded = m_store.StoreCard(CardRecordOf(request, room, OneShotCardType)); });
    NoteReencoded(reencoded, room);
    return 0;
}

} // namespace kx
