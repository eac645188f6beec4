#pragma once

#include <QString>
#include <QTextStream>

namespace lockserver {

// "backup FILE": a consistent copy of the SQLite lock database of url in
// FILE, made while other lockservers serve it (SQLite's VACUUM INTO in one
// read transaction: the copy holds every commit made before it began and none
// after), readable by its owner only, checked before it is given its name.
// Refuses a FILE that exists and a database that is not SQLite (PostgreSQL is
// saved with pg_dump). Raises kx::Error; prints what it made.
void BackupDatabase(const QString &url, const QString &file, QTextStream &out);

} // namespace lockserver
