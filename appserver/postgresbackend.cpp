#include "postgresbackend.h"

#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

#include <limits>

namespace lockserver {

namespace {
// The first key of the per-room advisory locks (the second is the room).
constexpr int RoomLockKey = 78002008;
// The first key of the lockservers' liveness locks (the second is a hash of
// the instance's id; two instances that share one only make a gone one look
// alive, and its claims run out).
constexpr int LivenessLockKey = 78002009;
} // namespace

PostgresBackend::PostgresBackend(const PostgresAddress &address)
    : SqlBackend(QStringLiteral("QPSQL"), QStringLiteral("lockserver-postgres")), m_address(address)
{
}

qint64 PostgresBackend::DatabaseSize()
{
    QSqlQuery size = Run(QStringLiteral("SELECT pg_database_size(current_database())"));
    return size.next() ? size.value(0).toLongLong() : 0;
}

QString PostgresBackend::Describe() const
{
    QStringList hosts;
    for (const auto &[host, port] : m_address.hosts)
        hosts << QString::fromLatin1(host.contains(u':') ? "[%1]:%2" : "%1:%2").arg(host).arg(port);
    return QStringLiteral("postgresql://%1@%2/%3").arg(m_address.user, hosts.join(u','), m_address.database);
}

namespace {

// A value of a libpq connection string, quoted.
QString Quoted(QString value)
{
    value.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + value + u'\'';
}

} // namespace

void PostgresBackend::Configure(QSqlDatabase &db)
{
    db.setDatabaseName(m_address.database);
    db.setUserName(m_address.user);
    db.setPassword(m_address.password);
    QList<QPair<QString, QString>> options = m_address.options;
    const auto given = [&](const QString &key) {
        return std::any_of(options.begin(), options.end(), [&](const auto &o) { return o.first == key; });
    };
    if (m_address.hosts.size() == 1) {
        db.setHostName(m_address.hosts.first().first);
        db.setPort(m_address.hosts.first().second);
    } else {
        // The driver takes one host and one port; libpq takes lists of both.
        QStringList hosts;
        QStringList ports;
        for (const auto &[host, port] : m_address.hosts) {
            hosts << host;
            ports << QString::number(port);
        }
        db.setHostName(hosts.join(u','));
        db.setPort(-1);
        options.prepend({QStringLiteral("port"), ports.join(u',')});
        // A lockserver writes: of several servers only the primary will do,
        // and a standby that answers first must not hold it.
        if (!given(QStringLiteral("target_session_attrs")) && OpenedFor() == Access::ReadWrite)
            options.append({QStringLiteral("target_session_attrs"), QStringLiteral("read-write")});
    }
    // A server that does not answer must not hold up the next one long.
    if (!given(QStringLiteral("connect_timeout")))
        options.append({QStringLiteral("connect_timeout"),
                        m_address.hosts.size() == 1 ? QStringLiteral("10") : QStringLiteral("3")});
    QStringList text;
    for (const auto &[key, value] : options)
        text << key + u'=' + Quoted(value);
    db.setConnectOptions(text.join(u' '));
}

void PostgresBackend::AfterOpen()
{
    // The server's notices ("relation already exists, skipping") are no news.
    Run(QStringLiteral("SET client_min_messages TO warning"));
    if (OpenedFor() == Access::ReadOnly) {
        Run(QStringLiteral("SET default_transaction_read_only TO on"));
        return;
    }
    // A standby (or a server set to read only) takes no change: this
    // connection is of no use, and another host of the list may be the primary.
    QSqlQuery readOnly = Run(QStringLiteral("SELECT pg_is_in_recovery() OR "
                                            "current_setting('transaction_read_only') = 'on'"));
    if (readOnly.next() && readOnly.value(0).toBool())
        throw ReadOnlyServer(
            QStringLiteral("The database server %1 is read-only (a standby, or default_transaction_read_only "
                           "is on): lockserver needs the primary; list every server of the database "
                           "(postgresql://USER@HOST1:PORT1,HOST2:PORT2/DBNAME) and it finds the one that "
                           "takes changes")
                .arg(ServerInUse()));
}

QString PostgresBackend::ServerInUse()
{
    // For the log only: no reconnection, and no error, when it cannot be asked.
    QSqlQuery where(m_db);
    if (!where.exec(QStringLiteral("SELECT host(inet_server_addr()), inet_server_port()")) || !where.next())
        return QStringLiteral("of %1").arg(Describe());
    if (where.value(0).isNull())
        return QStringLiteral("on the local socket of %1").arg(Describe());
    const QString host = where.value(0).toString();
    return QString::fromLatin1(host.contains(u':') ? "at [%1]:%2" : "at %1:%2")
        .arg(host)
        .arg(where.value(1).toInt());
}

bool PostgresBackend::IsReadOnlyError(const QSqlError &error) const
{
    // SQLSTATE 25006: read_only_sql_transaction, what a standby answers a change.
    return error.nativeErrorCode() == u"25006";
}

void PostgresBackend::InRelaxedTransaction()
{
    // For this transaction only: its commit does not wait for the server's
    // log to reach the disk.
    Run(QStringLiteral("SET LOCAL synchronous_commit TO OFF"));
}

void PostgresBackend::LockRoom(qint64 room)
{
    // Under READ COMMITTED an occupancy check does not see the stay that
    // another lockserver's guest record is storing: its claim would wait for
    // that transaction's removal of the room's claim and then succeed, and
    // the room would be checked in twice. A lock per room, held to the end of
    // the transaction, lets the check start only after the stay is committed.
    // Rooms of the hotel are small numbers; a larger one has no claim to guard.
    if (room < 0 || room > std::numeric_limits<qint32>::max())
        return;
    RunPrepared(QStringLiteral("SELECT pg_advisory_xact_lock(%1, CAST(? AS integer))").arg(RoomLockKey),
                {room})
        .finish();
}

void PostgresBackend::CompleteSchema()
{
    // Claims run out at seconds since 1970, which pass 32 bits in 2038; a
    // table made by an older version is changed once.
    QSqlQuery type =
        Run(QStringLiteral("SELECT data_type FROM information_schema.columns WHERE table_schema = "
                           "current_schema() AND table_name = 'roomclaim' AND column_name = 'expires'"));
    if (type.next() && type.value(0).toString() != u"bigint")
        Run(QStringLiteral("ALTER TABLE RoomClaim ALTER COLUMN Expires TYPE bigint"));
    // Whether the lockserver instance has let go of its liveness lock: it
    // holds it for as long as it runs (TakeLiveness).
    Run(QStringLiteral(
            "CREATE OR REPLACE FUNCTION kandrilox_lockserver_gone(p_instance text) RETURNS boolean "
            "LANGUAGE plpgsql AS $$\n"
            "BEGIN\n"
            "  IF pg_try_advisory_lock(%1, hashtext(p_instance)) THEN\n"
            "    PERFORM pg_advisory_unlock(%1, hashtext(p_instance));\n"
            "    RETURN true;\n"
            "  END IF;\n"
            "  RETURN false;\n"
            "END $$")
            .arg(LivenessLockKey));
    // The room claim in one round trip to the server: the same steps as
    // SqlBackend::ClaimRoom, as a function. Each statement in it sees what
    // was committed before it began, the stay of a guest record that held
    // the room's lock included; the claim's commit does not wait for the disk.
    // A station's claims of another lockserver are dropped only once that one
    // is gone; one whose id hashes as this one's cannot be told, and stays.
    // (The function of an older version, with other arguments, stays for the
    // older lockservers that may share the database.)
    Run(QStringLiteral(
            "CREATE OR REPLACE FUNCTION kandrilox_claim_room(p_room bigint, p_owner text, p_station text, "
            "p_instance text, p_now bigint, p_expires bigint) RETURNS integer LANGUAGE plpgsql AS $$\n"
            "DECLARE inserted integer;\n"
            "BEGIN\n"
            "  PERFORM set_config('synchronous_commit', 'off', true);\n"
            "  IF p_room BETWEEN 0 AND 2147483647 THEN\n"
            "    PERFORM pg_advisory_xact_lock(%1, p_room::integer);\n"
            "  END IF;\n"
            "  DELETE FROM RoomClaim WHERE Owner = p_owner OR Expires <= p_now;\n"
            "  IF COALESCE(p_station, '') <> '' THEN\n"
            "    DELETE FROM RoomClaim WHERE Station = p_station AND Instance <> '' AND Instance <> "
            "p_instance\n"
            "      AND hashtext(Instance) <> hashtext(p_instance) AND kandrilox_lockserver_gone(Instance);\n"
            "  END IF;\n"
            "  IF EXISTS (SELECT 1 FROM GuestInRecord WHERE %2 AND Room = p_room) THEN\n"
            "    RETURN 0;\n"
            "  END IF;\n"
            "  IF NOT EXISTS (SELECT 1 FROM roominfo WHERE room = p_room) THEN\n"
            "    RETURN 2;\n"
            "  END IF;\n"
            "  INSERT INTO RoomClaim (Room, Owner, Station, Expires, Instance) "
            "VALUES (p_room, p_owner, COALESCE(p_station, ''), p_expires, p_instance) ON CONFLICT DO "
            "NOTHING;\n"
            "  GET DIAGNOSTICS inserted = ROW_COUNT;\n"
            "  RETURN CASE WHEN inserted = 1 THEN 1 ELSE 0 END;\n"
            "END $$")
            .arg(RoomLockKey)
            .arg(OpenStayCondition));
}

ClaimOutcome PostgresBackend::ClaimRoom(qint64 room, const QString &owner, const QString &station, qint64 now,
                                        qint64 expires)
{
    QSqlQuery &claim = RunPrepared(QStringLiteral("SELECT kandrilox_claim_room(?, ?, ?, ?, ?, ?)"),
                                   {room, owner, station, Instance(), now, expires});
    const int outcome = claim.next() ? claim.value(0).toInt() : 0;
    claim.finish();
    return outcome == 1   ? ClaimOutcome::Claimed
           : outcome == 2 ? ClaimOutcome::NoSuchRoom
                          : ClaimOutcome::Occupied;
}

void PostgresBackend::LockSchema()
{
    // Several lockservers starting at once would race on CREATE TABLE IF NOT
    // EXISTS; the first to take this lock creates, the others find it done.
    Run(QStringLiteral("SELECT pg_advisory_xact_lock(7800200801)"));
}

QString PostgresBackend::IdColumnSql() const
{
    return QStringLiteral("integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
}

bool PostgresBackend::HasColumn(const QString &table, const QString &column)
{
    // Unquoted names fold to lower case.
    QSqlQuery q = Run(QStringLiteral("SELECT 1 FROM information_schema.columns WHERE table_schema = "
                                     "current_schema() AND table_name = ? AND column_name = ?"),
                      {table.toLower(), column.toLower()});
    return q.next();
}

void PostgresBackend::TakeLiveness()
{
    Run(QStringLiteral("SELECT pg_advisory_lock(%1, hashtext(?))").arg(LivenessLockKey), {Instance()});
}

bool PostgresBackend::LockServerAlive(const QString &instance)
{
    // As the claim function asks it (ClaimRoom runs there on this backend).
    QSqlQuery q = Run(QStringLiteral("SELECT hashtext(?) = hashtext(?) OR NOT kandrilox_lockserver_gone(?)"),
                      {instance, Instance(), instance});
    return !q.next() || q.value(0).toBool();
}

QString PostgresBackend::DateTimeText(const QString &column) const
{
    // The driver would make a QDateTime of the local zone out of a timestamp,
    // and a time that zone skips has none.
    return QStringLiteral("to_char(%1, 'YYYY-MM-DD HH24:MI:SS')").arg(column);
}

QString PostgresBackend::TypeSql(ColumnType type) const
{
    switch (type) {
    case ColumnType::Integer: return QStringLiteral("integer");
    case ColumnType::Text: return QStringLiteral("text");
    case ColumnType::DateTime: return QStringLiteral("timestamp(0)");
    }
    return QString();
}

} // namespace lockserver
