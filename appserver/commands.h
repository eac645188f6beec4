#pragma once

#include <QStringList>
#include <QTextStream>

namespace lockserver {

class SqlBackend;

// Parses room arguments "ROOM" or "FIRST-LAST"; raises kx::UsageError on a bad one.
QList<qint64> ParseRooms(const QStringList &arguments);

// Whether command only reads the database ("rooms list", "records").
bool ReadsOnly(const QStringList &command);

// Raises kx::UsageError for a command RunCommand does not take, or bad
// arguments, before any database is opened.
void CheckCommand(const QStringList &command);

// Runs "rooms add …", "rooms list" or "records" against the open backend and
// gives the exit code; raises kx::Error for an unknown command or bad arguments.
int RunCommand(const QStringList &command, SqlBackend &backend, QTextStream &out);

} // namespace lockserver
