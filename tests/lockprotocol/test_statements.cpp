/*
 * Tests the statement catalogue used between station and server. Each statement, formatted from
 * its values, must match the exact wire text. It must also be recognised by its own provider with
 * the same room, time and ROM values, and refused by every other provider. Further cases pin the
 * refusal texts for a wrong provider, a wrong call kind, bad values, stacked statements and
 * over-long text. A card record and a guest record are written as JSON, read back and checked
 * against the storage rules.
 */
#include "lockprotocol/jsonreader.h"
#include "lockprotocol/jsonwriter.h"
#include "lockprotocol/lockrecords.h"
#include "lockprotocol/statements.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

namespace {

namespace proto = kx::lockprotocol;
using proto::Provider;
using proto::Statement;

std::string RecognizeError(Provider provider, bool rows, const QString &sql)
{
    // A refusal is turned into its message so that cases can compare texts; acceptance returns the
    // marker below instead.
    try {
        proto::Recognize(provider, rows, sql.toUtf8());
    } catch (const kx::Error &e) {
        return e.text().toStdString();
    }
    return "(recognised)";
}

// The texts on the wire, as the station formats them, and each read back by
// its provider, with the same values.
TEST(StatementCatalogue, FormatsEachStatementAsOnTheWireAndItsProviderReadsItBack)
{
    // Each case gives the statement, the values it uses (room, time, ROM; unused ones left empty)
    // and the exact text, with the odd spacing, letter case and trailing space kept as the station
    // sends them.
    const struct
    {
        Statement id;
        proto::StatementValues values;
        const char *text;
    } cases[] = {
        {Statement::RoomExists, {101, {}, {}}, "select top 1 room from roominfo Where (Room =101)"},
        {Statement::RoomOccupied,
         {101, {}, {}},
         "select top 1 room from GuestInRecord Where (enOverride=0) And(Room =101)"},
        {Statement::FirstCardRecord, {}, "select top 1 * from MakeCardRecord "},
        {Statement::FirstGuestRecord, {}, "select top 1 * from GuestInRecord "},
        {Statement::CloseStays,
         {101, QStringLiteral("2024-05-22 11:58:03"), {}},
         "Update GuestInRecord Set enOverride=1,LeaveTime='2024-05-22 11:58:03' Where (Room "
         "=101)and(enOverride=0)"},
        {Statement::RevokeCards,
         {7, QStringLiteral("2024-05-23"), {}},
         "update MakeCardRecord set cardstatus=1,explain= 'Revoke time:2024-05-23' Where (Room "
         "=7)and(cardstatus=0)"},
        {Statement::ValidCardsOfRom,
         {0, {}, QStringLiteral("78563412")},
         "Select * From MakeCardRecord Where (cardstatus=0) And (Rom='78563412')"},
        {Statement::OpenStay,
         {32767, {}, {}},
         "select top 1 * from GuestInRecord Where (enOverride=0) And(Room =32767)"},
        {Statement::RevokeCardOfRom,
         {0, QStringLiteral("2024-05-22 11:58:03"), QStringLiteral("0A0B0C0D")},
         "update MakeCardRecord set cardstatus=1,explain= 'Revoke time:2024-05-22 11:58:03' Where "
         "(Rom='0A0B0C0D')and(cardstatus=0)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = proto::FormatStatement(c.id, c.values);
        EXPECT_EQ(text.toStdString(), c.text);
        const proto::StatementDef &def = proto::Definition(c.id);
        const proto::RecognizedStatement back =
            proto::Recognize(def.provider, def.returnsRows, text.toUtf8());
        EXPECT_EQ(back.id, c.id);
        EXPECT_EQ(back.values.room, c.values.room);
        EXPECT_EQ(back.values.time, c.values.time);
        EXPECT_EQ(back.values.rom, c.values.rom);
        // Every other provider refuses it.
        for (int other = 0; other < proto::ProviderCount; ++other) {
            // Each provider index other than the statement's own is tried with the same call kind,
            // and none may accept the text.
            if (Provider(other) != def.provider) {
                EXPECT_NE(RecognizeError(Provider(other), def.returnsRows, text), "(recognised)")
                    << proto::ProviderName(Provider(other)).data();
            }
        }
    }
}

TEST(StatementCatalogue, SaysWhyAStatementIsRefused)
{
    // Valid texts built by the formatter, so that each case below fails for a single reason.
    const QString occupied = proto::FormatStatement(Statement::RoomOccupied, {101, {}, {}});
    const QString close =
        proto::FormatStatement(Statement::CloseStays, {101, QStringLiteral("2024-05-22"), {}});
    // A provider is refused by kind first: one runs nothing, one opens no queries, one executes
    // nothing. Then come a statement of another provider, a room that has a letter or overflows
    // (both reported as not a whole number), an impossible calendar date, a second statement after
    // a semicolon, and a text over the limit.
    const struct
    {
        Provider provider;
        bool rows;
        QString sql;
        const char *error;
    } cases[] = {
        {Provider::ReadCard, true, occupied, "Provider dsp_readcard runs no statements"},
        {Provider::WriteCheckOutRecord, true, occupied, "Provider dsp_writecheckoutrecord opens no queries"},
        {Provider::Public, false, close, "Provider dsp_public executes no statements"},
        {Provider::WriteCheckOutRecord, false, occupied,
         "Statement refused by provider dsp_writecheckoutrecord: execute takes no statement that returns "
         "rows"},
        {Provider::Public, true, proto::FormatStatement(Statement::FirstCardRecord),
         "Statement refused by provider dsp_public: select top 1 * from MakeCardRecord"},
        {Provider::Public, true, QStringLiteral("select top 1 room from roominfo Where (Room =1x)"),
         "Room number '1x' is not a whole number"},
        {Provider::Public, true, QStringLiteral("select top 1 room from roominfo Where (Room =99999999999)"),
         "Room number '99999999999' is not a whole number"},
        {Provider::WriteCheckOutRecord, false,
         QString(close).replace(QStringLiteral("2024-05-22"), QStringLiteral("2024-02-30")),
         "'2024-02-30' is not a date-time of the form yyyy-mm-dd hh:nn:ss"},
        {Provider::Public, true, occupied + QStringLiteral("; delete from roominfo"),
         "Only one statement per request is accepted"},
        {Provider::Public, true, occupied + QString(4100, u' '),
         "Statement of 4172 characters exceeds the limit of 4096 characters"},
    };
    // Worked length for the last case: the occupied statement is 72 characters, and 4100 spaces
    // bring it to 4172, past 4096.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql.left(80).toStdString());
        EXPECT_EQ(RecognizeError(c.provider, c.rows, c.sql), c.error);
    }
}

TEST(LockRecords, ReadBackAsWrittenAndCheckedByTheRulesLockserverStoresThemBy)
{
    kx::records::CardRecord card;
    card.rom = QStringLiteral("78563412");
    card.enOverride = 1;
    // A holder with multi-byte UTF-8 and quotes exercises escaping in the writer and decoding in
    // the reader.
    card.holder = QString::fromUtf8("Zo\xc3\xab \"Li\"");
    card.cardType = 4;
    card.inputTime = {2024, 5, 20, 13, 55, 7};
    card.commonDoors = QStringLiteral("0A1B2C3D");
    card.room = 101;
    card.endTime = kx::records::WallClock{2024, 5, 22, 12, 0, 0}; // no start: as a card in mode 1 has none
    kx::records::GuestRecord guest;
    guest.guestName = card.holder;
    guest.room = 101;
    guest.rom = card.rom;
    guest.guestInTime = {2024, 5, 20, 14, 0, 30};
    guest.guestLeaveTime = {2024, 5, 22, 12, 0, 0};
    guest.inputTime = {2024, 5, 20, 13, 55, 8};

    QByteArray text;
    // One object with two keys; each WriteRecord writes a whole record value after its Key.
    proto::JsonWriter json(text);
    json.BeginObject().Key(QLatin1StringView("card"));
    kx::records::WriteRecord(json, card);
    json.Key(QLatin1StringView("guest"));
    kx::records::WriteRecord(json, guest);
    json.EndObject();
    proto::JsonDocument document;
    ASSERT_TRUE(document.Parse(text)) << text.toStdString();
    kx::records::CardRecord cardBack;
    kx::records::GuestRecord guestBack;
    QString error;
    ASSERT_TRUE(kx::records::ReadRecord(document.Root()["card"], cardBack, error)) << error.toStdString();
    ASSERT_TRUE(kx::records::ReadRecord(document.Root()["guest"], guestBack, error)) << error.toStdString();
    EXPECT_EQ(cardBack.holder, card.holder);
    EXPECT_EQ(cardBack.room, 101);
    // A start time that was never set stays unset after the round trip, rather than reading as a
    // zero date.
    EXPECT_FALSE(cardBack.startTime);
    ASSERT_TRUE(cardBack.endTime);
    EXPECT_EQ(kx::records::DateTimeText(*cardBack.endTime), "2024-05-22 12:00:00");
    EXPECT_EQ(kx::records::DateTimeText(cardBack.inputTime), "2024-05-20 13:55:07");
    EXPECT_EQ(guestBack.guestName, guest.guestName);
    EXPECT_EQ(kx::records::DateTimeText(guestBack.guestInTime), "2024-05-20 14:00:30");
    // An empty text from CheckRecord means the record may be stored.
    EXPECT_EQ(kx::records::CheckRecord(card), "");
    EXPECT_EQ(kx::records::CheckRecord(guest), "");

    // An embedded NUL is refused with the column and table named.
    card.holder = QStringLiteral("L") + QChar(u'\0') + QStringLiteral("i");
    EXPECT_EQ(kx::records::CheckRecord(card),
              "The text for column Holder of MakeCardRecord holds a NUL character, "
              "which the database cannot store");
    // The 29th of February in a common year is refused as a date-time, again naming column and
    // table.
    guest.guestLeaveTime = {2023, 2, 29, 12, 0, 0};
    EXPECT_EQ(kx::records::CheckRecord(guest),
              "'2023-02-29 12:00:00' is not a valid date-time for column GuestLeaveTime of GuestInRecord");
}

} // namespace
