/*
 * Makes a backup of a SQLite lock database. BackupDatabase checks the url and the target, then has
 * CopyInto write a copy to FILE.part and check it, and only then renames it to FILE. Both
 * functions share one named Qt SQL connection: CopyInto opens it first on the database and then on
 * the copy, and BackupDatabase removes it once CopyInto has returned or thrown. A process umask of
 * 077 is held around the copy, so the file is created owner-only.
 */
#include "backup.h"

#include "databaseurl.h"
#include "platform/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <sys/stat.h>

namespace lockserver {

namespace {

const QString ConnectionName = QStringLiteral("lockserver-backup");

void CopyInto(const QString &database, const QString &copy)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), ConnectionName);
    db.setDatabaseName(database);
    // Read-only: a backup never changes the database, nor makes one. A
    // writer holding the lock is waited for as the servers wait.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
    const auto fail = [&](const QString &what, const QSqlError &error) {
        return kx::Error(QStringLiteral("Could not %1: %2").arg(what, error.text()));
    };
    if (!db.open())
        throw fail(QStringLiteral("open the database %1").arg(database), db.lastError());
    QSqlQuery vacuum(db);
    // VACUUM INTO writes the copy within one read transaction, and SQLite refuses a target file
    // that already exists with content.
    vacuum.prepare(QStringLiteral("VACUUM INTO ?"));
    vacuum.addBindValue(copy);
    if (!vacuum.exec())
        throw fail(QStringLiteral("copy the database %1").arg(database), vacuum.lastError());
    db.close();

    db.setDatabaseName(copy);
    if (!db.open())
        throw fail(QStringLiteral("open the copy %1").arg(copy), db.lastError());
    QSqlQuery check(db);
    // When the copy is sound, quick_check answers with one row reading ok; otherwise its first row
    // names a problem, which goes into the error.
    if (!check.exec(QStringLiteral("PRAGMA quick_check")) || !check.next() ||
        check.value(0).toString() != u"ok")
        throw kx::Error(
            QStringLiteral("The copy %1 does not pass SQLite's check: %2")
                .arg(copy, check.isActive() ? check.value(0).toString() : check.lastError().text()));
}

} // namespace

void BackupDatabase(const QString &url, const QString &file, QTextStream &out)
{
    const std::optional<QString> database = SqlitePath(url);
    if (!database)
        throw kx::Error(QStringLiteral("backup copies a SQLite lock database; save a PostgreSQL one with "
                                       "pg_dump (pg_dump -Fc -f FILE DBNAME)"));
    RequireSqliteDriver();
    if (!QFileInfo(*database).isFile())
        throw kx::Error(QStringLiteral("There is no lock database %1 to back up").arg(*database));
    if (QFileInfo::exists(file))
        throw kx::Error(
            QStringLiteral("%1 exists already: remove it first or choose another name").arg(file));

    // Made under another name and given its own once whole and checked, so
    // that FILE is never a broken copy; owner-only from the start, as the
    // database is: it holds guest names.
    const QString part = file + QStringLiteral(".part");
    // A part file left by an earlier failed run would make VACUUM INTO fail.
    QFile::remove(part);
    const mode_t previous = ::umask(077);
    try {
        CopyInto(*database, part);
    } catch (...) {
        ::umask(previous);
        // The connection is removed only after CopyInto has left, so its QSqlDatabase handle no
        // longer holds the connection open.
        QSqlDatabase::removeDatabase(ConnectionName);
        QFile::remove(part);
        throw;
    }
    ::umask(previous);
    QSqlDatabase::removeDatabase(ConnectionName);
    ::chmod(QFile::encodeName(part).constData(), 0600);
    // QFile::rename does not overwrite, so if FILE appeared after the check above, the rename
    // fails instead of replacing it.
    if (!QFile::rename(part, file)) {
        QFile::remove(part);
        throw kx::Error(QStringLiteral("Could not name the copy %1").arg(file));
    }
    out << "backup " << file << " of sqlite:" << *database << " (" << QFileInfo(file).size() << " bytes)\n";
}

} // namespace lockserver
