#pragma once

#include "lockprotocol/lockrecords.h"
#include "lockprotocol/statements.h"
#include "platform/errors.h"
#include "schema.h"
#include "serverclock.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <functional>
#include <unordered_map>

class QSqlError;

namespace lockserver {

// The database server connected to takes no changes (a standby).
class ReadOnlyServer : public kx::Error
{
public:
    using kx::Error::Error;
};

// The connection to the database was lost while a transaction was being
// committed: whether it was stored is not known. The request that met it is
// left unanswered (see ClientSession), as a crash of lockserver would leave
// it, so that the station keeps what it did in its journal and finds out.
class OutcomeUnknown : public kx::Error
{
public:
    using kx::Error::Error;
};

struct ResultColumn
{
    QString name;
    ColumnType type;
};

// Rows of a query: each row one value per column, date-times as
// "yyyy-mm-dd hh:nn:ss" texts, integers as numbers, null as null.
struct QueryResult
{
    QList<ResultColumn> columns;
    QList<QJsonArray> rows;
};

// One appended row: column names with their values, as the client set them.
using FieldList = QList<QPair<QString, QJsonValue>>;

// The connection that stores records, as its room claims name it, and the
// time: a guest record is refused for a room another connection has claimed.
struct AppendContext
{
    QString owner;  // the connection, as it names its room claims
    qint64 now = 0; // seconds since 1970
};

using kx::lockprotocol::ClaimOutcome;
using kx::lockprotocol::RecognizedStatement;

struct AppendResult
{
    int errorCount = 0;
    bool committed = false; // false: the whole apply was undone
    QList<int> failedRows;  // indexes into the rows given
    QStringList errors;     // one text per failed row
    // Rooms whose valid records of a card were revoked because a stored card
    // record made the same card for another room (see SqlBackend::Append).
    QList<qint64> reencodedRooms;
};

// The lock database behind the providers, reached through one QtSql driver.
// Every statement is prepared with bound values and every exec is checked;
// failures raise kx::Error carrying the driver's text.
class SqlBackend
{
public:
    virtual ~SqlBackend();
    SqlBackend(const SqlBackend &) = delete;
    SqlBackend &operator=(const SqlBackend &) = delete;

    // Connects and creates the tables, columns and indexes that are missing;
    // ReadOnly: connects to a lock database that must exist, for reading
    // only, and creates nothing (raises when it is missing).
    enum class Access { ReadWrite, ReadOnly };
    void Open(Access access = Access::ReadWrite);
    // While this lockserver serves: holds a lock that the database (or the
    // system) lets go when the process ends, so that other lockservers of the
    // database can tell its room claims from those of one that is gone.
    // Raises when it cannot be held.
    void HoldLiveness();
    // This lockserver among the others of the database (a random id).
    QString Instance() const { return m_instance; }
    void Close();
    // The database as the user named it, without any password.
    virtual QString Describe() const = 0;
    // Where a lost connection to the database server, or a server that became
    // read-only, is told (a line for the log; once until it changes). Unset:
    // nowhere.
    std::function<void(const QString &)> Say;
    // While serving, called every second or so: a connection to a database
    // server that was lost, or whose server turned out to be a standby, is
    // noticed and made again (to whichever server then takes changes), also
    // when no request comes. Does nothing for a database of a local file.
    void KeepConnected();
    // The space the lock database takes, in bytes; raises when it cannot be asked.
    virtual qint64 DatabaseSize() = 0;

    // Requests that arrive together (a station sends a few at once) share one
    // transaction where the backend runs batches: between BeginBatch and
    // EndBatch each Request runs in it, each request's own transaction as a
    // savepoint, so that one refused request undoes only itself, and EndBatch
    // commits them all with one sync (none when storesRecords is false: the
    // batch stores room claims at most). Outside a batch a Request runs as it
    // stands.
    void BeginBatch(bool storesRecords);
    // Runs body as one request; it gives false when its request was refused.
    bool Request(const std::function<bool()> &body);
    // Commits the batch; raises when the commit fails, and then nothing of the
    // batch is stored.
    void EndBatch();
    // Undoes what the batch did (a request raised an unexpected error).
    void AbortBatch();

    QueryResult Query(const RecognizedStatement &statement);
    // The columns Query gives for statement, without running it.
    static QList<ResultColumn> Columns(kx::lockprotocol::Statement statement);
    int Execute(const RecognizedStatement &statement);
    // Inserts rows into table in one transaction. When more than maxErrors rows
    // fail (maxErrors -1: no limit) nothing is stored. A card record revokes,
    // in the same transaction, the valid records of its card for other rooms:
    // the card was written again and opens those no more.
    AppendResult Append(const TableDef &table, const QList<FieldList> &rows, int maxErrors,
                        const AppendContext &context = {});
    // Stores records in one transaction: a card record first (a record
    // of the same card for another room is revoked with it, as Append does),
    // then a guest record (refused for a room another connection has
    // claimed, and ending the context's claim). Raises kx::Error, naming the
    // table, when one cannot be stored: then neither is. Gives the rooms of
    // the revoked records.
    QList<qint64> StoreRecords(const kx::records::CardRecord *card, const kx::records::GuestRecord *guest,
                               const AppendContext &context);

    // Room claims (roomclaims.cpp). ClaimRoom answers the occupancy query of
    // room for owner (a connection of station, when it has a name): it drops
    // the earlier claims of owner, every expired one and those of station's
    // connections that ended with their lockserver, and claims the room until
    // expires when it is a free room of the hotel. A claim of a connection
    // that is still served is never dropped for another.
    virtual ClaimOutcome ClaimRoom(qint64 room, const QString &owner, const QString &station, qint64 now,
                                   qint64 expires);
    void ReleaseClaims(const QString &owner);
    // Whether room has an open stay.
    bool HasOpenStay(qint64 room);
    // The claims that have not run out.
    int OpenClaims(qint64 now);
    // Seconds a claim lasts; a little over the stations' 30 s operation timeout.
    int ClaimTimeoutSeconds = 35;
    // The time of claims and of the records lockserver stamps itself; the
    // clock must outlive the backend.
    void SetClock(const ServerClock &clock) { m_clock = &clock; }
    const ServerClock &Clock() const { return *m_clock; }
    // Rooms with more than one open stay, found when the database was opened:
    // while there are any, the unique index on the open stays of a room cannot
    // be created.
    QList<qint64> RoomsWithSeveralOpenStays() const { return m_roomsWithSeveralOpenStays; }

    // Adding a room that exists already is no error. Gives the count of new rooms.
    int AddRooms(const QList<qint64> &rooms);
    QList<qint64> Rooms();
    QueryResult ReadAll(const TableDef &table);

protected:
    SqlBackend(const QString &driver, const QString &connectionName);

    // Sets host, file, user and options before the connection opens.
    virtual void Configure(QSqlDatabase &db) = 0;
    // Runs once the connection is open (pragmas and the like).
    virtual void AfterOpen() {}
    // Called inside the schema transaction, before the first CREATE, and
    // after the tables and indexes are there.
    virtual void LockSchema() {}
    virtual void CompleteSchema() {}
    // Starts a transaction that will write.
    virtual QString BeginSql() const { return QStringLiteral("BEGIN"); }
    // Around a transaction that stores nothing that must outlive a crash of
    // the machine (room claims): before its BEGIN, right after it, and after
    // its end. Its commit need not wait for the disk.
    virtual void BeforeRelaxedTransaction() {}
    virtual void InRelaxedTransaction() {}
    virtual void AfterRelaxedTransaction() {}
    // Whether BEGIN, COMMIT and savepoint statements can be kept prepared.
    virtual bool KeepsControlStatementsPrepared() const { return false; }
    // Whether requests that arrive together are run as one batch.
    virtual bool RunsBatches() const { return true; }
    // Called in the transactions that read and change what makes a room
    // occupied (its claim and its open stay): the occupancy check and a guest
    // record. Where the database does not run writing transactions one at a
    // time, it makes those of one room wait for each other until their end.
    virtual void LockRoom(qint64 /*room*/) {}
    virtual QString IdColumnSql() const = 0;
    virtual QString TypeSql(ColumnType type) const = 0;
    // Whether table has column (a table made by an older version may lack it).
    virtual bool HasColumn(const QString &table, const QString &column) = 0;
    // Takes this lockserver's liveness lock (HoldLiveness), again after the
    // database connection was opened anew where the lock lives with it.
    virtual void TakeLiveness() = 0;
    // Whether the lockserver instance still holds its liveness lock; true
    // when it cannot be told (its claims then stay until they run out).
    virtual bool LockServerAlive(const QString &instance) = 0;
    // Whether the connection goes to a server that may go away (KeepConnected).
    virtual bool WatchesConnection() const { return false; }
    // The server the open connection goes to, for the log ("at HOST:PORT");
    // never raises, and runs nothing that could connect again.
    virtual QString ServerInUse() { return Describe(); }
    // Whether a statement failed because the server takes no changes.
    virtual bool IsReadOnlyError(const QSqlError & /*error*/) const { return false; }
    // The expression that reads a date-time column as its "yyyy-mm-dd hh:nn:ss"
    // text: a wall-clock time, never turned into a point in time of a zone
    // (where the local zone skips or doubles an hour, that would shift or fail).
    virtual QString DateTimeText(const QString &column) const { return column; }

    // Prepares sql, binds values in order and runs it; raises on failure.
    // sql is always a fixed text of this program: values are never spliced in.
    QSqlQuery Run(const QString &sql, const QVariantList &values = {});
    // The same for the providers' statements, which run again and again: each
    // is prepared once per database connection and kept, so that a run only
    // binds its values. The query stays the backend's; it is good until the
    // next statement runs.
    QSqlQuery &RunPrepared(const QString &sql, const QVariantList &values = {});

    // How Open opened the database.
    Access OpenedFor() const { return m_access; }

    QSqlDatabase m_db;

private:
    // What a transaction stores: records, which a commit makes durable, or
    // only room claims, which end with the connections that hold them anyway.
    // A claim lost with a power cut is lost together with everything
    // committed after it, since a durable commit syncs all that came before.
    enum class Durability { Records, ClaimsOnly };

    // Opens the connection again when it was lost (or, forced, when its
    // server takes no changes); false when it was fine or cannot be opened.
    // Tells Say what it found.
    bool Reconnect(bool force = false);
    // Whether the open connection still answers.
    bool Answers();
    // A statement failed: notes a server that takes no changes.
    void Failed(const QSqlError &error);
    // Before a statement: makes a connection that is closed, or must be made
    // anew, again (outside a transaction).
    void ReconnectFirst();
    // The error of a failed statement, or of the missing connection.
    kx::Error DatabaseError(const QSqlError &error) const;
    // Runs body in one transaction (a savepoint inside a batch): committed
    // when it gives true, undone when it gives false or raises.
    void Transaction(const std::function<bool()> &body, Durability durability = Durability::Records);
    void Begin(Durability durability);
    // Begins the batch's transaction at its first request.
    void JoinBatch();
    // Raises when a transaction of durability would join a batch whose commit
    // does not wait for the disk.
    void RequireBatchDurability(Durability durability) const;
    // Runs a transaction control statement (BEGIN, COMMIT, savepoints).
    void Control(const QString &sql);
    // Commits the open transaction, without waiting for the disk when
    // durability allows; raises when the commit fails.
    void Commit(Durability durability);
    void Rollback(Durability durability);
    // Gives the connection its syncs back after a transaction that had none.
    void EndRelaxed(Durability durability);
    void UndoSavepoint();
    // Whether a kept query finds a row; the query is reset for its next run.
    bool Exists(const QString &sql, const QVariantList &values);
    void CreateSchema();
    // Creates the unique index on the open stays of a room, unless stays
    // already break it; those rooms are kept in m_roomsWithSeveralOpenStays.
    void EnsureOneOpenStayPerRoom();
    // Refuses a guest record of room while another connection has claimed it.
    void CheckClaimsOfOthers(qint64 room, const AppendContext &context);
    // Drops the claims of station's connections that ended with their
    // lockserver (a killed one leaves its claims in the table).
    void DropClaimsOfEndedLockServers(const QString &station);
    QueryResult Collect(QSqlQuery &query, const QList<ResultColumn> &columns);
    // The select list of every column of table, date-times as their texts.
    QString SelectAll(const TableDef &table) const;
    QVariant ToBound(const TableDef &table, const QString &column, const QJsonValue &value) const;
    // Inserts one row; a card record also revokes the valid records of the
    // same card for other rooms, whose rooms go into reencoded.
    bool InsertRow(const TableDef &table, const FieldList &fields, QString &error,
                   const AppendContext *context = nullptr, QList<qint64> *reencoded = nullptr);
    // Revokes the valid card records of the card rom for rooms other than
    // room, stamped with time (the new record's input time, or now).
    void RevokeReencoded(const QVariant &rom, const QVariant &room, const QVariant &time,
                         QList<qint64> &rooms);

    QString m_connectionName;
    Access m_access = Access::ReadWrite;
    const QString m_instance;
    bool m_holdsLiveness = false; // HoldLiveness was called
    bool m_reconnecting = false;  // Reconnect runs: its statements do not reconnect
    bool m_mustReopen = false;    // the server took no change: connect again, perhaps elsewhere
    bool m_lostSaid = false;      // Say was told the connection is lost, and not yet that it is back
    bool m_readOnlySaid = false;  // Say was told of a read-only server, and not yet of one that writes
    bool m_openFailedSaid =
        false;             // Say was told a try to connect again failed, and not yet of one that did not
    QString m_lastFailure; // the driver's text of the last statement that failed
    bool m_inTransaction = false;
    // Between BeginBatch and EndBatch; the batch's transaction has begun.
    bool m_batch = false;
    bool m_batchBegun = false;
    Durability m_batchDurability = Durability::Records;
    // The connection's commits do not wait for the disk (a relaxed
    // transaction's setting not yet given back).
    bool m_relaxed = false;

    // RunPrepared's statements by their text (a node map: a query stays put
    // while others are added).
    std::unordered_map<QString, QSqlQuery> m_prepared;
    QList<qint64> m_roomsWithSeveralOpenStays;
    const ServerClock *m_clock = &ServerClock::System();
};

} // namespace lockserver
