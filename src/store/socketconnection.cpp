#include "socketconnection.h"

#include "connectonce.h"
#include "lockprotocol/lockprotocol.h"
#include "lockprotocol/stationkey.h"
#include "platform/recorder.h"

#include <QDeadlineTimer>
#include <QScopedValueRollback>
#include <QSslSocket>
#include <QThread>
#include <QtEndian>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace proto = kx::lockprotocol;

namespace {

QString SecondsText(int ms)
{
    if (ms % 1000 == 0)
        return QStringLiteral("%1 s").arg(ms / 1000);
    return QStringLiteral("%1 s").arg(ms / 1000.0, 0, 'g', 3);
}

} // namespace

TSocketConnection::TSocketConnection() = default;

TSocketConnection::Budget::Budget(TSocketConnection &connection, int ms)
    : m_connection(connection), m_previous(connection.m_budgetLeftMs), m_budgetMs(connection.m_budgetMs)
{
    connection.m_budgetLeftMs = m_previous ? std::min<qint64>(*m_previous, ms) : ms;
    connection.m_budgetMs = ms;
    m_startLeftMs = *connection.m_budgetLeftMs;
}

TSocketConnection::Budget::~Budget()
{
    // What was spent under this budget is spent under the one before it too.
    const qint64 spent = m_startLeftMs - m_connection.m_budgetLeftMs.value_or(m_startLeftMs);
    m_connection.m_budgetLeftMs =
        m_previous ? std::optional<qint64>(std::max<qint64>(0, *m_previous - spent)) : std::nullopt;
    m_connection.m_budgetMs = m_budgetMs;
}

TSocketConnection::Spending::Spending(TSocketConnection &connection) : m_connection(connection)
{
    if (m_connection.m_spending++ == 0)
        m_connection.m_spendingSince.start();
}

TSocketConnection::Spending::~Spending()
{
    if (--m_connection.m_spending > 0 || !m_connection.m_budgetLeftMs)
        return;
    m_connection.m_budgetLeftMs =
        std::max<qint64>(0, *m_connection.m_budgetLeftMs - m_connection.m_spendingSince.elapsed());
}

int TSocketConnection::WaitMs(int ownMs) const
{
    if (!m_budgetLeftMs)
        return ownMs;
    const qint64 left = *m_budgetLeftMs - (m_spending > 0 ? m_spendingSince.elapsed() : 0);
    return int(std::clamp<qint64>(left, 0, ownMs));
}

QDeadlineTimer TSocketConnection::Deadline(int ownMs)
{
    m_waitOwnMs = ownMs;
    m_waitGivenMs = WaitMs(ownMs);
    return QDeadlineTimer(m_waitGivenMs);
}

kx::StoreError TSocketConnection::TimedOut(int ownMs, int givenMs) const
{
    // Cut short by the budget: what ran out is the time for the whole request.
    const int ms = givenMs < ownMs ? m_budgetMs : ownMs;
    return kx::StoreError(
        QStringLiteral("Records store at %1 did not answer within %2").arg(Where(), SecondsText(ms)));
}

void TSocketConnection::RequireBudgetLeft() const
{
    if (m_budgetLeftMs && WaitMs(1) == 0)
        throw TimedOut(1, 0);
}

TSocketConnection::~TSocketConnection()
{
    Close();
}

void TSocketConnection::SetServerName(const QString &name)
{
    Close();
    m_serverName = name;
}

bool TSocketConnection::Connected() const
{
    return m_socket && m_socket->thread() == QThread::currentThread() &&
           m_socket->state() == QAbstractSocket::ConnectedState;
}

void TSocketConnection::LeaveForeignSocket()
{
    if (m_socket && m_socket->thread() != QThread::currentThread()) {
        QObject::disconnect(m_watch);
        m_socket.release()->deleteLater();
    }
}

void TSocketConnection::Close()
{
    LeaveForeignSocket();
    m_received.clear();
    m_columns.clear();
    if (!m_socket)
        return;
    QObject::disconnect(m_watch); // a close of our own is no loss
    m_socket->abort();
    m_socket.reset();
}

QString TSocketConnection::Where() const
{
    return QStringLiteral("%1:%2").arg(Address).arg(Port);
}

template <typename Body> auto TSocketConnection::Recorded(const QByteArrayList &names, Body &&body)
{
    const auto started = std::chrono::steady_clock::now();
    const auto record = [&](bool failed) {
        if (!m_recorder)
            return;
        const auto duration = std::chrono::steady_clock::now() - started;
        for (const QByteArray &name : names)
            m_recorder->StoreCall(name.constData(), failed, duration);
    };
    try {
        auto result = body();
        record(false);
        return result;
    } catch (...) {
        record(true);
        throw;
    }
}

TSocketConnection::Pin::Pin(TSocketConnection &connection, quint64 number)
    : m_connection(connection), m_previous(std::exchange(connection.m_pinned, number))
{
}

TSocketConnection::Pin::~Pin()
{
    m_connection.m_pinned = m_previous;
}

void TSocketConnection::SetServers(const QList<LockServerAddress> &servers)
{
    Close();
    m_servers = servers;
    m_serverInUse = 0;
    m_firstToTry = 0;
}

void TSocketConnection::Open()
{
    if (Connected() && (m_pinned == 0 || m_pinned == m_connectionNumber))
        return;
    if (m_pinned != 0)
        throw kx::StoreError(QStringLiteral("Lost the connection to the records store at %1 in the middle of "
                                            "a card operation; its rest is not sent on a new connection")
                                 .arg(Where()));
    const QScopedValueRollback busy(m_busy, true);
    const Spending spending(*this);
    const QList<LockServerAddress> servers =
        m_servers.isEmpty() ? QList<LockServerAddress>{{Address, Port, {}}} : m_servers;
    QStringList failures;
    for (qsizetype tried = 0; tried < servers.size(); ++tried) {
        const qsizetype index = (m_firstToTry + tried) % servers.size();
        try {
            OpenAt(servers[index]);
        } catch (const kx::StoreError &e) {
            Close();
            failures << e.text();
            const bool last = tried + 1 == servers.size() || (m_budgetLeftMs && WaitMs(1) == 0);
            if (!last)
                continue;
            const QString text = failures.join(QStringLiteral("; "));
            LinkIs(false, text);
            if (failures.size() == 1)
                throw;
            throw kx::StoreError(text);
        }
        m_serverInUse = m_firstToTry = index;
        break;
    }
    // Between calls the socket's notifier sees the store close the connection.
    QTcpSocket *socket = m_socket.get();
    m_watch = QObject::connect(socket, &QAbstractSocket::disconnected, socket,
                               [this, socket] { LostWhileIdle(*socket); });
    ++m_connectionNumber;
    LinkIs(true);
}

void TSocketConnection::OpenAt(const LockServerAddress &server)
{
    Address = server.host;
    Port = server.port;
    RequireBudgetLeft();
    Recorded({QByteArrayLiteral("connect")}, [&] {
        Close();
        if (!server.error.isEmpty())
            throw kx::StoreError(server.error);
        if (Address.trimmed().isEmpty())
            throw kx::StoreError(QStringLiteral("No address is set for the records store"));
        if (Port < 1 || Port > 65535)
            throw kx::StoreError(QStringLiteral("%1 is no valid port for the records store").arg(Port));
        m_socket = Connect();
        return true;
    });
    // The server speaks first: its greeting carries the nonce the hello's
    // proof covers. It refuses any other server object, or a station
    // without the key it asks for, and then closes the connection.
    const proto::JsonDocument greeting = ReceiveGreeting();
    // Stations and lockservers of one release talk; others say so at once.
    const std::optional<qint64> version = greeting.Root()[proto::field::Protocol].ToInteger();
    if (version != proto::ProtocolVersion)
        throw kx::StoreError(
            QStringLiteral("The records store at %1 speaks protocol %2, this station protocol %3: "
                           "update lockserver and the stations to one release")
                .arg(Where(), version ? QString::number(*version) : QStringLiteral("(none)"))
                .arg(proto::ProtocolVersion));
    Hello(greeting.Root());
}

void TSocketConnection::Lost()
{
    if (m_lostNumber == m_connectionNumber)
        return;
    m_lostNumber = m_connectionNumber;
    if (!m_servers.isEmpty())
        m_firstToTry = (m_serverInUse + 1) % m_servers.size();
    if (WhenLost)
        WhenLost();
}

void TSocketConnection::LostWhileIdle(const QTcpSocket &socket)
{
    if (m_busy)
        return; // the call in progress fails and tells of it
    LinkIs(false, QStringLiteral("Lost the connection to the records store at %1: %2")
                      .arg(Where(), socket.errorString()));
    Lost();
}

void TSocketConnection::LinkIs(bool up, const QString &why)
{
    // Up, the lockserver in use is what may change.
    const QString what = up ? Where() : why;
    if (m_linkUp == up && m_linkWhy == what)
        return;
    const bool changed = m_linkUp != up;
    m_linkUp = up;
    m_linkWhy = what;
    if (!m_recorder)
        return;
    if (changed || !up)
        m_recorder->StoreLinkChanged(up, why);
    if (up)
        m_recorder->StoreServerInUse(what);
}

template <typename Body> auto TSocketConnection::Watched(Body &&body)
{
    try {
        auto answers = body();
        if (!Connected()) {
            LinkIs(false, QStringLiteral("The records store at %1 answered out of step; the connection "
                                         "was closed")
                              .arg(Where()));
            Lost();
        }
        return answers;
    } catch (const kx::StoreError &e) {
        if (!Connected()) {
            LinkIs(false, e.text());
            Lost();
        }
        throw;
    }
}

proto::JsonDocument TSocketConnection::ReceiveGreeting()
{
    const QDeadlineTimer deadline = Deadline(std::min(GreetingTimeoutMs, OperationTimeoutMs));
    try {
        return Receive(deadline);
    } catch (const kx::StoreError &) {
        if (!deadline.hasExpired() || m_waitGivenMs < GreetingTimeoutMs)
            throw; // lost, or the budget or the operation's own timeout ran out first
    }
    // A lockserver that serves TLS says nothing until the station begins a
    // handshake, and a station without Tls=1 waits for it to speak.
    if (Tls)
        throw kx::StoreError(QStringLiteral("The records store at %1 sent no greeting within %2")
                                 .arg(Where(), SecondsText(GreetingTimeoutMs)));
    throw kx::StoreError(QStringLiteral("The records store at %1 sent no greeting within %2: it may be a "
                                        "lockserver that serves TLS; then set Tls=1 and TlsFingerprint in "
                                        "section [Store] of Kandrilox.ini")
                             .arg(Where(), SecondsText(GreetingTimeoutMs)));
}

std::unique_ptr<QTcpSocket> TSocketConnection::Connect()
{
    if (Tls && !QSslSocket::supportsSsl())
        throw kx::StoreError(
            QStringLiteral("TLS for the records store is not available: Qt finds no OpenSSL"));
    // One attempt: a store that resets the connection while it is being set
    // up fails it at once (see ConnectOnce). A station key proves the hello
    // only: without TLS, whoever is on the way could change what follows it,
    // so such a station reaches no store beyond this computer.
    const int connectMs = WaitMs(ConnectTimeoutMs);
    const bool loopbackOnly = !KeyFile.isEmpty() && !Tls;
    const kx::ConnectOutcome connected =
        kx::ConnectOnce(Address.trimmed(), static_cast<quint16>(Port), connectMs, loopbackOnly);
    if (connected.notLoopback)
        throw kx::StoreError(QStringLiteral("Refusing to reach the records store at %1 without TLS: this "
                                            "station has a station key, and without TLS a computer on the "
                                            "network could change its requests after the hello. Set Tls=1 "
                                            "and TlsFingerprint (the fingerprint lockserver tls-keygen "
                                            "printed) in section Store of Kandrilox.ini")
                                 .arg(Where()));
    if (connected.timedOut)
        throw TimedOut(ConnectTimeoutMs, connectMs);
    if (connected.descriptor < 0)
        throw kx::StoreError(
            QStringLiteral("Could not connect to the records store at %1: %2").arg(Where(), connected.error));
    const auto adopt = [&](QTcpSocket &socket) {
        if (!socket.setSocketDescriptor(connected.descriptor)) {
            ::close(connected.descriptor);
            throw kx::StoreError(QStringLiteral("Could not connect to the records store at %1: %2")
                                     .arg(Where(), socket.errorString()));
        }
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    };
    if (!Tls) {
        auto socket = std::make_unique<QTcpSocket>();
        adopt(*socket);
        return socket;
    }

    QString fingerprint = TlsFingerprint.toLower();
    fingerprint.remove(u':').remove(u' ');
    auto socket = std::make_unique<QSslSocket>();
    // With a fingerprint the certificate is compared with it below; without
    // one the system's trust store and the address decide.
    socket->setPeerVerifyMode(fingerprint.isEmpty() ? QSslSocket::VerifyPeer : QSslSocket::QueryPeer);
    socket->setProtocol(QSsl::TlsV1_2OrLater);
    adopt(*socket);
    socket->setPeerVerifyName(Address.trimmed()); // the name the certificate must carry
    socket->startClientEncryption();
    // The handshake's first message goes out now, before anything is read: a
    // plain lockserver's greeting may be waiting already, and taking it first
    // would end the handshake before the server saw one (and could say so).
    socket->flush();
    const int handshakeMs = WaitMs(ConnectTimeoutMs);
    if (!socket->waitForEncrypted(handshakeMs)) {
        if (socket->error() == QAbstractSocket::SocketTimeoutError)
            throw TimedOut(ConnectTimeoutMs, handshakeMs);
        QStringList reasons;
        for (const QSslError &e : socket->sslHandshakeErrors())
            reasons << e.errorString();
        // A plain lockserver greets at once, in plain JSON, where the
        // handshake expects the server's certificate.
        if (reasons.isEmpty() && socket->peerCertificate().isNull())
            throw kx::StoreError(
                QStringLiteral("TLS with the records store at %1 failed: the server presented "
                               "no certificate; the lockserver there may serve no TLS (it "
                               "needs --tls-cert and --tls-key), or set Tls=0 in section "
                               "[Store] of Kandrilox.ini (%2)")
                    .arg(Where(), socket->errorString()));
        if (reasons.isEmpty())
            reasons << socket->errorString();
        throw kx::StoreError(QStringLiteral("TLS with the records store at %1 failed: %2")
                                 .arg(Where(), reasons.join(QStringLiteral("; "))));
    }
    if (!fingerprint.isEmpty()) {
        const QString presented =
            QString::fromLatin1(socket->peerCertificate().digest(QCryptographicHash::Sha256).toHex());
        if (!kx::stationkey::SameProof(presented, fingerprint))
            throw kx::StoreError(QStringLiteral("The records store at %1 presented a certificate whose "
                                                "fingerprint is not TlsFingerprint; it may not be the "
                                                "hotel's lockserver")
                                     .arg(Where()));
    }
    return socket;
}

void TSocketConnection::Hello(const proto::JsonValue &greeting)
{
    namespace sk = kx::stationkey;
    QList<sk::StationKey> keys;
    QString serverNonce, stationNonce;
    if (!KeyFile.isEmpty()) {
        try {
            keys = sk::ReadKeyFile(KeyFile);
        } catch (const kx::Error &e) {
            throw kx::StoreError(e.text());
        }
        serverNonce = greeting[proto::field::Nonce].ToString();
        if (!greeting[proto::field::StationKey].ToBool() || !sk::IsNonce(serverNonce))
            throw kx::StoreError(
                QStringLiteral("The records store at %1 asks for no station key, but this station "
                               "has one: start its lockserver with --key-file")
                    .arg(Where()));
        stationNonce = sk::NewNonce();
    }
    StoreRequest hello{proto::op::Hello, {}};
    proto::JsonWriter json(hello.body);
    json.BeginObject()
        .Field(proto::field::Op, proto::op::Hello)
        .Field(proto::field::Server, m_serverName)
        .Field(proto::field::Protocol, proto::ProtocolVersion);
    // A station with a key is the station its key names on the server.
    if (!Station.isEmpty() && KeyFile.isEmpty())
        json.Field(proto::field::Station, Station);
    if (!keys.isEmpty())
        json.Field(proto::field::Nonce, stationNonce)
            .Field(proto::field::Proof,
                   sk::Proof(keys.first().secret, sk::Role::Station, serverNonce, stationNonce));
    json.EndObject();
    // A server that asks for a key refuses a hello without one, with its reason.
    const QList<proto::JsonDocument> reply = Exchange({hello}, {});
    if (keys.isEmpty())
        return;
    if (!sk::SameProof(reply.last().Root()[proto::field::Proof].ToString(),
                       sk::Proof(keys.first().secret, sk::Role::Server, serverNonce, stationNonce)))
        throw kx::StoreError(QStringLiteral("The records store at %1 could not prove the station key; it may "
                                            "not be the hotel's lockserver")
                                 .arg(Where()));
}

void TSocketConnection::NoticeLostConnection()
{
    if (!Connected())
        return;
    // An idle connection has nothing to read; a peer that went away meanwhile
    // shows up here as the end of the stream.
    if (m_socket->bytesAvailable() == 0)
        m_socket->waitForReadyRead(0);
    if (!Connected() || m_socket->bytesAvailable() > 0) {
        Close();
        Lost();
    }
}

proto::JsonDocument TSocketConnection::Call(StoreRequest request)
{
    return SendAll(std::move(request));
}

QJsonObject TSocketConnection::Call(const QJsonObject &request)
{
    QByteArray frame = proto::EncodeMessage(request);
    frame.remove(0, proto::HeaderSize);
    // Named by its operation when it is one of the protocol's, never by request data.
    const QString name = request.value(proto::field::Op).toString();
    QLatin1StringView op("unknown");
    for (const QLatin1StringView known : proto::op::All) {
        if (name == known) {
            op = known;
            break;
        }
    }
    return Call(StoreRequest{op, frame}).ToQJsonObject();
}

void TSocketConnection::SendPosted()
{
    if (!m_posted.isEmpty())
        SendAll(std::nullopt);
}

kx::StoreError TSocketConnection::Failure(const QDeadlineTimer &deadline)
{
    const bool timedOut = deadline.hasExpired() || m_socket->error() == QAbstractSocket::SocketTimeoutError;
    const QString why = m_socket->errorString();
    Close();
    if (timedOut)
        return TimedOut(m_waitOwnMs, m_waitGivenMs);
    return kx::StoreError(
        QStringLiteral("Lost the connection to the records store at %1: %2").arg(Where(), why));
}

QList<proto::JsonDocument> TSocketConnection::Exchange(const QList<StoreRequest> &requests,
                                                       const QList<AnswerTaker> &takers)
{
    // Told once for each protocol operation it carries ("claim", "apply"),
    // never by request data: one series per operation, however they travel.
    QByteArrayList names;
    for (const StoreRequest &request : requests)
        names << QByteArray(request.op.data(), request.op.size());
    return Recorded(names, [&] {
        QList<proto::JsonDocument> answers = ExchangeMessages(requests);
        // Every answer was read before any is looked at, so that the stream
        // stays in step; now each in order: its refusal, or what its taker
        // makes of it.
        for (const proto::JsonDocument &answer : answers)
            KeepColumns(answer.Root());
        for (qsizetype i = 0; i < answers.size(); ++i) {
            RaiseRefusal(answers[i].Root());
            if (i < takers.size() && takers[i])
                takers[i](answers[i].Root());
        }
        return answers;
    });
}

QList<proto::JsonDocument> TSocketConnection::ExchangeMessages(const QList<StoreRequest> &requests)
{
    static constexpr QByteArrayView IfPreviousOk = "\"ifPreviousOk\":true";
    QByteArray frames;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const QByteArray &body = requests[i].body;
        // Every request after the first runs only when the one before it succeeded.
        const bool marked = i > 0 && body.size() > 1;
        const qsizetype size = body.size() + (marked ? IfPreviousOk.size() + 1 : 0);
        if (size > qsizetype(proto::MaxMessageSize))
            throw kx::StoreError(proto::OversizeText(size));
        char header[proto::HeaderSize];
        qToBigEndian<quint32>(quint32(size), header);
        frames.append(header, proto::HeaderSize);
        if (!marked) {
            frames += body;
            continue;
        }
        frames += '{';
        frames += IfPreviousOk;
        if (body.size() > 2)
            frames += ',';
        frames += QByteArrayView(body).sliced(1);
    }

    RequireBudgetLeft(); // before anything goes out: the connection stays in step
    const QDeadlineTimer deadline = Deadline(OperationTimeoutMs);
    if (m_socket->write(frames) != frames.size())
        throw Failure(deadline);
    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(int(deadline.remainingTime())))
            throw Failure(deadline);
    }
    QList<proto::JsonDocument> answers;
    answers.reserve(requests.size());
    for (qsizetype i = 0; i < requests.size(); ++i)
        answers << ReceiveMessage(deadline, i == requests.size() - 1);
    return answers;
}

proto::JsonDocument TSocketConnection::Receive(const QDeadlineTimer &deadline)
{
    proto::JsonDocument reply = ReceiveMessage(deadline, true);
    RaiseRefusal(reply.Root());
    return reply;
}

proto::JsonDocument TSocketConnection::ReceiveMessage(const QDeadlineTimer &deadline, bool last)
{
    proto::JsonDocument reply;
    for (;;) {
        m_received.append(m_socket->readAll());
        QString error;
        const proto::FrameStatus status = proto::TakeMessage(m_received, reply, error);
        if (status == proto::FrameStatus::Complete)
            break;
        if (status != proto::FrameStatus::Incomplete) {
            Close();
            throw kx::StoreError(
                QStringLiteral("The records store at %1 sent a bad answer: %2").arg(Where(), error));
        }
        if (deadline.hasExpired() || !m_socket->waitForReadyRead(int(deadline.remainingTime()))) {
            if (m_socket->bytesAvailable() > 0)
                continue; // the last bytes came with the end of the stream
            throw Failure(deadline);
        }
    }
    if (last && !m_received.isEmpty())
        Close(); // more answers than requests: the stream is out of step, start afresh next time
    return reply;
}

namespace {

// The names of an open answer's "columns".
QStringList NamesOf(const proto::JsonValue &columns)
{
    QStringList names;
    for (const proto::JsonValue c : columns)
        names << c[proto::field::Name].ToString();
    return names;
}

} // namespace

void TSocketConnection::KeepColumns(const Answer &answer)
{
    const std::optional<qint64> id = answer[proto::field::ColumnsId].ToInteger();
    const Answer columns = answer[proto::field::Columns];
    if (id && columns.IsArray())
        m_columns.insert(int(*id), NamesOf(columns));
}

QStringList TSocketConnection::ColumnNames(const Answer &openAnswer) const
{
    const Answer columns = openAnswer[proto::field::Columns];
    if (columns.IsArray())
        return NamesOf(columns);
    const std::optional<qint64> id = openAnswer[proto::field::ColumnsId].ToInteger();
    const auto kept = id ? m_columns.constFind(int(*id)) : m_columns.constEnd();
    if (kept == m_columns.constEnd())
        throw kx::StoreError(
            QStringLiteral("The records store at %1 named columns it has not sent").arg(Where()));
    return *kept;
}

void TSocketConnection::RaiseRefusal(const Answer &reply)
{
    if (reply[proto::field::Ok].ToBool())
        return;
    const QString text = reply[proto::field::Error].ToString();
    throw kx::StoreRefusal(text.isEmpty() ? QStringLiteral("The records store refused the request") : text);
}

void TSocketConnection::Ready()
{
    LeaveForeignSocket();
    NoticeLostConnection();
    Open();
}

void TSocketConnection::Post(StoreRequest request, AnswerTaker take)
{
    const QScopedValueRollback busy(m_busy, true);
    const Spending spending(*this);
    Ready();
    m_posted.append({std::move(request), std::move(take)});
}

proto::JsonDocument TSocketConnection::SendAll(std::optional<StoreRequest> request)
{
    // What was posted goes out now, whatever happens.
    const QList<Posted> posted = std::exchange(m_posted, {});
    QList<StoreRequest> requests;
    QList<AnswerTaker> takers;
    requests.reserve(posted.size() + 1);
    for (const Posted &p : posted) {
        requests << p.request;
        takers << p.take;
    }
    if (request)
        requests << std::move(*request);

    const QScopedValueRollback busy(m_busy, true);
    const Spending spending(*this);
    Ready();
    QList<proto::JsonDocument> answers = Watched([&] { return Exchange(requests, takers); });
    return request ? std::move(answers.last()) : proto::JsonDocument();
}
