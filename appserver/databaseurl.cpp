#include "databaseurl.h"

#include "platform/errors.h"
#include "postgresbackend.h"
#include "sqlitebackend.h"

#include <QUrl>

namespace lockserver {

std::unique_ptr<SqlBackend> MakeBackend(const QString &url, const QString &password)
{
    static const QString sqlitePrefix = QStringLiteral("sqlite:");
    if (url.startsWith(sqlitePrefix, Qt::CaseInsensitive)) {
        const QString path = url.mid(sqlitePrefix.size());
        if (path.isEmpty())
            throw kx::Error(QStringLiteral("Database URL '%1' names no file: use sqlite:PATH").arg(url));
        return std::make_unique<SqliteBackend>(path);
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
        return std::make_unique<PostgresBackend>(address);
    }
    // The URL itself is not repeated: it may carry a password.
    throw kx::Error(QStringLiteral("Unknown kind of database URL: use sqlite:PATH or "
                                   "postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME"));
}

} // namespace lockserver
