/*
 * Drives CardService and the card journal against a real lockserver process serving SQLite in a
 * temporary folder and the real virtual encoder library, with a fixed clock that the tests set.
 * CardServiceTest's setup adds room 101 through lockserver, starts it on a free port and writes
 * that port into Kandrilox.ini. It then loads and initializes the encoder, places a card, and
 * connects a records store and a CardService. A check-in runs CheckRoom, CheckInCard,
 * AddCardRecord and AddGuestRecord in that order, and the tests read the database back through a
 * separate read-only connection. CardJournalTest adds a journal file and a report list, then drops
 * stations in the middle of operations to check what MendLeftovers finds, stores and reports.
 */
#include "cardtoolrun.h"
#include "common/tempfolder.h"
#include "encoding/cardjournal.h"
#include "encoding/cardservice.h"
#include "encoding/encoderbinding.h"
#include "platform/errors.h"
#include "platform/notifier.h"
#include "platform/programfolder.h"
#include "shell/locksysteminfo.h"
#include "store/dmrmt.h"
#include "store/recordsstore.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <gtest/gtest.h>

#include <memory>

namespace {

TDateTime At(int y, int mo, int d, int h, int mi, int s)
{
    return kx::EncodeDate(y, mo, d) + kx::EncodeTime(h, mi, s, 0);
}

// CardService against the real lockserver (SQLite in a temp folder) and the
// real virtual encoder, with a clock the test sets.
class CardServiceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // lockserver is run once as a command that adds room 101 to the database before it is
        // started as a server.
        const QString db = QStringLiteral("sqlite:") + folder.file(QStringLiteral("lock.db"));
        QProcess setup;
        setup.start(testproc::Program(QStringLiteral("lockserver")),
                    {QStringLiteral("--database"), db, QStringLiteral("rooms"), QStringLiteral("add"),
                     QStringLiteral("101")});
        ASSERT_TRUE(setup.waitForFinished(20000) && setup.exitCode() == 0)
            << setup.readAllStandardError().data();
        // Set before the start, so that the waits on server read lockserver's standard error.
        server.setReadChannel(QProcess::StandardError);
        StartServer();
        // port stays 0 if lockserver never reported that it was listening.
        ASSERT_NE(port, 0);

        ini =
            folder.write(QStringLiteral("Kandrilox.ini"),
                         QStringLiteral("[SystemInfo]\nServerIp=127.0.0.1\nRmtPort=%1\n").arg(port).toUtf8());
        ASSERT_TRUE(encoder.Load(testproc::Program(QStringLiteral("libhotellock.so"))));
        encoder.EncodeInit(ini);
        PlaceCard();

        // module takes its address and port from info, and the store and service are built on
        // module's socket. service is declared last, so it is destroyed first, before the store
        // and module it uses.
        module = std::make_unique<Tdmrmt>(programFolder, info.ServerIp, info.ServerPort, notifier);
        module->ConnectServer();
        store = std::make_unique<kx::RecordsStore>(module->SocketCon, module->cds_public);
        service = std::make_unique<kx::CardService>(encoder, *store, programFolder, clock);
    }

    void TearDown() override
    {
        // The read connection that FirstRow may have opened is removed by name; FirstRow keeps no
        // QSqlDatabase copy alive, which removeDatabase needs.
        server.terminate();
        server.waitForFinished(10000);
        QSqlDatabase::removeDatabase(connection);
    }

    // Starts the lockserver on port (0 the first time: a free one).
    void StartServer()
    {
        // The first time, port 0 lets lockserver pick a free port, which WaitForListening returns;
        // later starts ask for that same port.
        server.start(testproc::Program(QStringLiteral("lockserver")),
                     {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                      QStringLiteral("--database"),
                      QStringLiteral("sqlite:") + folder.file(QStringLiteral("lock.db"))});
        port = testproc::WaitForListening(server);
    }

    // The lockserver dies, and a new one serves the same database on the same port.
    void RestartServer()
    {
        const quint16 was = port;
        // kill rather than terminate, so lockserver dies without shutting down; the new process
        // must get the old port so that the station's reconnection reaches it.
        server.kill();
        server.waitForFinished(10000);
        StartServer();
        ASSERT_EQ(port, was);
    }

    // Runs sql on the lock database, as someone working on it by hand.
    void Change(const QString &sql)
    {
        {
            // A write connection under its own name; the inner scope closes it before
            // removeDatabase, so no copy of it is still alive.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection + "w");
            db.setDatabaseName(folder.file(QStringLiteral("lock.db")));
            ASSERT_TRUE(db.open());
            QSqlQuery query(db);
            ASSERT_TRUE(query.exec(sql)) << query.lastError().text().toStdString();
        }
        QSqlDatabase::removeDatabase(connection + "w");
    }

    void PlaceCard()
    {
        ASSERT_EQ(RunCardTool({QStringLiteral("--ini"), ini, QStringLiteral("place"),
                               QStringLiteral("--serial"), QStringLiteral("78563412")})
                      .exitCode,
                  0);
    }

    QVariantMap FirstRow(const QString &sql)
    {
        // The read-only connection is opened on first use and reused by later calls.
        if (!QSqlDatabase::contains(connection)) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(folder.file(QStringLiteral("lock.db")));
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            db.open();
        }
        QSqlQuery query(QSqlDatabase::database(connection));
        QVariantMap row;
        // An empty map means the query failed or found no rows; only the first row is read.
        if (query.exec(sql) && query.next()) {
            for (int i = 0; i < query.record().count(); ++i)
                row.insert(query.record().fieldName(i), query.value(i));
        }
        return row;
    }

    TCardInterface Stay(const QByteArray &room = "101")
    {
        TCardInterface stay;
        stay.Room = room;
        stay.GuestName = "Li";
        stay.GuestInTime = At(2024, 5, 20, 14, 0, 30);
        stay.GuestLeaveTime = At(2024, 5, 22, 12, 0, 0);
        return stay;
    }

    TempFolder folder;
    kx::ProgramFolder programFolder{folder.path()};
    QString ini;
    QProcess server;
    quint16 port = 0;
    kx::EncoderBinding encoder;
    kx::FixedClock clock{At(2024, 5, 20, 13, 55, 7)};
    TLockSystemInfo info;
    kx::StderrNotifier notifier;
    std::unique_ptr<Tdmrmt> module;
    std::unique_ptr<kx::RecordsStore> store;
    std::unique_ptr<kx::CardService> service;
    // A fresh uuid for each test keeps connection names from clashing in Qt's process-wide
    // connection list.
    const QString connection = QUuid::createUuid().toString();
};

class CardModeTest : public CardServiceTest, public testing::WithParamInterface<std::pair<int, bool>>
{
};

TEST_P(CardModeTest, CardRecordCarriesThePeriodOutsideModesOneAndTwo)
{
    // mode overwrites the first CardMode of the work area after the check-in. withPeriod says
    // whether the card record keeps StartTime and EndTime: modes 1 and 2 store them as NULL, and
    // modes 0 and 3 store the stay's times.
    const auto [mode, withPeriod] = GetParam();
    ASSERT_EQ(service->CheckRoom(101), 0);
    ASSERT_EQ(service->CheckInCard(Stay(), 101), 0);
    service->Work().CardWorkArea.CardMode[0] = Word(mode); // as the library may leave it
    service->AddCardRecord(Stay(), 101);
    // AddCardRecord on its own stores nothing yet; its record is sent together with the guest
    // record.
    service->AddGuestRecord(Stay(), 101); // the card record goes out with it

    const QVariantMap row = FirstRow(QStringLiteral("SELECT * FROM MakeCardRecord"));
    ASSERT_FALSE(row.isEmpty());
    EXPECT_EQ(row["inputtime"].toString(), "2024-05-20 13:55:07"); // the clock's time
    EXPECT_EQ(row["StartTime"].isNull(), !withPeriod);
    EXPECT_EQ(row["EndTime"].isNull(), !withPeriod);
    if (withPeriod) {
        EXPECT_EQ(row["StartTime"].toString(), "2024-05-20 14:00:30");
        EXPECT_EQ(row["EndTime"].toString(), "2024-05-22 12:00:00");
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, CardModeTest,
                         testing::Values(std::pair{0, true}, std::pair{1, false}, std::pair{2, false},
                                         std::pair{3, true}));

TEST_F(CardServiceTest, CheckOutTimeTextLeavesOutMidnight)
{
    // Check-out time text drops the time of day only when it is exactly midnight: 11:58:03 is
    // kept, while 00:00:00 leaves the bare date. This holds for both the stay's LeaveTime and the
    // card record's Explain.
    const std::pair<TDateTime, QString> cases[] = {{At(2024, 5, 22, 11, 58, 3), "2024-05-22 11:58:03"},
                                                   {At(2024, 5, 23, 0, 0, 0), "2024-05-23"}};
    for (const auto &[now, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        // Each round checks in afresh, so it places a card first.
        PlaceCard();
        ASSERT_EQ(service->CheckRoom(101), 0);
        ASSERT_EQ(service->CheckInCard(Stay(), 101), 0);
        service->AddCardRecord(Stay(), 101);
        service->AddGuestRecord(Stay(), 101);
        clock.Set(now);
        // CheckOut returns 1 on success, unlike the 0 that CheckRoom and CheckInCard return.
        ASSERT_EQ(service->CheckOut(101), 1);
        // Sorting by ID descending makes FirstRow return the row of the latest round.
        const QVariantMap stay = FirstRow("SELECT LeaveTime FROM GuestInRecord ORDER BY ID DESC");
        EXPECT_EQ(stay["LeaveTime"].toString(), text);
        const QVariantMap card = FirstRow("SELECT Explain FROM MakeCardRecord ORDER BY ID DESC");
        EXPECT_EQ(card["Explain"].toString(), "Revoke time:" + text);
    }
}

TEST_F(CardServiceTest, ARecordTheServerRefusesIsAnErrorNotASuccess)
{
    // The lock database turns the guest record away.
    Change("CREATE TRIGGER refuse BEFORE INSERT ON GuestInRecord "
           "BEGIN SELECT RAISE(ABORT, 'guest book full'); END");

    ASSERT_EQ(service->CheckRoom(101), 0);
    ASSERT_EQ(service->CheckInCard(Stay(), 101), 0);
    service->AddCardRecord(Stay(), 101);
    // The refusal must surface as a StoreError that names the table and carries the database's
    // message; a normal return fails the test.
    try {
        service->AddGuestRecord(Stay(), 101);
        FAIL() << "no error raised";
    } catch (const kx::StoreError &e) {
        EXPECT_TRUE(e.text().contains("GuestInRecord")) << e.text().toStdString();
        EXPECT_TRUE(e.text().contains("guest book full")) << e.text().toStdString();
    }
    // The two records are stored together or not at all.
    EXPECT_TRUE(FirstRow("SELECT * FROM MakeCardRecord").isEmpty());
    EXPECT_TRUE(FirstRow("SELECT * FROM GuestInRecord").isEmpty());
}

TEST_F(CardServiceTest, CheckInCardRefusesARoomTheCardCannotHoldBeforeTouchingTheCard)
{
    // Neither 32768 nor -1 fits the card's 16-bit room word, so 18 is returned for both before the
    // encoder is read.
    EXPECT_EQ(service->CheckInCard(Stay("32768"), 32768), 18);
    EXPECT_EQ(service->CheckInCard(Stay("-1"), -1), 18);
    EXPECT_EQ(MakeRomText(service->Work().CardWorkArea.CardRom), "00000000"); // never read

    // 32767, the largest 16-bit value, is accepted and reads back from the card.
    ASSERT_EQ(service->CheckInCard(Stay("32767"), 32767), 0);
    TCardInterface card;
    ASSERT_EQ(service->ReadCardInfo(card), 1);
    EXPECT_EQ(card.Room, "32767");
}

// A card whose room word is not positive reads as a blank card.
TEST_F(CardServiceTest, RoomWordsBelowOneReadAsABlankCard)
{
    // Each room word is written straight through the encoder together with a real period,
    // bypassing CardService.
    for (const Word room : {Word(0), Word(-1), Word(-25536) /* 40000 */}) {
        SCOPED_TRACE(room);
        TLock_Make card{};
        ASSERT_EQ(encoder.ReadCard(card), 1);
        card.RoomDoors[0] = room;
        DateTimeToLockTime(At(2024, 5, 20, 14, 0, 0), card.LockStartTime);
        DateTimeToLockTime(At(2024, 5, 22, 12, 0, 0), card.LockEndTime);
        ASSERT_EQ(encoder.MakeGuestCard(card), 1);

        // Moving the clock shows that a blank card's times come from the clock at the moment of
        // the read.
        clock.Set(At(2024, 6, 1, 9, 30, 15));
        TCardInterface read;
        ASSERT_EQ(service->ReadCardInfo(read), 1);
        // A blank read gives a single space for room and name, and the current time for both stay
        // times.
        EXPECT_EQ(read.Room, " ");
        EXPECT_EQ(read.GuestName, " ");
        EXPECT_EQ(read.GuestInTime, clock.Now());
        EXPECT_EQ(read.GuestLeaveTime, clock.Now());
    }
}

TEST_F(CardServiceTest, ReadOfACardWithARoomButNoPeriodRaisesAndLeavesTheRecordAlone)
{
    TLock_Make card{};
    ASSERT_EQ(encoder.ReadCard(card), 1);
    card.RoomDoors[0] = 101; // lock times stay all zero
    ASSERT_EQ(encoder.MakeGuestCard(card), 1);

    TCardInterface current = Stay();
    // A nonzero room with all-zero lock times makes the date conversion throw ConvertError, and
    // current keeps every value it had before the call.
    try {
        service->ReadCardInfo(current);
        FAIL() << "no error raised";
    } catch (const kx::ConvertError &e) {
        EXPECT_EQ(e.text(), "Invalid argument to date encode");
    }
    EXPECT_EQ(current.Room, "101");
    EXPECT_EQ(current.GuestName, "Li");
    EXPECT_EQ(current.GuestInTime, Stay().GuestInTime);
}

// The card journal: what a station killed in the middle of a card operation
// finds at its next start, and what it does with it.
class CardJournalTest : public CardServiceTest
{
protected:
    // A station with a journal in the program folder, as start-up makes one.
    std::unique_ptr<kx::CardService> Station()
    {
        // Each station shares the fixture's journal and appends whatever it reports to reports.
        return std::make_unique<kx::CardService>(encoder, *store, programFolder, clock, &journal,
                                                 [this](const QString &text) { reports << text; });
    }

    int Count(const QString &table)
    {
        // COUNT(*) is aliased as n and read through FirstRow; table may carry a WHERE clause, as
        // some tests pass one.
        return FirstRow(QStringLiteral("SELECT COUNT(*) AS n FROM %1").arg(table))["n"].toInt();
    }

    // What the journal's file holds, as the station's next start reads it.
    QList<kx::JournalEntry> OnDisk() const { return kx::CardJournal(journal.Path()).Leftovers(); }

    kx::CardJournal journal{folder.file(kx::CardJournalFile)};
    QStringList reports;
};

TEST_F(CardJournalTest, ACheckInKilledAfterTheCardWasWrittenGetsItsRecordsAtTheNextStart)
{
    auto station = Station();
    ASSERT_EQ(station->CheckRoom(101), 0);
    ASSERT_EQ(station->CheckInCard(Stay(), 101), 0);
    // The entry is on disk, readable by the station's user alone.
    const QFileInfo file(journal.Path());
    ASSERT_TRUE(file.exists());
    // No group or other bit for reading or writing, since the entry holds the request, the guest's
    // name included.
    EXPECT_EQ(file.permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    station.reset(); // killed before the records

    // A new journal object on the same path stands for the station's next start.
    kx::CardJournal restarted(journal.Path());
    kx::CardService next(encoder, *store, programFolder, clock, &restarted,
                         [this](const QString &text) { reports << text; });
    next.MendLeftovers();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].toStdString(),
              "Interrupted check in of room 101, card 78563412: the card was written "
              "without records; its records are stored now.");
    EXPECT_FALSE(reports[0].contains("Li")) << "the holder is not told";
    EXPECT_EQ(Count("MakeCardRecord"), 1);
    EXPECT_EQ(Count("GuestInRecord"), 1);
    EXPECT_EQ(FirstRow("SELECT Rom, GuestName, GuestInTime FROM GuestInRecord")["GuestInTime"].toString(),
              "2024-05-20 14:00:30");
    EXPECT_TRUE(OnDisk().isEmpty()) << "nothing is left to report";

    // An answered request leaves no entry.
    ASSERT_EQ(next.CheckOut(101), 1);
    EXPECT_EQ(OnDisk().size(), 1) << "kept until the front desk has its answer";
    next.Answered();
    EXPECT_TRUE(OnDisk().isEmpty());
    // A fresh card for a full check-in; after it and Answered, the journal is empty and no new
    // report has come.
    PlaceCard();
    ASSERT_EQ(next.CheckRoom(101), 0);
    ASSERT_EQ(next.CheckInCard(Stay(), 101), 0);
    next.AddCardRecord(Stay(), 101);
    next.AddGuestRecord(Stay(), 101);
    next.Answered();
    EXPECT_TRUE(OnDisk().isEmpty());
    EXPECT_EQ(reports.size(), 1);
}

TEST_F(CardJournalTest, LeftoversThatCannotBeMendedAreReported)
{
    // Recorded before the records of a check-in were stored, then the
    // records were stored and the station was killed before its answer.
    auto station = Station();
    ASSERT_EQ(station->CheckRoom(101), 0);
    ASSERT_EQ(station->CheckInCard(Stay(), 101), 0);
    station->AddCardRecord(Stay(), 101);
    const QList<kx::JournalEntry> inProgress = OnDisk();
    ASSERT_EQ(inProgress.size(), 1);
    // A copy of the entry taken while the guest record was still unsent; replaying it later stands
    // for a station killed after both records were stored but before its answer.
    const kx::JournalEntry answered = inProgress[0];
    station->AddGuestRecord(Stay(), 101);
    station->Answered();
    ASSERT_TRUE(OnDisk().isEmpty());
    station.reset();

    // What four runs left, each killed in the middle of an operation.
    const auto leftBehind = [this](const kx::JournalEntry &entry) {
        kx::CardJournal(journal.Path()).Begin(entry);
    };
    leftBehind(answered);
    // Killed while the encoder wrote a card that is not the one now on it.
    kx::JournalEntry writing = answered;
    writing.step = kx::JournalEntry::Step::CardWriting;
    // Changing the first serial byte makes the entry name a card other than the one on the
    // encoder, so the mend cannot tell whether that card was written.
    writing.card.CardRom[0] = 0x11;
    leftBehind(writing);

    // Killed between closing a room's records and erasing its card.
    kx::JournalEntry closing;
    closing.kind = kx::JournalEntry::Kind::CheckOut;
    closing.step = kx::JournalEntry::Step::RecordsClosing;
    closing.request.Room = "102";
    leftBehind(closing);
    kx::JournalEntry erasing = closing;
    erasing.step = kx::JournalEntry::Step::CardErasing;
    erasing.card = answered.card;
    leftBehind(erasing);

    kx::CardJournal restarted(journal.Path());
    kx::CardService next(encoder, *store, programFolder, clock, &restarted,
                         [this](const QString &text) { reports << text; });
    next.MendLeftovers();
    // There is one report per entry, in the order the entries were begun. The first check-in is
    // not stored again, and the interrupted writing and both check-outs are only reported.
    EXPECT_EQ(
        reports,
        QStringList({
            "Interrupted check in of room 101, card 78563412: the card and its records were made, but "
            "the front desk had no answer.",
            "Interrupted check in of room 101, card 78563411: it is not known whether the card was "
            "written, and no records were stored. If the card opens the room, erase it.",
            "Interrupted check out of room 102, card unknown: the room's stays and cards may be closed "
            "while the card still opens the room. Lay the card on the encoder and check the room out "
            "again.",
            "Interrupted check out of room 102, card 78563412: the room's stays and cards may be closed "
            "while the card still opens the room. Lay the card on the encoder and check the room out "
            "again.",
        }));
    EXPECT_EQ(Count("GuestInRecord"), 1) << "nothing stored twice";
    EXPECT_TRUE(OnDisk().isEmpty());
}

TEST_F(CardJournalTest, AKeyCardKilledBeforeItsRecordGetsItsCardRecordAndNoStay)
{
    // A one-shot key written for room 101, the station killed before its record.
    kx::JournalEntry key;
    // A one-shot key entry built by hand at CardWritten, holding a card that was really made on
    // the encoder.
    key.kind = kx::JournalEntry::Kind::KeyCard;
    key.step = kx::JournalEntry::Step::CardWritten;
    key.request = Stay();
    key.cardType = kx::CardService::OneShotCardType;
    ASSERT_EQ(encoder.ReadCard(key.card), 1);
    key.card.RoomDoors[0] = 101;
    DateTimeToLockTime(Stay().GuestInTime, key.card.LockStartTime);
    DateTimeToLockTime(Stay().GuestLeaveTime, key.card.LockEndTime);
    ASSERT_EQ(encoder.MakeGuestCard(key.card), 1);
    kx::CardJournal(journal.Path()).Begin(key);

    Station()->MendLeftovers();
    EXPECT_EQ(reports,
              QStringList{"Interrupted one-shot key of room 101, card 78563412: the card was written "
                          "without its record; its record is stored now."});
    EXPECT_EQ(FirstRow("SELECT CardType FROM MakeCardRecord")["CardType"].toInt(), 5);
    EXPECT_EQ(Count("GuestInRecord"), 0) << "a key opens no stay";
}

TEST_F(CardJournalTest, DuplicateAndOneShotKeysSettleLeftoversFirst)
{
    // A check-in killed after its card was written: its stay is stored
    // before the duplicate key looks for it.
    auto killed = Station();
    ASSERT_EQ(killed->CheckRoom(101), 0);
    ASSERT_EQ(killed->CheckInCard(Stay(), 101), 0);
    killed.reset();

    kx::CardJournal restarted(journal.Path());
    kx::CardService next(encoder, *store, programFolder, clock, &restarted,
                         [this](const QString &text) { reports << text; });
    // A second card with another serial is placed for the duplicate key.
    ASSERT_EQ(RunCardTool({QStringLiteral("--ini"), ini, QStringLiteral("place"), QStringLiteral("--serial"),
                           QStringLiteral("0000ABCD")})
                  .exitCode,
              0);
    TCardInterface duplicate;
    duplicate.Room = "101";
    // DuplicateKey first mends the leftover check-in, so the stay it looks for exists by then.
    EXPECT_EQ(next.DuplicateKey(duplicate, 101), 0);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith("Interrupted check in of room 101, card 78563412:"))
        << reports[0].toStdString();
    EXPECT_EQ(Count("GuestInRecord"), 1);

    // The duplicate key's answer never went out: the one-shot key tells of it first.
    TCardInterface oneShot = Stay();
    // 1.0 / 24 of a day is one hour, so the one-shot key runs from the check-in time to an hour
    // later.
    oneShot.GuestLeaveTime = oneShot.GuestInTime + 1.0 / 24;
    // next never called Answered after the duplicate key, so that entry is a leftover, and
    // OneShotKey reports it before doing its own work.
    EXPECT_EQ(next.OneShotKey(oneShot, 101), 0);
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports[1].toStdString(), "Interrupted duplicate key of room 101, card 0000ABCD: the card and "
                                        "its record were made, but the front desk had no answer.");
    // The three card records belong to the mended check-in, the duplicate key and the one-shot
    // key.
    EXPECT_EQ(Count("MakeCardRecord"), 3);
}

TEST_F(CardJournalTest, ACheckInWhoseRecordsCannotBeStoredYetWaitsForTheStore)
{
    auto station = Station();
    ASSERT_EQ(station->CheckRoom(101), 0);
    ASSERT_EQ(station->CheckInCard(Stay(), 101), 0);
    // With lockserver stopped, neither the guest record nor the card record sent with it can be
    // stored.
    server.terminate();
    server.waitForFinished(10000);
    station->AddCardRecord(Stay(), 101);
    EXPECT_THROW(station->AddGuestRecord(Stay(), 101), kx::StoreError);

    // Told once, kept until the records store answers again.
    station->MendLeftovers();
    station->MendLeftovers();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(
        reports[0].startsWith("Interrupted check in of room 101, card 78563412: the card was written, "
                              "but its records cannot be stored yet ("))
        << reports[0].toStdString();
    EXPECT_TRUE(reports[0].endsWith("They are stored when the records store answers."))
        << reports[0].toStdString();
    // The entry stays in the journal for a later mend.
    EXPECT_EQ(journal.Leftovers().size(), 1);
}

// The records store restarted after the room check: the new connection holds
// no claim, so the records are not sent on it. The check-in fails instead,
// and its mend stores both records together.
TEST_F(CardJournalTest, ACheckInWhoseRecordsStoreRestartedAfterTheRoomCheckIsMendedWhole)
{
    // The card record is made either before or after the restart; in both orders nothing is stored
    // on the new connection and the guest record fails.
    for (const bool cardRecordMade : {false, true}) {
        SCOPED_TRACE(cardRecordMade ? "restarted between the two records" : "restarted before the records");
        PlaceCard();
        reports.clear();
        auto station = Station();
        ASSERT_EQ(station->CheckRoom(101), 0);
        ASSERT_EQ(station->CheckInCard(Stay(), 101), 0);
        if (cardRecordMade)
            station->AddCardRecord(Stay(), 101);
        RestartServer();
        if (!cardRecordMade)
            station->AddCardRecord(Stay(), 101);
        EXPECT_THROW(station->AddGuestRecord(Stay(), 101), kx::StoreError);
        EXPECT_EQ(Count("MakeCardRecord"), 0);
        EXPECT_EQ(Count("GuestInRecord"), 0);

        station->MendLeftovers(); // the station's next request
        EXPECT_EQ(
            reports.join(u'\n').toStdString(),
            "Interrupted check in of room 101, card 78563412: the card was written without records; its "
            "records are stored now.");
        EXPECT_EQ(Count("MakeCardRecord"), 1);
        EXPECT_EQ(Count("GuestInRecord WHERE Rom = '78563412' AND enOverride = 0"), 1);
        EXPECT_TRUE(OnDisk().isEmpty());

        // Checks the room out and empties both tables, so the next round starts from an empty
        // database.
        ASSERT_EQ(station->CheckOut(101), 1);
        station->Answered();
        Change("DELETE FROM MakeCardRecord");
        Change("DELETE FROM GuestInRecord");
    }
}

// A card record stored without its stay (by an older version, which sent the
// two records apart): the mend looks for the stay too.
TEST_F(CardJournalTest, ACheckInWhoseCardRecordIsStoredWithoutItsStayGetsItsStay)
{
    struct Case
    {
        const char *name;
        QString otherStay; // an open stay of the room found at the mend, or none
        const char *report;
    };
    // otherStay, when set, inserts an open stay of room 101 for a different card before the mend.
    const Case cases[] = {
        {"no stay open", {}, "the card record was stored without its stay; the stay is stored now."},
        {"another stay open",
         QStringLiteral("INSERT INTO GuestInRecord (GuestName, Room, Rom) VALUES ('Wu', 101, '0A0B0C0D')"),
         "the card record was stored without its stay, and the room has been checked in since. Erase the "
         "card."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        Change("DELETE FROM MakeCardRecord");
        Change("DELETE FROM GuestInRecord");
        auto station = Station();
        ASSERT_EQ(station->CheckRoom(101), 0);
        ASSERT_EQ(station->CheckInCard(Stay(), 101), 0);
        station.reset(); // killed before its records
        // Stores by hand the card record that matches the stay's card, holder, room and times, as
        // if only that record had been sent.
        Change("INSERT INTO MakeCardRecord (Rom, Holder, CardType, Room, StartTime, EndTime) VALUES "
               "('78563412', 'Li', 4, 101, '2024-05-20 14:00:30', '2024-05-22 12:00:00')");
        if (!c.otherStay.isEmpty())
            Change(c.otherStay);

        Station()->MendLeftovers();
        EXPECT_EQ(reports.join(u'\n').toStdString(),
                  std::string("Interrupted check in of room 101, card 78563412: ") + c.report);
        // Exactly one open stay remains in both cases, so when another stay is already open the
        // mend adds none.
        EXPECT_EQ(Count("GuestInRecord WHERE enOverride = 0"), 1);
        EXPECT_EQ(Count("MakeCardRecord"), 1) << "the card record is not stored twice";
        // When no other stay was open, the stored stay carries the card's serial and the stay's
        // leave time.
        if (c.otherStay.isEmpty()) {
            const QVariantMap stay = FirstRow("SELECT Rom, GuestLeaveTime FROM GuestInRecord");
            EXPECT_EQ(stay["Rom"].toString(), "78563412");
            EXPECT_EQ(stay["GuestLeaveTime"].toString(), "2024-05-22 12:00:00");
        }
        EXPECT_TRUE(OnDisk().isEmpty());
    }
}

TEST_F(CardServiceTest, FailedReadLeavesTheRecordAlone)
{
    // The card tool's remove takes the card off the encoder, so the read has no card.
    ASSERT_EQ(RunCardTool({QStringLiteral("--ini"), ini, QStringLiteral("remove")}).exitCode, 0);
    TCardInterface current = Stay();
    // Any result other than 1 is a failed read, and current keeps its values.
    EXPECT_NE(service->ReadCardInfo(current), 1);
    EXPECT_EQ(current.Room, "101");
    EXPECT_EQ(current.GuestName, "Li");
}

} // namespace
