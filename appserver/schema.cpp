/*
 * Describes the four tables the server keeps, column by column, and builds the SQL texts that read
 * them. Each table definition is a function-local static made on its first call, so the pointers
 * from AllTables and Find stay valid for the whole process. TableRead maps each protocol statement
 * to one of these tables. SelectList with QuotedAlias turns a definition into a select list whose
 * answers carry the column names spelled as the definition spells them.
 */
#include "schema.h"

namespace lockserver {

const ColumnDef *TableDef::Find(const QString &column) const
{
    // A linear search that ignores letter case: asking for "ROOM" finds GuestInRecord's "Room".
    // The pointer returned points into this table's own columns.
    for (const ColumnDef &c : columns) {
        if (c.name.compare(column, Qt::CaseInsensitive) == 0)
            return &c;
    }
    return nullptr;
}

const TableDef &RoomInfoTable()
{
    static const TableDef table{
        QStringLiteral("roominfo"),
        {{.name = QStringLiteral("room"), .type = ColumnType::Integer, .primaryKey = true}}};
    return table;
}

const TableDef &GuestInRecordTable()
{
    // Positional fields follow ColumnDef's order (name, type, autoId, notNullDefaultZero): ID is
    // numbered by the database, and enOverride is made NOT NULL DEFAULT 0 without being an id.
    static const TableDef table{QStringLiteral("GuestInRecord"),
                                {
                                    {QStringLiteral("ID"), ColumnType::Integer, true},
                                    {QStringLiteral("GuestName"), ColumnType::Text},
                                    {QStringLiteral("Room"), ColumnType::Integer},
                                    {QStringLiteral("Rom"), ColumnType::Text},
                                    {QStringLiteral("GuestInTime"), ColumnType::DateTime},
                                    {QStringLiteral("GuestLeaveTime"), ColumnType::DateTime},
                                    {QStringLiteral("InputUser"), ColumnType::Text},
                                    {QStringLiteral("inputtime"), ColumnType::DateTime},
                                    {QStringLiteral("enOverride"), ColumnType::Integer, false, true},
                                    {QStringLiteral("LeaveTime"), ColumnType::Text},
                                }};
    return table;
}

const TableDef &MakeCardRecordTable()
{
    // As in GuestInRecord, ID is the one column numbered by the database and cardstatus the one
    // made NOT NULL DEFAULT 0.
    static const TableDef table{QStringLiteral("MakeCardRecord"),
                                {
                                    {QStringLiteral("ID"), ColumnType::Integer, true},
                                    {QStringLiteral("Rom"), ColumnType::Text},
                                    {QStringLiteral("enOverride"), ColumnType::Integer},
                                    {QStringLiteral("Holder"), ColumnType::Text},
                                    {QStringLiteral("Explain"), ColumnType::Text},
                                    {QStringLiteral("CardType"), ColumnType::Integer},
                                    {QStringLiteral("inputtime"), ColumnType::DateTime},
                                    {QStringLiteral("Deadboltoverride"), ColumnType::Integer},
                                    {QStringLiteral("override"), ColumnType::Integer},
                                    {QStringLiteral("Passagemode"), ColumnType::Integer},
                                    {QStringLiteral("CommonDoors"), ColumnType::Text},
                                    {QStringLiteral("Room"), ColumnType::Integer},
                                    {QStringLiteral("StartTime"), ColumnType::DateTime},
                                    {QStringLiteral("EndTime"), ColumnType::DateTime},
                                    {QStringLiteral("cardstatus"), ColumnType::Integer, false, true},
                                }};
    return table;
}

const TableDef &RoomClaimTable()
{
    static const TableDef table{
        QStringLiteral("RoomClaim"),
        {
            {.name = QStringLiteral("Room"), .type = ColumnType::Integer, .primaryKey = true},
            {QStringLiteral("Owner"), ColumnType::Text},
            {QStringLiteral("Station"), ColumnType::Text},
            {QStringLiteral("Expires"), ColumnType::Integer},
            {QStringLiteral("Instance"), ColumnType::Text},
        }};
    return table;
}

QList<const TableDef *> AllTables()
{
    // CreateSchema makes the tables in this order.
    return {&RoomInfoTable(), &GuestInRecordTable(), &MakeCardRecordTable(), &RoomClaimTable()};
}

const TableDef &TableRead(kx::lockprotocol::Statement statement)
{
    using enum kx::lockprotocol::Statement;
    switch (statement) {
    case RoomExists: return RoomInfoTable();
    case RoomOccupied:
    case OpenStay:
    case FirstGuestRecord:
    case CloseStays: return GuestInRecordTable();
    case FirstCardRecord:
    case RevokeCards:
    case RevokeCardOfRom:
    case ValidCardsOfRom: return MakeCardRecordTable();
    }
    // Reached only for a value outside the enumeration, since every case above returns.
    return RoomInfoTable();
}

QString TypeName(ColumnType type)
{
    switch (type) {
    case ColumnType::Integer: return QStringLiteral("integer");
    case ColumnType::Text: return QStringLiteral("text");
    case ColumnType::DateTime: return QStringLiteral("datetime");
    }
    // Only an out-of-range type gets the empty text.
    return QString();
}

QString QuotedAlias(const QString &column, const QString &alias)
{
    // Unquoted names fold to lower case on PostgreSQL; the quoted alias keeps
    // the spelling clients see the same on every backend.
    return QStringLiteral("%1 AS \"%2\"").arg(column, alias);
}

QString SelectList(const TableDef &table, const std::function<QString(const QString &)> &dateTimeText)
{
    QStringList items;
    for (const ColumnDef &c : table.columns)
        items << QuotedAlias(c.type == ColumnType::DateTime ? dateTimeText(c.name) : c.name, c.name);
    return items.join(QStringLiteral(", "));
}

QString NormalizedDateTime(const QString &text)
{
    // Only the length is looked at: a 10-character text, the date part alone, gains " 00:00:00"
    // and so becomes 19 characters. Any other length is returned unchanged, so the form must
    // already have been checked.
    return text.size() == 10 ? text + QStringLiteral(" 00:00:00") : text;
}

} // namespace lockserver
