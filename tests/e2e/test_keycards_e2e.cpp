/*
 * Drives duplicate and one-shot key requests through the running station and checks what they
 * leave behind. Duplicate and OneShot build a front-desk frame and send it with system.Request,
 * returning the raw reply. NewCard lays a blank card with a known serial on the encoder before
 * each write, so records can be picked out by serial. Each test checks in first, places a card,
 * then sends the request. It then compares the reply code, the card on the encoder (ShowCard), the
 * MakeCardRecord and GuestInRecord rows, and the operation log.
 */
#include "common/process.h"
#include "e2efixture.h"

// Duplicate ('C') and one-shot ('S') keys on the running system.
class KeyCards : public EndToEnd
{
protected:
    // Holder and end are optional; when both are left out, the first test shows the card takes the
    // stay's guest as holder and ends when the stay does.
    QByteArray Duplicate(const QByteArray &room, const std::optional<QByteArray> &holder = std::nullopt,
                         std::optional<TDateTime> end = std::nullopt)
    {
        return system.Request(frontdesk::DuplicateKeyFrame(room, holder, end));
    }
    // Unlike a duplicate, a one-shot key must be given its own start and end, because it belongs
    // to no stay.
    QByteArray OneShot(const QByteArray &room, TDateTime start, TDateTime end,
                       const std::optional<QByteArray> &holder = std::nullopt)
    {
        return system.Request(frontdesk::OneShotKeyFrame(room, start, end, holder));
    }
    // Lays a fresh blank card on the encoder.
    void NewCard(const char *serial) { ASSERT_EQ(system.Card({"place", "--serial", serial}), 0); }
};

TEST_F(KeyCards, DuplicateKeyWritesASecondCardForTheStayAndKeepsTheFirst)
{
    // The room is sent as "0101" here and as "101" further on; both reach room 101, as the card's
    // room and the records show.
    ASSERT_EQ(CheckIn("101", "Li"), ResultReply(0));
    NewCard("0000ABCD");
    EXPECT_EQ(Duplicate("0101"), ResultReply(0));

    const QJsonObject card = system.ShowCard();
    EXPECT_EQ(card.value("serial").toString(), "0000ABCD");
    EXPECT_EQ(card.value("room").toInt(), 101);
    // The card holds times only to the minute, while the record below keeps the check-in's seconds
    // (14:00:30).
    EXPECT_EQ(card.value("start").toString(), "2024-05-20 14:00");
    EXPECT_EQ(card.value("end").toString(), "2024-05-22 12:00");

    // Exactly one record carries this serial, and its holder is copied from the stay, since the
    // request named none.
    const QList<QVariantMap> cards = system.Rows("SELECT * FROM MakeCardRecord WHERE Rom='0000ABCD'");
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards[0]["Holder"].toString(), "Li"); // the stay's guest
    EXPECT_EQ(cards[0]["CardType"].toInt(), 4);
    EXPECT_EQ(cards[0]["Room"].toInt(), 101);
    EXPECT_EQ(cards[0]["StartTime"].toString(), "2024-05-20 14:00:30");
    EXPECT_EQ(cards[0]["EndTime"].toString(), "2024-05-22 12:00:00");
    // The check-in card and the duplicate are both still valid, so writing a duplicate revokes
    // nothing.
    EXPECT_EQ(Count("MakeCardRecord", "cardstatus=0 AND Room=101"), 2); // the first card stays valid
    // The stay row is not touched: there is still one, and its enOverride is still 0.
    EXPECT_EQ(Count("GuestInRecord"), 1);
    EXPECT_EQ(Count("GuestInRecord", "enOverride=0"), 1);

    // A sharer's card, named and ending before the stay does.
    NewCard("0000BEEF");
    // This end falls before the stay's end, so it is accepted, and the card ends there instead of
    // at the stay's end.
    EXPECT_EQ(Duplicate("101", QByteArray("Wang"), At(2024, 5, 21, 10, 0, 0)), ResultReply(0));
    EXPECT_EQ(system.ShowCard().value("end").toString(), "2024-05-21 10:00");
    EXPECT_EQ(Count("MakeCardRecord", "Rom='0000BEEF' AND Holder='Wang' AND EndTime='2024-05-21 10:00:00'"),
              1);

    // Reading it finds its own holder; check-out revokes every card of the stay.
    TCardInterface read;
    // Reading the card on the encoder returns the duplicate's own holder, Wang, not the stay's
    // guest, Li.
    ASSERT_TRUE(frontdesk::ParseCardReply(Read(), read));
    EXPECT_EQ(read.GuestName, "Wang");
    EXPECT_EQ(CheckOut("101"), ResultReply(0));
    // After check-out, no card record of the room is valid: the check-in card and both duplicates
    // are revoked.
    EXPECT_EQ(Count("MakeCardRecord", "cardstatus=0"), 0);
    // The log rows may be written after the reply arrives, so the test waits for both successful
    // duplicates to appear.
    ASSERT_TRUE(LockSystem::WaitUntil([&] { return system.LogOperations().count("Duplicate key ok") == 2; }));
}

TEST_F(KeyCards, DuplicateKeyThatCannotBeMadeAnswersItsCodeAndRecordsNothing)
{
    ASSERT_EQ(CheckIn("102", "Li"), ResultReply(0));
    NewCard("0000ABCD");
    // Each case pairs a frame with the reply code it must get and the operation-log row it must
    // add last. Room 102 is the only open stay, and it starts at 14:00 to the minute.
    const struct
    {
        QByteArray frame;
        int code;
        const char *row;
    } cases[] = {
        {frontdesk::DuplicateKeyFrame("101", std::nullopt, std::nullopt), 19, "The room has no open stay"},
        {frontdesk::DuplicateKeyFrame("104", std::nullopt, std::nullopt), 18,
         "The room number was not found"},
        {frontdesk::DuplicateKeyFrame("10A", std::nullopt, std::nullopt), 18,
         "The room number was not found"},
        {frontdesk::DuplicateKeyFrame("32768", std::nullopt, std::nullopt), 18,
         "The room number was not found"},
        {frontdesk::DuplicateKeyFrame("102", std::nullopt, At(2024, 5, 22, 12, 1, 0)), 20,
         "The key's period is not valid"}, // after the stay's end
        // Not after the stay's start, to the minute a card holds: a card that opens nothing.
        {frontdesk::DuplicateKeyFrame("102", std::nullopt, At(2024, 5, 20, 14, 0, 0)), 8,
         "Invalid parameter passed to the encoder"},
        {frontdesk::DuplicateKeyFrame("102", std::nullopt, At(2024, 5, 20, 14, 0, 45)), 8,
         "Invalid parameter passed to the encoder"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        // The log size is taken before the request, and the test then waits for the log to grow.
        // This makes sure the last row compared belongs to this case and not to an earlier one.
        const int rows = int(system.LogOperations().size());
        EXPECT_EQ(system.Request(c.frame), ResultReply(c.code));
        ASSERT_TRUE(LockSystem::WaitUntil([&] { return system.LogOperations().size() > rows; }));
        EXPECT_EQ(system.LogOperations().last(), c.row);
    }
    // The same valid request, sent with no card on the encoder, is answered 1.
    ASSERT_EQ(system.Card({"remove"}), 0);
    EXPECT_EQ(Duplicate("102"), ResultReply(1));

    // Only the check-in's own card is recorded, so no failing case wrote a record or changed the
    // stay.
    EXPECT_EQ(Count("MakeCardRecord"), 1);
    EXPECT_EQ(Count("GuestInRecord", "enOverride=0"), 1);
}

TEST_F(KeyCards, OneShotKeyIsACardOfItsOwnTypeThatOpensAndClosesNoStay)
{
    ASSERT_EQ(CheckIn("101", "Li"), ResultReply(0));
    NewCard("0000ABCD");
    const TDateTime start = At(2024, 5, 20, 15, 0, 0), end = At(2024, 5, 20, 16, 0, 0);
    // Room 101 has an open stay and room 102 has none; a one-shot key is accepted for both.
    EXPECT_EQ(OneShot("101", start, end, QByteArray("Visitor")), ResultReply(0)); // an occupied room
    NewCard("0000BEEF");
    EXPECT_EQ(OneShot("102", start, end), ResultReply(0)); // a free one

    // The encoder now holds the second card, 0000BEEF, for room 102.
    const QJsonObject card = system.ShowCard();
    EXPECT_EQ(card.value("room").toInt(), 102);
    EXPECT_EQ(card.value("start").toString(), "2024-05-20 15:00");
    EXPECT_EQ(card.value("end").toString(), "2024-05-20 16:00");
    EXPECT_EQ(Count("MakeCardRecord", "CardType=5 AND Room=101 AND Holder='Visitor'"), 1);
    EXPECT_EQ(Count("MakeCardRecord", "CardType=5 AND Room=102 AND Rom='0000BEEF' AND "
                                      "StartTime='2024-05-20 15:00:00' AND EndTime='2024-05-20 16:00:00'"),
              1);
    // Li's check-in card and the two one-shot cards make three valid records.
    EXPECT_EQ(Count("MakeCardRecord", "cardstatus=0"), 3);
    EXPECT_EQ(Count("GuestInRecord"), 1); // Li's stay, still open
    EXPECT_EQ(Count("GuestInRecord", "enOverride=0 AND Room=101"), 1);
    // Room 102 can still be checked in, which shows the one-shot key opened no stay there.
    EXPECT_EQ(CheckIn("102"), ResultReply(0)); // the one-shot key left room 102 free

    EXPECT_EQ(OneShot("104", start, end), ResultReply(18));
    // A period that ends before it starts, or in its first minute, opens nothing.
    EXPECT_EQ(OneShot("101", end, start), ResultReply(8));
    // An end equal to the start is answered 8. So is 15:00:10 to 15:00:50: cut to the minute a
    // card holds, both times are 15:00, which gives a period of no length.
    EXPECT_EQ(OneShot("101", end, end), ResultReply(8));
    EXPECT_EQ(OneShot("101", At(2024, 5, 20, 15, 0, 10), At(2024, 5, 20, 15, 0, 50)), ResultReply(8));
    // The duplicate frame with its letter at offset 5 changed to 'S' lacks the D and O fields a
    // one-shot key needs, and is answered 20.
    EXPECT_EQ(
        system.Request(frontdesk::DuplicateKeyFrame("101", std::nullopt, std::nullopt).replace(5, 1, "S")),
        ResultReply(20)); // no D and O at all
    // Only the two accepted one-shot requests add an ok row; the refused ones add none.
    ASSERT_TRUE(LockSystem::WaitUntil([&] { return system.LogOperations().count("One-shot key ok") == 2; }));
}

TEST_F(KeyCards, FrontdeskCommandLinesSendDuplicateAndOneShotKeys)
{
    ASSERT_EQ(CheckIn("101", "Li"), ResultReply(0));
    // A third argument that reads as a time is taken as the end, and any other is taken as the
    // holder. With four arguments, the last must be a time, so "tomorrow" is rejected as a usage
    // error (exit 2) and nothing is sent.
    const struct
    {
        QStringList args;
        int exitCode;
        const char *output;   // in standard output or error
        const char *recorded; // the card record of the card it wrote; null: none
    } cases[] = {
        {{"duplicate", "101"},
         0,
         "result 0 rlOK\n",
         "Holder='Li' AND EndTime='2024-05-22 12:00:00' AND CardType=4"},
        {{"duplicate", "101", "Wang"},
         0,
         "result 0 rlOK\n",
         "Holder='Wang' AND EndTime='2024-05-22 12:00:00'"},
        {{"duplicate", "101", "2024-05-21 10:00:00"},
         0,
         "result 0 rlOK\n",
         "Holder='Li' AND EndTime='2024-05-21 10:00:00'"},
        {{"duplicate", "101", "Wang", "2024-05-21 10:00:00"},
         0,
         "result 0 rlOK\n",
         "Holder='Wang' AND EndTime='2024-05-21 10:00:00'"},
        {{"duplicate", "102"}, 1, "result 19 rlroomnotoccupied\n", nullptr},
        // 2 for a wrong command line, as in every program (it was 64).
        {{"duplicate", "101", "Wang", "tomorrow"}, 2, "'tomorrow' is not a time", nullptr},
        {{"duplicate"}, 2, "duplicate needs ROOM [NAME] [END]", nullptr},
        {{"oneshot", "102", "2024-05-20 15:00:00", "2024-05-20 16:00:00"},
         0,
         "result 0 rlOK\n",
         "Room=102 AND CardType=5 AND StartTime='2024-05-20 15:00:00' AND EndTime='2024-05-20 16:00:00'"},
        {{"oneshot", "102", "2024-05-20 16:00:00", "2024-05-20 15:00:00"},
         1,
         "result 8 rlParameterInvalid\n",
         nullptr},
        {{"oneshot", "102", "2024-05-20 15:00:00"}, 2, "oneshot needs ROOM START END", nullptr},
    };
    // Each case gets its own serial, so the records below can be counted case by case. The first
    // is ++serial = 0xA1, padded to four hex digits and upper-cased: "000000A1".
    int serial = 0xA0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const QString rom = QStringLiteral("0000%1").arg(++serial, 4, 16, QLatin1Char('0')).toUpper();
        NewCard(rom.toLatin1().constData());
        QProcess desk;
        desk.start(testproc::Program(QStringLiteral("frontdesk")),
                   QStringList{QStringLiteral("--port"), QString::number(system.Port())} + c.args);
        ASSERT_TRUE(desk.waitForFinished(20000));
        EXPECT_EQ(desk.exitCode(), c.exitCode);
        // Results and usage errors may arrive on either stream, so both are searched together.
        const QString output = QString::fromUtf8(desk.readAllStandardOutput() + desk.readAllStandardError());
        EXPECT_TRUE(output.contains(QLatin1String(c.output))) << output.toStdString();
        const QString mine = QStringLiteral("Rom='%1'").arg(rom);
        // A case that writes a card leaves exactly one record under its serial; a refused request
        // or a usage error leaves none.
        EXPECT_EQ(Count("MakeCardRecord", mine), c.recorded ? 1 : 0);
        if (c.recorded) {
            EXPECT_EQ(Count("MakeCardRecord", mine + " AND " + QLatin1String(c.recorded)), 1);
        }
    }
    // None of the commands opened a stay, not even the failed duplicate for the free room 102.
    EXPECT_EQ(Count("GuestInRecord"), 1);
}
