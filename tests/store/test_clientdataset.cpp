// Client datasets against the real lockserver: the statements the card
// operations send, each provider's refusals, and how appended rows are applied.

#include "platform/errors.h"
#include "store/clientdataset.h"
#include "storebackend.h"

#include <QDateTime>

namespace {

// The statements below are the exact texts the card operations send, trailing blank included; each
// provider accepts only texts of these shapes, as the refusal test below shows.
const QString CardRecordQuery = QStringLiteral("select top 1 * from MakeCardRecord ");
const QString GuestRecordQuery = QStringLiteral("select top 1 * from GuestInRecord ");
// %1 is a card serial inside quotes; a value that is no serial, such as 'XYZ', is refused before
// the query runs.
const QString ValidCardsOf =
    QStringLiteral("Select * From MakeCardRecord Where (cardstatus=0) And (Rom='%1')");
// %1 goes in unquoted and must be a whole number; '1x' is refused, and 999 is accepted but matches
// no room.
const QString RoomQuery = QStringLiteral("select top 1 room from roominfo Where (Room =%1)");
const QString OccupiedQuery =
    QStringLiteral("select top 1 room from GuestInRecord Where (enOverride=0) And(Room =%1)");

// Both instants carry seconds, so the stored text can be compared exactly, for example "2024-05-20
// 14:00:30".
const QDateTime Start(QDate(2024, 5, 20), QTime(14, 0, 30));
const QDateTime End(QDate(2024, 5, 22), QTime(12, 0, 0));

// Each test starts on a fresh database with rooms 101 to 103 and no records, on each backend in
// turn.
class ClientDataSetTest : public StoreBackendTest
{
protected:
    // Appends a card record the way check-in does and gives the apply's error count.
    int AppendCard(const QString &rom, const QVariant &holder, const QString &room = QStringLiteral("101"))
    {
        // dsp_writemakerecord is a provider that accepts inserted rows into MakeCardRecord, unlike
        // dsp_public.
        TClientDataSet make(m_connection, QStringLiteral("dsp_writemakerecord"));
        // The top-1 query is opened first so the dataset knows the table's fields before Append
        // adds a row.
        Reopen(make, CardRecordQuery);
        make.Append();
        make.SetField(QStringLiteral("Rom"), rom);
        make.SetField(QStringLiteral("enOverride"), QVariant::fromValue<qint16>(1));
        make.SetField(QStringLiteral("Holder"), holder);
        // Explain is set to an empty string rather than left null; the check-in test reads it back
        // as "".
        make.SetField(QStringLiteral("Explain"), QString(""));
        make.SetField(QStringLiteral("CardType"), 4);
        make.SetField(QStringLiteral("inputtime"), QDateTime::currentDateTime());
        make.SetField(QStringLiteral("Deadboltoverride"), QVariant::fromValue<qint16>(0));
        make.SetField(QStringLiteral("override"), QVariant::fromValue<qint16>(0));
        make.SetField(QStringLiteral("Passagemode"), QVariant::fromValue<qint16>(0));
        make.SetField(QStringLiteral("CommonDoors"), QStringLiteral("00000000"));
        make.SetField(QStringLiteral("Room"), room);
        make.SetField(QStringLiteral("StartTime"), Start);
        make.SetField(QStringLiteral("EndTime"), End);
        // ApplyUpdates(0) allows no failed row and gives the number of rows that failed;
        // ApplyStoresNothingWhenMoreRowsFailThanAllowed shows that one failure then stores
        // nothing.
        return make.ApplyUpdates(0);
    }
};

// Replays a check-in (card, then guest record) and a check-out (close the stay, revoke the card),
// reading each effect back through dsp_public and the lockserver CLI.
TEST_P(ClientDataSetTest, CheckInAndCheckOutStatementsKeepTheRecords)
{
    TClientDataSet pub(m_connection, QStringLiteral("dsp_public"));
    Reopen(pub, RoomQuery.arg(101));
    EXPECT_EQ(pub.RecordCount(), 1);
    EXPECT_EQ(pub.FieldAsString(QStringLiteral("ROOM")), "101");
    // 999 is a whole number, so the statement is accepted, but no such room exists and the result
    // is empty.
    Reopen(pub, RoomQuery.arg(999));
    EXPECT_TRUE(pub.IsEmpty());

    // The card is stored first; the guest record below names the same serial, as a check-in does.
    ASSERT_EQ(AppendCard(QStringLiteral("78563412"), QStringLiteral("Li")), 0);
    TClientDataSet guest(m_connection, QStringLiteral("dsp_writecheckinrecord"));
    Reopen(guest, GuestRecordQuery);
    guest.Append();
    guest.SetField(QStringLiteral("GuestName"), QStringLiteral("Li"));
    guest.SetField(QStringLiteral("Room"), QStringLiteral("101"));
    guest.SetField(QStringLiteral("Rom"), QStringLiteral("78563412"));
    guest.SetField(QStringLiteral("GuestInTime"), Start);
    guest.SetField(QStringLiteral("GuestLeaveTime"), End);
    guest.SetField(QStringLiteral("InputUser"), QString(""));
    guest.SetField(QStringLiteral("inputtime"), QDateTime::currentDateTime());
    ASSERT_EQ(guest.ApplyUpdates(0), 0);
    // After a successful apply the appended row stays in the dataset, so the count is 1.
    EXPECT_EQ(guest.RecordCount(), 1);

    Reopen(pub, OccupiedQuery.arg(101));
    EXPECT_EQ(pub.RecordCount(), 1);
    // The open stay itself, as a duplicate key reads it.
    Reopen(pub, QStringLiteral("select top 1 * from GuestInRecord Where (enOverride=0) And(Room =101)"));
    ASSERT_EQ(pub.RecordCount(), 1);
    EXPECT_EQ(pub.FieldAsString(QStringLiteral("GuestName")), "Li");
    // Date-times read back in the "yyyy-MM-dd HH:mm:ss" form they were stored in.
    EXPECT_EQ(pub.FieldAsString(QStringLiteral("GuestInTime")), "2024-05-20 14:00:30");
    EXPECT_EQ(pub.FieldAsString(QStringLiteral("GuestLeaveTime")), "2024-05-22 12:00:00");
    Reopen(pub, ValidCardsOf.arg(QStringLiteral("78563412")));
    ASSERT_EQ(pub.RecordCount(), 1);
    EXPECT_EQ(pub.FieldAsString(QStringLiteral("holder")), "Li");
    EXPECT_EQ(pub.FieldAsString(QStringLiteral("Room")), "101");
    EXPECT_EQ(pub.FieldAsString(QStringLiteral("enOverride")), "1");
    EXPECT_EQ(pub.FieldAsString(QStringLiteral("CardType")), "4");
    EXPECT_EQ(pub.FieldAsString(QStringLiteral("Explain")), "");
    EXPECT_EQ(pub.FieldAsString(QStringLiteral("StartTime")), "2024-05-20 14:00:30");
    EXPECT_EQ(pub.FieldAsString(QStringLiteral("EndTime")), "2024-05-22 12:00:00");
    // cardstatus is never set by AppendCard, yet the stored card reads 0, which is what
    // ValidCardsOf selects on.
    EXPECT_EQ(pub.FieldAsString(QStringLiteral("cardstatus")), "0");

    TClientDataSet out(m_connection, QStringLiteral("dsp_writecheckoutrecord"));
    out.SetCommandText(QStringLiteral("Update GuestInRecord Set enOverride=1,LeaveTime='2024-05-22 11:58:03' "
                                      "Where (Room =101)and(enOverride=0)"));
    // Execute gives the number of rows the statement changed: the one open stay of room 101.
    EXPECT_EQ(out.Execute(), 1);
    // The same dataset is closed and reused for the second check-out statement.
    out.Close();
    out.SetCommandText(
        QStringLiteral("update MakeCardRecord set cardstatus=1,explain= 'Revoke time:2024-05-22 "
                       "11:58:04' Where (Room =101)and(cardstatus=0)"));
    EXPECT_EQ(out.Execute(), 1);
    // Re-running the same text finds no row, since the first run already set cardstatus to 1.
    EXPECT_EQ(out.Execute(), 0) << "a second revoke finds no valid card";

    Reopen(pub, OccupiedQuery.arg(101));
    EXPECT_TRUE(pub.IsEmpty());
    Reopen(pub, ValidCardsOf.arg(QStringLiteral("78563412")));
    EXPECT_TRUE(pub.IsEmpty());
    // Records() reads through the lockserver CLI, so the stored text is checked apart from the
    // client path.
    const QString records = Records();
    EXPECT_TRUE(records.contains(QStringLiteral("LeaveTime=\"2024-05-22 11:58:03\"")))
        << records.toStdString();
    EXPECT_TRUE(records.contains(QStringLiteral("Explain=\"Revoke time:2024-05-22 11:58:04\"")))
        << records.toStdString();
}

// The providers match statements whatever the letter case, tabs, newlines, blanks or trailing
// semicolon, as long as the shape is the same.
TEST_P(ClientDataSetTest, AcceptsTheStatementsInAnyLetterCaseAndSpacing)
{
    // Room 102 keeps this card apart from other rows; its serial has letters to test the serial
    // form.
    ASSERT_EQ(AppendCard(QStringLiteral("0A0B0C0D"), QStringLiteral("Ann"), QStringLiteral("102")), 0);
    TClientDataSet pub(m_connection, QStringLiteral("dsp_public"));
    // The loop ends with the card query open, which the Holder check below reads.
    for (const char *sql : {"SELECT TOP 1 ROOM FROM ROOMINFO WHERE ( ROOM = 102 )",
                            "select\ttop 1 room\nfrom roominfo where(room=102);",
                            "select top 1 room from guestinrecord where (ENOVERRIDE = 0) and (room = 102)",
                            "select * from makecardrecord where (CardStatus=0) and (rom = '0A0B0C0D')"}) {
        SCOPED_TRACE(sql);
        EXPECT_NO_THROW(Reopen(pub, QString::fromUtf8(sql)));
    }
    EXPECT_EQ(pub.FieldAsString(QStringLiteral("Holder")), "Ann");
    // Up to the length limit, blanks anywhere between words are fine.
    Reopen(pub,
           QStringLiteral("select top 1 room from roominfo Where (Room =102") + QString(4000, u' ') + u')');
    // The text is 48 + 4000 + 1 = 4049 characters, under the 4096 limit the refusal test shows, so
    // it still runs and finds room 102.
    EXPECT_EQ(pub.RecordCount(), 1);

    // The check-out text of a moment at midnight has no time part.
    TClientDataSet out(m_connection, QStringLiteral("dsp_writecheckoutrecord"));
    // Keywords in capitals and blanks around every sign are accepted in the update form as well.
    out.SetCommandText(
        QStringLiteral("UPDATE makecardrecord SET cardstatus = 1 , EXPLAIN = 'Revoke time:2024-05-23' "
                       "WHERE ( room = 102 ) AND ( cardstatus = 0 )"));
    EXPECT_EQ(out.Execute(), 1);
    // The explain text is stored exactly as written, date only.
    EXPECT_TRUE(Records().contains(QStringLiteral("Explain=\"Revoke time:2024-05-23\"")));
}

// One row of the refusal table: which provider, which call, the statement, and a part of the
// expected error text.
struct Refusal
{
    const char *provider;
    // Chooses whether the statement goes through Open or Execute, since providers refuse by kind
    // too.
    enum { Open, Execute } operation;
    const char *sql;
    const char *expected; // part of the error text
};

TEST_P(ClientDataSetTest, ProvidersRefuseEverythingButTheirOwnStatements)
{
    // Grouped as: a table the provider does not own, extra or injected SQL, malformed values, the
    // wrong kind of call, and unknown or unused providers.
    const Refusal refusals[] = {
        // another table
        {"dsp_public", Refusal::Open, "select top 1 * from MakeCardRecord ",
         "Statement refused by provider dsp_public"},
        {"dsp_writemakerecord", Refusal::Open, "select top 1 * from GuestInRecord ",
         "Statement refused by provider dsp_writemakerecord"},
        {"dsp_writecheckinrecord", Refusal::Open, "select top 1 * from roominfo",
         "Statement refused by provider dsp_writecheckinrecord"},
        // a second statement, or a value shaped like SQL
        {"dsp_public", Refusal::Open,
         "select top 1 room from roominfo Where (Room =101); delete from roominfo",
         "Only one statement per request is accepted"},
        {"dsp_public", Refusal::Open, "select top 1 room from roominfo Where (Room =101) or (1=1)",
         "Statement refused by provider dsp_public"},
        {"dsp_public", Refusal::Open, "select top 1 room from roominfo Where (Room =1x)",
         "Room number '1x' is not a whole number"},
        {"dsp_public", Refusal::Open,
         "Select * From MakeCardRecord Where (cardstatus=0) And (Rom='' or ''='')",
         "Statement refused by provider dsp_public"},
        {"dsp_public", Refusal::Open, "Select * From MakeCardRecord Where (cardstatus=0) And (Rom='XYZ')",
         "'XYZ' is not a card serial"},
        {"dsp_writecheckoutrecord", Refusal::Execute,
         "Update GuestInRecord Set enOverride=1,LeaveTime='2024-13-01' Where (Room =101)and(enOverride=0)",
         "'2024-13-01' is not a date-time"},
        {"dsp_writecheckoutrecord", Refusal::Execute, "delete from GuestInRecord",
         "Statement refused by provider dsp_writecheckoutrecord"},
        {"dsp_writecheckoutrecord", Refusal::Execute,
         "update MakeCardRecord set cardstatus=1,explain= 'Revoke time:2024-05-22' Where (Rom='' or "
         "''='')and(cardstatus=0)",
         "Statement refused by provider dsp_writecheckoutrecord"},
        // the wrong kind of statement
        {"dsp_writecheckoutrecord", Refusal::Execute,
         "select top 1 room from GuestInRecord Where (enOverride=0) And(Room =101)",
         "execute takes no statement that returns rows"},
        {"dsp_writecheckoutrecord", Refusal::Open, "select top 1 room from roominfo Where (Room =101)",
         "Provider dsp_writecheckoutrecord opens no queries"},
        {"dsp_public", Refusal::Execute,
         "Update GuestInRecord Set enOverride=1,LeaveTime='2024-05-22' Where (Room =101)and(enOverride=0)",
         "Provider dsp_public executes no statements"},
        {"dsp_writemakerecord", Refusal::Execute, "select top 1 * from MakeCardRecord ",
         "Provider dsp_writemakerecord executes no statements"},
        // the unused provider, and none at all
        {"dsp_readcard", Refusal::Open, "select top 1 * from MakeCardRecord ",
         "Provider dsp_readcard runs no statements"},
        {"dsp_nosuch", Refusal::Open, "select top 1 room from roominfo Where (Room =101)",
         "Provider 'dsp_nosuch' does not exist"},
    };
    // A statement of half a megabyte is refused by its length, before any matching.
    const QString huge =
        QStringLiteral("select top 1 room from roominfo Where (Room =1") + QString(500000, u' ');
    // The expected message is built from huge.size(), here 46 + 500000 = 500046, so it checks the
    // exact length reported.
    TClientDataSet big(m_connection, QStringLiteral("dsp_public"));
    big.SetCommandText(huge);
    EXPECT_EQ(ErrorOf([&] { big.Open(); }),
              QStringLiteral("Statement of %1 characters exceeds the limit of 4096 characters")
                  .arg(huge.size())
                  .toStdString());
    // Each case gets a fresh dataset so a refused request cannot affect the next one.
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(std::string(r.provider) + ": " + r.sql);
        TClientDataSet ds(m_connection, QString::fromUtf8(r.provider));
        ds.SetCommandText(QString::fromUtf8(r.sql));
        const std::string error =
            ErrorOf([&] { r.operation == Refusal::Open ? ds.Open() : void(ds.Execute()); });
        EXPECT_NE(error.find(r.expected), std::string::npos) << error;
        // A refused Open or Execute leaves the dataset inactive.
        EXPECT_FALSE(ds.Active());
    }
    // Nothing was changed, and the connection still serves.
    TClientDataSet pub(m_connection, QStringLiteral("dsp_public"));
    // Every refusal above went over m_connection; it still answers a valid query.
    Reopen(pub, RoomQuery.arg(101));
    EXPECT_EQ(pub.RecordCount(), 1);
    QString rooms;
    LockServerProcess::RunCommand(m_url, {QStringLiteral("rooms"), QStringLiteral("list")}, &rooms);
    // The rooms are exactly as SetUp added them: no refused statement changed roominfo.
    EXPECT_EQ(rooms, "101\n102\n103\n");
    // No record exists, so none of the refused writes, such as the catch-all Where clauses, stored
    // anything.
    EXPECT_EQ(Records(), "");
}

// dsp_public may open roominfo and take a local Append, but the refusal comes at ApplyUpdates.
TEST_P(ClientDataSetTest, OnlyTheWritingProvidersStoreAppendedRows)
{
    TClientDataSet pub(m_connection, QStringLiteral("dsp_public"));
    Reopen(pub, RoomQuery.arg(101));
    // Append and SetField act on the dataset only; nothing is sent until the apply.
    pub.Append();
    pub.SetField(QStringLiteral("room"), 104);
    EXPECT_NE(ErrorOf([&] { pub.ApplyUpdates(0); }).find("Provider dsp_public does not accept inserted rows"),
              std::string::npos);
    // Room 104 was never stored, so the query is empty.
    Reopen(pub, RoomQuery.arg(104));
    EXPECT_TRUE(pub.IsEmpty());
}

// An open for appending goes out with the apply, and the first of two
// statements with the second: each refusal is still the one raised, and what
// depends on a refused request does not run.
TEST_P(ClientDataSetTest, RequestsSentTogetherRaiseTheFirstRefusalAndRunNothingAfterIt)
{
    TClientDataSet make(m_connection, QStringLiteral("dsp_writemakerecord"));
    make.SetCommandText(QStringLiteral("select top 1 * from GuestInRecord"));
    make.OpenForAppend(); // a statement this provider refuses: nothing is raised yet
    // Reading the count before the apply still raises StoreError.
    EXPECT_THROW(make.RecordCount(), kx::StoreError);
    make.Append();
    make.SetField(QStringLiteral("rom"), QStringLiteral("000000B1"));
    EXPECT_NE(ErrorOf([&] {
                  make.ApplyUpdates(0);
              }).find("Statement refused by provider dsp_writemakerecord: select top 1 * from GuestInRecord"),
              std::string::npos);
    // Records() is checked through the CLI, so a stored row would show even if the client had
    // hidden it.
    EXPECT_EQ(Records(), "") << "the apply after the refused open did not run";

    // The same dataset is reused with a statement the provider accepts, so the next apply goes
    // through.
    make.Close();
    make.SetCommandText(CardRecordQuery);
    make.OpenForAppend();
    make.Append();
    make.SetField(QStringLiteral("rom"), QStringLiteral("000000B2")); // any letter case before the answer
    make.SetField(QStringLiteral("Room"), QStringLiteral("101"));
    ASSERT_EQ(make.ApplyUpdates(0), 0);
    // The stored row stays in the dataset, and the field reads back under its stored spelling
    // "Rom".
    EXPECT_EQ(make.RecordCount(), 1);
    EXPECT_EQ(make.FieldAsString(QStringLiteral("Rom")), "000000B2");

    TClientDataSet out(m_connection, QStringLiteral("dsp_writecheckoutrecord"));
    const QString revoke =
        QStringLiteral("update MakeCardRecord set cardstatus=1,explain= 'Revoke time:2024-05-22 "
                       "11:58:04' Where (Room =101)and(cardstatus=0)");
    // An update without a Where clause is refused, but ExecuteLater only queues it to go out with
    // the next request.
    out.SetCommandText(QStringLiteral("Update GuestInRecord Set enOverride=2"));
    out.ExecuteLater();
    out.Close();
    // The Close does not drop the queued statement: its refusal is what the following Execute
    // raises.
    out.SetCommandText(revoke);
    EXPECT_NE(ErrorOf([&] { out.Execute(); }).find("Statement refused by provider dsp_writecheckoutrecord"),
              std::string::npos);
    TClientDataSet pub(m_connection, QStringLiteral("dsp_public"));
    Reopen(pub, ValidCardsOf.arg(QStringLiteral("000000B2")));
    // The card is still valid, so the revoke sent after the refused statement did not run.
    EXPECT_EQ(pub.RecordCount(), 1) << "the revoke after the refused statement did not run";

    // This time the queued check-out statement is valid.
    out.SetCommandText(QStringLiteral("Update GuestInRecord Set enOverride=1,LeaveTime='2024-05-22 11:58:03' "
                                      "Where (Room =101)and(enOverride=0)"));
    out.ExecuteLater();
    out.SetCommandText(revoke);
    // The count returned is the revoke's: one card of room 101.
    EXPECT_EQ(out.Execute(), 1);
    Reopen(pub, ValidCardsOf.arg(QStringLiteral("000000B2")));
    EXPECT_TRUE(pub.IsEmpty());
}

// A card record sent with the guest record, as a check-in sends them: a card
// record that is not stored raises its own error, and the guest record after
// it does not run; rooms checked and stored together otherwise.
TEST_P(ClientDataSetTest, AnApplySentWithTheNextRequestFailsItWhenItStoresNothing)
{
    // Runs one check-in and gives the callback's text together with the error that the guest apply
    // raised, or "(no error)".
    const auto checkIn = [this](const QString &cardRoom) {
        TClientDataSet make(m_connection, QStringLiteral("dsp_writemakerecord"));
        TClientDataSet guest(m_connection, QStringLiteral("dsp_writecheckinrecord"));
        make.SetCommandText(CardRecordQuery);
        make.OpenForAppend();
        make.Append();
        make.SetField(QStringLiteral("Rom"), QStringLiteral("000000C1"));
        make.SetField(QStringLiteral("Room"), cardRoom);
        QString told;
        // The callback gets the card apply's error count; the exception it throws becomes the
        // error raised by the guest apply below.
        make.ApplyUpdatesLater(0, [&](int errors) {
            told = QStringLiteral("%1 not stored").arg(errors);
            if (errors > 0)
                throw kx::StoreError(told);
        });
        guest.SetCommandText(GuestRecordQuery);
        guest.OpenForAppend();
        guest.Append();
        guest.SetField(QStringLiteral("GuestName"), QStringLiteral("Li"));
        guest.SetField(QStringLiteral("Room"), QStringLiteral("101"));
        guest.SetField(QStringLiteral("Rom"), QStringLiteral("000000C1"));
        // The EXPECT runs only when the apply returns; a throw skips it and is caught as the error
        // text.
        const std::string error = ErrorOf([&] { EXPECT_EQ(guest.ApplyUpdates(0), 0); });
        return std::make_pair(told, error);
    };
    // Room "abc" is not a whole number, so 1 row fails, the callback throws "1 not stored", and
    // the guest apply raises that same text.
    EXPECT_EQ(checkIn(QStringLiteral("abc")),
              std::make_pair(QStringLiteral("1 not stored"), std::string("1 not stored")));
    EXPECT_EQ(Records(), "") << "the guest record after the card record that was not stored did not run";

    // With a valid room the callback still runs, with 0, and throws nothing, so both records are
    // stored.
    EXPECT_EQ(checkIn(QStringLiteral("101")),
              std::make_pair(QStringLiteral("0 not stored"), std::string("(no error)")));
    EXPECT_NE(Records(), "");
    TClientDataSet pub(m_connection, QStringLiteral("dsp_public"));
    Reopen(pub, ValidCardsOf.arg(QStringLiteral("000000C1")));
    EXPECT_EQ(pub.RecordCount(), 1);
    Reopen(pub, OccupiedQuery.arg(101));
    EXPECT_EQ(pub.RecordCount(), 1);
}

TEST_P(ClientDataSetTest, ApplyStoresNothingWhenMoreRowsFailThanAllowed)
{
    TClientDataSet make(m_connection, QStringLiteral("dsp_writemakerecord"));
    Reopen(make, CardRecordQuery);
    // The first row is valid with only Rom set; the second fails on its Room of "abc".
    make.Append();
    make.SetField(QStringLiteral("Rom"), QStringLiteral("000000A1"));
    make.Append();
    make.SetField(QStringLiteral("Rom"), QStringLiteral("000000A2"));
    make.SetField(QStringLiteral("Room"), QStringLiteral("abc"));

    // One failed row with none allowed gives 1, and the valid row is not stored either.
    EXPECT_EQ(make.ApplyUpdates(0), 1);
    ASSERT_EQ(make.LastApplyErrors().size(), 1);
    EXPECT_TRUE(make.LastApplyErrors()[0].contains(QStringLiteral("'abc' is not a valid integer")));
    EXPECT_EQ(Records(), "") << "one failure with none allowed undoes the whole apply";

    // With failures allowed the good row is stored and only the bad one stays pending.
    EXPECT_EQ(make.ApplyUpdates(-1), 1);
    // ApplyUpdates(-1) allows any number of failures: A1 is stored and only A2 fails again.
    TClientDataSet pub(m_connection, QStringLiteral("dsp_public"));
    Reopen(pub, ValidCardsOf.arg(QStringLiteral("000000A1")));
    EXPECT_EQ(pub.RecordCount(), 1);
    Reopen(pub, ValidCardsOf.arg(QStringLiteral("000000A2")));
    // The failing row is still not stored.
    EXPECT_TRUE(pub.IsEmpty());
}

TEST_P(ClientDataSetTest, DateTimesMustBeRealDatesInTheStoredForm)
{
    TClientDataSet make(m_connection, QStringLiteral("dsp_writemakerecord"));
    Reopen(make, CardRecordQuery);
    const QStringList good{QStringLiteral("2024-05-20 14:00:30"), QStringLiteral("2024-02-29"),
                           QStringLiteral("1899-12-30 00:00:00")};
    // Refused in order: a day that does not exist, hour 24, a month without its leading zero, a T
    // separator, a trailing blank, a non-ASCII digit, and a time without seconds.
    const QStringList bad{QStringLiteral("2023-02-29"),
                          QStringLiteral("2024-05-20 24:00:00"),
                          QStringLiteral("2024-5-20"),
                          QStringLiteral("2024-05-20T14:00:30"),
                          QStringLiteral("2024-05-20 14:00:30 "),
                          QString::fromUtf8("\uff12024-05-20"),
                          QStringLiteral("2024-05-20 14:00")};
    // Rows are appended good first, so their index tells which ones must be stored.
    const QStringList all = good + bad;
    // Gives eight lowercase hex digits, for example i = 0 gives "000000d0" and i = 9 gives
    // "000000d9", so every row has its own serial.
    const auto rom = [](qsizetype i) { return QStringLiteral("%1").arg(0xD0 + i, 8, 16, QLatin1Char('0')); };
    for (qsizetype i = 0; i < all.size(); ++i) {
        make.Append();
        make.SetField(QStringLiteral("Rom"), rom(i));
        make.SetField(QStringLiteral("StartTime"), all[i]);
    }
    // With any number of failures allowed, only the seven bad rows fail and the three good ones
    // are stored.
    EXPECT_EQ(make.ApplyUpdates(-1), bad.size());
    for (const QString &error : make.LastApplyErrors())
        EXPECT_TRUE(error.contains(QStringLiteral("is not a valid date-time"))) << error.toStdString();
    TClientDataSet pub(m_connection, QStringLiteral("dsp_public"));
    for (qsizetype i = 0; i < all.size(); ++i) {
        Reopen(pub, ValidCardsOf.arg(rom(i)));
        // The first good.size() rows, here 3, must each be found once; the bad ones not at all.
        EXPECT_EQ(pub.RecordCount(), i < good.size() ? 1 : 0) << all[i].toStdString();
    }
}

// Checks the error text each kind of bad field read raises.
TEST_P(ClientDataSetTest, FieldReadsRaiseForNullsUnknownFieldsAndClosedDatasets)
{
    // Holder is stored as null, so reading it as a string must raise.
    ASSERT_EQ(AppendCard(QStringLiteral("11223344"), QVariant()), 0);
    TClientDataSet pub(m_connection, QStringLiteral("dsp_public"));
    // The dataset has never been opened, so even the count raises, with the provider name in front
    // of the message.
    EXPECT_EQ(ErrorOf([&] { pub.RecordCount(); }),
              "dsp_public: Cannot perform this operation on a closed dataset");
    Reopen(pub, ValidCardsOf.arg(QStringLiteral("11223344")));
    EXPECT_EQ(ErrorOf([&] { pub.FieldAsString(QStringLiteral("Holder")); }),
              "Could not convert variant of type (Null) into type (OleStr)");
    EXPECT_EQ(ErrorOf([&] { pub.FieldAsString(QStringLiteral("NoSuchField")); }),
              "dsp_public: Field 'NoSuchField' not found");
    // No card has serial FFFFFFFF; reading a field of the empty result raises the same null
    // conversion error.
    Reopen(pub, ValidCardsOf.arg(QStringLiteral("FFFFFFFF")));
    EXPECT_EQ(ErrorOf([&] { pub.FieldAsString(QStringLiteral("Holder")); }),
              "Could not convert variant of type (Null) into type (OleStr)");
}

// Runs every test of the suite once with SQLite and once with PostgreSQL; the PostgreSQL run is
// skipped when no server is named.
KANDRILOX_ON_EVERY_BACKEND(ClientDataSetTest);

} // namespace
