#pragma once

#include "sqlbackend.h"

#include <memory>
#include <optional>

namespace lockserver {

struct PostgresAddress;

// A PostgreSQL database as libpq names it: the URL
// "postgresql://USER[:PASSWORD]@HOST[:PORT][,HOST[:PORT]...]/DBNAME[?PARAM=VALUE&...]"
// (also "postgres://"), or the key=value string
// "host=H1,H2 port=P1,P2 dbname=DB user=U [PARAM=VALUE...]". Several hosts are
// tried in order (target_session_attrs=read-write finds the primary); other
// parameters go to libpq unchanged. Raises kx::Error, without repeating the
// text, which may hold a password.
PostgresAddress ParsePostgresAddress(const QString &url);

// The backend for "sqlite:PATH" or a PostgreSQL database as above, not yet
// opened. Raises kx::Error for any other URL.
// A PostgreSQL password given apart from the URL takes the place of the URL's;
// without either, the PostgreSQL client library looks at PGPASSWORD and
// ~/.pgpass itself.
// Raises kx::Error naming the Debian package to install when the Qt SQL
// driver the URL needs is missing.
std::unique_ptr<SqlBackend> MakeBackend(const QString &url, const QString &password = QString());

// Raises kx::Error naming the Debian package of the Qt SQL driver
// (QSQLITE, libqt6sql6-sqlite) when it is missing.
void RequireDriver(const QString &driver, const char *package, const QString &what);
void RequireSqliteDriver();

// The file of a "sqlite:PATH" URL; nothing for another kind of URL. Raises
// kx::Error for "sqlite:" without a path.
std::optional<QString> SqlitePath(const QString &url);

} // namespace lockserver
