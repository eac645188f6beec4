#include "clientsession.h"

#include "diagnostics.h"
#include "lockprotocol/lockprotocol.h"
#include "platform/errors.h"
#include "servermetrics.h"
#include "sqlbackend.h"

#include <QDateTime>
#include <QScopedValueRollback>
#include <QSslSocket>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

namespace lockserver {

namespace proto = kx::lockprotocol;
namespace sk = kx::stationkey;
namespace field = kx::lockprotocol::field;

namespace {

// A TLS record that carries a handshake: what a TLS client sends first. No
// hello begins so, as its length prefix starts with a zero byte.
bool StartsTlsHandshake(const QByteArray &bytes)
{
    return bytes.size() >= 2 && bytes[0] == '\x16' && bytes[1] == '\x03';
}

// The operations of the protocol, for dispatch, in the order of proto::op::All.
enum class Op { Hello, Open, Execute, Apply, Claim, Release, StoreCheckIn, StoreCard, Unknown };
static_assert(std::size(proto::op::All) == std::size_t(Op::Unknown));

// The name the metrics give an operation.
QLatin1StringView OpName(Op op)
{
    return op == Op::Unknown ? QLatin1StringView("unknown") : proto::op::All[int(op)];
}

Op OperationOf(const proto::JsonValue &message)
{
    const proto::JsonValue op = message[field::Op];
    for (int i = 0; i < int(Op::Unknown); ++i) {
        if (op.Is(proto::op::All[i]))
            return Op(i);
    }
    return Op::Unknown;
}

// Whether the request stores records (and so must be committed durably).
bool StoresRecords(Op op)
{
    return op == Op::Execute || op == Op::Apply || op == Op::StoreCheckIn || op == Op::StoreCard;
}

// A text of the request, as UTF-8; raises when it is missing.
QByteArray RequiredText(const proto::JsonValue &message, QLatin1StringView key)
{
    const proto::JsonValue value = message[key];
    if (!value.IsString())
        throw kx::Error(QStringLiteral("Request has no text '%1'").arg(key));
    if (const std::optional<QByteArrayView> bytes = value.Utf8())
        return bytes->toByteArray();
    return value.ToString().toUtf8();
}

} // namespace

const QStringList &ProtocolOperations()
{
    static const QStringList operations = [] {
        QStringList names;
        for (int i = 0; i < int(Op::Unknown); ++i)
            names << proto::op::All[i];
        return names;
    }();
    return operations;
}

ClientSession::ClientSession(QTcpSocket *socket, SqlBackend &backend, const SessionPolicy &policy,
                             ServerMetrics *metrics, QObject *parent)
    : QObject(parent), m_socket(socket), m_backend(backend), m_policy(policy), m_metrics(metrics),
      m_peer(socket->peerAddress().toString()), m_owner(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    m_socket->setParent(this);
    // Answers are small and the station often waits for two of them: without
    // this, the second would wait for the acknowledgement of the first.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Qt's own buffer stays small; the message being taken is the only large one.
    m_socket->setReadBufferSize(ReadAheadBytes);
    connect(m_socket, &QTcpSocket::readyRead, this, &ClientSession::ReadMessages);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &ClientSession::ReadMessages);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    m_stall.setSingleShot(true);
    m_stall.setInterval(m_policy.helloTimeoutMs);
    connect(&m_stall, &QTimer::timeout, this, &ClientSession::Stalled);
    m_stall.start(); // the TLS handshake and the hello count against it

    auto *tls = qobject_cast<QSslSocket *>(m_socket);
    if (tls && !tls->isEncrypted()) {
        connect(tls, &QSslSocket::encrypted, this, &ClientSession::Greet);
        WatchTlsHandshake(*tls);
    } else {
        Greet();
    }
}

void ClientSession::WatchTlsHandshake(QSslSocket &tls)
{
    // A station without Tls=1 sends nothing and waits for a greeting, which
    // comes only after the handshake; one that sends plain bytes fails it.
    // Either way the log says what it is, once.
    const auto ended = [this, &tls](const QString &how) {
        if (tls.isEncrypted() || m_closing)
            return;
        m_closing = true;
        Log(QStringLiteral("closed the connection from %1: %2; this lockserver serves TLS only, so a station "
                           "needs Tls=1 and TlsFingerprint in section [Store] of its Kandrilox.ini")
                .arg(m_peer, how));
    };
    connect(&tls, &QAbstractSocket::errorOccurred, this, [&tls, ended](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::SslHandshakeFailedError)
            ended(QStringLiteral("what it sent was no TLS handshake (%1)").arg(tls.errorString()));
    });
    connect(&tls, &QAbstractSocket::disconnected, this,
            [ended] { ended(QStringLiteral("it closed before a TLS handshake")); });
}

void ClientSession::Greet()
{
    m_nonce = sk::NewNonce();
    Reply greeting;
    proto::JsonWriter(greeting.body)
        .BeginObject()
        .Field(field::Ok, true)
        .Field(field::Server, proto::ServerObjectName)
        .Field(field::Protocol, proto::ProtocolVersion)
        .Field(field::Nonce, m_nonce)
        .Field(field::StationKey, !m_policy.keys.isEmpty())
        .EndObject();
    Send(greeting);
}

ClientSession::~ClientSession()
{
    if (m_claimedRoom < 0)
        return;
    try {
        m_backend.ReleaseClaims(m_owner);
        NoteClaimsChanged();
    } catch (const std::exception &) {
        // The claim runs out by itself.
    }
}

void ClientSession::ReadMessages()
{
    // An answer's flush reports its bytes written at once; the loop below
    // goes on by itself, so that report starts no second loop inside it.
    if (m_reading)
        return;
    const QScopedValueRollback reading(m_reading, true);
    if (m_closing) {
        m_socket->readAll();
        return;
    }
    if (m_nonce.isEmpty())
        return; // a TLS handshake still going on
    for (;;) {
        // A peer that does not read its answers gets no further ones for now.
        if (m_socket->bytesToWrite() > MaxPendingOutput)
            break;
        m_buffer.append(m_socket->readAll());
        if (!m_greeted && StartsTlsHandshake(m_buffer)) {
            Log(QStringLiteral("closed the connection from %1: it began a TLS handshake, but this lockserver "
                               "serves no TLS (start it with --tls-cert and --tls-key, or set Tls=0 in "
                               "section [Store] of the station's Kandrilox.ini)")
                    .arg(m_peer));
            m_closing = true;
            m_socket->abort();
            deleteLater();
            return;
        }
        // A peer whose hello is not yet accepted may announce only a small message.
        const quint32 limit = m_greeted ? proto::MaxMessageSize : proto::MaxHelloSize;
        if (m_buffer.size() >= proto::HeaderSize) {
            const qsizetype whole = proto::HeaderSize + qFromBigEndian<quint32>(m_buffer.constData());
            if (whole <= proto::HeaderSize + qsizetype(limit) && m_buffer.capacity() < whole)
                m_buffer.reserve(whole); // exactly the message, not a doubling of the buffer
        }
        // Requests that came together are served together, in one transaction.
        if (m_greeted && proto::CompleteMessages(m_buffer, 2) >= 2) {
            ServeTogether();
            if (m_closing)
                return;
            continue;
        }
        proto::JsonDocument message;
        QString error;
        const proto::FrameStatus status = proto::TakeMessage(m_buffer, message, error, limit);
        if (status == proto::FrameStatus::Incomplete) {
            if (m_socket->bytesAvailable() > 0)
                continue;
            break;
        }
        if (status == proto::FrameStatus::Oversize) {
            SendAndClose(ErrorReply(m_greeted ? error : error + QStringLiteral(" before the hello")));
            return;
        }
        Send(Serve(status, message, error));
        if (m_closing)
            return;
    }
    WatchForStall();
}

ClientSession::Reply ClientSession::Serve(proto::FrameStatus status, const proto::JsonDocument &message,
                                          const QString &error)
{
    if (status != proto::FrameStatus::Complete && m_metrics)
        m_metrics->RequestServed(QStringLiteral("malformed"), {}, true, {});
    // A request sent together with the one before it may depend on it: it is
    // skipped when that one was refused.
    const Reply reply = status != proto::FrameStatus::Complete ? ErrorReply(error)
                        : m_previousRefused && message.Root()[field::IfPreviousOk].ToBool()
                            ? Reply{proto::SkippedReply(), true}
                            : Handle(message.Root());
    m_previousRefused = reply.refused;
    // Until a hello is accepted, a peer gets one refusal and nothing more,
    // whatever was wrong with its first message.
    if (!m_greeted && m_previousRefused)
        m_closing = true;
    return reply;
}

void ClientSession::ServeTogether()
{
    struct Taken
    {
        proto::FrameStatus status;
        proto::JsonDocument message;
        QString error;
    };
    QList<Taken> taken;
    while (taken.size() < MaxTogether) {
        Taken next;
        next.status = proto::TakeMessage(m_buffer, next.message, next.error);
        if (next.status != proto::FrameStatus::Complete && next.status != proto::FrameStatus::Malformed)
            break; // an incomplete or oversize one is the next pass's
        taken << std::move(next);
    }
    // Only requests that store records need the disk; a batch of opens and
    // claims need not wait for it.
    m_backend.BeginBatch(std::any_of(taken.begin(), taken.end(), [](const Taken &t) {
        return t.status == proto::FrameStatus::Complete && StoresRecords(OperationOf(t.message.Root()));
    }));
    // What the session knows of its claim, as the database has it before the batch.
    const qint64 claimedRoom = m_claimedRoom;
    QList<Reply> replies;
    try {
        for (const Taken &t : taken) {
            replies << Serve(t.status, t.message, t.error);
            if (m_closing)
                break;
        }
        m_backend.EndBatch();
    } catch (const std::exception &e) {
        m_backend.AbortBatch();
        // Nothing the batch stored was kept, a claim it took included: every
        // answer that said otherwise gets the error instead.
        for (Reply &reply : replies) {
            if (!reply.refused)
                reply = ErrorReply(QString::fromUtf8(e.what()));
        }
        m_previousRefused = true;
        m_claimedRoom = claimedRoom;
        NoteClaimsChanged();
    }
    for (const Reply &reply : replies)
        Write(reply);
    Flush();
}

void ClientSession::WatchForStall()
{
    // Runs from the first byte of a message until it is whole, and from the
    // connection's start until its hello.
    if (m_greeted && m_buffer.isEmpty())
        m_stall.stop();
    else if (!m_stall.isActive())
        m_stall.start();
}

void ClientSession::Stalled()
{
    const auto *tls = qobject_cast<const QSslSocket *>(m_socket);
    const QString what = m_greeted                    ? QStringLiteral("a message did not arrive whole")
                         : tls && !tls->isEncrypted() ? QStringLiteral("no TLS handshake was done")
                                                      : QStringLiteral("no hello arrived");
    Log(QStringLiteral("closed the connection from %1: %2 within %3 s")
            .arg(m_peer, what)
            .arg((m_greeted ? m_policy.messageTimeoutMs : m_policy.helloTimeoutMs) / 1000.0));
    m_closing = true;
    m_socket->abort();
    deleteLater();
}

void ClientSession::NoteClaimsChanged()
{
    if (m_metrics)
        m_metrics->ClaimsChanged();
}

void ClientSession::Log(const QString &text) const
{
    qCInfo(lcLockServer).noquote() << text;
}

ClientSession::Reply ClientSession::Refuse(const QString &text)
{
    m_closing = true;
    return ErrorReply(text);
}

ClientSession::Reply ClientSession::Ok()
{
    return {QByteArrayLiteral("{\"ok\":true}"), false};
}

ClientSession::Reply ClientSession::ErrorReply(const QString &text)
{
    return {proto::ErrorReply(text), true};
}

ClientSession::Reply ClientSession::Handle(const Message &message)
{
    const auto started = std::chrono::steady_clock::now();
    m_provider.clear();
    Reply reply;
    try {
        m_backend.Request([&] {
            reply = Answer(message);
            return !reply.refused;
        });
    } catch (const OutcomeUnknown &e) {
        // An answer either way could be wrong: the station is left without
        // one, as if this lockserver had died, and its journal finds out.
        reply = ErrorReply(e.text());
        Drop(QStringLiteral("closed the connection from %1 without an answer: %2").arg(m_peer, e.text()));
    } catch (const kx::Error &e) {
        reply = ErrorReply(e.text());
    }
    if (m_metrics)
        m_metrics->RequestServed(OpName(OperationOf(message)), m_provider, reply.refused,
                                 std::chrono::steady_clock::now() - started);
    return reply;
}

proto::Provider ClientSession::RequestedProvider(const Message &message)
{
    const QByteArray name = RequiredText(message, field::Provider);
    const std::optional<proto::Provider> provider = proto::FindProvider(name);
    if (!provider)
        throw kx::Error(QStringLiteral("Provider '%1' does not exist on %2")
                            .arg(QString::fromUtf8(name), proto::ServerObjectName));
    m_provider = proto::ProviderName(*provider);
    return *provider;
}

ClientSession::Reply ClientSession::Answer(const Message &message)
{
    try {
        const Op op = OperationOf(message);
        if (op == Op::Hello)
            return Hello(message);
        if (!m_greeted)
            return Refuse(QStringLiteral("The first message must be a hello naming the server object"));
        switch (op) {
        case Op::Open: return Open(message);
        case Op::Execute: return Execute(message);
        case Op::Apply: return Apply(message);
        case Op::Claim: return Claim(message);
        case Op::Release: return Release();
        case Op::StoreCheckIn: return StoreCheckIn(message);
        case Op::StoreCard: return StoreCard(message);
        case Op::Hello:
        case Op::Unknown: break;
        }
        throw kx::Error(QStringLiteral("Unknown operation '%1'").arg(message[field::Op].ToString()));
    } catch (const OutcomeUnknown &) {
        throw; // no answer (Handle)
    } catch (const kx::Error &e) {
        return ErrorReply(e.text());
    } catch (const std::exception &e) {
        return ErrorReply(QStringLiteral("Internal error: %1").arg(QString::fromLocal8Bit(e.what())));
    }
}

bool ClientSession::HoldsKeyOf(const QList<sk::StationKey> &keys) const
{
    if (m_keySecret.isEmpty())
        return true;
    for (const sk::StationKey &key : keys) {
        if (key.name == m_keyName && key.secret == m_keySecret)
            return true;
    }
    return false;
}

ClientSession::Reply ClientSession::Claim(const Message &message)
{
    const std::optional<qint64> room = message[field::Room].ToInteger();
    if (!room || *room < 0 || *room > std::numeric_limits<qint32>::max())
        throw kx::Error(QStringLiteral("Request has no valid 'room'"));
    // A new check-in: whatever an unfinished one before it held is given up.
    m_claimedRoom = -1;
    const qint64 now = m_backend.Clock().SecondsSinceEpoch();
    const ClaimOutcome outcome =
        m_backend.ClaimRoom(*room, m_owner, m_station, now, now + m_backend.ClaimTimeoutSeconds);
    if (outcome == ClaimOutcome::Claimed)
        m_claimedRoom = *room;
    NoteClaimsChanged(); // a claim taken, or an earlier one dropped
    Reply reply;
    proto::JsonWriter(reply.body)
        .BeginObject()
        .Field(field::Ok, true)
        .Field(field::Claim, proto::ClaimOutcomeName(outcome))
        .EndObject();
    return reply;
}

void ClientSession::EndClaim()
{
    if (m_claimedRoom < 0)
        return;
    m_backend.ReleaseClaims(m_owner);
    m_claimedRoom = -1;
    NoteClaimsChanged();
}

ClientSession::Reply ClientSession::Release()
{
    EndClaim();
    return Ok();
}

ClientSession::Reply ClientSession::StoreCheckIn(const Message &message)
{
    kx::records::GuestRecord guest;
    std::optional<kx::records::CardRecord> card;
    QString error;
    if (!kx::records::ReadRecord(message[field::Guest], guest, error))
        throw kx::Error(error);
    // A card record stored before (a mend) is not sent again.
    if (message[field::Card].IsPresent() &&
        !kx::records::ReadRecord(message[field::Card], card.emplace(), error))
        throw kx::Error(error);
    if (card && card->room != guest.room)
        throw kx::Error(QStringLiteral("The card record is for room %1, the guest record for room %2")
                            .arg(card->room)
                            .arg(guest.room));
    // The check-in's room check claimed the room on this connection; a
    // connection that holds no claim (a new one, or one that skipped the
    // check) stores no check-in.
    if (m_claimedRoom != guest.room)
        throw kx::Error(QStringLiteral("Room %1 was not claimed on this connection").arg(guest.room));
    const QList<qint64> reencoded = m_backend.StoreRecords(
        card ? &*card : nullptr, &guest, AppendContext{m_owner, m_backend.Clock().SecondsSinceEpoch()});
    // The stored stay ended the claim, in the same transaction.
    m_claimedRoom = -1;
    NoteClaimsChanged();
    return Stored(reencoded);
}

ClientSession::Reply ClientSession::StoreCard(const Message &message)
{
    kx::records::CardRecord card;
    QString error;
    if (!kx::records::ReadRecord(message[field::Card], card, error))
        throw kx::Error(error);
    return Stored(m_backend.StoreRecords(&card, nullptr,
                                         AppendContext{m_owner, m_backend.Clock().SecondsSinceEpoch()}));
}

ClientSession::Reply ClientSession::Hello(const Message &message)
{
    const QString name = message[field::Server].ToString();
    if (name != proto::ServerObjectName)
        return Refuse(QStringLiteral("Server object '%1' is not provided here; this server provides %2")
                          .arg(name, proto::ServerObjectName));
    // Stations and lockservers of one release talk; an older one is told why not.
    const std::optional<qint64> version = message[field::Protocol].ToInteger();
    if (version != proto::ProtocolVersion)
        return Refuse(
            QStringLiteral("This lockserver speaks protocol %1, the station protocol %2: update the "
                           "station and lockserver to one release")
                .arg(proto::ProtocolVersion)
                .arg(version ? QString::number(*version) : QStringLiteral("(none)")));
    const sk::StationKey *matched = nullptr;
    // A station names itself so that the claims its connections leave when
    // their lockserver ends are its own again (see roomclaims.cpp).
    const proto::JsonValue named = message[field::Station];
    QString station = named.IsString() && named.ToString().size() <= 128 ? named.ToString() : QString();
    QString proof;
    if (!m_policy.keys.isEmpty()) {
        const QString stationNonce = message[field::Nonce].ToString();
        const QString stationProof = message[field::Proof].ToString();
        if (!sk::IsNonce(stationNonce) || stationProof.isEmpty()) {
            Log(QStringLiteral("refused %1: it proved no station key").arg(m_peer));
            return Refuse(QStringLiteral("This records store serves only stations with a station key "
                                         "(KeyFile in section Store of Kandrilox.ini)"));
        }
        for (const sk::StationKey &key : m_policy.keys) {
            if (sk::SameProof(stationProof, sk::Proof(key.secret, sk::Role::Station, m_nonce, stationNonce)))
                matched = &key;
        }
        if (!matched) {
            Log(QStringLiteral("refused %1: its station key is not one of this server's").arg(m_peer));
            return Refuse(QStringLiteral("The station key was not accepted"));
        }
        // With keys a station is the one its key names: it cannot call itself another.
        if (!station.isEmpty() && station != matched->name) {
            Log(QStringLiteral("refused %1: its hello named another station than its key, %2")
                    .arg(m_peer, matched->name));
            return Refuse(
                QStringLiteral("The hello names station '%1', but its station key is that of station "
                               "'%2'")
                    .arg(station, matched->name));
        }
        station = matched->name;
        m_keyName = matched->name;
        m_keySecret = matched->secret;
        proof = sk::Proof(matched->secret, sk::Role::Server, m_nonce, stationNonce);
    }
    if (!m_greeted) {
        // The connection leaves the budget of those without a hello for a
        // slot of its own, when there is one.
        if (const QString refusal = m_policy.admit ? m_policy.admit(this) : QString(); !refusal.isEmpty())
            return Refuse(refusal);
        if (matched)
            Log(QStringLiteral("station %1 connected from %2").arg(matched->name, m_peer));
        m_stall.setInterval(m_policy.messageTimeoutMs); // from now on for a begun message only
    }
    m_station = station;
    m_greeted = true;
    Reply reply;
    proto::JsonWriter json(reply.body);
    json.BeginObject()
        .Field(field::Ok, true)
        .Field(field::Server, proto::ServerObjectName)
        .Field(field::Protocol, proto::ProtocolVersion);
    if (!proof.isEmpty())
        json.Field(field::Proof, proof);
    json.EndObject();
    return reply;
}

ClientSession::Reply ClientSession::Open(const Message &message)
{
    const proto::Provider provider = RequestedProvider(message);
    m_lastOpened[int(provider)] = nullptr;
    const proto::RecognizedStatement statement =
        proto::Recognize(provider, true, RequiredText(message, field::Sql));
    // A client that only appends to the result does not want its rows: the
    // query need not run then.
    const bool rowsWanted = message[field::Rows].ToBool(true);
    const QueryResult result =
        rowsWanted ? m_backend.Query(statement) : QueryResult{SqlBackend::Columns(statement.id), {}};
    m_lastOpened[int(provider)] = &TableRead(statement.id);

    Reply reply;
    proto::JsonWriter json(reply.body);
    json.BeginObject().Field(field::Ok, true);
    // A statement's columns are always the same: they go once per
    // connection, and then only their id, by which the client keeps them.
    const int columnsId = int(statement.id);
    json.Field(field::ColumnsId, columnsId);
    if (!m_columnsSent.contains(columnsId)) {
        json.Key(field::Columns).BeginArray();
        for (const ResultColumn &c : result.columns)
            json.BeginObject().Field(field::Name, c.name).Field(field::Type, TypeName(c.type)).EndObject();
        json.EndArray();
        m_columnsSent.insert(columnsId);
    }
    json.Key(field::Rows).BeginArray();
    for (const QJsonArray &row : result.rows)
        json.Value(row);
    json.EndArray().EndObject();
    return reply;
}

ClientSession::Reply ClientSession::Execute(const Message &message)
{
    const proto::Provider provider = RequestedProvider(message);
    const proto::RecognizedStatement statement =
        proto::Recognize(provider, false, RequiredText(message, field::Sql));
    Reply reply;
    proto::JsonWriter(reply.body)
        .BeginObject()
        .Field(field::Ok, true)
        .Field(field::RowsAffected, m_backend.Execute(statement))
        .EndObject();
    return reply;
}

ClientSession::Reply ClientSession::Apply(const Message &message)
{
    const proto::Provider provider = RequestedProvider(message);
    if (provider != proto::Provider::WriteMakeRecord && provider != proto::Provider::WriteCheckInRecord)
        throw kx::Error(QStringLiteral("Provider %1 does not accept inserted rows").arg(m_provider));
    const TableDef *table = m_lastOpened[int(provider)];
    if (!table)
        throw kx::Error(
            QStringLiteral("Provider %1 has no open query whose table could take the rows").arg(m_provider));
    // A whole number written as one (no fraction or exponent), -1 or more.
    const std::optional<qint64> allowed = message[field::MaxErrors].ToInteger();
    if (!allowed || *allowed < -1)
        throw kx::Error(QStringLiteral("Request has no valid 'maxErrors'"));

    const proto::JsonValue rowList = message[field::Rows];
    if (!rowList.IsArray())
        throw kx::Error(QStringLiteral("Request has no list 'rows'"));
    QList<FieldList> rows;
    for (const proto::JsonValue row : rowList) {
        if (!row.IsArray())
            throw kx::Error(QStringLiteral("An appended row is not a list of [name, value] pairs"));
        FieldList fields;
        for (const proto::JsonValue pair : row) {
            if (!pair.IsArray() || pair.Size() != 2 || !pair.At(0).IsString())
                throw kx::Error(QStringLiteral("A field of an appended row is not a [name, value] pair"));
            fields.append({pair.At(0).ToString(), pair.At(1).ToQJsonValue()});
        }
        rows.append(fields);
    }

    const AppendResult result = m_backend.Append(
        *table, rows, int(*allowed), AppendContext{m_owner, m_backend.Clock().SecondsSinceEpoch()});
    Reply reply;
    // An apply that stored nothing (more rows failed than allowed) fails what
    // depends on it as a refusal would.
    reply.refused = !result.committed;
    proto::JsonWriter json(reply.body);
    json.BeginObject()
        .Field(field::Ok, true)
        .Field(field::ErrorCount, result.errorCount)
        .Field(field::Committed, result.committed)
        .Key(field::Failed)
        .BeginArray();
    for (int i = 0; i < result.failedRows.size(); ++i)
        json.BeginObject()
            .Field(field::Row, result.failedRows[i])
            .Field(field::Error, result.errors[i])
            .EndObject();
    json.EndArray();
    if (!result.reencodedRooms.isEmpty()) {
        json.Key(field::Reencoded).BeginArray();
        for (const qint64 room : result.reencodedRooms)
            json.Integer(room);
        json.EndArray();
    }
    json.EndObject();
    return reply;
}

ClientSession::Reply ClientSession::Stored(const QList<qint64> &reencodedRooms)
{
    Reply reply;
    proto::JsonWriter json(reply.body);
    json.BeginObject().Field(field::Ok, true);
    if (!reencodedRooms.isEmpty()) {
        json.Key(field::Reencoded).BeginArray();
        for (const qint64 room : reencodedRooms)
            json.Integer(room);
        json.EndArray();
    }
    json.EndObject();
    return reply;
}

void ClientSession::Drop(const QString &why)
{
    Log(why);
    m_closing = true;
    m_socket->abort();
    deleteLater();
}

void ClientSession::Write(const Reply &reply)
{
    if (!m_socket->isOpen())
        return; // dropped

    const qsizetype size = reply.body.size();
    if (size > qsizetype(proto::MaxMessageSize)) {
        Write(ErrorReply(QStringLiteral("The answer is too large: %1").arg(proto::OversizeText(size))));
        return;
    }
    char header[proto::HeaderSize];
    qToBigEndian<quint32>(quint32(size), header);
    m_socket->write(header, proto::HeaderSize);
    m_socket->write(reply.body);
}

void ClientSession::Flush()
{
    // Out at once: the station waits for these answers, and the socket would
    // otherwise send them only on the event loop's next pass.
    m_socket->flush();
    if (m_closing)
        m_socket->disconnectFromHost();
}

void ClientSession::Send(const Reply &reply)
{
    Write(reply);
    Flush();
}

void ClientSession::SendAndClose(const Reply &reply)
{
    m_closing = true;
    Send(reply);
}

} // namespace lockserver
