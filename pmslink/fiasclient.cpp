/*
 * Drives the FIAS link through its states. Connect opens a fresh socket, OnConnected waits for the
 * PMS's LS, and DescribeLink sends LD, the LRs and LA and waits for an LA back, which makes the
 * link Active. Four single-shot timers work on the shared state: reconnect after a drop, start the
 * link unasked when no LS comes, send an LS alive check after idle time, and drop the connection
 * when an awaited LA is missing. Bytes pass through m_framer and Record::Parse; link records are
 * handled here, and key records leave as KeyRecordReceived.
 */
#include "fiasclient.h"

#include "linklog.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace fias {

namespace {

QTimer *SingleShotTimer(QObject *parent)
{
    auto *timer = new QTimer(parent);
    timer->setSingleShot(true);
    return timer;
}

} // namespace

QString StateName(FiasClient::State state)
{
    switch (state) {
    case FiasClient::State::Disconnected: return QStringLiteral("disconnected");
    case FiasClient::State::Connecting: return QStringLiteral("connecting");
    case FiasClient::State::AwaitingLinkStart: return QStringLiteral("connected, waiting for LS");
    case FiasClient::State::Describing: return QStringLiteral("link description sent");
    case FiasClient::State::Active: return QStringLiteral("active");
    case FiasClient::State::Ended: return QStringLiteral("ended by the PMS");
    }
    // Reached only with a value outside the enum.
    return QString();
}

FiasClient::FiasClient(QString host, quint16 port, const pms::Settings &settings, pms::LinkLog &log,
                       QObject *parent)
    : QObject(parent), m_host(std::move(host)), m_port(port), m_settings(settings), m_log(log),
      m_reconnectDelayMs(settings.reconnectMinMs), m_reconnectTimer(SingleShotTimer(this)),
      m_linkStartTimer(SingleShotTimer(this)), m_aliveTimer(SingleShotTimer(this)),
      m_answerTimer(SingleShotTimer(this))
{
    connect(m_reconnectTimer, &QTimer::timeout, this, &FiasClient::Connect);
    connect(m_linkStartTimer, &QTimer::timeout, this, &FiasClient::OnLinkStartTimeout);
    connect(m_aliveTimer, &QTimer::timeout, this, &FiasClient::OnAliveTimer);
    connect(m_answerTimer, &QTimer::timeout, this, &FiasClient::OnAnswerTimeout);
}

FiasClient::~FiasClient()
{
    // Cutting the socket's signal connections first keeps its disconnected and errorOccurred
    // handlers from calling into this object while it is destroyed.
    if (m_socket)
        m_socket->disconnect(this);
}

Record FiasClient::Stamped(const QByteArray &id)
{
    const QDateTime now = QDateTime::currentDateTime();
    Record record(id);
    record.Add("DA", now.toString(QStringLiteral("yyMMdd")).toLatin1());
    record.Add("TI", now.toString(QStringLiteral("hhmmss")).toLatin1());
    return record;
}

Record FiasClient::LinkDescription()
{
    Record ld = Stamped(ids::LinkDescription);
    ld.Add("V#", pms::LinkVersion());
    ld.Add("IF", "DL");
    return ld;
}

QList<Record> FiasClient::LinkRecords()
{
    // The records this link takes (KR, KD, KZ) and sends (KZ, KA), each with
    // the fields it uses.
    const std::pair<const char *, const char *> records[] = {
        {"KR", "RNKTKCWSGAGDDTGNG#ID"},
        {"KD", "RNKCWSG#ID"},
        {"KZ", "KCWSRNGNGDDTASCT"},
        {"KA", "ASCTKCWSG#DATI"},
    };
    QList<Record> list;
    // FL lists the fields as two-letter names run together, so KR's "RNKTKCWSGAGDDTGNG#ID" stands
    // for RN, KT, KC, WS, GA, GD, DT, GN, G# and ID.
    for (const auto &[id, fields] : records)
        list << Record(ids::LinkRecord).Add("RI", id).Add("FL", fields);
    return list;
}

void FiasClient::Start()
{
    Connect();
}

void FiasClient::Connect()
{
    if (m_socket) {
        // The old socket's signals are cut before abort so its end is not reported as a second
        // drop; it is freed through deleteLater rather than at once.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    // The framer is reset so that a partial record left from the old connection is not joined to
    // the new stream.
    m_framer.Reset();
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &FiasClient::OnConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &FiasClient::OnReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this,
            [this] { OnDropped(QStringLiteral("the PMS closed the connection")); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
        // Errors on a socket that is still connected are not treated as a drop here; only a socket
        // that failed to connect or has lost its connection reconnects.
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            OnDropped(m_socket->errorString());
    });
    SetState(State::Connecting, QStringLiteral("%1:%2").arg(m_host).arg(m_port));
    m_socket->connectToHost(m_host, m_port);
}

void FiasClient::OnConnected()
{
    SetState(State::AwaitingLinkStart, QString());
    m_linkStartTimer->start(m_settings.linkStartWaitMs);
}

void FiasClient::OnDropped(const QString &reason)
{
    // A drop can be reported twice. OnAnswerTimeout aborts the socket, whose disconnected handler
    // may report first, and then calls OnDropped itself; the later call returns here.
    if (m_state == State::Disconnected)
        return;
    m_linkStartTimer->stop();
    m_aliveTimer->stop();
    m_answerTimer->stop();
    SetState(State::Disconnected, QStringLiteral("%1; connecting again in %2 s")
                                      .arg(reason)
                                      .arg(m_reconnectDelayMs / 1000.0, 0, 'f', 1));
    m_reconnectTimer->start(m_reconnectDelayMs);
    // The delay doubles after each drop up to reconnectMaxMs and returns to reconnectMinMs on the
    // next LA. With 1000 and 30000 the waits are 1, 2, 4, 8, 16 and then 30 s.
    m_reconnectDelayMs = std::min(m_reconnectDelayMs * 2, m_settings.reconnectMaxMs);
}

void FiasClient::OnReadyRead()
{
    // Feed returns the complete records and the reasons for any bytes it discarded; an incomplete
    // tail stays in the framer for the next read.
    const Framer::Output out = m_framer.Feed(m_socket->readAll());
    for (const QByteArray &why : out.dropped)
        m_log.Line("dropped: " + why);
    for (const QByteArray &text : out.records) {
        QByteArray error;
        const std::optional<Record> record = Record::Parse(text, error);
        if (!record) {
            m_log.Line("dropped: malformed record (" + error + ")");
            continue;
        }
        m_log.RecordIn(*record);
        OnRecord(*record);
        if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
            return; // the record's handling dropped the connection
    }
}

void FiasClient::OnRecord(const Record &record)
{
    // Every incoming record counts as traffic and restarts the idle timer whenever Touch's states
    // allow it.
    Touch();
    const QByteArray &id = record.id();
    if (id == ids::LinkStart) {
        m_linkStartTimer->stop();
        DescribeLink();
    } else if (id == ids::LinkAlive) {
        // An LA answers either the link description or an alive check. It clears the pending
        // answer timeout, makes the link Active and resets the reconnect delay.
        m_answerTimer->stop();
        m_aliveCheckSent = false;
        if (m_state != State::Active)
            SetState(State::Active, QString());
        m_reconnectDelayMs = m_settings.reconnectMinMs;
    } else if (id == ids::LinkEnd) {
        SetState(State::Ended, QStringLiteral("keeping the connection"));
    } else if (id == ids::KeyRequest || id == ids::KeyDelete || id == ids::KeyRead || id == ids::KeyChange) {
        // A key record after LE makes the link Active again before it is handed on.
        if (m_state == State::Ended)
            SetState(State::Active, QStringLiteral("the PMS sent a key record after LE"));
        Q_EMIT KeyRecordReceived(record);
    }
    // Any other record is no business of a key system: ignored.
}

void FiasClient::DescribeLink()
{
    // Cleared so that a missing LA during this exchange is logged as the link exchange, not as an
    // alive check.
    m_aliveCheckSent = false;
    Send(LinkDescription());
    for (const Record &lr : LinkRecords())
        Send(lr);
    Send(Stamped(ids::LinkAlive));
    SetState(State::Describing, QString());
    // Without an LA within linkAnswerMs, OnAnswerTimeout drops the connection and it is made
    // again.
    m_answerTimer->start(m_settings.linkAnswerMs);
}

void FiasClient::OnLinkStartTimeout()
{
    // Only a link still waiting for LS starts itself; a timeout that comes after a drop does
    // nothing.
    if (m_state != State::AwaitingLinkStart)
        return;
    m_log.Note(QStringLiteral("link: no LS from the PMS within %1 s, starting the link")
                   .arg(m_settings.linkStartWaitMs / 1000.0));
    DescribeLink();
}

void FiasClient::OnAliveTimer()
{
    // In Describing or Ended the idle timer runs out without an alive check, and it is not started
    // again until the next traffic.
    if (m_state != State::Active)
        return;
    m_aliveCheckSent = true;
    // The PMS's LA to this LS stops m_answerTimer in OnRecord.
    Send(Stamped(ids::LinkStart));
    m_answerTimer->start(m_settings.linkAnswerMs);
}

void FiasClient::OnAnswerTimeout()
{
    if (!m_socket)
        return;
    const QString what =
        m_aliveCheckSent ? QStringLiteral("the alive check") : QStringLiteral("the link exchange");
    m_log.Note(QStringLiteral("link: no LA from the PMS to %1 within %2 s")
                   .arg(what)
                   .arg(m_settings.linkAnswerMs / 1000));
    m_socket->abort(); // reported as a drop; the link is made again
    OnDropped(QStringLiteral("no answer from the PMS"));
}

bool FiasClient::Send(const Record &record)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        // A record that cannot be sent is logged through MaskedText rather than in full.
        m_log.Line("not sent, no connection: " + MaskedText(record, Origin::KeySystem));
        return false;
    }
    m_socket->write(record.Framed());
    m_log.RecordOut(record);
    Touch();
    return true;
}

void FiasClient::Touch()
{
    // Only a described link keeps an idle timer; in Connecting or AwaitingLinkStart traffic does
    // not start it. Each call restarts the timer, so aliveCheckMs counts from the last record
    // either way.
    if (m_state == State::Active || m_state == State::Ended || m_state == State::Describing)
        m_aliveTimer->start(m_settings.aliveCheckMs);
}

void FiasClient::SetState(State state, const QString &why)
{
    // A repeated state without a reason is neither logged nor signalled. With a reason it is, as
    // with Active and "the PMS sent a key record after LE".
    if (state == m_state && why.isEmpty())
        return;
    m_state = state;
    // An LA that arrives in AwaitingLinkStart finds Touch doing nothing, so entering Active starts
    // the idle timer here.
    if (state == State::Active)
        Touch();
    m_log.Note(QStringLiteral("link: %1%2")
                   .arg(StateName(state),
                        why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')')));
    Q_EMIT StateChanged(state);
}

} // namespace fias
