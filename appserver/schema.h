#pragma once

#include "lockprotocol/statements.h"

#include <QList>
#include <QString>

#include <functional>

namespace lockserver {

// What makes a stay of GuestInRecord open, as lockserver's own SQL spells it
// (the stations' statement texts spell theirs in the statement catalogue).
inline constexpr QLatin1StringView OpenStayCondition{"enOverride = 0"};

enum class ColumnType { Integer, Text, DateTime };

struct ColumnDef
{
    QString name; // as the system's statements spell it
    ColumnType type;
    bool autoId = false; // numbered by the database, never written by clients
    bool notNullDefaultZero = false;
    bool primaryKey = false;
};

struct TableDef
{
    QString name;
    QList<ColumnDef> columns;

    // The column of that name in any letter case, or nullptr.
    const ColumnDef *Find(const QString &column) const;
};

const TableDef &RoomInfoTable();
const TableDef &GuestInRecordTable();
const TableDef &MakeCardRecordTable();
// The rooms a connection is checking in: one row per room, naming the
// connection that claimed it, the station it is (or empty), when the claim
// runs out (seconds since 1970), and the lockserver the connection is served
// by (empty in claims of older versions).
const TableDef &RoomClaimTable();
QList<const TableDef *> AllTables();

// The table a statement reads or changes.
const TableDef &TableRead(kx::lockprotocol::Statement statement);

// "integer", "text" or "datetime": the type named in open answers.
QString TypeName(ColumnType type);

// The select list of a whole table with each column named as the table spells
// it, so that every backend answers with the same column names; a date-time
// column is read as dateTimeText makes its "yyyy-mm-dd hh:nn:ss" text.
QString SelectList(const TableDef &table, const std::function<QString(const QString &column)> &dateTimeText);
QString QuotedAlias(const QString &column, const QString &alias);

// The full "yyyy-mm-dd hh:nn:ss" form of a date-time text (kx::records::IsDateTimeText).
QString NormalizedDateTime(const QString &text);

} // namespace lockserver
