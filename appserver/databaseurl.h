#pragma once

#include "sqlbackend.h"

#include <memory>

namespace lockserver {

// The backend for "sqlite:PATH" or "postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME"
// (also "postgres://"), not yet opened. Raises kx::Error for any other URL.
std::unique_ptr<SqlBackend> MakeBackend(const QString &url);

} // namespace lockserver
