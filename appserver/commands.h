#pragma once

#include <QStringList>
#include <QTextStream>

namespace lockserver {

class SqlBackend;

// Parses room arguments "ROOM" or "FIRST-LAST"; raises kx::UsageError on a bad one.
QList<qint64> ParseRooms(const QStringList &arguments);

// A command on the database: "rooms add …", "rooms list" or "records".
struct DatabaseCommand
{
    enum class Kind { AddRooms, ListRooms, Records };
    Kind kind;
    QList<qint64> rooms; // AddRooms

    // Whether it only reads the database.
    bool ReadsOnly() const { return kind != Kind::AddRooms; }
};

// Parses a command before any database is opened; raises kx::UsageError for
// one it does not take, or bad arguments.
DatabaseCommand ParseCommand(const QStringList &command);

// Runs the command against the open backend and gives the exit code.
int RunCommand(const DatabaseCommand &command, SqlBackend &backend, QTextStream &out);

} // namespace lockserver
