#pragma once

#include "sqlbackend.h"

#include <memory>

namespace lockserver {

// The backend for "sqlite:PATH" or "postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME"
// (also "postgres://"), not yet opened. Raises kx::Error for any other URL.
// A PostgreSQL password given apart from the URL takes the place of the URL's;
// without either, the PostgreSQL client library looks at PGPASSWORD and
// ~/.pgpass itself.
std::unique_ptr<SqlBackend> MakeBackend(const QString &url, const QString &password = QString());

} // namespace lockserver
