/*
 * Runs the PMS end of a FIAS link over one TCP connection at a time. OnNewConnection accepts a key
 * system and, unless told otherwise, sends it a stamped LS. OnReadyRead frames and parses the
 * incoming bytes and hands each record to OnRecord, which prints it, checks it and moves the link
 * state. The per-connection state (m_active, m_sawDescription, m_linkRecordsSeen, the framer) is
 * reset on each new connection. Input takes operator lines: link control goes out at once, while
 * other records wait in m_queue until the key system's first LA makes the link active and
 * SendQueued drains them.
 */
#include "pmsserver.h"

#include "fiasclient.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

namespace fiaspms {

using fias::Record;
namespace ids = fias::ids;

PmsServer::PmsServer(bool sendLinkStart, QObject *parent)
    : QObject(parent), m_sendLinkStart(sendLinkStart), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &PmsServer::OnNewConnection);
}

bool PmsServer::Listen(const QString &address, quint16 port, QString &error)
{
    QHostAddress host;
    if (!host.setAddress(address)) {
        error = QStringLiteral("'%1' is no IP address").arg(address);
        return false;
    }
    if (!m_server->listen(host, port)) {
        error = m_server->errorString();
        return false;
    }
    return true;
}

QString PmsServer::ListeningAddress() const
{
    return QStringLiteral("%1:%2").arg(m_server->serverAddress().toString()).arg(m_server->serverPort());
}

void PmsServer::Print(const QByteArray &line)
{
    // Written with the explicit size and flushed per line, so a process reading the output sees
    // each event as it happens.
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void PmsServer::OnNewConnection()
{
    // Drains every pending connection; when several arrive together, each replaces the one before
    // and only the last is kept.
    while (QTcpSocket *next = m_server->nextPendingConnection()) {
        // The interface serves one key system per port: a new one replaces the old.
        if (m_client) {
            Print("key system replaced by a new connection");
            // Breaking the old socket's connections first keeps its disconnected signal and any
            // readyRead from reaching this object after abort.
            m_client->disconnect(this);
            m_client->abort();
            m_client->deleteLater();
        }
        m_client = next;
        // The old key system's partial frame and link records must not count for the new one;
        // m_queue is left as it is, so queued records carry over to the new connection.
        m_framer.Reset();
        m_active = false;
        m_sawDescription = false;
        m_linkRecordsSeen.clear();
        connect(m_client, &QTcpSocket::readyRead, this, &PmsServer::OnReadyRead);
        // The socket is captured so that a late disconnected from a socket that has since been
        // replaced is ignored.
        connect(m_client, &QTcpSocket::disconnected, this, [this, client = m_client] {
            if (client != m_client)
                return;
            Print("key system disconnected");
            m_client->deleteLater();
            m_client = nullptr;
            m_active = false;
        });
        Print("key system connected from " + m_client->peerAddress().toString().toLatin1());
        if (m_sendLinkStart)
            Send(fias::FiasClient::Stamped(ids::LinkStart));
    }
}

void PmsServer::OnReadyRead()
{
    // The framer keeps bytes across reads; dropped holds reasons for discarded input and records
    // holds the text of each complete record.
    const fias::Framer::Output out = m_framer.Feed(m_client->readAll());
    for (const QByteArray &why : out.dropped)
        Print("check: " + why);
    for (const QByteArray &text : out.records) {
        QByteArray error;
        const std::optional<Record> record = Record::Parse(text, error);
        if (!record) {
            Print("check: malformed record (" + error + "): " + text);
            continue;
        }
        OnRecord(*record);
        // Stops if the connection went away while a record was handled, since m_client is then
        // null.
        if (!m_client)
            return;
    }
}

void PmsServer::OnRecord(const Record &record)
{
    Print("< " + record.Text());
    Check(record);
    // An LS from the key system is answered with LA, but m_active stays false: activation waits
    // for the key system's own LA.
    if (record.id() == ids::LinkStart) {
        Send(fias::FiasClient::Stamped(ids::LinkAlive)); // an alive check
    } else if (record.id() == ids::LinkAlive && !m_active) {
        Send(fias::FiasClient::Stamped(ids::LinkAlive));
        m_active = true;
        Print("link active");
        SendQueued();
    }
}

void PmsServer::Check(const Record &record)
{
    const QByteArray &id = record.id();
    // LD passes when IF is DL, V# has 1 to 10 characters and DA and TI have six each; it also
    // restarts the LR tally, so only LRs after the latest LD count.
    if (id == ids::LinkDescription) {
        QByteArrayList problems;
        if (record.Value("IF") != "DL")
            problems << "IF is not DL";
        const QByteArray version = record.Value("V#");
        if (version.isEmpty() || version.size() > 10)
            problems << "V# missing or longer than 10";
        if (record.Value("DA").size() != 6 || record.Value("TI").size() != 6)
            problems << "DA/TI missing";
        Print("check: LD " + (problems.isEmpty() ? QByteArray("ok") : problems.join("; ")));
        m_sawDescription = true;
        m_linkRecordsSeen.clear();
    } else if (id == ids::LinkRecord) {
        const QList<fias::Field> &f = record.fields();
        // An LR is well formed only with exactly two fields, RI then FL, RI two characters long
        // and FL non-empty with an even length.
        const bool shaped = f.size() == 2 && f[0].id == "RI" && f[1].id == "FL" && f[0].value.size() == 2 &&
                            !f[1].value.isEmpty() && f[1].value.size() % 2 == 0;
        Print("check: LR " + record.Value("RI") + (shaped ? " ok" : " malformed (RI then FL expected)"));
        m_linkRecordsSeen << record.Value("RI");
    } else if (id == ids::LinkAlive && !m_active) {
        QByteArrayList missing;
        if (!m_sawDescription)
            missing << "LD";
        for (const char *ri : {"KR", "KD", "KZ", "KA"})
            if (!m_linkRecordsSeen.contains(ri))
                missing << QByteArray("LR ") + ri;
        Print("check: LA " + (missing.isEmpty() ? QByteArray("ok") : "before " + missing.join(", ")));
    }
}

void PmsServer::Input(const QByteArray &line)
{
    // Lines are trimmed first; empty lines and lines starting with '#' are ignored.
    const QByteArray text = line.trimmed();
    if (text.isEmpty() || text.startsWith('#'))
        return;
    if (text == "!drop") {
        if (m_client) {
            Print("dropping the connection");
            m_client->disconnectFromHost();
        }
        return;
    }
    if (text.startsWith("!raw ")) {
        // Raw bytes bypass the queue and the link state; with no connection they are silently
        // discarded.
        const QByteArray bytes = QByteArray::fromHex(text.mid(5));
        if (m_client) {
            m_client->write(bytes);
            Print("> raw " + bytes.toHex(' '));
        }
        return;
    }
    QByteArray error;
    const std::optional<Record> record = Record::Parse(text, error);
    if (!record) {
        Print("input: not a record (" + error + "): " + text);
        return;
    }
    // Link control goes at once; everything else waits for an active link.
    if (record->id() == ids::LinkStart || record->id() == ids::LinkEnd) {
        // Sending LS drops the link back to inactive, so queued records wait for the key system's
        // next LA; LE goes out without touching m_active.
        if (record->id() == ids::LinkStart)
            m_active = false;
        Send(*record);
        return;
    }
    // Queued even with no connection: the record waits until some connection's link becomes
    // active.
    m_queue << *record;
    SendQueued();
}

void PmsServer::SendQueued()
{
    // Stops as soon as the link is inactive or the connection is gone, leaving the rest queued in
    // order.
    while (m_active && m_client && !m_queue.isEmpty())
        Send(m_queue.takeFirst());
}

void PmsServer::Send(const Record &record)
{
    if (!m_client)
        return;
    // Framed adds the wire framing; the printed line shows the record text without it.
    m_client->write(record.Framed());
    Print("> " + record.Text());
}

} // namespace fiaspms
