#pragma once

#include "sqlbackend.h"

#include <memory>
#include <optional>

namespace lockserver {

// The backend for "sqlite:PATH" or "postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME"
// (also "postgres://"), not yet opened. Raises kx::Error for any other URL.
// A PostgreSQL password given apart from the URL takes the place of the URL's;
// without either, the PostgreSQL client library looks at PGPASSWORD and
// ~/.pgpass itself.
// Raises kx::Error naming the Debian package to install when the Qt SQL
// driver the URL needs is missing.
std::unique_ptr<SqlBackend> MakeBackend(const QString &url, const QString &password = QString());

// The file of a "sqlite:PATH" URL; nothing for another kind of URL. Raises
// kx::Error for "sqlite:" without a path.
std::optional<QString> SqlitePath(const QString &url);

} // namespace lockserver
