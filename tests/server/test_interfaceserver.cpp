/*
 * Drives the interface server end to end over loopback TCP: a client socket writes frames, the
 * server decodes them, runs recorded card operations, writes connection-log rows and answers with
 * a seven-byte reply or a card reply. The fixture merges card-operation calls and added rows into
 * one journal, so a test checks the order of steps and rows in one comparison. Helpers find the
 * server's own socket for a client by port, wait for its read events, and send a check-out probe
 * to show that no earlier reply was sent. A parameterised suite maps card-operation results to row
 * texts and reply codes. Further tests cover allow lists, errors, threading and the recorder hook.
 */
#include "common/tempfolder.h"
#include "coreapplication.h"
#include "frames/frames.h"
#include "recorders.h"

#include "frames/codec.h"
#include "platform/programfolder.h"
#include "platform/recorder.h"
#include "platform/requestthread.h"
#include "server/clientallowlist.h"
#include "server/connectionlog.h"
#include "server/hostnames.h"
#include "server/interfaceserver.h"
#include "server/peeraddress.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <climits>
#include <memory>

using namespace testframes;

namespace {

// Row texts the server looks up by result; the rows expected below use exactly these strings, e.g.
// a room check giving 17 yields "row Room occupied".
const QByteArray Texts = "[1033]\n"
                         "rlOK=All done\n"
                         "rlCardPlace=Place a card\n"
                         "rlReadWriteError=Read/write error\n"
                         "rlUnKnown=Something unknown\n"
                         "rlroomisoccupied=Room occupied\n"
                         "rlInvalidroomnumber=No such room\n"
                         "rlroomnotoccupied=No stay\n"
                         "rlInvalidkeyperiod=Bad period\n";

// The reply every successful request expects; every failure reply in the table below differs from
// it only in the byte before the last.
const QByteArray Success = Hex("02 00 00 00 00 00 03");

// The dispatcher over real loopback connections, with card operations and
// a notifier that record what they are asked to do. The host names of the
// two client addresses are looked up (for real) before each test, so that
// rows are written as their events happen.
class InterfaceServerTest : public ::testing::Test
{
protected:
    // Sockets and the server need a Qt core application, made once per suite.
    static void SetUpTestSuite() { EnsureCoreApplication(); }

    void SetUp() override
    {
        // The server reads its result texts from this file under the program folder, so it is
        // written before any request is served.
        m_home.write("Db/EncodeMsg.ini", Texts);
        // Each added row goes into the same journal as the card operations, as "row " plus the
        // operation cell (column 2), so one list shows the order of both.
        QObject::connect(&m_log, &kx::ConnectionLog::RowAdded, &m_log,
                         [this](const QStringList &row) { m_journal << "row " + row.at(2); });
        // Both client addresses are resolved before the server listens; with the answers kept,
        // rows are written when their events happen instead of waiting for a lookup, which the
        // journal checks rely on.
        for (const QHostAddress &address : {QHostAddress(QHostAddress::LocalHost), QHostAddress("127.0.0.2")})
            ASSERT_TRUE(QTest::qWaitFor([&] { return m_names.Find(address).has_value(); }, 15000));
        // Port 0 lets the system pick a free port; tests read it back with ServerPort.
        m_server.Listen(QHostAddress::LocalHost, 0);
    }

    // Releases any card operation still held at the gate, so a test that stops mid-wait does not
    // leave the request thread blocked during teardown.
    void TearDown() override { m_gate.Open(); }

    // A connection from the given local address, accepted by the server.
    std::unique_ptr<QTcpSocket> Connect(const QHostAddress &from = QHostAddress::LocalHost)
    {
        auto client = std::make_unique<QTcpSocket>();
        // Binding to a chosen loopback address makes the server see that address as the peer,
        // which the allow-list and per-address tests use.
        client->bind(from, 0);
        // The count before connecting tells the new connection's row apart from earlier rows.
        const int rows = m_log.rowCount();
        client->connectToHost(QHostAddress::LocalHost, m_server.ServerPort());
        // Waits for both the connection row and the accepted server socket, so Send can find the
        // peer at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_log.rowCount() > rows && ServerSide(*client); }));
        // Drops the connection row, so a test compares only what its own requests add.
        m_journal.clear();
        return client;
    }

    QTcpSocket *ServerSide(const QTcpSocket &client) const
    {
        // The accepted sockets are children of the server; the match is the one whose remote port
        // equals this client's local port. A socket no longer connected is skipped, so null means
        // not yet accepted or already gone.
        for (QTcpSocket *s : m_server.findChildren<QTcpSocket *>())
            if (s->peerPort() == client.localPort() && s->state() == QAbstractSocket::ConnectedState)
                return s;
        return nullptr;
    }

    // Sends bytes in one write and waits until the server has handled the
    // read event they raise.
    void Send(QTcpSocket &client, const QByteArray &bytes)
    {
        QTcpSocket *peer = ServerSide(client);
        ASSERT_NE(peer, nullptr);
        // The spy is attached before the write, so a readyRead raised straight away is not missed.
        QSignalSpy served(peer, &QTcpSocket::readyRead);
        client.write(bytes);
        client.flush();
        // A failing ASSERT here only returns from this helper; the calling test carries on with
        // the failure recorded.
        ASSERT_TRUE(QTest::qWaitFor([&] { return served.count() > 0; }));
    }

    QByteArray Receive(QTcpSocket &client, int size)
    {
        // Waits for at least size bytes but returns all that is buffered, so extra bytes show up
        // in the caller's comparison.
        EXPECT_TRUE(QTest::qWaitFor([&] { return client.bytesAvailable() >= size; }))
            << "waited for " << size;
        return client.readAll();
    }

    // Nothing was sent before: a check-out sent now gets the only reply.
    void ExpectNothingBeforeAProbe(QTcpSocket &client)
    {
        // A check-out of room 4242 succeeds with the default results, so exactly seven bytes come
        // back only if no earlier reply was left unread.
        Send(client, Frame('B', "|R4242"));
        EXPECT_EQ(ToHex(Receive(client, 7)), ToHex(Success));
        // Only the last two entries are checked, since the caller may leave earlier entries in the
        // journal.
        EXPECT_EQ(m_journal.mid(m_journal.size() - 2),
                  QStringList({"CheckOut 4242", "row Guest check out ok"}));
    }

    // The journal holds these entries, in this order, once the request thread is done.
    void ExpectJournal(const QStringList &expected)
    {
        // Waits for enough entries first; the exact comparison afterwards also catches entries
        // past the expected ones.
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_journal.size() >= expected.size(); }));
        EXPECT_EQ(m_journal, expected);
    }

    // Temporary home folder holding the texts and settings files the server reads.
    TempFolder m_home;
    kx::ProgramFolder m_folder{m_home.path()};
    // The ordered record of card-operation calls and rows that most tests compare.
    QStringList m_journal;
    RecordingCardOperations m_ops{m_journal};
    RecordingNotifier m_notifier;
    kx::ConnectionLog m_log;
    // Where the card operations wait; a fixture for the other place sets it.
    static inline kx::RequestThread::Where s_where = kx::RequestThread::Where::OwnThread;
    // Reads s_where when the fixture is built, which is after the suite's SetUpTestSuite has run.
    kx::RequestThread m_requests{s_where};
    // Default-built, so lookups are real ones; SetUp waits for them.
    kx::HostNames m_names;
    Gate m_gate;
    // Declared last, so it is built after, and destroyed before, every member it is given.
    kx::InterfaceServer m_server{m_ops, m_requests, m_folder, m_log, m_names, m_notifier};
};

TEST_F(InterfaceServerTest, ConnectAndDisconnectWriteARowEach)
{
    auto client = Connect();
    // The disconnect gives the second row.
    client->disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_log.rowCount() == 2; }));

    // The host cell is compared with a lookup made here rather than a fixed name, so the check
    // holds whatever name the machine gives 127.0.0.1.
    const QString host = kx::ReverseLookup(QHostAddress::LocalHost);
    // The time cell must be a four-digit year, month and day, a space, then hours, minutes and
    // seconds.
    const QRegularExpression time("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$");
    const QStringList operations = {"Client connection", "Disclient connection"};
    for (int row = 0; row < 2; ++row) {
        const QStringList cells = m_log.Row(row);
        EXPECT_EQ(cells.at(0), "127.0.0.1");
        EXPECT_EQ(cells.at(1), host);
        EXPECT_EQ(cells.at(2), operations.at(row));
        EXPECT_TRUE(time.match(cells.at(3)).hasMatch()) << cells.at(3).toStdString();
    }
}

TEST_F(InterfaceServerTest, CheckInRunsItsStepsInOrderThenLogsAndReplies)
{
    auto client = Connect();
    Send(*client, CheckInExample);
    EXPECT_EQ(ToHex(Receive(*client, 7)), ToHex(Success));
    // The room check, card write, card record and guest record run in that order, and the row is
    // written only after the last of them.
    EXPECT_EQ(m_journal, QStringList({"CheckRoom 101", "CheckInCard 101 Li", "AddCardRecord 101",
                                      "AddGuestRecord 101", "row Guest check in ok"}));
    // CurrentRequest holds the fields decoded from the last check-in; the times are compared as
    // the doubles At gives.
    const TCardInterface &current = m_server.CurrentRequest();
    EXPECT_EQ(current.Room, "101");
    EXPECT_EQ(current.GuestName, "Li");
    EXPECT_DOUBLE_EQ(current.GuestInTime, At(2024, 5, 20, 14, 0));
    EXPECT_DOUBLE_EQ(current.GuestLeaveTime, At(2024, 5, 22, 12, 0));
    // The row carries the peer's address in column 0.
    EXPECT_EQ(m_log.Row(m_log.rowCount() - 1).at(0), "127.0.0.1");
}

// One table case: the results the recorded operations return, the frame sent, the journal expected
// (calls, then the row) and the reply in hex.
struct FailureCase
{
    const char *name;
    QByteArray frame;
    // The defaults are the results of a plain success (0 from room check, card write and key, 1
    // from check-out and card read), so a case sets only the result it changes.
    int checkRoom = 0, checkInCard = 0, checkOut = 1, readCard = 1, key = 0;
    QStringList steps; // calls made, then the row
    const char *reply = "";
};

class FailurePath : public InterfaceServerTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(FailurePath, LogsTheResultTextAndRepliesWithTheCode)
{
    // Results are set before Connect, so the first request already sees them.
    const FailureCase &c = GetParam();
    m_ops.checkRoomResult = c.checkRoom;
    m_ops.checkInCardResult = c.checkInCard;
    m_ops.checkOutResult = c.checkOut;
    m_ops.readCardResult = c.readCard;
    m_ops.keyResult = c.key;
    auto client = Connect();
    Send(*client, c.frame);
    EXPECT_EQ(ToHex(Receive(*client, 7)), c.reply);
    EXPECT_EQ(m_journal, c.steps);
}

// Frames shared by cases: check-out of 101, card read, duplicate key for 101 and Wang, one-shot
// key for 101 with no name.
const QByteArray CheckOut101 = Frame('B', "|R101");
const QByteArray ReadCard = Frame('E');
const QByteArray Duplicate101 = Frame('C', "|R101|NWang");
const QByteArray OneShot101 = Frame('S', "|R101");

// Each case is named by its name field through the last lambda. Worked examples from the table: a
// room check giving 17 stops a check-in at once and the reply byte is 11 hex, which is 17; a card
// write giving -5 replies 05; a card read giving -16, -256, or a room check giving INT_MIN, all
// reply 10 hex with "Something unknown", so no code wraps round to 00. A check-out or card read
// giving 0 still succeeds but logs "All done".
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, FailurePath,
    ::testing::Values(FailureCase{.name = "room_occupied",
                                  .frame = CheckInExample,
                                  .checkRoom = 17,
                                  .steps = {"CheckRoom 101", "row Room occupied"},
                                  .reply = "02 00 00 00 00 11 03"},
                      FailureCase{.name = "room_not_found",
                                  .frame = CheckInExample,
                                  .checkRoom = 18,
                                  .steps = {"CheckRoom 101", "row No such room"},
                                  .reply = "02 00 00 00 00 12 03"},
                      // A room text that is no room is answered before any card operation.
                      FailureCase{.name = "checkin_room_text_no_room",
                                  .frame = QByteArray(CheckInExample).replace("|R101", "|R10a"),
                                  .steps = {"row No such room"},
                                  .reply = "02 00 00 00 00 12 03"},
                      FailureCase{.name = "checkout_room_text_no_room",
                                  .frame = Frame('B', "|R32768"),
                                  .steps = {"row No such room"},
                                  .reply = "02 00 00 00 00 12 03"},
                      FailureCase{.name = "key_room_text_no_room",
                                  .frame = Frame('S', "|R-1"),
                                  .steps = {"row No such room"},
                                  .reply = "02 00 00 00 00 12 03"},
                      FailureCase{.name = "card_write_fails",
                                  .frame = CheckInExample,
                                  .checkInCard = -5,
                                  .steps = {"CheckRoom 101", "CheckInCard 101 Li", "row Read/write error"},
                                  .reply = "02 00 00 00 00 05 03"},
                      FailureCase{.name = "checkout_fails",
                                  .frame = CheckOut101,
                                  .checkOut = -1,
                                  .steps = {"CheckOut 101", "row Place a card"},
                                  .reply = "02 00 00 00 00 01 03"},
                      FailureCase{.name = "checkout_gives_0",
                                  .frame = CheckOut101,
                                  .checkOut = 0,
                                  .steps = {"CheckOut 101", "row All done"},
                                  .reply = "02 00 00 00 00 00 03"},
                      FailureCase{.name = "read_gives_0",
                                  .frame = ReadCard,
                                  .readCard = 0,
                                  .steps = {"ReadCardInfo", "row All done"},
                                  .reply = "02 00 00 00 00 00 03"},
                      FailureCase{.name = "duplicate_key",
                                  .frame = Duplicate101,
                                  .steps = {"DuplicateKey 101 Wang", "row Duplicate key ok"},
                                  .reply = "02 00 00 00 00 00 03"},
                      FailureCase{.name = "one_shot_key",
                                  .frame = OneShot101,
                                  .steps = {"OneShotKey 101 ", "row One-shot key ok"},
                                  .reply = "02 00 00 00 00 00 03"},
                      FailureCase{.name = "duplicate_key_without_a_stay",
                                  .frame = Duplicate101,
                                  .key = 19,
                                  .steps = {"DuplicateKey 101 Wang", "row No stay"},
                                  .reply = "02 00 00 00 00 13 03"},
                      FailureCase{.name = "one_shot_key_with_a_bad_period",
                                  .frame = OneShot101,
                                  .key = 20,
                                  .steps = {"OneShotKey 101 ", "row Bad period"},
                                  .reply = "02 00 00 00 00 14 03"},
                      FailureCase{.name = "one_shot_key_encoder_fails",
                                  .frame = OneShot101,
                                  .key = -1,
                                  .steps = {"OneShotKey 101 ", "row Place a card"},
                                  .reply = "02 00 00 00 00 01 03"},
                      // 19 and 20 mean something only for the key requests.
                      FailureCase{.name = "read_gives_19",
                                  .frame = ReadCard,
                                  .readCard = -19,
                                  .steps = {"ReadCardInfo", "row Something unknown"},
                                  .reply = "02 00 00 00 00 13 03"},
                      FailureCase{.name = "result_without_a_key",
                                  .frame = ReadCard,
                                  .readCard = -16,
                                  .steps = {"ReadCardInfo", "row Something unknown"},
                                  .reply = "02 00 00 00 00 10 03"},
                      // A code past one byte must not come out as another code (256 as success).
                      FailureCase{.name = "code_past_one_byte",
                                  .frame = ReadCard,
                                  .readCard = -256,
                                  .steps = {"ReadCardInfo", "row Something unknown"},
                                  .reply = "02 00 00 00 00 10 03"},
                      FailureCase{.name = "most_negative_result",
                                  .frame = CheckInExample,
                                  .checkRoom = INT_MIN,
                                  .steps = {"CheckRoom 101", "row Something unknown"},
                                  .reply = "02 00 00 00 00 10 03"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(InterfaceServerTest, CheckOutUsesTheRoomOfItsOwnFrame)
{
    auto client = Connect();
    Send(*client, CheckInExample);
    Receive(*client, 7);
    // Drops the check-in's entries so only the check-out's are compared.
    m_journal.clear();

    Send(*client, Frame('B', "|R202"));
    EXPECT_EQ(ToHex(Receive(*client, 7)), ToHex(Success));
    EXPECT_EQ(m_journal, QStringList({"CheckOut 202", "row Guest check out ok"}));
    // The check-out takes its room from its own frame and leaves the stored request, still room
    // 101, as it was.
    EXPECT_EQ(m_server.CurrentRequest().Room, "101");
}

TEST_F(InterfaceServerTest, CardReadSendsTheCardReplyBeforeItsRow)
{
    // The card the recorded card read returns: room, in time, leave time, guest name.
    m_ops.card = TCardInterface{"305", At(2024, 6, 1, 12, 0), At(2024, 6, 3, 11, 30), "Ann"};
    // A zeroed buffer of reply size; BuildCardReply fills it and returns the length used, which
    // sizes the expected bytes.
    std::array<std::uint8_t, kx::ReplyBufferSize> expected{};
    const QByteArray expectedReply(reinterpret_cast<const char *>(expected.data()),
                                   BuildCardReply(m_ops.card, expected.data()));
    auto client = Connect();

    bool replyWasOut = false;
    // Runs when the "Read card" row is added and notes whether the reply has reached the client by
    // then, waiting up to 5 s inside the slot.
    QObject::connect(&m_log, &kx::ConnectionLog::RowAdded, &m_log, [&](const QStringList &row) {
        if (row.at(2) == "Read card")
            replyWasOut = client->bytesAvailable() > 0 || client->waitForReadyRead(5000);
    });
    // The frame's room and name are not used: afterwards CurrentRequest holds the card's guest,
    // Ann, not Bob.
    Send(*client, Frame('E', "|R999|NBob"));
    EXPECT_EQ(ToHex(Receive(*client, static_cast<int>(expectedReply.size()))), ToHex(expectedReply));
    EXPECT_TRUE(replyWasOut);
    EXPECT_EQ(m_journal, QStringList({"ReadCardInfo", "row Read card"}));
    EXPECT_EQ(m_server.CurrentRequest().GuestName, "Ann");
}

TEST_F(InterfaceServerTest, GFrameIsLoggedAndNotAnswered)
{
    auto client = Connect();
    // This frame gives a guest check-in row but no reply; the probe afterwards shows nothing was
    // sent.
    Send(*client, Hex("02 00 00 00 00 47 03"));
    EXPECT_EQ(m_journal, QStringList({"row G Guest check in"}));
    ExpectNothingBeforeAProbe(*client);
}

TEST_F(InterfaceServerTest, RejectedAndSplitFramesGetNoRowNoReplyAndTheConnectionCarriesOn)
{
    auto client = Connect();
    // Two seven-byte frames the server rejects, a two-byte frame, and a check-in cut across two
    // writes; none may run an operation or add a row.
    for (const QByteArray &bytes : {Hex("02 00 00 00 00 69 03"), Hex("01 00 00 00 00 47 03"), Hex("02 03"),
                                    CheckInExample.left(15), CheckInExample.mid(15)})
        Send(*client, bytes);
    // Prints the journal when it is not empty.
    EXPECT_TRUE(m_journal.isEmpty()) << m_journal.join(", ").toStdString();
    ExpectNothingBeforeAProbe(*client);
}

TEST_F(InterfaceServerTest, TwoFramesInOneReadAreDecodedAsOne)
{
    auto client = Connect();
    Send(*client, Frame('B', "|R101") + Frame('B', "|R202"));
    // The room text runs on into the second frame ("101\x03\x02...B202"),
    // which is no room: one answer, and the check-out never runs.
    EXPECT_EQ(ToHex(Receive(*client, 7)), "02 00 00 00 00 12 03");
    EXPECT_EQ(m_journal, QStringList({"row No such room"}));
    ExpectNothingBeforeAProbe(*client);
}

TEST_F(InterfaceServerTest, BytesPastOneBufferAreServedAsAFurtherFrame)
{
    auto client = Connect();
    // Frame adds seven bytes around its fields here, as the next assert checks, so this frame
    // fills the receive buffer exactly.
    const QByteArray full = Frame('G', QByteArray(kx::ReceiveBufferSize - 7, 'x'));
    ASSERT_EQ(full.size(), kx::ReceiveBufferSize);
    // Written directly, without Send, so both frames arrive together; the check-out lying past the
    // buffer must still be served.
    client->write(full + Frame('B', "|R7"));
    EXPECT_EQ(ToHex(Receive(*client, 7)), ToHex(Success));
    EXPECT_EQ(m_journal, QStringList({"row G Guest check in", "CheckOut 7", "row Guest check out ok"}));
}

TEST_F(InterfaceServerTest, ErrorWhileServingIsReportedWithoutReplyAndTheNextFrameIsServed)
{
    auto client = Connect();
    // A check-in whose D field the server cannot read: the error goes to the notifier, no
    // operation runs, no row is added and nothing is answered.
    Send(*client, Frame('I', "|R101|D" + Hex("24 1A 20 14 00 00")));
    EXPECT_TRUE(m_journal.isEmpty());

    // Raised on the request thread, reported on the event loop's.
    m_ops.onStep = [](const QString &step) {
        // The hook runs inside each recorded operation, here failing the guest-record step.
        if (step.startsWith("AddGuestRecord"))
            throw kx::StoreError("Lost the records store");
    };
    Send(*client, CheckInExample);
    // Two reports by now: the unreadable field and the store error.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_notifier.errors.size() == 2; }));
    // The failed check-in stops at the step that threw and adds no row.
    EXPECT_EQ(m_journal, QStringList({"CheckRoom 101", "CheckInCard 101 Li", "AddCardRecord 101",
                                      "AddGuestRecord 101"}));

    m_ops.onStep = [](const QString &step) {
        // An exception that is no kx error is reported by its text as well.
        if (step == "ReadCardInfo")
            throw std::runtime_error("not a kx error");
    };
    Send(*client, Frame('E'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_notifier.errors.size() == 3; }));

    EXPECT_EQ(m_notifier.errors,
              QStringList({"'1A' is not a valid integer value", "Lost the records store", "not a kx error"}));
    // Clears the hook so the probe is served normally.
    m_ops.onStep = nullptr;
    ExpectNothingBeforeAProbe(*client);
    // Three errors in a row leave the server listening.
    EXPECT_TRUE(m_server.IsListening());
}

TEST_F(InterfaceServerTest, TwoConnectionsGetTheirOwnRowsAndReplies)
{
    auto first = Connect();
    auto second = Connect(QHostAddress("127.0.0.2"));
    // The last row is the second connection's, with its own address.
    EXPECT_EQ(m_log.Row(m_log.rowCount() - 1).at(0), "127.0.0.2");

    Send(*second, Frame('B', "|R2"));
    EXPECT_EQ(ToHex(Receive(*second, 7)), ToHex(Success));
    EXPECT_EQ(m_log.Row(m_log.rowCount() - 1).at(0), "127.0.0.2");

    Send(*first, Frame('G'));
    EXPECT_EQ(m_log.Row(m_log.rowCount() - 1).at(0), "127.0.0.1");
    ExpectNothingBeforeAProbe(*first);
    // The first connection's probe reply went to it alone.
    EXPECT_EQ(second->bytesAvailable(), 0);
}

TEST_F(InterfaceServerTest, EventLoopGoesOnWhileARequestWaitsAndTheNextRequestWaitsItsTurn)
{
    auto first = Connect();
    auto second = Connect();
    m_ops.onStep = [this](const QString &step) {
        // Holds the room check of 101 on the request thread until the gate opens.
        if (step == "CheckRoom 101")
            m_gate.Wait();
    };
    first->write(CheckInExample);
    // Reached means the request thread is waiting in Wait.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return m_gate.Reached() && m_journal == QStringList({"CheckRoom 101"}); }));

    // While the room check waits, the event loop takes the other connection's
    // frame, which waits its turn, and accepts a new connection.
    QSignalSpy arrived(ServerSide(*second), &QTcpSocket::readyRead);
    // This check-out arrives while the check-in is held, so it must queue.
    second->write(Frame('B', "|R202"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return arrived.count() > 0; }));
    QTcpSocket third;
    // A third connection, accepted while the request waits; its row is the second journal entry.
    third.connectToHost(QHostAddress::LocalHost, m_server.ServerPort());
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_journal.size() == 2; }));
    // The queued check-out has not run yet.
    EXPECT_EQ(m_journal, QStringList({"CheckRoom 101", "row Client connection"}));

    m_gate.Open();
    EXPECT_EQ(ToHex(Receive(*first, 7)), ToHex(Success));
    EXPECT_EQ(ToHex(Receive(*second, 7)), ToHex(Success));
    // Once the gate opens, the check-in finishes with its row before the queued check-out runs.
    ExpectJournal({"CheckRoom 101", "row Client connection", "CheckInCard 101 Li", "AddCardRecord 101",
                   "AddGuestRecord 101", "row Guest check in ok", "CheckOut 202", "row Guest check out ok"});
}

TEST_F(InterfaceServerTest, CardOperationsRunOnOneThreadThatIsNotTheEventLoops)
{
    auto client = Connect();
    // Each frame waits for its reply before the next is written, so all three have run.
    for (const QByteArray &frame : {CheckInExample, Frame('B', "|R101"), Frame('E')}) {
        client->write(frame);
        Receive(*client, 7);
    }
    // Threads is the set of threads the recorded operations ran on: exactly one, and not the
    // test's.
    const QSet<QThread *> threads = m_ops.Threads();
    ASSERT_EQ(threads.size(), 1);
    EXPECT_NE(*threads.begin(), QThread::currentThread());
}

// Without windows the card operations wait on the event loop's own thread.
class InterfaceServerWithoutWindowsTest : public InterfaceServerTest
{
protected:
    static void SetUpTestSuite()
    {
        InterfaceServerTest::SetUpTestSuite();
        // Set before any fixture of this suite is built, so each fixture's m_requests runs
        // operations on the calling thread.
        s_where = kx::RequestThread::Where::CallersThread;
    }
    // Restores the default for suites that run afterwards.
    static void TearDownTestSuite() { s_where = kx::RequestThread::Where::OwnThread; }
};

TEST_F(InterfaceServerWithoutWindowsTest, RequestsAreServedInArrivalOrderOnTheEventLoopsThread)
{
    auto first = Connect();
    auto second = Connect();
    // Both frames are there before the first is served: the second waits its turn.
    first->write(CheckInExample);
    second->write(Frame('B', "|R202"));
    // Both frames are flushed before the event loop can serve either, so the second is waiting
    // when the first is served.
    first->flush();
    second->flush();
    EXPECT_EQ(ToHex(Receive(*first, 7)), ToHex(Success));
    EXPECT_EQ(ToHex(Receive(*second, 7)), ToHex(Success));
    ExpectJournal({"CheckRoom 101", "CheckInCard 101 Li", "AddCardRecord 101", "AddGuestRecord 101",
                   "row Guest check in ok", "CheckOut 202", "row Guest check out ok"});
    const QSet<QThread *> threads = m_ops.Threads();
    ASSERT_EQ(threads.size(), 1);
    // The single thread is the test's own, which runs the event loop.
    EXPECT_EQ(*threads.begin(), QThread::currentThread());
}

TEST_F(InterfaceServerTest, PeerLeavingDuringARequestEndsItWithASendError)
{
    auto client = Connect();
    // The room check answers occupied, so the request will try to send a failure reply.
    m_ops.checkRoomResult = 17;
    // Every step waits at the gate.
    m_ops.onStep = [this](const QString &) { m_gate.Wait(); };
    client->write(CheckInExample);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return m_gate.Reached() && m_journal == QStringList({"CheckRoom 101"}); }));
    // Drops the connection at once while the room check is held.
    client->abort();
    // The disconnect row is written while the request is still held.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_journal.contains("row Disclient connection"); }));

    m_gate.Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_notifier.errors.size() == 1; }));
    // The request's row is still written, after the disconnect row.
    EXPECT_EQ(m_journal, QStringList({"CheckRoom 101", "row Disclient connection", "row Room occupied"}));
    // Sending to the gone peer is reported as an error naming its address.
    EXPECT_TRUE(m_notifier.errors.at(0).startsWith("Could not send the reply to 127.0.0.1"))
        << m_notifier.errors.at(0).toStdString();
    // The server's socket for the gone peer is eventually removed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_server.findChildren<QTcpSocket *>().isEmpty(); }));
}

TEST_F(InterfaceServerTest, TakenPortRaisesAndCloseDropsEveryConnection)
{
    // A second server built with four arguments, without request thread or host names.
    kx::InterfaceServer other(m_ops, m_folder, m_log, m_notifier);
    try {
        // The port m_server holds must be refused; reaching FAIL means Listen did not throw.
        other.Listen(QHostAddress::LocalHost, m_server.ServerPort());
        FAIL() << "listened on a port already taken";
    } catch (const kx::Error &e) {
        // The error text names the port.
        EXPECT_TRUE(e.text().contains(QString::number(m_server.ServerPort()))) << e.what();
    }
    EXPECT_FALSE(other.IsListening());

    auto first = Connect();
    auto second = Connect();
    // Kept so the connection below aims at the port that was open.
    const quint16 port = m_server.ServerPort();
    m_server.Close();
    EXPECT_FALSE(m_server.IsListening());
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return first->state() == QAbstractSocket::UnconnectedState &&
               second->state() == QAbstractSocket::UnconnectedState;
    }));
    // Each dropped connection adds a disconnect row; Connect cleared the earlier rows.
    EXPECT_EQ(m_journal, QStringList({"row Disclient connection", "row Disclient connection"}));

    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    // After Close the port refuses connections.
    EXPECT_TRUE(QTest::qWaitFor([&] { return late.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(late.error(), QAbstractSocket::ConnectionRefusedError);
}

} // namespace

namespace {

TEST(ClientAllowList, MatchesAddressesAndNetworks)
{
    // Entries are split by commas, semicolons or spaces, and may be single addresses or networks
    // with a prefix length, in IPv4 or IPv6.
    const kx::ClientAllowList list(QStringLiteral(" 192.168.1.10, 10.0.0.0/8;fd00::/8  2001:db8::5"));
    const struct
    {
        const char *address;
        bool allowed;
    } cases[] = {
        {"192.168.1.10", true}, {"192.168.1.11", false},       {"10.200.3.4", true},
        {"11.0.0.1", false},    {"::ffff:192.168.1.10", true}, {"::ffff:10.1.1.1", true},
        {"fd12::1", true},      {"2001:db8::5", true},         {"2001:db8::6", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(list.Allows(QHostAddress(QString::fromLatin1(c.address))), c.allowed) << c.address;
    // Every entry of the list above was read.
    EXPECT_TRUE(list.Unreadable().isEmpty());

    // A blank list allows any address.
    EXPECT_TRUE(kx::ClientAllowList(QStringLiteral("  ")).Allows(QHostAddress(QStringLiteral("8.8.8.8"))))
        << "an empty list allows every address";
    // Octet 300 and prefix 33 cannot be read; both are listed in the order given.
    const kx::ClientAllowList typo(QStringLiteral("192.168.1.300, 192.168.2.0/33"));
    // With no readable entry, no address matches.
    EXPECT_FALSE(typo.Allows(QHostAddress(QStringLiteral("192.168.1.30"))));
    EXPECT_EQ(typo.Unreadable(), QStringList({"192.168.1.300", "192.168.2.0/33"}))
        << "a mistyped list lets nobody in";
}

} // namespace

TEST_F(InterfaceServerTest, ClientOutsideAllowedClientsIsClosedAtOnceWithARow)
{
    m_home.write("Kandrilox.ini", "[Interface]\nAllowedClients=127.0.0.2, 10.0.0.0/8\n");
    QTcpSocket refused;
    refused.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0);
    refused.connectToHost(QHostAddress::LocalHost, m_server.ServerPort());
    // The refusal is the only row; no connection row precedes it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_log.rowCount() == 1; }));
    EXPECT_EQ(m_log.Row(0).at(2), "Client refused: not in AllowedClients");
    EXPECT_EQ(m_log.Row(0).at(0), "127.0.0.3");
    // Whatever the refused client writes gets no reply and runs no operation.
    refused.write(Frame('R', ""));
    EXPECT_TRUE(QTest::qWaitFor([&] { return refused.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(refused.readAll(), QByteArray()) << "it gets nothing";
    EXPECT_TRUE(m_journal.filter(QStringLiteral("Read")).isEmpty()) << "no card operation ran";

    auto allowed = Connect(QHostAddress(QStringLiteral("127.0.0.2")));
    ExpectNothingBeforeAProbe(*allowed);

    // The setting is read at each accept.
    m_home.write("Kandrilox.ini", "[Interface]\nAllowedClients=127.0.0.0/24\n");
    auto now = Connect(QHostAddress(QStringLiteral("127.0.0.3")));
    EXPECT_NE(ServerSide(*now), nullptr);
}

TEST_F(InterfaceServerTest, MistypedAllowedClientsEntryIsReportedOnceByNameAndAllowsNothing)
{
    m_home.write("Kandrilox.ini", "[Interface]\nAllowedClients=127.0.0.1/40, 127.0.0.2\n");
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int rows = m_log.rowCount();
        QTcpSocket refused;
        refused.connectToHost(QHostAddress::LocalHost, m_server.ServerPort()); // from 127.0.0.1
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_log.rowCount() > rows; }));
        EXPECT_EQ(m_log.Row(rows).at(2), "Client refused: not in AllowedClients");
    }
    // Two refusals, but the unreadable entry is reported only once.
    ASSERT_EQ(m_notifier.errors.size(), 1) << "reported once";
    EXPECT_EQ(m_notifier.errors[0], "AllowedClients in section [Interface] of Kandrilox.ini has entries that "
                                    "are no address or network and allow nothing: 127.0.0.1/40");
    // The readable entry still lets its address in.
    auto allowed = Connect(QHostAddress(QStringLiteral("127.0.0.2")));
    EXPECT_NE(ServerSide(*allowed), nullptr);

    // Mended, then mistyped anew: reported again, at start without waiting for a connection.
    m_home.write("Kandrilox.ini", "[Interface]\nAllowedClients=127.0.0.0/24\n");
    Connect();
    m_home.write("Kandrilox.ini", "[Interface]\nAllowedClients=127.0.0.300; nobody\n");
    // Listen reads the setting again and reports the new mistake without waiting for a connection;
    // the entries, split by ";" and spaces in the file, are listed with ", ".
    m_server.Listen(QHostAddress::LocalHost, 0);
    ASSERT_EQ(m_notifier.errors.size(), 2);
    EXPECT_TRUE(m_notifier.errors[1].endsWith(u": 127.0.0.300, nobody"))
        << m_notifier.errors[1].toStdString();
}

// What the dispatcher tells its recorder, kept in order.
class ListRecorder : public kx::Recorder
{
public:
    // The command byte, or 0 for bytes that are no frame, with the reply code or NoReply or
    // RaisedError.
    QList<QPair<int, int>> requests; // command, code
    // -1 until the server reports a count.
    int connections = -1;

    void RequestServed(int command, int code, Duration duration) override
    {
        // A served request's duration must not be negative.
        EXPECT_GE(duration.count(), 0);
        requests.append({command, code});
    }
    void ConnectionsChanged(int open) override { connections = open; }
    void StoreCall(const char *, bool, Duration) override {}
    void StoreLinkChanged(bool, const QString &) override {}
    void EncoderCall(const char *, int, Duration) override {}
};

TEST_F(InterfaceServerTest, RecorderIsToldEveryRequestWithItsKindAndResultAndTheOpenConnections)
{
    ListRecorder recorder;
    // A server of its own, so the recorder is set before Listen.
    kx::InterfaceServer server{m_ops, m_requests, m_folder, m_log, m_names, m_notifier};
    server.SetRecorder(&recorder);
    server.Listen(QHostAddress::LocalHost, 0);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.ServerPort());
    // The open-connection count is reported on accept.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.connections == 1; }));

    // Waits for one more recorded request, then discards the reply so it does not mix with the
    // next.
    const auto serve = [&](const QByteArray &frame) {
        const qsizetype before = recorder.requests.size();
        client.write(frame);
        EXPECT_TRUE(QTest::qWaitFor([&] { return recorder.requests.size() > before; }));
        client.readAll();
    };
    serve(CheckInExample);
    m_ops.checkRoomResult = 17;
    serve(CheckInExample);
    m_ops.readCardResult = -5;
    serve(Frame('E'));
    m_ops.readCardResult = 1;
    serve(Frame('E'));
    serve(Frame('G'));
    serve("not a frame");
    m_ops.onStep = [](const QString &step) {
        if (step.startsWith("CheckOut"))
            throw kx::StoreError("Lost the records store");
    };
    serve(Frame('B', "|R101"));

    // Worked results: a card read giving -5 records 5, giving 1 records 0; the G frame and the
    // unframed bytes record NoReply, and the thrown store error records RaisedError.
    const QList<QPair<int, int>> expected{{'I', 0},
                                          {'I', 17},
                                          {'E', 5},
                                          {'E', 0},
                                          {'G', kx::Recorder::NoReply},
                                          {0, kx::Recorder::NoReply},
                                          {'B', kx::Recorder::RaisedError}};
    EXPECT_EQ(recorder.requests, expected);

    client.disconnectFromHost();
    // The count drops back to 0 once the client leaves.
    EXPECT_TRUE(QTest::qWaitFor([&] { return recorder.connections == 0; }));
}
