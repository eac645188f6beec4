#pragma once

#include "options.h"

#include <QStringList>

namespace lockserver {

// lockserver --check: every problem of the configuration the options give,
// one text each (empty: none), found without serving and without changing
// anything: the listen address and its policy, the key file, the TLS files
// (readable, the key owner-only, a certificate that has not expired), the
// metrics address, the password file, and the database (reachable
// and a lock database; a SQLite file not made yet needs a folder to be made
// in).
QStringList CheckConfiguration(const Options &options);

} // namespace lockserver
