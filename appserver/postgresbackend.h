#pragma once

#include "sqlbackend.h"

namespace lockserver {

struct PostgresAddress
{
    QString user;
    QString password;
    QList<QPair<QString, int>> hosts; // host and port, tried in this order
    QString database;
    QList<QPair<QString, QString>> options; // further libpq parameters, as given
};

// A shared lock database on a PostgreSQL server, for many encoder stations.
// Names are unquoted, so they fold to lower case and match in any letter case.
class PostgresBackend : public SqlBackend
{
public:
    explicit PostgresBackend(const PostgresAddress &address);
    QString Describe() const override;
    qint64 DatabaseSize() override;

protected:
    void Configure(QSqlDatabase &db) override;
    void AfterOpen() override;
    void LockSchema() override;
    void CompleteSchema() override;

public:
    ClaimOutcome ClaimRoom(qint64 room, const QString &owner, const QString &station, qint64 now,
                           qint64 expires) override;

protected:
    void InRelaxedTransaction() override;
    // Every statement is a round trip to the database server: a batch would
    // need a savepoint and its release around each request, which costs more
    // than the commits it saves.
    bool RunsBatches() const override { return false; }
    void LockRoom(qint64 room) override;
    QString IdColumnSql() const override;
    QString TypeSql(ColumnType type) const override;
    QString DateTimeText(const QString &column) const override;
    bool HasColumn(const QString &table, const QString &column) override;
    bool WatchesConnection() const override { return true; }
    QString ServerInUse() override;
    bool IsReadOnlyError(const QSqlError &error) const override;
    // A session advisory lock keyed by the instance's id: the database server
    // lets it go when the lockserver's connection ends, with its process.
    void TakeLiveness() override;
    bool LockServerAlive(const QString &instance) override;

private:
    PostgresAddress m_address;
};

} // namespace lockserver
