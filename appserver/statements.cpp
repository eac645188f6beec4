/*
 * Recognises the fixed set of SQL statements that the card operations send and pulls out their
 * room number, date-time and card serial. Each pattern in Shapes is cut once by ToPieces into
 * words, marks, quoted texts and value slots, and CompiledShapes keeps the result. Recognize first
 * rejects over-long text and a second statement, then tries each compiled shape with MatchShape.
 * The first shape that matches has its captured values checked by CheckRoom, CheckDateTime or
 * CheckRom. ReturnsRows and TableRead tell the caller how to run the recognised statement and
 * which table it uses.
 */
#include "statements.h"

#include "lockprotocol/recordvalues.h"
#include "platform/errors.h"

#include <QList>
#include <QRegularExpression>

namespace lockserver {
namespace {

// A statement pattern as written, paired with the id that Recognize reports when a text matches
// it.
struct Shape
{
    StatementId id;
    QString pattern; // {room}, {datetime} and {rom} stand for the values
};

// Shapes are tried in this order, and the first match wins; no two patterns here accept the same
// text.
const QList<Shape> &Shapes()
{
    static const QList<Shape> shapes{
        {StatementId::RoomExists, QStringLiteral("select top 1 room from roominfo Where (Room ={room})")},
        {StatementId::RoomOccupied,
         QStringLiteral("select top 1 room from GuestInRecord Where (enOverride=0) And(Room ={room})")},
        {StatementId::FirstCardRecord, QStringLiteral("select top 1 * from MakeCardRecord")},
        {StatementId::FirstGuestRecord, QStringLiteral("select top 1 * from GuestInRecord")},
        {StatementId::CloseStays,
         QStringLiteral("Update GuestInRecord Set enOverride=1,LeaveTime='{datetime}' "
                        "Where (Room ={room})and(enOverride=0)")},
        {StatementId::RevokeCards,
         QStringLiteral("update MakeCardRecord set cardstatus=1,explain= "
                        "'Revoke time:{datetime}' Where (Room ={room})and(cardstatus=0)")},
        {StatementId::ValidCardsOfRom,
         QStringLiteral("Select * From MakeCardRecord Where (cardstatus=0) And (Rom='{rom}')")},
        {StatementId::OpenStay,
         QStringLiteral("select top 1 * from GuestInRecord Where (enOverride=0) And(Room ={room})")},
        {StatementId::RevokeCardOfRom,
         QStringLiteral("update MakeCardRecord set cardstatus=1,explain= "
                        "'Revoke time:{datetime}' Where (Rom='{rom}')and(cardstatus=0)")},
    };
    return shapes;
}

// Digits count too, so the "1" of "top 1" and the "0" of "enOverride=0" are words that must match
// case-insensitively.
bool IsWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

// One piece of a statement pattern.
struct Piece
{
    // Word and Mark carry only text; Value carries only valueName; Quoted may carry all three.
    enum Kind { Word, Mark, Quoted, Value } kind;
    QString text;      // the word, the mark, or the quoted text before its value
    QString valueName; // {room}, {datetime} or {rom}; for Quoted, empty when it has none
    QString after;     // for Quoted: the quoted text after its value
};

// Cuts a pattern into words, single marks, quoted texts and values.
QList<Piece> ToPieces(const QString &pattern)
{
    // For example "Where (Room ={room})" becomes Word "Where", Mark "(", Word "Room", Mark "=",
    // Value "room", Mark ")".
    QList<Piece> pieces;
    qsizetype i = 0;
    while (i < pattern.size()) {
        const QChar c = pattern[i];
        if (IsBlank(c)) {
            ++i;
        } else if (c == u'\'') {
            const qsizetype end = pattern.indexOf(u'\'', i + 1);
            const QString inner = pattern.mid(i + 1, end - i - 1);
            const qsizetype open = inner.indexOf(u'{');
            if (open < 0) {
                pieces.append({Piece::Quoted, inner, QString(), QString()});
            } else {
                const qsizetype close = inner.indexOf(u'}', open);
                pieces.append({Piece::Quoted, inner.left(open), inner.mid(open + 1, close - open - 1),
                               inner.mid(close + 1)});
            }
            i = end + 1;
        } else if (c == u'{') {
            const qsizetype end = pattern.indexOf(u'}', i);
            pieces.append({Piece::Value, QString(), pattern.mid(i + 1, end - i - 1), QString()});
            i = end + 1;
        } else if (IsWordChar(c)) {
            qsizetype end = i;
            while (end < pattern.size() && IsWordChar(pattern[end]))
                ++end;
            pieces.append({Piece::Word, pattern.mid(i, end - i), QString(), QString()});
            i = end;
        } else {
            pieces.append({Piece::Mark, QString(c), QString(), QString()});
            ++i;
        }
    }
    return pieces;
}

struct CompiledShape
{
    StatementId id;
    QList<Piece> pieces;
};

// The pieces are cut once, on the first call, by the static local's initialiser and then shared by
// every Recognize.
const QList<CompiledShape> &CompiledShapes()
{
    static const QList<CompiledShape> compiled = [] {
        QList<CompiledShape> list;
        for (const Shape &shape : Shapes())
            list.append({shape.id, ToPieces(shape.pattern)});
        return list;
    }();
    return compiled;
}

// A value taken from the text, still unchecked, under the name from its pattern slot.
struct Captured
{
    QString name;
    QString value;
};

// Matches sql against a shape in one pass: words in any letter case with any
// blanks between them (and at least one between two words), marks with or
// without blanks around them, quoted text exactly, a value outside quotes up
// to the next ')', quote or ';'. At the end an optional ';' and blanks.
bool MatchShape(const QList<Piece> &pieces, const QString &sql, QList<Captured> &values)
{
    // pos only moves forward, and each piece looks at the text once, so one match costs time
    // linear in the length of sql.
    const qsizetype n = sql.size();
    qsizetype pos = 0;
    const auto skipBlanks = [&] {
        while (pos < n && IsBlank(sql[pos]))
            ++pos;
    };
    for (const Piece &piece : pieces) {
        skipBlanks();
        switch (piece.kind) {
        // The whole run of word characters is taken, so "selecttop" never matches "select"
        // followed by "top". A non-word character gives an empty run, which equals no pattern
        // word.
        case Piece::Word: {
            qsizetype end = pos;
            while (end < n && IsWordChar(sql[end]))
                ++end;
            if (QStringView(sql).mid(pos, end - pos).compare(piece.text, Qt::CaseInsensitive) != 0)
                return false;
            pos = end;
            break;
        }
        case Piece::Mark:
            if (pos >= n || sql[pos] != piece.text[0])
                return false;
            ++pos;
            break;
        case Piece::Quoted: {
            if (pos >= n || sql[pos] != u'\'')
                return false;
            const qsizetype end = sql.indexOf(u'\'', pos + 1);
            if (end < 0)
                return false;
            const QStringView inner = QStringView(sql).mid(pos + 1, end - pos - 1);
            if (piece.valueName.isEmpty()) {
                if (inner != piece.text)
                    return false;
            } else {
                // The size check stops the prefix and suffix from overlapping. With text "ab" and
                // after "b", the inner text "ab" starts and ends right but is one character too
                // short.
                if (!inner.startsWith(piece.text) || !inner.endsWith(piece.after) ||
                    inner.size() < piece.text.size() + piece.after.size())
                    return false;
                values.append(
                    {piece.valueName,
                     inner.mid(piece.text.size(), inner.size() - piece.text.size() - piece.after.size())
                         .trimmed()
                         .toString()});
            }
            pos = end + 1;
            break;
        }
        // The value may come out empty, as in "Room =)". CheckRoom then rejects it with an error
        // rather than letting the match fail.
        case Piece::Value: {
            qsizetype end = pos;
            while (end < n && sql[end] != u')' && sql[end] != u'\'' && sql[end] != u';')
                ++end;
            values.append({piece.valueName, QStringView(sql).mid(pos, end - pos).trimmed().toString()});
            pos = end;
            break;
        }
        }
    }
    // Only one trailing ';' is allowed. Anything else left over, such as a second ';', leaves pos
    // short of n and the shape fails.
    skipBlanks();
    if (pos < n && sql[pos] == u';')
        ++pos;
    skipBlanks();
    return pos == n;
}

// A ';' outside quotes with more text after it starts a second statement.
bool HasSecondStatement(const QString &sql)
{
    // The last non-blank character is left out of the scan, so a single closing ';' is accepted.
    // "a;  " gives false, while "a; b" gives true.
    qsizetype last = sql.size() - 1; // the last character that is not blank
    while (last >= 0 && sql[last].isSpace())
        --last;
    bool quoted = false;
    // A doubled quote inside a string toggles twice and leaves the quoted state as it was.
    for (qsizetype i = 0; i < last; ++i) {
        if (sql[i] == u'\'')
            quoted = !quoted;
        else if (sql[i] == u';' && !quoted)
            return true;
    }
    return false;
}

qint64 CheckRoom(const QString &value)
{
    // At most ten digits keeps toLongLong far from qint64 overflow. "3000000000" passes this
    // pattern but is larger than 2147483647 and fails the range check below.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
    if (!digits.match(value).hasMatch())
        throw kx::Error(QStringLiteral("Room number '%1' is not a whole number").arg(value));
    const qint64 room = value.toLongLong();
    if (room > std::numeric_limits<qint32>::max())
        throw kx::Error(QStringLiteral("Room number '%1' is out of range").arg(value));
    return room;
}

QString CheckDateTime(const QString &value)
{
    if (!kx::records::IsDateTimeText(value))
        throw kx::Error(QStringLiteral("'%1' is not a date-time of the form yyyy-mm-dd hh:nn:ss").arg(value));
    return value;
}

QString CheckRom(const QString &value)
{
    // One to 32 hex digits in either case; the serial is kept as written.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{1,32}$"));
    if (!hex.match(value).hasMatch())
        throw kx::Error(QStringLiteral("'%1' is not a card serial in hexadecimal digits").arg(value));
    return value;
}

} // namespace

// The three update statements change rows; every other id returns rows.
bool ReturnsRows(StatementId id)
{
    return id != StatementId::CloseStays && id != StatementId::RevokeCards &&
           id != StatementId::RevokeCardOfRom;
}

// Update ids map to the table they change. The final return is reached only for a value outside
// the listed ids.
const TableDef &TableRead(StatementId id)
{
    switch (id) {
    case StatementId::RoomExists: return RoomInfoTable();
    case StatementId::RoomOccupied:
    case StatementId::OpenStay:
    case StatementId::FirstGuestRecord:
    case StatementId::CloseStays: return GuestInRecordTable();
    case StatementId::FirstCardRecord:
    case StatementId::RevokeCards:
    case StatementId::RevokeCardOfRom:
    case StatementId::ValidCardsOfRom: return MakeCardRecordTable();
    }
    return RoomInfoTable();
}

std::optional<Statement> Recognize(const QString &sql)
{
    // Both checks come before any matching, so an over-long or multi-statement text is refused
    // even when its first statement has a known shape.
    if (sql.size() > MaxStatementLength)
        throw kx::Error(QStringLiteral("Statement of %1 characters exceeds the limit of %2 characters")
                            .arg(sql.size())
                            .arg(MaxStatementLength));
    if (HasSecondStatement(sql))
        throw kx::Error(QStringLiteral("Only one statement per request is accepted"));
    // When a shape matches but one of its values fails its check, the error is thrown and no later
    // shape is tried.
    for (const CompiledShape &shape : CompiledShapes()) {
        QList<Captured> values;
        if (!MatchShape(shape.pieces, sql, values))
            continue;
        Statement statement{shape.id, 0, QString(), QString()};
        for (const Captured &value : values) {
            if (value.name == u"room")
                statement.room = CheckRoom(value.value);
            else if (value.name == u"datetime")
                statement.text = CheckDateTime(value.value);
            else
                statement.rom = CheckRom(value.value);
        }
        return statement;
    }
    return std::nullopt;
}

} // namespace lockserver
