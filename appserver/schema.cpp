#include "schema.h"

#include <QDate>
#include <QTime>

namespace lockserver {

const ColumnDef *TableDef::Find(const QString &column) const
{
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
        }};
    return table;
}

QList<const TableDef *> AllTables()
{
    return {&RoomInfoTable(), &GuestInRecordTable(), &MakeCardRecordTable(), &RoomClaimTable()};
}

QString TypeName(ColumnType type)
{
    switch (type) {
    case ColumnType::Integer: return QStringLiteral("integer");
    case ColumnType::Text: return QStringLiteral("text");
    case ColumnType::DateTime: return QStringLiteral("datetime");
    }
    return QString();
}

QString QuotedAlias(const QString &column, const QString &alias)
{
    // Unquoted names fold to lower case on PostgreSQL; the quoted alias keeps
    // the spelling clients see the same on every backend.
    return QStringLiteral("%1 AS \"%2\"").arg(column, alias);
}

QString SelectList(const TableDef &table)
{
    QStringList items;
    for (const ColumnDef &c : table.columns)
        items << QuotedAlias(c.name, c.name);
    return items.join(QStringLiteral(", "));
}

bool IsDateTimeText(const QString &text)
{
    // "yyyy-mm-dd" or "yyyy-mm-dd hh:nn:ss", a real date and time of day.
    const auto number = [&text](qsizetype at, qsizetype digits, int &value) {
        value = 0;
        for (qsizetype i = at; i < at + digits; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9')
                return false;
            value = value * 10 + (c - u'0');
        }
        return true;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (text.size() != 10 && text.size() != 19)
        return false;
    if (!number(0, 4, year) || text[4] != u'-' || !number(5, 2, month) || text[7] != u'-' ||
        !number(8, 2, day) || !QDate(year, month, day).isValid())
        return false;
    if (text.size() == 10)
        return true;
    return text[10] == u' ' && number(11, 2, hour) && text[13] == u':' && number(14, 2, minute) &&
           text[16] == u':' && number(17, 2, second) && QTime(hour, minute, second).isValid();
}

QString NormalizedDateTime(const QString &text)
{
    return text.size() == 10 ? text + QStringLiteral(" 00:00:00") : text;
}

} // namespace lockserver
