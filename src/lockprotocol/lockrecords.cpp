/*
 * Checks, writes and reads the two kinds of record the protocol carries. Writing puts each field
 * through JsonWriter under its column name, with times as fixed 19-character text, or as null when
 * an optional time is absent. Reading runs a RecordReader over the parsed object: each field is
 * looked up by name in turn, and the first problem becomes the error and turns every later read
 * into a no-op. Done then rejects any member that no read asked for. CheckRecord applies the same
 * text and time rules to records built in memory.
 */
#include "lockrecords.h"

#include "jsonreader.h"
#include "jsonwriter.h"

#include <algorithm>
#include <array>
#include <limits>

namespace kx::records {

namespace {

using kx::lockprotocol::JsonValue;
using kx::lockprotocol::JsonWriter;

QString NulText(QLatin1StringView column, QLatin1StringView table)
{
    return QStringLiteral(
               "The text for column %1 of %2 holds a NUL character, which the database cannot store")
        .arg(column, table);
}

// Gives the error for the first text, in list order, that IsStorableText refuses, or empty text
// when all pass.
QString CheckTexts(QLatin1StringView table,
                   std::initializer_list<std::pair<QLatin1StringView, const QString *>> texts)
{
    for (const auto &[column, text] : texts) {
        if (!IsStorableText(*text))
            return NulText(column, table);
    }
    return {};
}

// A null pointer stands for an absent optional time and is not checked. An invalid time is shown
// field by field in the same shape that PutTime writes.
QString CheckTimes(QLatin1StringView table,
                   std::initializer_list<std::pair<QLatin1StringView, const WallClock *>> times)
{
    for (const auto &[column, time] : times) {
        if (time && !IsValid(*time))
            return QStringLiteral("'%1' is not a valid date-time for column %2 of %3")
                .arg(QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", time->year, time->month, time->day,
                                       time->hour, time->minute, time->second),
                     column, table);
    }
    return {};
}

void PutTime(JsonWriter &out, QLatin1StringView column, const WallClock &time)
{
    // "yyyy-mm-dd hh:nn:ss": plain ASCII, written as it is.
    char text[21];
    // One quote, the 19 characters of the date-time and a closing quote: 21 bytes, with no
    // terminating NUL.
    text[0] = '"';
    PutDateTimeText(text + 1, time);
    text[20] = '"';
    // Raw skips escaping, which the ASCII digits and separators do not need; after Key no comma is
    // due, so none is added.
    out.Key(column).Raw(QByteArrayView(text, 21));
}

void PutTime(JsonWriter &out, QLatin1StringView column, const std::optional<WallClock> &time)
{
    if (time)
        PutTime(out, column, *time);
    else
        out.Key(column).Null();
}

// Reads the members of one record by name, each once; the first problem
// becomes the error.
class RecordReader
{
public:
    // The reader keeps references to in and error, so both must outlive it. A non-object records
    // the failure here, and every later read then returns at once.
    RecordReader(const JsonValue &in, QLatin1StringView table, QString &error)
        : m_in(in), m_table(table), m_error(error)
    {
        if (!in.IsObject())
            Fail(QStringLiteral("The %1 record is no object").arg(table));
    }

    void Text(QLatin1StringView column, QString &value)
    {
        const JsonValue v = Member(column);
        // Stops on a missing member or on any earlier failure.
        if (!m_error.isEmpty())
            return;
        if (!v.IsString())
            return Wrong(column, QStringLiteral("text"));
        value = v.ToString();
        if (!IsStorableText(value))
            Fail(NulText(column, m_table));
    }

    void Integer(QLatin1StringView column, int &value)
    {
        const JsonValue v = Member(column);
        if (!m_error.isEmpty())
            return;
        const std::optional<qint64> n = v.ToInteger();
        // ToInteger refuses fractions, exponents and non-numbers. The range check then narrows to
        // int, so 2147483648 is refused as well.
        if (!n || *n < std::numeric_limits<qint32>::min() || *n > std::numeric_limits<qint32>::max())
            return Wrong(column, QStringLiteral("integer"));
        value = int(*n);
    }

    void Time(QLatin1StringView column, std::optional<WallClock> &value, bool nullable)
    {
        const JsonValue v = Member(column);
        if (!m_error.isEmpty())
            return;
        // null is accepted only for a nullable column; anywhere else it falls through to the
        // date-time error.
        if (v.IsNull() && nullable) {
            value.reset();
            return;
        }
        WallClock time;
        // Text without escapes is parsed in place from the document's bytes; only escaped text is
        // decoded to a QString first.
        const std::optional<QByteArrayView> bytes = v.Utf8();
        const bool read = bytes ? ParseDateTimeText(*bytes, time) : ParseDateTimeText(v.ToString(), time);
        // A non-string gives no bytes and empty text, and it is refused here whatever the parse
        // returned.
        if (!v.IsString() || !read)
            return Wrong(column, QStringLiteral("date-time"));
        value = time;
    }

    void Time(QLatin1StringView column, WallClock &value)
    {
        // On failure the error is set and value is left as it was.
        std::optional<WallClock> time;
        Time(column, time, false);
        if (time)
            value = *time;
    }

    // Every member was one of the record's.
    bool Done()
    {
        // The parsed object has no duplicate keys, and every name read was present or the error
        // would be set. So a member count equal to m_seen means no stray member. Otherwise the
        // first member not among those read is named.
        if (m_error.isEmpty() && m_in.Size() != m_seen) {
            for (auto it = m_in.begin(); it != m_in.end(); ++it) {
                const QString name = it.name();
                if (std::none_of(m_columns.begin(), m_columns.begin() + m_seen,
                                 [&](QLatin1StringView c) { return name == c; }))
                    return Fail(QStringLiteral("Column '%1' does not exist in %2").arg(name, m_table));
            }
        }
        return m_error.isEmpty();
    }

private:
    JsonValue Member(QLatin1StringView column)
    {
        if (!m_error.isEmpty())
            return {};
        const JsonValue v = m_in[column];
        if (!v.IsPresent())
            Fail(QStringLiteral("The %1 record has no %2").arg(m_table, column));
        // Recorded even when absent, for Done's comparison. The array holds 16 names; a card
        // record reads 13.
        m_columns[m_seen++] = column;
        return v;
    }

    void Wrong(QLatin1StringView column, const QString &kind)
    {
        // Shows the offending value: its text, a number to 17 significant digits, null, or a
        // general phrase for anything else.
        const JsonValue v = m_in[column];
        const QString shown = v.IsString()   ? v.ToString()
                              : v.IsNumber() ? QString::number(v.ToDouble(), 'g', 17)
                              : v.IsNull()   ? QStringLiteral("null")
                                             : QStringLiteral("a list or object");
        Fail(QStringLiteral("'%1' is not a valid %2 for column %3 of %4").arg(shown, kind, column, m_table));
    }

    bool Fail(const QString &text)
    {
        // Only the first failure is kept; returning false lets Done return it directly.
        if (m_error.isEmpty())
            m_error = text;
        return false;
    }

    const JsonValue &m_in;
    QLatin1StringView m_table;
    QString &m_error;
    std::array<QLatin1StringView, 16> m_columns{}; // the members read, by name
    // How many names m_columns holds, which is also the number of members read.
    int m_seen = 0;
};

} // namespace

QString CheckRecord(const CardRecord &r)
{
    // Texts are checked before times, so a record with both kinds of problem reports the text.
    const QString texts = CheckTexts(CardRecordTable, {{column::Rom, &r.rom},
                                                       {column::Holder, &r.holder},
                                                       {column::Explain, &r.explain},
                                                       {column::CommonDoors, &r.commonDoors}});
    if (!texts.isEmpty())
        return texts;
    // Absent start and end times pass a null pointer and are skipped.
    return CheckTimes(CardRecordTable, {{column::InputTime, &r.inputTime},
                                        {column::StartTime, r.startTime ? &*r.startTime : nullptr},
                                        {column::EndTime, r.endTime ? &*r.endTime : nullptr}});
}

QString CheckRecord(const GuestRecord &r)
{
    const QString texts = CheckTexts(
        GuestRecordTable,
        {{column::GuestName, &r.guestName}, {column::Rom, &r.rom}, {column::InputUser, &r.inputUser}});
    if (!texts.isEmpty())
        return texts;
    return CheckTimes(GuestRecordTable, {{column::GuestInTime, &r.guestInTime},
                                         {column::GuestLeaveTime, &r.guestLeaveTime},
                                         {column::InputTime, &r.inputTime}});
}

void WriteRecord(JsonWriter &out, const CardRecord &r)
{
    // Members go out in the order ReadRecord reads them, although reading looks each one up by
    // name.
    out.BeginObject()
        .Field(column::Rom, r.rom)
        .Field(column::EnOverride, r.enOverride)
        .Field(column::Holder, r.holder)
        .Field(column::Explain, r.explain)
        .Field(column::CardType, r.cardType);
    PutTime(out, column::InputTime, r.inputTime);
    out.Field(column::DeadboltOverride, r.deadboltOverride)
        .Field(column::Override, r.overrideFlag)
        .Field(column::PassageMode, r.passageMode)
        .Field(column::CommonDoors, r.commonDoors)
        .Field(column::Room, r.room);
    PutTime(out, column::StartTime, r.startTime);
    PutTime(out, column::EndTime, r.endTime);
    out.EndObject();
}

void WriteRecord(JsonWriter &out, const GuestRecord &r)
{
    out.BeginObject()
        .Field(column::GuestName, r.guestName)
        .Field(column::Room, r.room)
        .Field(column::Rom, r.rom);
    PutTime(out, column::GuestInTime, r.guestInTime);
    PutTime(out, column::GuestLeaveTime, r.guestLeaveTime);
    out.Field(column::InputUser, r.inputUser);
    PutTime(out, column::InputTime, r.inputTime);
    out.EndObject();
}

bool ReadRecord(const JsonValue &in, CardRecord &r, QString &error)
{
    // Cleared first, because RecordReader treats a non-empty error as an earlier failure and would
    // read nothing.
    error.clear();
    RecordReader read(in, CardRecordTable, error);
    read.Text(column::Rom, r.rom);
    read.Integer(column::EnOverride, r.enOverride);
    read.Text(column::Holder, r.holder);
    read.Text(column::Explain, r.explain);
    read.Integer(column::CardType, r.cardType);
    read.Time(column::InputTime, r.inputTime);
    read.Integer(column::DeadboltOverride, r.deadboltOverride);
    read.Integer(column::Override, r.overrideFlag);
    read.Integer(column::PassageMode, r.passageMode);
    read.Text(column::CommonDoors, r.commonDoors);
    read.Integer(column::Room, r.room);
    read.Time(column::StartTime, r.startTime, true);
    read.Time(column::EndTime, r.endTime, true);
    // On false, the fields read before the failure have already been overwritten in r.
    return read.Done();
}

bool ReadRecord(const JsonValue &in, GuestRecord &r, QString &error)
{
    error.clear();
    RecordReader read(in, GuestRecordTable, error);
    read.Text(column::GuestName, r.guestName);
    read.Integer(column::Room, r.room);
    read.Text(column::Rom, r.rom);
    read.Time(column::GuestInTime, r.guestInTime);
    read.Time(column::GuestLeaveTime, r.guestLeaveTime);
    read.Text(column::InputUser, r.inputUser);
    read.Time(column::InputTime, r.inputTime);
    return read.Done();
}

} // namespace kx::records
