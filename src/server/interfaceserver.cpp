/*
 * Accepts front-desk TCP connections, checks each against AllowedClients and the connection
 * budget, and serves each received block as one request frame. Blocks queue in m_waiting in
 * arrival order: ServeNext takes one, HandleFrame decodes it, and Dispatch posts its card
 * operation to the request thread. The operation's Answer comes back, queued, to Finish on the
 * event loop, which sends the reply and writes the row. Done then clears the serving state, drops
 * connections marked meanwhile and deletes retired ones, and ServeNext goes on. m_serving keeps
 * requests strictly one at a time.
 */
#include "interfaceserver.h"

#include "clientallowlist.h"
#include "connectionlog.h"
#include "frames/codec.h"
#include "frames/resulttext.h"
#include "frames/roomnumber.h"
#include "hostnames.h"
#include "logwriter.h"
#include "peeraddress.h"

#include "platform/errors.h"
#include "platform/notifier.h"
#include "platform/programfolder.h"
#include "platform/recorder.h"
#include "platform/requestthread.h"
#include "platform/stationsettings.h"

#include "service/acceptor.h"

#include <QTcpSocket>

#include <array>
#include <climits>
#include <cstdlib>
#include <unistd.h>
#include <utility>

namespace kx {

namespace {

// Row texts for the connection log, exactly as the rows show them.
const QString ClientConnectionText = QStringLiteral("Client connection");
const QString ClientDisconnectionText = QStringLiteral("Disclient connection");
const QString ClientRefusedText = QStringLiteral("Client refused: not in AllowedClients");
const QString CheckInOkText = QStringLiteral("Guest check in ok");
const QString CheckOutOkText = QStringLiteral("Guest check out ok");
const QString ReadCardText = QStringLiteral("Read card");
const QString GCheckInText = QStringLiteral("G Guest check in");
const QString DuplicateKeyOkText = QStringLiteral("Duplicate key ok");
const QString OneShotKeyOkText = QStringLiteral("One-shot key ok");

// What each CardOperations call returns on success, as that interface declares: check-in and keys
// give 0, check-out and card read give 1.
constexpr int CheckInSuccess = 0;
constexpr int CheckOutSuccess = 1;
constexpr int ReadCardSuccess = 1;
constexpr int KeySuccess = 0;

// The reply carries one byte of result code. A code that does not fit would
// come out as another code (256 as 0, success), so it is sent as unknown.
int ReplyCode(qint64 code)
{
    // Only called with an absolute value, so only the upper bound is checked: 255 passes as 255,
    // 300 becomes UnknownResultCode.
    return code <= 0xFF ? static_cast<int>(code) : UnknownResultCode;
}

} // namespace

// The request thread and host names that the short constructor provides.
struct InterfaceServer::Owned
{
    RequestThread requests;
    HostNames names;
};

// The acceptor hands accepted descriptors to ServerSocketAccept and its log lines to the notifier.
// The per-address limit starts at the default; Admit sets it from the settings at every accept.
InterfaceServer::InterfaceServer(CardOperations &ops, RequestThread &requests, const ProgramFolder &folder,
                                 ConnectionLog &log, HostNames &names, Notifier &notifier, QObject *parent)
    : QObject(parent), m_ops(ops), m_requests(requests), m_folder(folder), m_notifier(notifier),
      m_rows(std::make_unique<LogWriter>(log, names)),
      m_acceptor(new Acceptor([this](qintptr descriptor) { ServerSocketAccept(descriptor); },
                              [this](const QString &line) { m_notifier.LogLine(line); }, this)),
      m_budget(ConnectionBudget::BelowDescriptorLimit(INT_MAX, DescriptorReserve),
               DefaultMaxConnectionsPerClient)
{
}

// Goes through the private constructor so that the Owned object exists before the main constructor
// binds references to its members.
InterfaceServer::InterfaceServer(CardOperations &ops, const ProgramFolder &folder, ConnectionLog &log,
                                 Notifier &notifier, QObject *parent)
    : InterfaceServer(std::make_unique<Owned>(), ops, folder, log, notifier, parent)
{
}

InterfaceServer::InterfaceServer(std::unique_ptr<Owned> owned, CardOperations &ops,
                                 const ProgramFolder &folder, ConnectionLog &log, Notifier &notifier,
                                 QObject *parent)
    : InterfaceServer(ops, owned->requests, folder, log, owned->names, notifier, parent)
{
    // Moving the pointer keeps the owned objects where they are, so the references taken above
    // stay valid.
    m_owned = std::move(owned);
}

// The wait is done by running an empty task on the request thread.
InterfaceServer::~InterfaceServer()
{
    // A card operation in progress uses this object until it returns; its
    // answer, posted here, is dropped with the object.
    if (m_atRequestThread)
        m_requests.Run([] {});
    // The connections die with this object's children, after its own
    // members; they must not call back into it on their way out.
    for (QTcpSocket *client : findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly))
        client->disconnect(this);
}

void InterfaceServer::Listen(const QHostAddress &address, quint16 port)
{
    // The allow list is read only once the port is taken.
    m_acceptor->Listen(address, port);
    // A mistyped list is reported at start, not at the first refusal.
    AllowedClients(StationSettings(m_folder.SettingsPath()));
}

ClientAllowList InterfaceServer::AllowedClients(const StationSettings &settings)
{
    ClientAllowList allowed(settings.Read(setting::AllowedClients));
    // Compared with the last report, so the same bad entries give one message however many accepts
    // read them. A corrected list resets the memory, so a later mistake is reported again.
    if (allowed.Unreadable() != m_reportedUnreadable) {
        // Remembered before the report: a message box runs the event loop,
        // and an accept meanwhile must not report it a second time.
        m_reportedUnreadable = allowed.Unreadable();
        // An emptied list is remembered without a message.
        if (!m_reportedUnreadable.isEmpty())
            m_notifier.ShowError(
                QStringLiteral("AllowedClients in section [Interface] of Kandrilox.ini has entries that are "
                               "no address or network and allow nothing: %1")
                    .arg(m_reportedUnreadable.join(QStringLiteral(", "))));
    }
    return allowed;
}

quint16 InterfaceServer::ServerPort() const
{
    return m_acceptor->Port();
}

QString InterfaceServer::ListeningOn() const
{
    return m_acceptor->Where();
}

bool InterfaceServer::IsListening() const
{
    return m_acceptor->IsListening();
}

void InterfaceServer::Close()
{
    m_acceptor->Close();
    for (QTcpSocket *client : findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly)) {
        client->abort(); // writes its disconnect row and retires it
    }
    // Flushed after the aborts, so their disconnect rows are among those written.
    m_rows->Flush();
}

void InterfaceServer::ServerSocketAccept(qintptr descriptor)
{
    // A child of this object, so Close, the reload and the destructor find it among the direct
    // children.
    auto *client = new QTcpSocket(this);
    // No socket took the descriptor, so it is closed here.
    if (!client->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        delete client;
        return;
    }
    // Read at each accept, as the other settings are read where they are used.
    const StationSettings settings(m_folder.SettingsPath());
    // Checked before the budget, so a disallowed address never takes a slot.
    if (!AllowedClients(settings).Allows(client->peerAddress())) {
        Refuse(*client, ClientRefusedText,
               QStringLiteral("Refused a front-desk connection from %1: its address is not in AllowedClients "
                              "(section [Interface] of Kandrilox.ini)")
                   .arg(PeerAddressText(client->peerAddress())));
        return;
    }
    // A false result has already closed the connection.
    if (!Admit(*client, settings))
        return;
    // Registered only once admitted. The destroyed handler gives the slot back with the address
    // kept here, once for each admitted connection however it ends.
    m_peers.insert(client, Peer{client->peerAddress(), false});
    ConnectionsChanged();
    connect(client, &QObject::destroyed, this, [this, client] {
        m_budget.Release(m_peers.value(client).address);
        m_peers.remove(client);
        ConnectionsChanged();
    });
    connect(client, &QTcpSocket::readyRead, this, [this, client] { ServerSocketClientRead(*client); });
    connect(client, &QTcpSocket::disconnected, this,
            [this, client] { ServerSocketClientDisconnect(*client); });
    connect(client, &QTcpSocket::errorOccurred, this, [this, client] { ServerSocketClientError(*client); });
    // Written after registering, so the row uses the kept address.
    AddLogRow(*client, ClientConnectionText);
}

bool InterfaceServer::Admit(QTcpSocket &client, const StationSettings &settings)
{
    const int perClient = settings.Read(setting::MaxConnectionsPerClient);
    // A value below 1, such as 0 or -3, falls back to the default. Because the limit is set at
    // every accept, an edited setting takes effect at the next connection.
    m_budget.SetPerAddress(perClient >= 1 ? perClient : DefaultMaxConnectionsPerClient);
    const ConnectionBudget::Verdict verdict = m_budget.Admit(client.peerAddress());
    if (verdict.admitted())
        return true;
    // A crowd gets one row, not one for each of its connections: said again
    // once its address (or the station) has had room.
    const QString address = PeerAddressText(client.peerAddress());
    // Already refused since its address or the station last had room: closed without a row or log
    // line.
    if (!verdict.first) {
        client.abort();
        client.deleteLater();
    } else if (verdict.outcome == ConnectionBudget::Outcome::AddressFull) {
        Refuse(client,
               QStringLiteral("Client refused: %1 connections from it are open (MaxConnectionsPerClient)")
                   .arg(m_budget.PerAddress()),
               QStringLiteral("Refusing front-desk connections from %1 beyond %2 at once "
                              "(MaxConnectionsPerClient in section [Interface] of Kandrilox.ini)")
                   .arg(address)
                   .arg(m_budget.PerAddress()));
    } else {
        Refuse(
            client,
            QStringLiteral("Client refused: %1 connections are open, the most this station serves")
                .arg(m_budget.Total()),
            QStringLiteral("Refusing front-desk connections beyond %1 at once, the most the station's limit "
                           "of open files allows (LimitNOFILE of its unit)")
                .arg(m_budget.Total()));
    }
    return false;
}

int InterfaceServer::ReloadAllowedClients()
{
    const ClientAllowList allowed = AllowedClients(StationSettings(m_folder.SettingsPath()));
    int dropped = 0;
    for (QTcpSocket *client : findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly)) {
        const auto peer = m_peers.constFind(client);
        // Sockets missing from m_peers are refused ones waiting for deletion, and are skipped.
        if (peer == m_peers.constEnd() || allowed.Allows(peer->address))
            continue;
        ++dropped;
        // The connection being served is only marked, since its answer still needs the socket;
        // Done drops it afterwards. It still counts in the result.
        if (m_serving && m_client == client)
            m_dropAfterReply.append(client);
        else
            DropDisallowed(*client);
    }
    return dropped;
}

void InterfaceServer::DropDisallowed(QTcpSocket &client)
{
    // Leaves the waiting queue first, so its unserved bytes are never served.
    m_waiting.removeAll(&client);
    Refuse(
        client, ClientRefusedText,
        QStringLiteral("Closed the front-desk connection from %1: its address is no longer in AllowedClients "
                       "(section [Interface] of Kandrilox.ini)")
            .arg(PeerAddressText(m_peers.value(&client).address)));
}

void InterfaceServer::Refuse(QTcpSocket &client, const QString &row, const QString &line)
{
    // The row is written while the socket is still open. deleteLater defers the deletion to the
    // event loop, so callers may still use the socket after this returns.
    AddLogRow(client, row);
    m_notifier.LogLine(line);
    client.abort();
    client.deleteLater();
}

void InterfaceServer::ServerSocketClientDisconnect(QTcpSocket &client)
{
    // A connection that ended on a socket error had that error shown and gets no disconnect row.
    if (!m_peers.value(&client).failed)
        AddLogRow(client, ClientDisconnectionText);
    Retire(client);
}

void InterfaceServer::Retire(QTcpSocket &client)
{
    // While a request is served, deletion waits for Done; the check keeps a socket from being
    // listed twice.
    if (!m_serving)
        client.deleteLater();
    else if (!m_retired.contains(&client))
        m_retired.append(&client);
}

void InterfaceServer::ServerSocketClientError(QTcpSocket &client)
{
    // The peer closing its end is the normal way a connection ends.
    if (client.error() == QAbstractSocket::RemoteHostClosedError)
        return;
    // Marked failed so that its later disconnect writes no row.
    auto peer = m_peers.find(&client);
    if (peer != m_peers.end())
        peer->failed = true;
    m_notifier.ShowError(client.errorString());
}

void InterfaceServer::AddLogRow(QTcpSocket &client, const QString &operation)
{
    // Sockets that were never registered, such as refused ones, use their current peer address.
    m_rows->AddLogRow(m_peers.value(&client, Peer{client.peerAddress(), false}).address, operation);
}

void InterfaceServer::ServerSocketClientRead(QTcpSocket &client)
{
    // A connection is queued once however many readyRead signals come; its bytes stay in the
    // socket until ServeNext reads them.
    if (!m_waiting.contains(&client))
        m_waiting.append(&client);
    ServeNext();
}

void InterfaceServer::ServeNext()
{
    // A request posted to the request thread leaves m_serving set, so the loop stops until Finish
    // calls ServeNext again.
    while (!m_serving && !m_waiting.isEmpty()) {
        // A connection deleted while waiting comes out null and is skipped.
        const QPointer<QTcpSocket> client = m_waiting.takeFirst();
        if (!client)
            continue;
        // One receive of at most one buffer's worth: what is left over is
        // served as a block of its own, after the blocks that came before it.
        std::array<std::uint8_t, ReceiveBufferSize> buffer{};
        const qint64 n = client->read(reinterpret_cast<char *>(buffer.data()), buffer.size());
        // An empty read or a read error skips the connection; new bytes queue it again.
        if (n <= 0)
            continue;
        if (client->bytesAvailable() > 0)
            m_waiting.append(client);
        // The start time and command are reset for each block, for Record.
        m_serving = true;
        m_started = std::chrono::steady_clock::now();
        m_command = 0;
        // Errors from decoding or from rows written here are recorded as RaisedError and shown.
        try {
            HandleFrame(*client, buffer.data(), static_cast<int>(n));
            if (!m_atRequestThread)
                Record(Recorder::NoReply); // a G request or a rejected frame
        } catch (...) {
            Record(Recorder::RaisedError);
            Report(std::current_exception());
        }
        if (!m_atRequestThread)
            Done(); // served here and now: nothing went to the request thread
    }
}

void InterfaceServer::HandleFrame(QTcpSocket &client, const std::uint8_t *buffer, int n)
{
    int command = 0;
    TCardInterface request;
    DecodeRequest(buffer, n, command, request); // a rejected frame leaves the command at 0
    // Stored before dispatching, so a rejected frame is recorded with command 0.
    m_command = command;

    switch (command) {
    // Each operation captures a copy of the request, because the decoded one is local to this
    // call.
    case CheckInCommand: Dispatch(client, [this, request] { return CheckIn(request); }); break;
    // Only a row: no reply and nothing posted, so ServeNext records it as NoReply.
    case GCommand: AddLogRow(client, GCheckInText); break;
    case CheckOutCommand: Dispatch(client, [this, request] { return CheckOut(request); }); break;
    case ReadCardCommand: Dispatch(client, [this] { return ReadCard(); }); break;
    case DuplicateKeyCommand:
        Dispatch(client, [this, request] {
            // A room text that is no room answers RoomNotFoundCode without calling the card
            // operation.
            const std::optional<int> room = RoomNumber(request.Room);
            return KeyAnswer(room ? m_ops.DuplicateKey(request, *room) : RoomNotFoundCode,
                             DuplicateKeyOkText);
        });
        break;
    case OneShotKeyCommand:
        Dispatch(client, [this, request] {
            const std::optional<int> room = RoomNumber(request.Room);
            return KeyAnswer(room ? m_ops.OneShotKey(request, *room) : RoomNotFoundCode, OneShotKeyOkText);
        });
        break;
    default: break; // rejected: no row, no reply
    }
}

void InterfaceServer::Dispatch(QTcpSocket &client, Operation operation)
{
    // m_client is a QPointer: if the connection is gone by the time the answer arrives, Finish
    // sends nothing.
    m_client = &client;
    m_atRequestThread = true;
    m_requests.Post([this, operation = std::move(operation)] {
        Answer answer;
        std::exception_ptr raised;
        // RequestBegins and RequestEnds bracket the operation even when it throws, since the
        // exception is caught and carried in raised.
        m_ops.RequestBegins();
        try {
            answer = operation();
        } catch (...) {
            raised = std::current_exception();
        }
        m_ops.RequestEnds();
        // The answer is queued to this object's thread with this object as context, so it is
        // dropped if the server has been destroyed.
        QMetaObject::invokeMethod(
            this, [this, answer = std::move(answer), raised] { Finish(answer, raised); },
            Qt::QueuedConnection);
    });
}

void InterfaceServer::Finish(const Answer &answer, const std::exception_ptr &raised)
{
    m_atRequestThread = false;
    // Stays RaisedError if the rethrow or a Send throws, or if the connection is gone.
    int code = Recorder::RaisedError; // until the reply has gone out
    try {
        if (raised)
            std::rethrow_exception(raised);
        if (m_client) {
            // Card reads send the reply before the row; the other requests write the row first.
            if (answer.replyFirst)
                Send(*m_client, answer.reply);
            AddLogRow(*m_client, answer.operation);
            if (!answer.replyFirst)
                Send(*m_client, answer.reply);
            // Taken only after the reply has gone out.
            code = answer.code;
            // The request thread is idle until the next request is posted.
            m_ops.Answered();
        }
    } catch (...) {
        Report(std::current_exception());
    }
    // Record, Done and ServeNext run whatever happened, so a failed request never holds up the
    // queue.
    Record(code);
    Done();
    ServeNext();
}

void InterfaceServer::Done()
{
    m_client = nullptr;
    m_atRequestThread = false;
    m_serving = false;
    // std::exchange empties each list before it is walked, so anything added while walking lands
    // in a fresh list. Connections that closed meanwhile are skipped.
    for (const QPointer<QTcpSocket> &client : std::exchange(m_dropAfterReply, {}))
        if (client && client->state() == QAbstractSocket::ConnectedState)
            DropDisallowed(*client);
    // Only non-null pointers are deleted: a socket destroyed meanwhile has turned null.
    for (const QPointer<QTcpSocket> &client : std::exchange(m_retired, {}))
        if (client)
            client->deleteLater();
}

void InterfaceServer::Record(int code)
{
    // The recorder is optional.
    if (m_recorder)
        m_recorder->RequestServed(m_command, code, std::chrono::steady_clock::now() - m_started);
}

void InterfaceServer::ConnectionsChanged()
{
    if (m_recorder)
        m_recorder->ConnectionsChanged(int(m_peers.size()));
}

void InterfaceServer::Report(const std::exception_ptr &raised)
{
    try {
        // Rethrown to learn its type: kx::Error gives its text, a std::exception its what() in the
        // local encoding, anything else a fixed message.
        std::rethrow_exception(raised);
    } catch (const Error &e) {
        m_notifier.ShowError(e.text());
    } catch (const std::exception &e) {
        m_notifier.ShowError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        m_notifier.ShowError(QStringLiteral("Unknown error while serving a request"));
    }
}

InterfaceServer::Answer InterfaceServer::CheckIn(const TCardInterface &request)
{
    // Copied into m_currentRequest, which CurrentRequest exposes; every step below works on that
    // copy.
    m_currentRequest = request;
    // Stay check, room number, room check and card run in this order, and the two records are
    // added only after the card succeeded. The first failure returns its code.
    if (const int r = m_ops.CheckStay(m_currentRequest); r != CheckInSuccess)
        return Failure(r);
    // Read once here; the number is what the card and the records get.
    const std::optional<int> room = RoomNumber(m_currentRequest.Room);
    if (!room)
        return Failure(RoomNotFoundCode);
    if (const int r = m_ops.CheckRoom(*room); r != CheckInSuccess)
        return Failure(r);
    if (const int r = m_ops.CheckInCard(m_currentRequest, *room); r != CheckInSuccess)
        return Failure(r);
    m_ops.AddCardRecord(m_currentRequest, *room);
    m_ops.AddGuestRecord(m_currentRequest, *room);
    return Answer{CheckInOkText, ResultReply(0)};
}

InterfaceServer::Answer InterfaceServer::CheckOut(const TCardInterface &request)
{
    const std::optional<int> room = RoomNumber(request.Room);
    if (!room)
        return Failure(RoomNotFoundCode);
    // Success here is 1, yet the reply carries 0 like every other success.
    if (const int r = m_ops.CheckOut(*room); r != CheckOutSuccess)
        return Failure(r);
    return Answer{CheckOutOkText, ResultReply(0)};
}

InterfaceServer::Answer InterfaceServer::ReadCard()
{
    // Fills m_currentRequest with the card's data, from which the reply is built.
    if (const int r = m_ops.ReadCardInfo(m_currentRequest); r != ReadCardSuccess)
        return Failure(r);
    std::array<std::uint8_t, ReplyBufferSize> reply{};
    const int length = BuildCardReply(m_currentRequest, reply.data());
    // replyFirst: the card's data goes out before the row is written.
    return Answer{ReadCardText, QByteArray(reinterpret_cast<const char *>(reply.data()), length), true};
}

InterfaceServer::Answer InterfaceServer::KeyAnswer(int result, const QString &okText) const
{
    // Failures take their text from the key-request scope of the result texts.
    if (result != KeySuccess)
        return Failure(result, ResultScope::KeyRequests);
    return Answer{okText, ResultReply(0)};
}

InterfaceServer::Answer InterfaceServer::Failure(int result, ResultScope scope) const
{
    // Widened to qint64 before std::abs, so INT_MIN cannot overflow. Worked: -5 becomes 5, 3 stays
    // 3, -300 becomes UnknownResultCode.
    const int code = ReplyCode(std::abs(static_cast<qint64>(result)));
    // The row text matches the code that is sent, and the recorder gets that same code.
    return Answer{GetResultText(m_folder, static_cast<qint16>(code), scope), ResultReply(code), false, code};
}

QByteArray InterfaceServer::ResultReply(int code)
{
    std::array<std::uint8_t, ResultReplySize> reply{};
    const int length = BuildResultReply(code, reply.data());
    return QByteArray(reinterpret_cast<const char *>(reply.data()), length);
}

void InterfaceServer::Send(QTcpSocket &client, const QByteArray &reply)
{
    // A short write throws kx::Error naming the kept address, and Finish reports it. flush pushes
    // the bytes out without waiting for the event loop.
    if (client.write(reply) != reply.size())
        throw Error(QStringLiteral("Could not send the reply to %1: %2")
                        .arg(PeerAddressText(m_peers.value(&client).address), client.errorString()));
    client.flush();
}

} // namespace kx
