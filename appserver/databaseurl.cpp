#include "databaseurl.h"

#include "platform/errors.h"
#include "postgresbackend.h"
#include "sqlitebackend.h"

#include <QSqlDatabase>
#include <QUrl>

namespace lockserver {

namespace {

// Debian ships each Qt SQL driver in a package of its own.
void RequireDriver(const QString &driver, const char *package, const QString &what)
{
    if (!QSqlDatabase::isDriverAvailable(driver))
        throw kx::Error(QStringLiteral("The Qt SQL driver for %1 databases (%2) is not installed: "
                                       "apt install %3")
                            .arg(what, driver, QLatin1String(package)));
}

} // namespace

std::optional<QString> SqlitePath(const QString &url)
{
    static const QString sqlitePrefix = QStringLiteral("sqlite:");
    if (!url.startsWith(sqlitePrefix, Qt::CaseInsensitive))
        return std::nullopt;
    const QString path = url.mid(sqlitePrefix.size());
    if (path.isEmpty())
        throw kx::Error(QStringLiteral("Database URL '%1' names no file: use sqlite:PATH").arg(url));
    return path;
}

std::unique_ptr<SqlBackend> MakeBackend(const QString &url, const QString &password)
{
    if (const std::optional<QString> path = SqlitePath(url)) {
        RequireDriver(QStringLiteral("QSQLITE"), "libqt6sql6-sqlite", QStringLiteral("SQLite"));
        return std::make_unique<SqliteBackend>(*path);
    }

    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (parsed.isValid() && (scheme == u"postgresql" || scheme == u"postgres")) {
        PostgresAddress address;
        address.user = parsed.userName(QUrl::FullyDecoded);
        address.password = password.isEmpty() ? parsed.password(QUrl::FullyDecoded) : password;
        address.host = parsed.host(QUrl::FullyDecoded);
        address.port = parsed.port(5432);
        address.database = parsed.path(QUrl::FullyDecoded).mid(1);
        if (address.user.isEmpty() || address.host.isEmpty() || address.database.isEmpty() ||
            address.database.contains(u'/')) {
            throw kx::Error(QStringLiteral("Database URL needs a user, a host and a database name: "
                                           "postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME"));
        }
        RequireDriver(QStringLiteral("QPSQL"), "libqt6sql6-psql", QStringLiteral("PostgreSQL"));
        return std::make_unique<PostgresBackend>(address);
    }
    // The URL itself is not repeated: it may carry a password.
    throw kx::Error(QStringLiteral("Unknown kind of database URL: use sqlite:PATH or "
                                   "postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME"));
}

} // namespace lockserver
