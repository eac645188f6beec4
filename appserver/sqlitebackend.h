#pragma once

#include "sqlbackend.h"

namespace lockserver {

// The embedded lock database: one SQLite file, created with its tables on first
// use. Write-ahead log with full sync so that a commit survives a crash, and a
// busy timeout so that several lockservers can share the file.
class SqliteBackend : public SqlBackend
{
public:
    explicit SqliteBackend(const QString &path);
    ~SqliteBackend() override;
    QString Describe() const override;
    qint64 DatabaseSize() override;

protected:
    void Configure(QSqlDatabase &db) override;
    void AfterOpen() override;
    // Takes the write lock at once: a transaction that reads first and writes
    // later could find another lockserver's write in between and fail.
    QString BeginSql() const override { return QStringLiteral("BEGIN IMMEDIATE"); }
    void BeforeRelaxedTransaction() override;
    void AfterRelaxedTransaction() override;
    bool KeepsControlStatementsPrepared() const override { return true; }
    QString IdColumnSql() const override;
    QString TypeSql(ColumnType type) const override;
    bool HasColumn(const QString &table, const QString &column) override;
    // A lock on one byte of a file beside the database, at a place that the
    // instance's id gives; the system lets it go when the process ends.
    void TakeLiveness() override;
    bool LockServerAlive(const QString &instance) override;

private:
    // Creates a missing file readable by its owner only; warns about one that
    // every user may read.
    void PrepareFile();
    // The file beside the database that holds the lockservers' liveness
    // locks; empty for a database that is no plain file.
    QString LivenessFile() const;
    // Opens it once; -1 when it cannot be opened.
    int OpenLivenessFile();

    QString m_path;
    bool m_prepared = false;
    int m_liveness = -1; // the liveness file
};

} // namespace lockserver
