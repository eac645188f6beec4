#pragma once

#include <QLoggingCategory>

namespace lockserver {

// lockserver's own diagnostics: refused and closed connections, reloads, the
// database lost and found again. Qt's default message pattern prints them as
// "lockserver: TEXT" on standard error, the lines lockserver has always
// written; QT_LOGGING_RULES="lockserver.info=false" leaves out the notices
// and keeps the warnings. Errors that end the program are not among them.
Q_DECLARE_LOGGING_CATEGORY(lcLockServer)

} // namespace lockserver
