#include "sqlbackend.h"

#include "lockprotocol/recordvalues.h"
#include "platform/errors.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace lockserver {
namespace {

QString DriverText(const QSqlError &error)
{
    // One line: libpq's texts run over several.
    const QString text = error.text().simplified();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

QJsonValue ToJson(const QVariant &value, ColumnType type)
{
    if (value.isNull())
        return QJsonValue::Null;
    switch (type) {
    case ColumnType::Integer: return QJsonValue(value.toLongLong());
    case ColumnType::DateTime: return value.toString(); // read as its text (DateTimeText)
    case ColumnType::Text: return value.toString();
    }
    return QJsonValue::Null;
}

QList<ResultColumn> ResultColumns(const TableDef &table)
{
    QList<ResultColumn> columns;
    for (const ColumnDef &c : table.columns)
        columns.append({c.name, c.type});
    return columns;
}

QVariant TypedNull(ColumnType type)
{
    return type == ColumnType::Integer ? QVariant(QMetaType::fromType<qlonglong>())
                                       : QVariant(QMetaType::fromType<QString>());
}

} // namespace

SqlBackend::SqlBackend(const QString &driver, const QString &connectionName)
    : m_db(QSqlDatabase::addDatabase(driver, connectionName)), m_connectionName(connectionName),
      m_instance(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

void SqlBackend::HoldLiveness()
{
    TakeLiveness();
    m_holdsLiveness = true;
}

SqlBackend::~SqlBackend()
{
    Close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void SqlBackend::Open(Access access)
{
    m_access = access;
    if (!m_db.isValid())
        throw kx::Error(QStringLiteral("The Qt SQL driver for %1 is not installed").arg(Describe()));
    Configure(m_db);
    if (!m_db.open())
        throw kx::Error(QStringLiteral("Could not open the database %1: %2")
                            .arg(Describe(), DriverText(m_db.lastError())));
    AfterOpen();
    if (access == Access::ReadOnly) {
        // A database to read must be one: nothing is made in it.
        for (const TableDef *table : {&RoomInfoTable(), &GuestInRecordTable(), &MakeCardRecordTable()}) {
            if (!HasColumn(table->name, table->columns.first().name))
                throw kx::Error(QStringLiteral("The database %1 holds no lock database: it has no table %2")
                                    .arg(Describe(), table->name));
        }
        return;
    }
    CreateSchema();
    EnsureOneOpenStayPerRoom();
}

void SqlBackend::Close()
{
    m_prepared.clear();
    if (m_db.isOpen())
        m_db.close();
}

QSqlQuery SqlBackend::Run(const QString &sql, const QVariantList &values)
{
    auto attempt = [&](QSqlQuery &query) {
        query.setForwardOnly(true);
        // Fixed texts without values run as they stand: PostgreSQL cannot
        // prepare DDL or savepoints. Every value goes in as a bound value.
        if (values.isEmpty())
            return query.exec(sql);
        if (!query.prepare(sql))
            return false;
        for (const QVariant &v : values)
            query.addBindValue(v);
        return query.exec();
    };
    ReconnectFirst();
    if (!m_db.isOpen())
        throw DatabaseError({});
    QSqlQuery query(m_db);
    if (attempt(query))
        return query;
    Failed(query.lastError());
    // Outside a transaction a statement can simply run again once the
    // connection is back (a database server restart, or another server of
    // the list that took over): the statements that run so change nothing
    // a second time (a room claim, a check-out's updates).
    if (!m_inTransaction && Reconnect(m_mustReopen)) {
        QSqlQuery again(m_db);
        if (attempt(again))
            return again;
        Failed(again.lastError());
        throw kx::Error(QStringLiteral("Database error: %1").arg(DriverText(again.lastError())));
    }
    throw DatabaseError(query.lastError());
}

void SqlBackend::ReconnectFirst()
{
    // A closed connection (one that could not be made again, or whose server
    // took no changes) is made again before a statement tries it.
    if ((m_mustReopen || !m_db.isOpen()) && !m_inTransaction && !m_reconnecting && m_db.isValid())
        Reconnect(true);
}

kx::Error SqlBackend::DatabaseError(const QSqlError &error) const
{
    if (!m_db.isOpen())
        return kx::Error(QStringLiteral("Database error: no connection to the database %1: %2")
                             .arg(Describe(), DriverText(error.isValid() ? error : m_db.lastError())));
    return kx::Error(QStringLiteral("Database error: %1").arg(DriverText(error)));
}

QSqlQuery &SqlBackend::RunPrepared(const QString &sql, const QVariantList &values)
{
    ReconnectFirst();
    if (!m_db.isOpen())
        throw DatabaseError({});
    QSqlError error;
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto kept = m_prepared.find(sql);
        if (kept == m_prepared.end()) {
            QSqlQuery query(m_db);
            query.setForwardOnly(true);
            if (query.prepare(sql))
                kept = m_prepared.emplace(sql, std::move(query)).first;
            else
                error = query.lastError();
        }
        if (kept != m_prepared.end()) {
            QSqlQuery &query = kept->second;
            for (int i = 0; i < values.size(); ++i)
                query.bindValue(i, values[i]);
            if (query.exec())
                return query;
            error = query.lastError();
            m_prepared.erase(kept); // prepared afresh next time
        }
        Failed(error);
        // As in Run: outside a transaction the statement runs again once the
        // connection is back.
        if (attempt > 0 || m_inTransaction || !Reconnect(m_mustReopen))
            break;
    }
    throw DatabaseError(error);
}

void SqlBackend::Failed(const QSqlError &error)
{
    m_lastFailure = DriverText(error);
    if (!IsReadOnlyError(error))
        return;
    m_mustReopen = true;
    if (Say && !std::exchange(m_readOnlySaid, true))
        Say(QStringLiteral("the database server of %1 takes no changes (a standby?); connecting again")
                .arg(Describe()));
}

bool SqlBackend::Answers()
{
    QSqlQuery probe(m_db);
    return m_db.isOpen() && probe.exec(QStringLiteral("SELECT 1"));
}

bool SqlBackend::Reconnect(bool force)
{
    if (m_reconnecting)
        return false; // a statement of the reconnection itself failed
    const QScopedValueRollback reconnecting(m_reconnecting, true);
    if (!force && Answers())
        return false; // the connection is fine: the failure was the statement's own
    // Said once, and not after a read-only server was: its connection was
    // closed on purpose.
    if (Say && !m_readOnlySaid && !std::exchange(m_lostSaid, true))
        Say(QStringLiteral("lost the connection to the database %1 (%2); connecting again")
                .arg(Describe(), m_lastFailure));
    m_db.close(); // first: the kept statements of a lost connection are not freed on it
    m_prepared.clear();
    m_mustReopen = false;
    if (!m_db.open()) {
        // Once: the tries go on (KeepConnected), each failing alike.
        if (Say && !std::exchange(m_openFailedSaid, true))
            Say(QStringLiteral("could not connect to the database again: %1; trying again")
                    .arg(DriverText(m_db.lastError())));
        return false;
    }
    m_relaxed = false; // a new connection waits for the disk
    try {
        AfterOpen();
        if (m_holdsLiveness)
            TakeLiveness();
    } catch (const ReadOnlyServer &e) {
        // Told once; the next statement or KeepConnected tries again.
        if (Say && !std::exchange(m_readOnlySaid, true))
            Say(e.text() + QStringLiteral("; connecting again"));
        m_db.close();
        return false;
    } catch (const kx::Error &) {
        m_db.close();
        return false;
    }
    m_openFailedSaid = false;
    if (Say && (std::exchange(m_lostSaid, false) | std::exchange(m_readOnlySaid, false)))
        Say(QStringLiteral("connected to the database again, %1").arg(ServerInUse()));
    return true;
}

void SqlBackend::KeepConnected()
{
    if (!WatchesConnection() || m_inTransaction || !m_db.isValid())
        return;
    if (!m_db.isOpen()) {
        Reconnect(true);
        return;
    }
    try {
        Run(QStringLiteral("SELECT 1")); // connects again when the connection was lost
    } catch (const kx::Error &) {
        // Told by Reconnect; the next tick tries again.
    }
}

void SqlBackend::Transaction(const std::function<bool()> &body, Durability durability)
{
    // Inside a batch: a savepoint of the batch's one transaction.
    const bool nested = m_batch;
    if (nested) {
        RequireBatchDurability(durability);
        JoinBatch();
        Control(QStringLiteral("SAVEPOINT request"));
    } else {
        Begin(durability);
    }
    const auto undo = [&] { nested ? UndoSavepoint() : Rollback(durability); };
    bool keep = false;
    try {
        keep = body();
    } catch (...) {
        undo();
        throw;
    }
    if (!keep)
        undo();
    else if (nested)
        Control(QStringLiteral("RELEASE SAVEPOINT request"));
    else
        Commit(durability);
}

void SqlBackend::Control(const QString &sql)
{
    if (KeepsControlStatementsPrepared())
        RunPrepared(sql);
    else
        Run(sql);
}

void SqlBackend::RequireBatchDurability(Durability durability) const
{
    // A batch that stores records is committed with a sync: one of reads
    // alone must never come to store some.
    if (durability == Durability::Records && m_batchDurability == Durability::ClaimsOnly)
        throw kx::Error(QStringLiteral("A batch of queries cannot store records"));
}

void SqlBackend::JoinBatch()
{
    if (!m_batchBegun) {
        Begin(m_batchDurability);
        m_batchBegun = true;
    }
}

void SqlBackend::Begin(Durability durability)
{
    // A connection left relaxed by a failed restore gets its syncs back
    // before anything durable begins, or nothing begins.
    if (m_relaxed && durability == Durability::Records) {
        AfterRelaxedTransaction();
        m_relaxed = false;
    }
    if (durability == Durability::ClaimsOnly) {
        try {
            BeforeRelaxedTransaction();
            m_relaxed = true;
        } catch (const kx::Error &) {
            // The commit then waits for the disk as any other.
        }
    }
    try {
        Control(BeginSql()); // connects again first when the connection was lost
    } catch (const kx::Error &) {
        EndRelaxed(durability);
        throw;
    }
    m_inTransaction = true;
    if (durability == Durability::ClaimsOnly) {
        try {
            InRelaxedTransaction();
        } catch (const kx::Error &) {
            // As above.
        }
    }
}

void SqlBackend::EndRelaxed(Durability durability)
{
    if (durability != Durability::ClaimsOnly || !m_relaxed)
        return;
    try {
        AfterRelaxedTransaction();
        m_relaxed = false;
    } catch (const kx::Error &) {
        // Tried again before the next durable transaction begins.
    }
}

void SqlBackend::Rollback(Durability durability)
{
    m_inTransaction = false;
    try {
        Control(QStringLiteral("ROLLBACK"));
    } catch (const kx::Error &) {
        // A lost connection has undone the transaction already.
    }
    EndRelaxed(durability);
}

void SqlBackend::UndoSavepoint()
{
    // A connection lost meanwhile fails these too; the batch's commit then
    // reports it.
    try {
        Control(QStringLiteral("ROLLBACK TO SAVEPOINT request"));
        Control(QStringLiteral("RELEASE SAVEPOINT request"));
    } catch (const kx::Error &) {
    }
}

void SqlBackend::Commit(Durability durability)
{
    try {
        Control(QStringLiteral("COMMIT"));
    } catch (const kx::Error &e) {
        // A commit refused on a connection that still answers was undone; on
        // one that was lost it may have been stored or not.
        const bool lost = !Answers();
        Rollback(durability);
        if (lost)
            throw OutcomeUnknown(
                QStringLiteral("%1; the connection was lost during the commit, so whether it "
                               "was stored is not known")
                    .arg(e.text()));
        throw;
    }
    m_inTransaction = false;
    EndRelaxed(durability);
}

void SqlBackend::BeginBatch(bool storesRecords)
{
    m_batch = RunsBatches();
    m_batchDurability = storesRecords ? Durability::Records : Durability::ClaimsOnly;
}

bool SqlBackend::Request(const std::function<bool()> &body)
{
    // Every request that writes is one statement or a transaction of its own
    // (a savepoint in a batch), so a refused one leaves nothing behind.
    if (m_batch)
        JoinBatch();
    return body();
}

void SqlBackend::AbortBatch()
{
    m_batch = false;
    if (std::exchange(m_batchBegun, false))
        Rollback(m_batchDurability);
}

void SqlBackend::EndBatch()
{
    m_batch = false;
    if (!std::exchange(m_batchBegun, false))
        return;
    Commit(m_batchDurability);
}

bool SqlBackend::Exists(const QString &sql, const QVariantList &values)
{
    QSqlQuery &query = RunPrepared(sql, values);
    const bool found = query.next();
    query.finish(); // a kept statement holds no read lock between runs
    return found;
}

void SqlBackend::CreateSchema()
{
    Transaction([&] {
        LockSchema();
        for (const TableDef *table : AllTables()) {
            QStringList columns;
            for (const ColumnDef &c : table->columns) {
                QString column = c.name + u' ' + (c.autoId ? IdColumnSql() : TypeSql(c.type));
                if (c.primaryKey)
                    column += QStringLiteral(" PRIMARY KEY");
                if (c.notNullDefaultZero)
                    column += QStringLiteral(" NOT NULL DEFAULT 0");
                columns << column;
            }
            Run(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
                    .arg(table->name, columns.join(QStringLiteral(", "))));
            // Columns a later version added to a table an older one made.
            for (const ColumnDef &c : table->columns) {
                if (!c.autoId && !c.primaryKey && !c.notNullDefaultZero && !HasColumn(table->name, c.name))
                    Run(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                            .arg(table->name, c.name, TypeSql(c.type)));
            }
        }
        Run(QStringLiteral(
            "CREATE INDEX IF NOT EXISTS GuestInRecord_Room_enOverride ON GuestInRecord (Room, enOverride)"));
        Run(QStringLiteral("CREATE INDEX IF NOT EXISTS MakeCardRecord_Room_cardstatus ON MakeCardRecord "
                           "(Room, cardstatus)"));
        Run(QStringLiteral(
            "CREATE INDEX IF NOT EXISTS MakeCardRecord_Rom_cardstatus ON MakeCardRecord (Rom, cardstatus)"));
        CompleteSchema();
        return true;
    });
}

QString SqlBackend::SelectAll(const TableDef &table) const
{
    return SelectList(table, [this](const QString &column) { return DateTimeText(column); });
}

QueryResult SqlBackend::Collect(QSqlQuery &query, const QList<ResultColumn> &columns)
{
    QueryResult result{columns, {}};
    while (query.next()) {
        QJsonArray row;
        for (int i = 0; i < columns.size(); ++i)
            row.append(ToJson(query.value(i), columns[i].type));
        result.rows.append(row);
    }
    if (query.lastError().isValid())
        throw kx::Error(QStringLiteral("Database error: %1").arg(DriverText(query.lastError())));
    query.finish(); // a kept statement holds no read lock between runs
    return result;
}

QList<ResultColumn> SqlBackend::Columns(kx::lockprotocol::Statement statement)
{
    using enum kx::lockprotocol::Statement;
    // The room checks give the room; the others every column of the table read.
    if (statement == RoomExists || statement == RoomOccupied)
        return {{QStringLiteral("room"), ColumnType::Integer}};
    return ResultColumns(TableRead(statement));
}

QueryResult SqlBackend::Query(const RecognizedStatement &statement)
{
    using enum kx::lockprotocol::Statement;
    const QList<ResultColumn> columns = Columns(statement.id);
    const TableDef &table = TableRead(statement.id);
    const auto all = [this, &table] { return SelectAll(table); };
    const kx::lockprotocol::StatementValues &v = statement.values;

    switch (statement.id) {
    case RoomExists: {
        QSqlQuery &q = RunPrepared(QStringLiteral("SELECT %1 FROM roominfo WHERE room = ? LIMIT 1")
                                       .arg(QuotedAlias(QStringLiteral("room"), QStringLiteral("room"))),
                                   {v.room});
        return Collect(q, columns);
    }
    case RoomOccupied: {
        // A plain question: whether the room has an open stay (the claim is a request of its own).
        QSqlQuery &q = RunPrepared(
            QStringLiteral("SELECT %1 FROM GuestInRecord WHERE %2 AND Room = ? LIMIT 1")
                .arg(QuotedAlias(QStringLiteral("Room"), QStringLiteral("room")), OpenStayCondition),
            {v.room});
        return Collect(q, columns);
    }
    case FirstCardRecord: {
        QSqlQuery &q =
            RunPrepared(QStringLiteral("SELECT %1 FROM MakeCardRecord ORDER BY ID LIMIT 1").arg(all()));
        return Collect(q, columns);
    }
    case FirstGuestRecord: {
        QSqlQuery &q =
            RunPrepared(QStringLiteral("SELECT %1 FROM GuestInRecord ORDER BY ID LIMIT 1").arg(all()));
        return Collect(q, columns);
    }
    case ValidCardsOfRom: {
        QSqlQuery &q = RunPrepared(
            QStringLiteral("SELECT %1 FROM MakeCardRecord WHERE cardstatus = 0 AND Rom = ? ORDER BY ID")
                .arg(all()),
            {v.rom});
        return Collect(q, columns);
    }
    case OpenStay: {
        QSqlQuery &q = RunPrepared(
            QStringLiteral("SELECT %1 FROM GuestInRecord WHERE %2 AND Room = ? ORDER BY ID LIMIT 1")
                .arg(all(), OpenStayCondition),
            {v.room});
        return Collect(q, columns);
    }
    case CloseStays:
    case RevokeCards:
    case RevokeCardOfRom: break;
    }
    throw kx::Error(QStringLiteral("This statement returns no rows"));
}

int SqlBackend::Execute(const RecognizedStatement &statement)
{
    using enum kx::lockprotocol::Statement;
    if (m_batch)
        RequireBatchDurability(Durability::Records);
    const kx::lockprotocol::StatementValues &v = statement.values;
    switch (statement.id) {
    case CloseStays: {
        static const QString closeStays =
            QStringLiteral("UPDATE GuestInRecord SET enOverride = 1, LeaveTime = ? WHERE Room = ? AND %1")
                .arg(OpenStayCondition);
        return RunPrepared(closeStays, {v.time, v.room}).numRowsAffected();
    }
    case RevokeCards:
        return RunPrepared(QStringLiteral("UPDATE MakeCardRecord SET cardstatus = 1, Explain = ? WHERE Room "
                                          "= ? AND cardstatus = 0"),
                           {QStringLiteral("Revoke time:") + v.time, v.room})
            .numRowsAffected();
    case RevokeCardOfRom:
        return RunPrepared(QStringLiteral("UPDATE MakeCardRecord SET cardstatus = 1, Explain = ? WHERE Rom "
                                          "= ? AND cardstatus = 0"),
                           {QStringLiteral("Revoke time:") + v.time, v.rom})
            .numRowsAffected();
    default: throw kx::Error(QStringLiteral("This statement returns rows"));
    }
}

QVariant SqlBackend::ToBound(const TableDef &table, const QString &column, const QJsonValue &value) const
{
    const ColumnDef *def = table.Find(column);
    if (!def)
        throw kx::Error(QStringLiteral("Column '%1' does not exist in %2").arg(column, table.name));
    if (def->autoId)
        throw kx::Error(
            QStringLiteral("Column %1 of %2 is numbered by the database").arg(def->name, table.name));
    if (value.isNull() || value.isUndefined())
        return TypedNull(def->type);

    const QString shown = value.isString() ? value.toString() : QString::number(value.toDouble(), 'g', 17);
    switch (def->type) {
    case ColumnType::Integer: {
        static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]{1,10}$"));
        qint64 n = 0;
        bool ok = false;
        if (value.isDouble()) {
            const double d = value.toDouble();
            ok = d == std::floor(d) && std::abs(d) <= std::numeric_limits<qint32>::max();
            n = static_cast<qint64>(d);
        } else if (value.isString() && integer.match(value.toString().trimmed()).hasMatch()) {
            n = value.toString().trimmed().toLongLong();
            ok = n >= std::numeric_limits<qint32>::min() && n <= std::numeric_limits<qint32>::max();
        }
        if (!ok)
            throw kx::Error(QStringLiteral("'%1' is not a valid integer for column %2 of %3")
                                .arg(shown, def->name, table.name));
        return n;
    }
    case ColumnType::Text:
        if (value.isString() && !kx::records::IsStorableText(value.toString()))
            throw kx::Error(QStringLiteral("The text for column %1 of %2 holds a NUL character, which the "
                                           "database cannot store")
                                .arg(def->name, table.name));
        if (value.isString())
            return value.toString();
        if (value.isDouble())
            return shown;
        break;
    case ColumnType::DateTime:
        if (value.isString() && kx::records::IsDateTimeText(value.toString()))
            return NormalizedDateTime(value.toString());
        break;
    }
    throw kx::Error(
        QStringLiteral("'%1' is not a valid %2 for column %3 of %4")
            .arg(shown,
                 def->type == ColumnType::DateTime ? QStringLiteral("date-time") : QStringLiteral("text"),
                 def->name, table.name));
}

void SqlBackend::RevokeReencoded(const QVariant &rom, const QVariant &room, const QVariant &time,
                                 QList<qint64> &rooms)
{
    if (rom.isNull() || room.isNull())
        return; // a record that names no card, or no room: nothing it replaces
    // Stamped with the time the new record was made at (the station's clock),
    // as a check-out's revocation is.
    const QString made =
        time.isNull() ? m_clock->LocalNow().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : time.toString();
    QSqlQuery &revoked =
        RunPrepared(QStringLiteral("UPDATE MakeCardRecord SET cardstatus = 1, Explain = ? WHERE Rom = ? AND "
                                   "cardstatus = 0 AND Room <> ? RETURNING Room"),
                    {QStringLiteral("Re-encoded time:") + made, rom, room});
    while (revoked.next()) {
        const qint64 other = revoked.value(0).toLongLong();
        if (!rooms.contains(other))
            rooms << other;
    }
    revoked.finish();
}

bool SqlBackend::InsertRow(const TableDef &table, const FieldList &fields, QString &error,
                           const AppendContext *context, QList<qint64> *reencoded)
{
    QStringList names;
    QVariantList values;
    try {
        for (const auto &[name, value] : fields) {
            const QVariant bound = ToBound(table, name, value);
            const QString canonical = table.Find(name)->name;
            const qsizetype at = names.indexOf(canonical);
            if (at >= 0) {
                values[at] = bound; // set twice: the last value stands
            } else {
                names << canonical;
                values << bound;
            }
        }
        const auto value = [&](QLatin1StringView column) { return values.value(names.indexOf(column)); };
        // An open stay of a room another connection has claimed is refused.
        if (context && &table == &GuestInRecordTable() && !value(kx::records::column::Room).isNull() &&
            value(kx::records::column::EnOverride).toLongLong() == 0)
            CheckClaimsOfOthers(value(kx::records::column::Room).toLongLong(), *context);
        // A card written again for another room opens that room no more: its
        // record there is revoked with the new one, in the same transaction.
        if (reencoded && &table == &MakeCardRecordTable())
            RevokeReencoded(value(kx::records::column::Rom), value(kx::records::column::Room),
                            value(kx::records::column::InputTime), *reencoded);
        if (names.isEmpty()) {
            Run(QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table.name));
        } else {
            QStringList marks(names.size(), QStringLiteral("?"));
            RunPrepared(
                QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                    .arg(table.name, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                values);
        }
    } catch (const kx::Error &e) {
        error = e.text();
        return false;
    }
    return true;
}

AppendResult SqlBackend::Append(const TableDef &table, const QList<FieldList> &rows, int maxErrors,
                                const AppendContext &context)
{
    AppendResult result;
    // A failed statement spoils a PostgreSQL transaction; a savepoint per row
    // keeps the other rows when failures are allowed.
    const bool keepOthers = maxErrors != 0;
    Transaction([&] {
        for (int i = 0; i < rows.size(); ++i) {
            QString error;
            if (keepOthers)
                Run(QStringLiteral("SAVEPOINT append_row"));
            QList<qint64> reencoded;
            const bool stored = InsertRow(table, rows[i], error, &context, &reencoded);
            if (keepOthers)
                Run(stored ? QStringLiteral("RELEASE SAVEPOINT append_row")
                           : QStringLiteral("ROLLBACK TO SAVEPOINT append_row"));
            if (stored) {
                result.reencodedRooms += reencoded; // a failed row's revocations were undone with it
                continue;
            }
            ++result.errorCount;
            result.failedRows << i;
            result.errors << error;
            if (maxErrors >= 0 && result.errorCount > maxErrors)
                return false;
        }
        result.committed = true;
        return true;
    });
    if (!result.committed)
        result.reencodedRooms.clear(); // undone with the rest
    return result;
}

namespace {

QVariant TimeValue(const kx::records::WallClock &time)
{
    return kx::records::DateTimeText(time);
}

QVariant TimeValue(const std::optional<kx::records::WallClock> &time)
{
    return time ? TimeValue(*time) : QVariant(QMetaType::fromType<QString>());
}

} // namespace

QList<qint64> SqlBackend::StoreRecords(const kx::records::CardRecord *card,
                                       const kx::records::GuestRecord *guest, const AppendContext &context)
{
    QList<qint64> rooms;
    const auto stored = [](QLatin1StringView table, const auto &insert) {
        try {
            insert();
        } catch (const kx::Error &e) {
            throw kx::Error(QStringLiteral("The new %1 row was not stored: %2").arg(table, e.text()));
        }
    };
    Transaction([&] {
        if (card) {
            stored(kx::records::CardRecordTable, [&] {
                const QVariant time = TimeValue(card->inputTime);
                RevokeReencoded(card->rom, card->room, time, rooms);
                RunPrepared(QStringLiteral("INSERT INTO MakeCardRecord (Rom, enOverride, Holder, Explain, "
                                           "CardType, inputtime, Deadboltoverride, override, Passagemode, "
                                           "CommonDoors, Room, StartTime, EndTime) VALUES (?, ?, ?, ?, ?, ?, "
                                           "?, ?, ?, ?, ?, ?, ?)"),
                            {card->rom, card->enOverride, card->holder, card->explain, card->cardType, time,
                             card->deadboltOverride, card->overrideFlag, card->passageMode, card->commonDoors,
                             card->room, TimeValue(card->startTime), TimeValue(card->endTime)});
            });
        }
        if (guest) {
            stored(kx::records::GuestRecordTable, [&] {
                CheckClaimsOfOthers(guest->room, context);
                RunPrepared(
                    QStringLiteral("INSERT INTO GuestInRecord (GuestName, Room, Rom, GuestInTime, "
                                   "GuestLeaveTime, InputUser, inputtime) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                    {guest->guestName, guest->room, guest->rom, TimeValue(guest->guestInTime),
                     TimeValue(guest->guestLeaveTime), guest->inputUser, TimeValue(guest->inputTime)});
            });
            // The stay ends the check-in: the connection's claim has done its work.
            if (!context.owner.isEmpty())
                RunPrepared(QStringLiteral("DELETE FROM RoomClaim WHERE Owner = ?"), {context.owner});
        }
        return true;
    });
    return rooms;
}

int SqlBackend::AddRooms(const QList<qint64> &rooms)
{
    int added = 0;
    Transaction([&] {
        for (qint64 room : rooms)
            added +=
                Run(QStringLiteral("INSERT INTO roominfo (room) VALUES (?) ON CONFLICT DO NOTHING"), {room})
                    .numRowsAffected();
        return true;
    });
    return added;
}

QList<qint64> SqlBackend::Rooms()
{
    QSqlQuery q = Run(QStringLiteral("SELECT room FROM roominfo ORDER BY room"));
    QList<qint64> rooms;
    while (q.next())
        rooms << q.value(0).toLongLong();
    return rooms;
}

QueryResult SqlBackend::ReadAll(const TableDef &table)
{
    QSqlQuery q = Run(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                          .arg(SelectAll(table), table.name, table.columns.first().name));
    return Collect(q, ResultColumns(table));
}

} // namespace lockserver
