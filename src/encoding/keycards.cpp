#include "cardservice.h"
#include "roomtext.h"

#include "encoderbinding.h"
#include "frames/resulttext.h"
#include "platform/datetime.h"
#include "platform/errors.h"
#include "store/dmrmt.h"
#include "lockprotocol/recordvalues.h"

#include <QScopedValueRollback>

namespace kx {

namespace {

// A GuestInRecord date-time as the records store gives it: the wall-clock
// time it was stored with, whatever the local zone makes of that time.
TDateTime StayTime(const TClientDataSet &cds, const QString &column)
{
    const QString text = cds.FieldAsString(column);
    records::WallClock value;
    if (!records::ParseDateTimeText(text, value))
        throw StoreError(QStringLiteral("The open stay has no valid %1: '%2'").arg(column, text));
    return CombineDateTime(EncodeDate(value.year, value.month, value.day),
                           EncodeTime(value.hour, value.minute, value.second, 0));
}

} // namespace

bool CardService::OpenStay(const QByteArray &number)
{
    TClientDataSet &cds = m_store.cds_public;
    cds.Close();
    cds.SetCommandText(QStringLiteral("select top 1 * from GuestInRecord Where (enOverride=0) And(Room =%1)")
                           .arg(AnsiText(number)));
    cds.Open();
    return !cds.IsEmpty();
}

QString CardService::OpenStayId(const QByteArray &number)
{
    return OpenStay(number) ? m_store.cds_public.FieldAsString(QStringLiteral("ID")) : QString();
}

int CardService::FindOpenStay(const QByteArray &number, TCardInterface &stay, QString &id)
{
    if (!RoomExists(number))
        return RoomNotFound;
    id = OpenStayId(number);
    if (id.isEmpty())
        return NoOpenStayCode;
    const TClientDataSet &cds = m_store.cds_public;
    stay.Room = number;
    stay.GuestName = AnsiBytes(cds.FieldAsString(QStringLiteral("GuestName")));
    stay.GuestInTime = StayTime(cds, QStringLiteral("GuestInTime"));
    stay.GuestLeaveTime = StayTime(cds, QStringLiteral("GuestLeaveTime"));
    return 0;
}

int CardService::DuplicateKey(const TCardInterface &request)
{
    MendLeftovers();
    QByteArray number;
    if (!NormalizeRoomText(request.Room, number))
        return RoomNotFound;
    TCardInterface stay;
    QString stayId;
    if (const int r = FindOpenStay(number, stay, stayId); r != 0)
        return r;

    // A second card for the stay: the stay's period, or up to O, which may
    // not lie outside it; the holder given, or the stay's guest.
    TCardInterface card = stay;
    card.Room = request.Room;
    if (!request.GuestName.isEmpty())
        card.GuestName = request.GuestName;
    if (request.GuestLeaveTime != 0) {
        if (request.GuestLeaveTime > stay.GuestLeaveTime)
            return InvalidKeyPeriodCode;
        card.GuestLeaveTime = request.GuestLeaveTime; // not after its start: CheckInCard refuses it
    }
    const QScopedValueRollback<int> key(m_keyCardType, GuestCardType); // for the journal
    if (const int r = CheckInCard(card); r != 0)
        return r;
    StoreRecordsOfCard([&] { AppendCardRecord(card, GuestCardType); });
    NoteReencoded(m_store.cds_writemakerecord, AnsiText(number));

    // Another station may have checked the room out between the look at the
    // stay and the card record, and its check-out missed this card. Looked at
    // again now that the record is stored, the stay must still be open.
    const QString stayNow = OpenStayId(number);
    if (stayNow == stayId)
        return 0;
    WithdrawDuplicate(number);
    return NoOpenStayCode;
}

void CardService::WithdrawDuplicate(const QByteArray &number)
{
    // The card on the encoder is the one just written: erased, it opens nothing.
    const Word erased = m_binding.ClearCardData(m_work.CardWorkArea);
    // Its record, which the check-out missed, is revoked as the check-out
    // would have; by its serial, so that a stay opened since keeps its cards.
    RevokeCardRecords(MakeRomText(m_work.CardWorkArea.CardRom));
    if (erased != 1 && m_report)
        m_report(QStringLiteral("Duplicate key of room %1, card %2: the room was checked out while the card "
                                "was made, and the card could not be erased. Erase it.")
                     .arg(AnsiText(number), MakeRomText(m_work.CardWorkArea.CardRom)));
}

int CardService::OneShotKey(const TCardInterface &request)
{
    // Any room of the hotel, occupied or not: the key opens no stay and
    // closes none, so it asks only whether the room exists (the occupancy
    // query would claim a free room for a check-in that never comes).
    MendLeftovers();
    QByteArray number;
    if (!NormalizeRoomText(request.Room, number) || !RoomExists(number))
        return RoomNotFound;
    // Without a start there is no period; one that ends before it starts is
    // refused by CheckInCard, before the card is read.
    if (request.GuestInTime == 0)
        return InvalidKeyPeriodCode;
    const QScopedValueRollback<int> key(m_keyCardType, OneShotCardType); // for the journal
    if (const int r = CheckInCard(request); r != 0)
        return r;
    StoreRecordsOfCard([&] { AppendCardRecord(request, OneShotCardType); });
    NoteReencoded(m_store.cds_writemakerecord, AnsiText(number));
    return 0;
}

} // namespace kx
