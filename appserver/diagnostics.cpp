#include "diagnostics.h"

namespace lockserver {

// The category's name is the prefix of the lines: it must stay "lockserver".
Q_LOGGING_CATEGORY(lcLockServer, "lockserver")

} // namespace lockserver
