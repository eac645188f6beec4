/*
 * End-to-end tests of pmslink's FIAS front. Each test runs a simulated lock station (LockSystem),
 * the fias-pms simulator and pmslink as real processes through LinkRig. FIAS records are sent from
 * the PMS side, and the tests check both the answer record and what reached the station's card and
 * database tables. The FiasFront fixture starts the station with a blank card and starts fias-pms
 * in SetUp. Each test then calls StartLink, which puts that station first as coder 1 and waits for
 * the link to come up.
 */
#include "common/httpget.h"
#include "linkrig.h"
#include "teststations.h"

#include "common/timezone.h"

#include "e2e/locksystem.h"

#include <gtest/gtest.h>

using teststation::ClosedPort;
using teststation::SilentStation;

namespace {

// A departure date in the six-digit, year-first form the records carry, counted in days from
// today; a negative count gives a past date.
QByteArray Departure(int days)
{
    return QDate::currentDate().addDays(days).toString(QStringLiteral("yyMMdd")).toLatin1();
}

} // namespace

// One station (rooms 101 to 103, a blank card on its encoder) on coder 1.
class FiasFront : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(station.Start({QStringLiteral("101-103")})) << station.error().toStdString();
        // The card placed carries no key, which is why a KZ on coder 1 is answered with "The card
        // holds no key".
        ASSERT_EQ(station.Card({"place", "--serial", "78563412"}), 0);
        ASSERT_TRUE(rig.StartPms()) << rig.error().toStdString();
    }

    // Coder 1 is always this fixture's station, placed before any extra coders. The test goes on
    // only after fias-pms reports "link active".
    void StartLink(QList<LinkRig::Coder> coders = {}, const QByteArray &settings = {})
    {
        coders.prepend({QStringLiteral("1"), StationPort()});
        ASSERT_TRUE(rig.StartLink(coders, settings)) << rig.error().toStdString();
        ASSERT_GE(rig.WaitPms(QStringLiteral("^link active$")), 0);
    }

    quint16 StationPort() { return station.Port(); }

    // where is pasted into the SQL unchanged, so callers pass a finished condition such as
    // "Room=101".
    int Count(const QString &table, const QString &where = QStringLiteral("1=1"))
    {
        return station.Rows(QStringLiteral("SELECT * FROM %1 WHERE %2").arg(table, where)).size();
    }

    LockSystem station;
    LinkRig rig;
};

TEST_F(FiasFront, LinkExchangeIsCheckedRedoneOnEveryLinkStartAndKeptAlive)
{
    // AliveCheck=1 keeps the idle check short: pmslink sends an LS after a second without traffic.
    StartLink({}, "AliveCheck=1\n");
    // fias-pms reports each step of the link exchange it checked, in order: LD, the LR records for
    // KR, KD, KZ and KA, and then LA.
    for (const char *check : {"^check: LD ok$", "^check: LR KR ok$", "^check: LR KD ok$", "^check: LR KZ ok$",
                              "^check: LR KA ok$", "^check: LA ok$"})
        EXPECT_GE(rig.WaitPms(QString::fromLatin1(check)), 0) << check;
    EXPECT_GE(rig.WaitLink(QStringLiteral("link: active")), 0);
    // Idle for a second: the link is checked with an LS, which the PMS answers.
    EXPECT_GE(rig.WaitPms(QStringLiteral("^< LS\\|DA\\d{6}\\|TI\\d{6}\\|$")), 0);

    // An LS in the middle of the run: the whole exchange again, then keys work.
    const int from = int(rig.PmsLines().size());
    // Counting from `from` keeps the first start's checks and "link active" from matching the
    // redone exchange.
    rig.ToPms("LS|DA240520|TI143101|");
    EXPECT_GE(rig.WaitPms(QStringLiteral("^check: LD ok$"), from), 0);
    EXPECT_GE(rig.WaitPms(QStringLiteral("^link active$"), from), 0);
    EXPECT_EQ(rig.Ask("KZ|KC1|WSFO1|"), "KZ|ASNG|CTThe card holds no key|KC1|WSFO1|");

    // LE keeps the connection; the next key record is served without an LS.
    rig.ToPms("LE|DA240520|TI143200|");
    // pmslink reports the end but keeps the connection, so the next Ask needs no new link start.
    EXPECT_GE(rig.WaitLink(QStringLiteral("link: ended by the PMS")), 0);
    EXPECT_EQ(rig.Ask("KZ|KC1|WSFO1|"), "KZ|ASNG|CTThe card holds no key|KC1|WSFO1|");

    // A SIGTERM gives exit code 0, and "link: stopping" is the last line pmslink writes.
    EXPECT_EQ(rig.StopLink(), 0);
    EXPECT_TRUE(rig.LinkLines().last().endsWith("link: stopping"));
}

TEST_F(FiasFront, StartsTheLinkItselfWhenThePmsSendsNoLinkStart)
{
    // The fixture's fias-pms is replaced, before the link starts, by one run with --no-link-start
    // on a new free port.
    rig.StopPms();
    ASSERT_TRUE(rig.StartPms({QStringLiteral("--no-link-start")}));
    StartLink();
    // After 3 s with no LS, pmslink starts the link itself, and the exchange still ends with LA.
    EXPECT_GE(rig.WaitLink(QStringLiteral("no LS from the PMS within 3 s")), 0);
    EXPECT_GE(rig.WaitPms(QStringLiteral("^check: LA ok$")), 0);
}

TEST_F(FiasFront, ReconnectsWhenThePmsDropsTheLinkOrGoesAwayAndIsUnhealthyMeanwhile)
{
    StartLink();
    // /healthz on the metrics port answers 200 while the FIAS front is up.
    EXPECT_EQ(testhttp::Get(rig.MetricsPort(), QStringLiteral("/healthz")).status, 200);
    int from = int(rig.PmsLines().size());
    // "!drop" makes fias-pms cut the connection; the new connection and the redone exchange are
    // searched from `from` on.
    rig.ToPms("!drop");
    ASSERT_GE(rig.WaitPms(QStringLiteral("^key system connected"), from), 0);
    ASSERT_GE(rig.WaitPms(QStringLiteral("^link active$"), from), 0);
    EXPECT_GE(rig.WaitLink(QStringLiteral("link: disconnected")), 0);

    // The port is kept so that the new fias-pms listens where pmslink keeps trying to connect.
    const quint16 port = rig.PmsPort();
    rig.StopPms();
    // Its only front down, pmslink is not healthy, and says why.
    testhttp::Reply health;
    // Polled until 503, since pmslink turns unhealthy only once it notices that the peer is gone.
    EXPECT_TRUE(LockSystem::WaitUntil([&] {
        health = testhttp::Get(rig.MetricsPort(), QStringLiteral("/healthz"));
        return health.status == 503;
    }));
    EXPECT_TRUE(health.body.startsWith("No front is up: the FIAS link is ")) << health.body.constData();
    // Restarted on the same port, the simulator is reached by pmslink's reconnect attempts without
    // restarting pmslink.
    ASSERT_TRUE(rig.StartPms({}, port)) << rig.error().toStdString();
    from = int(rig.PmsLines().size());
    ASSERT_GE(rig.WaitPms(QStringLiteral("^link active$"), from), 0);
    EXPECT_EQ(rig.Ask("KZ|KC1|WSFO1|"), "KZ|ASNG|CTThe card holds no key|KC1|WSFO1|");
    // pmslink is healthy again once the link is back.
    EXPECT_EQ(testhttp::Get(rig.MetricsPort(), QStringLiteral("/healthz")).status, 200);
}

TEST_F(FiasFront, NewKeyChecksInReadsBackAndKeyDeleteChecksOut)
{
    StartLink();
    const QByteArray gd = Departure(2);
    // A new key (KTN) for room 101. The answer echoes KC, WS and G# from the request, and DT11:00
    // becomes the card's end time on the departure day.
    EXPECT_EQ(rig.Ask("KR|WS3|KC1|RN101|KTN|GNLi|GD" + gd +
                      "|DT11:00|G#11122|CTLi Wei, suite|$1TRACKONE|$21000278100011122|$3TRACKTHREE|"),
              "KA|ASOK|CTOperation completed successfully|KC1|WS3|G#11122|");
    // ShowCard reads the card now on the station's encoder.
    const QJsonObject card = station.ShowCard();
    EXPECT_EQ(card.value("room").toInt(), 101);
    EXPECT_EQ(card.value("end").toString(),
              QDate::currentDate().addDays(2).toString(QStringLiteral("yyyy-MM-dd")) + " 11:00");
    // enOverride=0 selects the open stay, as the counts after KD show.
    EXPECT_EQ(Count("GuestInRecord", "enOverride=0 AND Room=101 AND GuestName='Li'"), 1);

    // KZ reads the card back: room, name, departure and time come from the key just made.
    EXPECT_EQ(rig.Ask("KZ|KC1|WSFO1|"), "KZ|ASOK|CTOperation completed successfully|KC1|WSFO1|RN101|GNLi|GD" +
                                            QString::fromLatin1(gd) + "|DT11:00|");

    // Guest names, the PMS's clear text and track data stay out of the link's log.
    const QString log = rig.LinkLines().join('\n');
    // Only the first character of the guest name and of the clear text is logged; the rest is
    // starred.
    EXPECT_TRUE(log.contains("GNL***|")) << log.toStdString();
    EXPECT_TRUE(log.contains("CTL***|")) << log.toStdString();
    for (const char *secret : {"GNLi", "Li Wei", "TRACKONE", "1000278100011122", "TRACKTHREE"})
        EXPECT_FALSE(log.contains(secret)) << secret << " in " << log.toStdString();

    // A second new key for the occupied room cancels the first: the room is
    // checked out (its card revoked) and checked in for the new guest.
    EXPECT_EQ(rig.Ask("KR|WS3|KC1|RN101|KTN|GNWang|GD" + gd + "|G#11123|"),
              "KA|ASOK|CTOperation completed successfully|KC1|WS3|G#11123|");
    // Two stay rows now exist, but only one is open, and exactly one card record is still valid
    // (cardstatus=0).
    EXPECT_EQ(Count("GuestInRecord"), 2);
    EXPECT_EQ(Count("GuestInRecord", "enOverride=0 AND GuestName='Wang'"), 1);
    EXPECT_EQ(Count("MakeCardRecord", "cardstatus=0"), 1);
    // No DT was sent this time, so the card ends at 12:00.
    EXPECT_EQ(station.ShowCard().value("end").toString(),
              QDate::currentDate().addDays(2).toString(QStringLiteral("yyyy-MM-dd")) + " 12:00");

    // KD closes the stay and revokes its card, and the card on the encoder is erased to room 0.
    EXPECT_EQ(rig.Ask("KD|WS3|KC1|RN101|G#11123|"),
              "KA|ASOK|CTOperation completed successfully|KC1|WS3|G#11123|");
    EXPECT_EQ(Count("GuestInRecord", "enOverride=0"), 0);
    EXPECT_EQ(Count("MakeCardRecord", "cardstatus=0"), 0);
    EXPECT_EQ(station.ShowCard().value("room").toInt(), 0);

    // A stay that begins on a later day opens the door from that day's start.
    EXPECT_EQ(rig.Ask("KR|WS3|KC1|RN102|KTN|GA" + Departure(1) + "|GD" + gd + "|"),
              "KA|ASOK|CTOperation completed successfully|KC1|WS3|");
    EXPECT_EQ(station.ShowCard().value("start").toString(),
              QDate::currentDate().addDays(1).toString(QStringLiteral("yyyy-MM-dd")) + " 00:00");
}

TEST_F(FiasFront, DuplicateAndOneShotKeysLeaveTheStayAsItIs)
{
    StartLink();
    const QByteArray gd = Departure(2);
    const QString end = QDate::currentDate().addDays(2).toString(QStringLiteral("yyyy-MM-dd"));
    // KTD needs an open stay to copy; with none, the answer is ASNG.
    EXPECT_EQ(rig.Ask("KR|WS3|KC1|RN101|KTD|GD" + gd + "|"),
              "KA|ASNG|CTThe room has no open stay|KC1|WS3|"); // no stay to duplicate yet
    ASSERT_EQ(rig.Ask("KR|WS3|KC1|RN101|KTN|GNLi|GD" + gd + "|G#1|"),
              "KA|ASOK|CTOperation completed successfully|KC1|WS3|G#1|");

    // A fresh card, so that the duplicate does not overwrite the first guest's card.
    ASSERT_EQ(station.Card({"place", "--serial", "0000ABCD"}), 0);
    // The duplicate takes its own DT and holder name but stays within G#1's stay, which leaves two
    // valid cards for room 101.
    EXPECT_EQ(rig.Ask("KR|WS3|KC1|RN101|KTD|GNWang|GD" + gd + "|DT10:00|G#1|"),
              "KA|ASOK|CTOperation completed successfully|KC1|WS3|G#1|");
    EXPECT_EQ(station.ShowCard().value("end").toString(), end + " 10:00");
    EXPECT_EQ(Count("MakeCardRecord", "cardstatus=0 AND Room=101"), 2);
    // Rom holds the serial of the card placed, and duplicates are stored as CardType 4.
    EXPECT_EQ(Count("MakeCardRecord", "Rom='0000ABCD' AND Holder='Wang' AND CardType=4"), 1);
    // A duplicate may not outlast the stay.
    EXPECT_EQ(rig.Ask("KR|WS3|KC1|RN101|KTD|GD" + Departure(3) + "|"),
              "KA|ASUR|CTThe key's period is not valid|KC1|WS3|");

    ASSERT_EQ(station.Card({"place", "--serial", "0000BEEF"}), 0);
    // KTO cuts a one-shot key for another room: CardType 5, and no stay row, as the counts below
    // show.
    EXPECT_EQ(rig.Ask("KR|WS3|KC1|RN102|KTO|GD" + gd + "|DT09:30|"),
              "KA|ASOK|CTOperation completed successfully|KC1|WS3|");
    EXPECT_EQ(station.ShowCard().value("room").toInt(), 102);
    EXPECT_EQ(station.ShowCard().value("end").toString(), end + " 09:30");
    EXPECT_EQ(Count("MakeCardRecord", "Rom='0000BEEF' AND CardType=5 AND Room=102"), 1);
    // Only G#1's stay exists; neither the duplicate nor the one-shot key opened one.
    EXPECT_EQ(Count("GuestInRecord"), 1);
    EXPECT_EQ(Count("GuestInRecord", "enOverride=0 AND Room=101"), 1);
}

TEST_F(FiasFront, OneShotKeysLastTheConfiguredTimeWhenOneIsSet)
{
    // With OneShotMinutes=90, the card ends about 90 minutes from now instead of on the departure
    // five days away.
    StartLink({}, "OneShotMinutes=90\n");
    // The lower bound is a minute short of 90, since the card's end carries only minutes.
    const QDateTime before = QDateTime::currentDateTime().addSecs(90 * 60 - 60);
    EXPECT_EQ(rig.Ask("KR|WS3|KC1|RN103|KTO|GD" + Departure(5) + "|"),
              "KA|ASOK|CTOperation completed successfully|KC1|WS3|");
    const QDateTime end =
        QDateTime::fromString(station.ShowCard().value("end").toString(), QStringLiteral("yyyy-MM-dd HH:mm"));
    EXPECT_GE(end, before);
    EXPECT_LE(end, QDateTime::currentDateTime().addSecs(90 * 60));
}

// The link, the station and lockserver in a zone whose clocks go from 00:00
// to 01:00 on 2027-09-05: a stay that arrives that day opens the door from
// 00:00 as the wall clock counts it, on the card and in the records.
class FiasFrontInSantiago : public FiasFront
{
protected:
    const ScopedTimeZone m_zone{"America/Santiago"}; // before SetUp starts the programs
};

TEST_F(FiasFrontInSantiago, NewKeyForADayThatStartsAtOneOpensFromMidnight)
{
    StartLink();
    // Fixed dates make the test always hit the day whose midnight is skipped; the card, the stay
    // row and the card record must all still start at 00:00.
    EXPECT_EQ(rig.Ask("KR|WS3|KC1|RN101|KTN|GNLi|GA270905|GD270907|DT12:00|"),
              "KA|ASOK|CTOperation completed successfully|KC1|WS3|");
    const QJsonObject card = station.ShowCard();
    EXPECT_EQ(card.value("start").toString(), "2027-09-05 00:00");
    EXPECT_EQ(card.value("end").toString(), "2027-09-07 12:00");
    EXPECT_EQ(Count("GuestInRecord", "enOverride=0 AND Room=101 AND GuestInTime='2027-09-05 00:00:00' AND "
                                     "GuestLeaveTime='2027-09-07 12:00:00'"),
              1);
    EXPECT_EQ(Count("MakeCardRecord", "cardstatus=0 AND StartTime='2027-09-05 00:00:00'"), 1);
    // The stay's departure and time come back as they were sent.
    EXPECT_EQ(rig.Ask("KZ|KC1|WS3|"),
              "KZ|ASOK|CTOperation completed successfully|KC1|WS3|RN101|GNLi|GD270907|DT12:00|");
}

TEST_F(FiasFront, RequestsThatCannotBeServedGetTheirAnswerStatus)
{
    StartLink();
    const QByteArray gd = Departure(1);
    // Each bad record must get the status shown and open no stay. KC9 names a coder that is not
    // configured, and a record without KC gets the same answer.
    const struct
    {
        QByteArray record;
        QString answer;
    } cases[] = {
        {"KR|WS3|KC1|RN999|KTN|GD" + gd + "|", "KA|ASNG|CTThe room number was not found|KC1|WS3|"},
        {"KR|WS3|KC1|RN10A|KTN|GD" + gd + "|", "KA|ASNG|CTThe room number was not found|KC1|WS3|"},
        {"KD|WS3|KC1|RN99999|G#7|", "KA|ASNG|CTThe room number was not found|KC1|WS3|G#7|"},
        {"KR|WS3|KC9|RN101|KTN|GD" + gd + "|G#|", "KA|ASUR|CTNo station for this key coder|KC9|WS3|G#|"},
        {"KR|WS3|RN101|KTN|GD" + gd + "|", "KA|ASUR|CTNo station for this key coder|WS3|"},
        {"KM|WS3|KC1|RN101|GD" + gd + "|", "KA|ASUR|CTKey changes need an online lock system|KC1|WS3|"},
        {"KR|WS3|KC1|RN101|KTX|GD" + gd + "|", "KA|ASUR|CTKey type not supported|KC1|WS3|"},
        {"KR|WS3|KC1|RN101|KTN|", "KA|ASUR|CTDeparture date missing or not valid|KC1|WS3|"},
        {"KR|WS3|KC1|RN101|KTN|GD241341|", "KA|ASUR|CTDeparture date missing or not valid|KC1|WS3|"},
        {"KR|WS3|KC1|RN101|KTN|GD" + Departure(-1) + "|",
         "KA|ASUR|CTThe departure lies in the past|KC1|WS3|"},
    };
    // Yesterday's departure has its own answer, apart from an unreadable date such as month 13.
    for (const auto &c : cases)
        EXPECT_EQ(rig.Ask(c.record), c.answer) << c.record.constData();
    EXPECT_EQ(Count("GuestInRecord"), 0);

    ASSERT_EQ(rig.Ask("KR|WS3|KC1|RN103|KTN|GNLi|GD" + gd + "|"),
              "KA|ASOK|CTOperation completed successfully|KC1|WS3|");
    // With the card removed, key requests answer ASRY. The CT text stops after 40 characters, at
    // "...place a card and".
    ASSERT_EQ(station.Card({"remove"}), 0);
    EXPECT_EQ(rig.Ask("KR|WS3|KC1|RN101|KTN|GD" + gd + "|"),
              "KA|ASRY|CTNo card on the encoder: place a card and|KC1|WS3|");
    EXPECT_EQ(rig.Ask("KZ|KC1|WS3|"), "KZ|ASRY|CTNo card on the encoder: place a card and|KC1|WS3|");
    // A check-out mostly comes with no card on the coder: the stay is closed
    // and its cards revoked all the same, and the PMS hears it is done. The
    // station answers its own front desk as ever.
    EXPECT_EQ(rig.Ask("KD|WS3|KC1|RN103|G#8|"), "KA|ASOK|CTChecked out; no card was erased|KC1|WS3|G#8|");
    // The stay of room 103 opened above is closed and its card revoked, even though no card was on
    // the encoder.
    EXPECT_EQ(Count("GuestInRecord", "enOverride=0"), 0);
    EXPECT_EQ(Count("MakeCardRecord", "cardstatus=0"), 0);
    // The station's own log holds the full message, while the answer to the PMS was cut at 40
    // characters.
    EXPECT_TRUE(LockSystem::WaitUntil([&] {
        return station.LogOperations().endsWith("No card on the encoder: place a card and try again");
    }));
}

TEST_F(FiasFront, TwoStationsCutKeysAtTheSameTime)
{
    LockSystem second;
    ASSERT_TRUE(second.Start({QStringLiteral("101-103")})) << second.error().toStdString();
    ASSERT_EQ(second.Card({"place", "--serial", "0000BEEF"}), 0);
    // AnswerTimeout=30 comes before the rig's AnswerTimeout=3 and so counts, which leaves time
    // while station 1 is paused.
    StartLink({{QStringLiteral("2"), second.Port()}}, "AnswerTimeout=30\n");
    const QByteArray gd = Departure(2);

    // Station 1 holds its request until station 2 has cut its key.
    station.PauseStation(true);
    const int from = int(rig.PmsLines().size());
    rig.ToPms("KR|WS3|KC1|RN101|KTN|GNLi|GD" + gd + "|G#1|");
    rig.ToPms("KR|WS4|KC2|RN102|KTN|GNWang|GD" + gd + "|G#2|");
    const QString ok = QStringLiteral("^< KA\\|ASOK\\|CTOperation completed successfully\\|");
    EXPECT_GE(rig.WaitPms(ok + "KC2\\|WS4\\|G#2\\|", from), 0);
    // No answer for coder 1 may have come while its station is paused.
    EXPECT_LT(rig.WaitPms(QStringLiteral("^< KA\\|.*\\|KC1\\|"), from, 0), 0);
    station.PauseStation(false);
    // Once released, station 1 finishes its key, and its answer follows.
    EXPECT_GE(rig.WaitPms(ok + "KC1\\|WS3\\|G#1\\|", from), 0);

    EXPECT_EQ(station.ShowCard().value("room").toInt(), 101);
    EXPECT_EQ(second.ShowCard().value("room").toInt(), 102);
    EXPECT_EQ(Count("GuestInRecord", "enOverride=0 AND Room=101 AND GuestName='Li'"), 1);
    EXPECT_EQ(second.Rows("SELECT * FROM GuestInRecord WHERE enOverride=0 AND Room=102 AND GuestName='Wang'")
                  .size(),
              1);
}

TEST_F(FiasFront, CodersWorkAtOnceAndABusyOrSilentOrMissingStationIsAnswered)
{
    SilentStation silent;
    const quint16 closed = ClosedPort();
    // Coder 2 is a station that never answers and coder 3 a port that nothing listens on, as the
    // answers below expect.
    StartLink({{QStringLiteral("2"), silent.Port()}, {QStringLiteral("3"), closed}});

    const int from = int(rig.PmsLines().size());
    // Two requests for coder 2 back to back: the second finds the coder still busy with the first.
    rig.ToPms("KZ|KC2|WSA|");
    rig.ToPms("KZ|KC2|WSB|");
    rig.ToPms("KZ|KC1|WSC|");
    const int other =
        rig.WaitPms(QStringLiteral("^< KZ\\|ASNG\\|CTThe card holds no key\\|KC1\\|WSC\\|"), from);
    const int silentAnswer = rig.WaitPms(
        QStringLiteral("^< KZ\\|ASUR\\|CTThe key station did not answer in time\\|KC2\\|WSA\\|"), from);
    const int busy =
        rig.WaitPms(QStringLiteral("^< KZ\\|ASBY\\|CTThe key coder is busy\\|KC2\\|WSB\\|"), from);
    ASSERT_GE(other, 0);
    ASSERT_GE(silentAnswer, 0);
    ASSERT_GE(busy, 0);
    // Coder 1's answer comes before coder 2's timeout answer, so coders are served at the same
    // time.
    EXPECT_LT(other, silentAnswer); // coder 1 did not wait for coder 2
    // The silent station did receive the request bytes pmslink sent.
    EXPECT_TRUE(silent.Received().startsWith(QByteArray::fromHex("020000000045")));

    // An unreachable station gets ASRY, and pmslink logs the station's address with its port.
    EXPECT_EQ(rig.Ask("KD|WS3|KC3|RN101|"), "KA|ASRY|CTThe key station cannot be reached|KC3|WS3|");
    EXPECT_GE(rig.WaitLink(QStringLiteral("station 127.0.0.1:%1: ").arg(closed)), 0);
    // The link to the PMS stays up through all of it.
    EXPECT_EQ(rig.Ask("KZ|KC1|WS3|"), "KZ|ASNG|CTThe card holds no key|KC1|WS3|");
}

TEST_F(FiasFront, GarbageOnTheLinkIsSkippedAndTheLinkGoesOn)
{
    StartLink();
    // from indexes pmslink's lines, where the skip messages appear.
    const int from = int(rig.LinkLines().size());
    rig.ToPms("!raw 414243");                        // bytes outside a record
    rig.ToPms("!raw 02 58 03");                      // a record id of one character
    rig.ToPms("!raw 02 4b 5a 7c 4b 43 01 31 7c 03"); // a control byte inside
    rig.ToPms("!raw 02 4b 5a 7c 4b 43 31 7c 02");    // STX before ETX: the first is cut off
    // 5000 bytes before an ETX exceed the 4096-byte record limit.
    rig.ToPms("!raw " + QByteArray(5000, 'A').toHex() + "03");
    rig.ToPms("!raw 58 59 7c 03 02 4b 5a 7c 4b 43 31"); // unknown record, then half a KZ
    rig.ToPms("!raw 7c 57 53 47 7c 5a 5a 31 7c 03");    // its other half, with an unknown field
    // Only the record split across the last two writes is answered; every other piece is skipped.
    EXPECT_GE(rig.WaitPms(QStringLiteral("^< KZ\\|ASNG\\|CTThe card holds no key\\|KC1\\|WSG\\|")), 0);
    for (const char *line : {"3 bytes outside a record skipped", "malformed record \\(no record id\\)",
                             "malformed record \\(control byte", "record without ETX skipped",
                             "record longer than 4096 bytes skipped"})
        EXPECT_GE(rig.WaitLink(QString::fromLatin1(line), from), 0) << line;
    // After all of it, the link still answers as before.
    EXPECT_EQ(rig.Ask("KZ|KC1|WS3|"), "KZ|ASNG|CTThe card holds no key|KC1|WS3|");
}

TEST(PmsLinkCommandLine, AnswersHelpAndVersionAndRefusesBadArguments)
{
    const struct
    {
        const char *program;
        QStringList args;
        int exitCode;
        const char *output; // expected in standard output or error
    } cases[] = {
        {"pmslink", {"--version"}, 0, "pmslink 1."},
        {"pmslink", {"--help"}, 0, "usage: pmslink --encoder ID=HOST:PORT"},
        {"fias-pms", {"--version"}, 0, "fias-pms 1."},
        {"fias-pms", {"--help"}, 0, "usage: fias-pms --listen"},
        {"pmslink", {}, 2, "at least one --encoder ID=HOST:PORT is required"},
        {"pmslink", {"--encoder", "1=127.0.0.1:7800"}, 2, "at least one front is required"},
        {"pmslink", {"--fias", "127.0.0.1", "--encoder", "1=127.0.0.1:7800"}, 2, "is not HOST:PORT"},
        {"pmslink",
         {"--fias", "127.0.0.1:1", "--encoder", "123456789=127.0.0.1:7800"},
         2,
         "not ID=HOST:PORT"},
        {"pmslink", {"--fias", "127.0.0.1:1", "--encoder", "1=h:1", "--encoder", "1=h:2"}, 2, "given twice"},
        {"pmslink",
         {"--fias", "127.0.0.1:1", "--fias", "127.0.0.1:2", "--encoder", "1=h:1"},
         2,
         "given twice"},
        // The older spellings of --fias and --encoder are still taken. A
        // settings file it cannot read is a failure of the run: exit code 1
        // (it was 2, which every program keeps for a wrong command line).
        {"pmslink",
         {"--pms", "127.0.0.1:1", "--coder", "1=h:1", "--config", "/nonexistent"},
         1,
         "cannot read the settings file"},
        {"pmslink", {"--encoder", "1=h:1", "--rest", "127.0.0.1:0"}, 2, "--rest needs --hotel CODE"},
        {"pmslink",
         {"--encoder", "1=h:1", "--rest", "127.0.0.1:0", "--hotel", "H"},
         2,
         "--rest needs --credentials FILE"},
        {"pmslink",
         {"--encoder", "1=h:1", "--rest", "localhost:0", "--hotel", "H", "--credentials", "c"},
         2,
         "is not ADDR:PORT"},
        {"pmslink",
         {"--encoder", "1=h:1", "--rest", "127.0.0.1:0", "--hotel", "H", "--credentials", "c", "--tls-cert",
          "c"},
         2,
         "TLS needs both --tls-cert and --tls-key"},
        {"pmslink",
         {"--encoder", "1=h:1", "--fias", "h:1", "--hotel", "H"},
         2,
         "--hotel is for the REST front"},
        {"fias-pms", {}, 2, "--listen ADDR:PORT is required"},
    };
    // Each program must end within 10 s; SCOPED_TRACE names the program and arguments when an
    // expectation fails.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args.join(' ').toStdString());
        QProcess p;
        p.start(testproc::Program(QString::fromLatin1(c.program)), c.args);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), c.exitCode);
        // Both streams are searched, so the text may appear on either one.
        EXPECT_TRUE(
            QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).contains(c.output));
    }
}
