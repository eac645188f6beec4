/*
 * Holds the table of statement texts with their provider and kind, formats them with values for
 * sending, and recognises an incoming SQL text as one of them. Each text is cut once into pieces
 * (words, marks, quoted texts, values) and grouped per provider and kind, with the count of
 * leading equal pieces stored for each pair. Recognize picks the provider's set and refuses
 * over-long or multi-statement text. Matcher then walks the sql once against all candidates
 * together, capturing values, and Checked validates the captured room, time and serial. A text
 * that only the full set matches gets a more specific refusal.
 */
#include "statements.h"

#include "platform/errors.h"
#include "recordvalues.h"

#include <QList>

#include <array>
#include <cstring>
#include <limits>

namespace kx::lockprotocol {

namespace {

// Definition indexes this table by the Statement value, so the entries must keep the enum's order;
// each text also fixes exactly which pieces Recognize accepts.
constexpr StatementDef Statements[StatementCount] = {
    {Statement::RoomExists, Provider::Public, true,
     QLatin1StringView("select top 1 room from roominfo Where (Room ={room})")},
    {Statement::RoomOccupied, Provider::Public, true,
     QLatin1StringView("select top 1 room from GuestInRecord Where (enOverride=0) And(Room ={room})")},
    {Statement::FirstCardRecord, Provider::WriteMakeRecord, true,
     QLatin1StringView("select top 1 * from MakeCardRecord ")},
    {Statement::FirstGuestRecord, Provider::WriteCheckInRecord, true,
     QLatin1StringView("select top 1 * from GuestInRecord ")},
    {Statement::CloseStays, Provider::WriteCheckOutRecord, false,
     QLatin1StringView(
         "Update GuestInRecord Set enOverride=1,LeaveTime='{time}' Where (Room ={room})and(enOverride=0)")},
    {Statement::RevokeCards, Provider::WriteCheckOutRecord, false,
     QLatin1StringView("update MakeCardRecord set cardstatus=1,explain= 'Revoke time:{time}' Where (Room "
                       "={room})and(cardstatus=0)")},
    {Statement::ValidCardsOfRom, Provider::Public, true,
     QLatin1StringView("Select * From MakeCardRecord Where (cardstatus=0) And (Rom='{rom}')")},
    {Statement::OpenStay, Provider::Public, true,
     QLatin1StringView("select top 1 * from GuestInRecord Where (enOverride=0) And(Room ={room})")},
    // A duplicate key taken back: the card's own record, by its serial.
    {Statement::RevokeCardOfRom, Provider::WriteCheckOutRecord, false,
     QLatin1StringView("update MakeCardRecord set cardstatus=1,explain= 'Revoke time:{time}' Where "
                       "(Rom='{rom}')and(cardstatus=0)")},
};

// Indexed by the Provider value, so the names follow the enum's order.
constexpr QLatin1StringView ProviderNames[ProviderCount] = {
    QLatin1StringView("dsp_readcard"), QLatin1StringView("dsp_writemakerecord"),
    QLatin1StringView("dsp_writecheckinrecord"), QLatin1StringView("dsp_writecheckoutrecord"),
    QLatin1StringView("dsp_public")};

// Indexed by the ClaimOutcome value; FindClaimOutcome scans exactly these three.
constexpr QLatin1StringView ClaimOutcomeNames[] = {
    QLatin1StringView("claimed"), QLatin1StringView("occupied"), QLatin1StringView("noSuchRoom")};

enum class ValueName : std::uint8_t { None, Room, Time, Rom };

// Any name other than room or time is taken as Rom, so the placeholders in the table texts must be
// spelled exactly.
ValueName ValueNamed(QLatin1StringView name)
{
    if (name == QLatin1StringView("room"))
        return ValueName::Room;
    if (name == QLatin1StringView("time"))
        return ValueName::Time;
    return ValueName::Rom;
}

bool IsWordByte(char c)
{
    // Bytes of multi-byte UTF-8 characters count as letters, as they did as characters.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Folds only ASCII A-Z; every other byte, including UTF-8 ones, must match exactly. The size check
// compares bytes with Latin-1 characters, and the two coincide for the ASCII table texts.
bool SameIgnoringCase(QByteArrayView a, QLatin1StringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i].toLatin1();
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// One piece of a statement's text: a word (any letter case), a mark, a
// quoted text (exactly, with a value inside it or none), or a value outside
// quotes (up to the next ')', quote or ';').
struct Piece
{
    enum Kind : std::uint8_t { Word, Mark, Quoted, Value } kind;
    QLatin1StringView text; // the word, the mark, or the quoted text before the value
    ValueName value = ValueName::None;
    QLatin1StringView after; // Quoted: the quoted text after its value

    bool operator==(const Piece &o) const
    {
        return kind == o.kind && value == o.value && text == o.text && after == o.after;
    }
};

struct Shape
{
    Statement id;
    QList<Piece> pieces;
};

// Every quote and '{' in a table text has its closing partner, and this reading relies on that.
// Example: "(Room ={room})" gives Mark '(', Word Room, Mark '=', Value room, Mark ')'.
QList<Piece> ToPieces(QLatin1StringView text)
{
    QList<Piece> pieces;
    qsizetype i = 0;
    while (i < text.size()) {
        const char c = text[i].toLatin1();
        if (IsBlank(c)) {
            ++i;
        } else if (c == '\'') {
            const qsizetype end = text.indexOf(u'\'', i + 1);
            // A quoted text holds at most one value; the text before and after '{...}' is kept
            // apart so the matcher can check both around the captured value.
            const QLatin1StringView inner = text.sliced(i + 1, end - i - 1);
            const qsizetype open = inner.indexOf(u'{');
            if (open < 0) {
                pieces.append({Piece::Quoted, inner, ValueName::None, {}});
            } else {
                const qsizetype close = inner.indexOf(u'}', open);
                pieces.append({Piece::Quoted, inner.first(open),
                               ValueNamed(inner.sliced(open + 1, close - open - 1)),
                               inner.sliced(close + 1)});
            }
            i = end + 1;
        } else if (c == '{') {
            const qsizetype end = text.indexOf(u'}', i);
            pieces.append({Piece::Value, {}, ValueNamed(text.sliced(i + 1, end - i - 1)), {}});
            i = end + 1;
        } else if (IsWordByte(c)) {
            qsizetype end = i;
            // Digits join words, so "1" in "top 1" is one word, and "enOverride=0" comes out as
            // word, mark, word.
            while (end < text.size() && IsWordByte(text[end].toLatin1()))
                ++end;
            pieces.append({Piece::Word, text.sliced(i, end - i), ValueName::None, {}});
            i = end;
        } else {
            pieces.append({Piece::Mark, text.sliced(i, 1), ValueName::None, {}});
            ++i;
        }
    }
    return pieces;
}

// Each provider's statements, for open and for execute, cut into pieces once.
// Statements matched together, with the piece at which each two of them
// part (a shape that is all of another's beginning parts where it ends).
struct ShapeSet
{
    QList<Shape> shapes;
    std::array<std::array<qsizetype, StatementCount>, StatementCount> parting{};

    // parting is filled symmetrically for each earlier shape as a new one comes in; its indices
    // are positions in shapes, not Statement values. Example: RoomExists and RoomOccupied share
    // select, top, 1, room, from and part at piece 5.
    void Add(const Shape &shape)
    {
        const qsizetype n = shapes.size();
        shapes.append(shape);
        for (qsizetype other = 0; other < n; ++other) {
            const QList<Piece> &a = shapes[other].pieces, &b = shape.pieces;
            qsizetype piece = 0;
            while (piece < a.size() && piece < b.size() && a[piece] == b[piece])
                ++piece;
            parting[other][n] = parting[n][other] = piece;
        }
    }
};

// Each provider's statements, for open and for execute, and all of them, cut
// into pieces once.
struct Shapes
{
    ShapeSet all;
    ShapeSet of[ProviderCount][2]; // [provider][returnsRows]
};

const Shapes &TheShapes()
{
    // Built on the first call and kept for the program's life; an empty set means the provider
    // runs no statement of that kind.
    static const Shapes shapes = [] {
        Shapes s;
        for (const StatementDef &def : Statements) {
            const Shape shape{def.id, ToPieces(def.text)};
            s.all.Add(shape);
            s.of[int(def.provider)][def.returnsRows ? 1 : 0].Add(shape);
        }
        return s;
    }();
    return shapes;
}

struct Captured
{
    ValueName name = ValueName::None;
    // Views bytes of the sql being matched, so it is valid only while that text lives.
    QByteArrayView value;
};
using Captures = std::array<Captured, 2>;

// Matches a statement's text against shapes, the text read once: all
// candidates go on together while their pieces agree, and at the word where
// they part the word is read once and compared with each.
class Matcher
{
public:
    explicit Matcher(QByteArrayView sql) : m_sql(sql) {}

    // The shape that sql is, with the values it holds; nullptr for none.
    const Shape *Match(const ShapeSet &set, Captures &captures)
    {
        struct Candidate
        {
            qsizetype shape = 0; // in set
            Captures captures{};
            int captured = 0;
        };
        // The surviving candidates sit compacted at the front of alive, and count is how many
        // there are. The array's size holds every set, since the all set has exactly
        // StatementCount shapes and each provider set has no more.
        std::array<Candidate, StatementCount> alive;
        qsizetype count = set.shapes.size();
        for (qsizetype i = 0; i < count; ++i)
            alive[i].shape = i;
        const auto pieces = [&set](const Candidate &c) -> const QList<Piece> & {
            return set.shapes[c.shape].pieces;
        };
        qsizetype pos = 0;
        for (qsizetype piece = 0; count > 0; ++piece) {
            // A shape whose pieces all matched: the text must end here.
            qsizetype kept = 0;
            for (qsizetype i = 0; i < count; ++i) {
                if (piece < pieces(alive[i]).size()) {
                    alive[kept++] = alive[i];
                } else if (AtEnd(pos)) {
                    captures = alive[i].captures;
                    return &set.shapes[alive[i].shape];
                }
            }
            count = kept;
            if (count == 0)
                return nullptr;
            // While the candidates have not parted, the piece is read once for all.
            bool agree = true, anyValue = false;
            for (qsizetype i = 0; i < count; ++i) {
                // The candidates agree at piece when it lies before the point where candidate 0
                // parts from every other one. Example: in the Public open set, RoomOccupied and
                // OpenStay part at piece 3 ("room" against "*").
                agree = agree && (i == 0 || piece < set.parting[alive[0].shape][alive[i].shape]);
                anyValue = anyValue || pieces(alive[i])[piece].kind == Piece::Value;
            }
            if (agree) {
                // Only candidate 0 reads the shared piece; a value it captured is copied to each
                // other candidate, so every candidate ends with its full capture list.
                const int had = alive[0].captured;
                if (!MatchPiece(pieces(alive[0])[piece], pos, alive[0].captures, alive[0].captured))
                    return nullptr;
                for (qsizetype i = 1; i < count && alive[0].captured > had; ++i)
                    alive[i].captures[alive[i].captured++] = alive[0].captures[had];
                continue;
            }
            if (anyValue) {
                // Where a value meets something else, each candidate goes on
                // alone (the statements of one provider never part so).
                for (qsizetype i = 0; i < count; ++i) {
                    Candidate &c = alive[i];
                    // MatchRest takes pos by value and works on this candidate's own captures, so
                    // a failed attempt leaves nothing behind for the next candidate.
                    if (MatchRest(set.shapes[c.shape], piece, pos, c.captures, c.captured)) {
                        captures = c.captures;
                        return &set.shapes[c.shape];
                    }
                }
                return nullptr;
            }
            // Where they part, the word (or mark, or quoted text) is read once
            // more for each: every one that matches reads the same bytes.
            const qsizetype start = pos;
            kept = 0;
            for (qsizetype i = 0; i < count; ++i) {
                qsizetype at = start;
                if (MatchPiece(pieces(alive[i])[piece], at, alive[i].captures, alive[i].captured)) {
                    alive[kept++] = alive[i];
                    // Matching words consume the whole word run, so every survivor ends at the
                    // same pos. If none survives, count becomes 0 and the loop ends with nullptr.
                    pos = at;
                }
            }
            count = kept;
        }
        return nullptr;
    }

private:
    void SkipBlanks(qsizetype &pos) const
    {
        while (pos < m_sql.size() && IsBlank(m_sql[pos]))
            ++pos;
    }

    // At the end but for blanks and one ';'.
    bool AtEnd(qsizetype pos) const
    {
        // Example: "...(Room =5) ; " is at its end after the ')', but text with a second ';' is
        // not.
        SkipBlanks(pos);
        if (pos < m_sql.size() && m_sql[pos] == ';')
            ++pos;
        SkipBlanks(pos);
        return pos == m_sql.size();
    }

    bool MatchRest(const Shape &shape, qsizetype piece, qsizetype pos, Captures &captures,
                   int &captured) const
    {
        for (; piece < shape.pieces.size(); ++piece) {
            if (!MatchPiece(shape.pieces[piece], pos, captures, captured))
                return false;
        }
        return AtEnd(pos);
    }

    // A statement has two values at most.
    static void Capture(Captures &captures, int &captured, const Captured &value)
    {
        // Captures beyond two are dropped; no table statement has more than two values.
        if (captured < int(captures.size()))
            captures[captured++] = value;
    }

    static QByteArrayView Trimmed(QByteArrayView v)
    {
        // Strips the blanks IsBlank knows from both ends, so " 12 " becomes "12".
        while (!v.isEmpty() && IsBlank(v.front()))
            v = v.sliced(1);
        while (!v.isEmpty() && IsBlank(v.back()))
            v.chop(1);
        return v;
    }

    bool MatchPiece(const Piece &piece, qsizetype &pos, Captures &captures, int &captured) const
    {
        const qsizetype n = m_sql.size();
        SkipBlanks(pos);
        switch (piece.kind) {
        case Piece::Word: {
            qsizetype end = pos;
            while (end < n && IsWordByte(m_sql[end]))
                ++end;
            // The sql's whole word run must equal the piece, so "roominfo" does not match the word
            // "room".
            if (!SameIgnoringCase(m_sql.sliced(pos, end - pos), piece.text))
                return false;
            pos = end;
            return true;
        }
        case Piece::Mark:
            if (pos >= n || m_sql[pos] != piece.text[0].toLatin1())
                return false;
            ++pos;
            return true;
        case Piece::Quoted: {
            if (pos >= n || m_sql[pos] != '\'')
                return false;
            const qsizetype end = m_sql.indexOf('\'', pos + 1);
            if (end < 0)
                return false;
            const QByteArrayView inner = m_sql.sliced(pos + 1, end - pos - 1);
            const QByteArrayView before(piece.text.data(), piece.text.size());
            const QByteArrayView after(piece.after.data(), piece.after.size());
            // Quoted text outside its value is compared byte for byte, letter case included.
            // Example: for 'Revoke time:{time}', the sql 'Revoke time: yyyy-mm-dd' captures the
            // trimmed date text, while 'revoke time:...' fails.
            if (piece.value == ValueName::None) {
                if (inner != before)
                    return false;
            } else {
                if (inner.size() < before.size() + after.size() || !inner.startsWith(before) ||
                    !inner.endsWith(after))
                    return false;
                Capture(captures, captured,
                        {piece.value,
                         Trimmed(inner.sliced(before.size(), inner.size() - before.size() - after.size()))});
            }
            pos = end + 1;
            return true;
        }
        case Piece::Value: {
            qsizetype end = pos;
            // A value outside quotes runs to the next ')', quote, ';' or the end, so "(Room = 12
            // )" captures "12" after trimming. An empty run captures an empty value, which Checked
            // then refuses.
            while (end < n && m_sql[end] != ')' && m_sql[end] != '\'' && m_sql[end] != ';')
                ++end;
            Capture(captures, captured, {piece.value, Trimmed(m_sql.sliced(pos, end - pos))});
            pos = end;
            return true;
        }
        }
        return false;
    }

    QByteArrayView m_sql;
};

// A ';' outside quotes with more text after it starts a second statement.
bool HasSecondStatement(QByteArrayView sql)
{
    if (!sql.contains(';'))
        return false;
    // Only a ';' before the last non-blank byte counts, so one trailing ';' with blanks after it
    // is allowed. Quotes toggle the state, so a ';' inside '...' is ignored.
    qsizetype last = sql.size() - 1; // the last byte that is not blank
    while (last >= 0 && IsBlank(sql[last]))
        --last;
    bool quoted = false;
    for (qsizetype i = 0; i < last; ++i) {
        if (sql[i] == '\'')
            quoted = !quoted;
        else if (sql[i] == ';' && !quoted)
            return true;
    }
    return false;
}

bool AllDigits(QByteArrayView v, qsizetype most)
{
    // most bounds the digit count; here it keeps the number within qint64 before the range check.
    if (v.isEmpty() || v.size() > most)
        return false;
    for (const char c : v) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

qint64 CheckRoom(QByteArrayView value)
{
    if (!AllDigits(value, 10))
        throw kx::Error(
            QStringLiteral("Room number '%1' is not a whole number").arg(QString::fromUtf8(value)));
    qint64 room = 0;
    for (const char c : value)
        room = room * 10 + (c - '0');
    // Ten digits can reach 9999999999, and anything above 2147483647 is refused, so "2147483648"
    // fails while "0012" gives 12.
    if (room > std::numeric_limits<qint32>::max())
        throw kx::Error(QStringLiteral("Room number '%1' is out of range").arg(QString::fromUtf8(value)));
    return room;
}

// The value, checked, as text (plain ASCII when it passed).
QString CheckTime(QByteArrayView value)
{
    records::WallClock time;
    if (!records::ParseDateTimeText(value, time))
        throw kx::Error(QStringLiteral("'%1' is not a date-time of the form yyyy-mm-dd hh:nn:ss")
                            .arg(QString::fromUtf8(value)));
    // A value that parsed holds only digits, '-', ':' and ' ', so reading it as Latin-1 keeps it
    // exact; both the date-only and the full form pass.
    return QString::fromLatin1(value);
}

QString CheckRom(QByteArrayView value)
{
    // Takes 1 to 32 hexadecimal digits of either case; the text is kept as given, not normalised.
    bool hex = !value.isEmpty() && value.size() <= 32;
    for (const char c : value)
        hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    if (!hex)
        throw kx::Error(
            QStringLiteral("'%1' is not a card serial in hexadecimal digits").arg(QString::fromUtf8(value)));
    return QString::fromLatin1(value);
}

RecognizedStatement Checked(const Shape &shape, const Captures &captures)
{
    RecognizedStatement statement{shape.id, {}};
    // Each capture is checked by its name, not by its position, and the first failing check throws
    // kx::Error; None slots are unused capture places.
    for (const Captured &c : captures) {
        switch (c.name) {
        case ValueName::None: break;
        case ValueName::Room: statement.values.room = CheckRoom(c.value); break;
        case ValueName::Time: statement.values.time = CheckTime(c.value); break;
        case ValueName::Rom: statement.values.rom = CheckRom(c.value); break;
        }
    }
    return statement;
}

} // namespace

QLatin1StringView ClaimOutcomeName(ClaimOutcome outcome)
{
    return ClaimOutcomeNames[int(outcome)];
}

std::optional<ClaimOutcome> FindClaimOutcome(QLatin1StringView name)
{
    for (int i = 0; i < 3; ++i) {
        if (ClaimOutcomeNames[i] == name)
            return ClaimOutcome(i);
    }
    return std::nullopt;
}

QLatin1StringView ProviderName(Provider provider)
{
    return ProviderNames[int(provider)];
}

std::optional<Provider> FindProvider(QByteArrayView name)
{
    for (int i = 0; i < ProviderCount; ++i) {
        // Exact, case-sensitive comparison against the wire names.
        if (name == QByteArrayView(ProviderNames[i].data(), ProviderNames[i].size()))
            return Provider(i);
    }
    return std::nullopt;
}

const StatementDef &Definition(Statement id)
{
    return Statements[int(id)];
}

QString FormatStatement(Statement id, const StatementValues &values)
{
    const QLatin1StringView text = Definition(id).text;
    QString out;
    // The 32 extra characters leave room for the inserted values; this only sets capacity.
    out.reserve(text.size() + 32);
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(u'{', i);
        if (open < 0) {
            out += text.sliced(i);
            break;
        }
        out += text.sliced(i, open - i);
        const qsizetype close = text.indexOf(u'}', open);
        // Example: RoomExists with room 12 gives "... Where (Room =12)". time and rom are inserted
        // unchanged, so they must already be in the form Recognize checks.
        switch (ValueNamed(text.sliced(open + 1, close - open - 1))) {
        case ValueName::Room: out += QString::number(values.room); break;
        case ValueName::Time: out += values.time; break;
        case ValueName::Rom: out += values.rom; break;
        case ValueName::None: break;
        }
        i = close + 1;
    }
    return out;
}

QString StatementTime(const records::WallClock &time)
{
    const QString text = records::DateTimeText(time);
    // Midnight becomes "yyyy-mm-dd" alone, which ParseDateTimeText reads back as 00:00:00.
    return time.hour == 0 && time.minute == 0 && time.second == 0 ? text.left(10) : text;
}

RecognizedStatement Recognize(Provider provider, bool returnsRows, QByteArrayView sql)
{
    const QLatin1StringView name = ProviderName(provider);
    const Shapes &shapes = TheShapes();
    const ShapeSet &own = shapes.of[int(provider)][returnsRows ? 1 : 0];
    // Which set is empty decides the error: the provider runs no statements at all, or only
    // statements of the other kind.
    if (own.shapes.isEmpty()) {
        if (shapes.of[int(provider)][returnsRows ? 0 : 1].shapes.isEmpty())
            throw kx::Error(QStringLiteral("Provider %1 runs no statements").arg(name));
        throw kx::Error(returnsRows ? QStringLiteral("Provider %1 opens no queries").arg(name)
                                    : QStringLiteral("Provider %1 executes no statements").arg(name));
    }
    // Bytes are at least as many as characters: only a long text needs counting.
    if (sql.size() > MaxStatementLength) {
        // The count is in QString units, so a character outside the Basic Multilingual Plane
        // counts as two.
        const qsizetype characters = QString::fromUtf8(sql).size();
        if (characters > MaxStatementLength)
            throw kx::Error(QStringLiteral("Statement of %1 characters exceeds the limit of %2 characters")
                                .arg(characters)
                                .arg(MaxStatementLength));
    }
    // Checked before matching, so a valid statement followed by another is refused with this
    // reason rather than as unknown text.
    if (HasSecondStatement(sql))
        throw kx::Error(QStringLiteral("Only one statement per request is accepted"));
    Matcher matcher(sql);
    Captures captures;
    // Values in a matched statement go through Checked, which throws on a bad room, time or
    // serial.
    if (const Shape *shape = matcher.Match(own, captures))
        return Checked(*shape, captures);
    // Not one of its own: said as precisely as the other statements allow.
    if (const Shape *shape = matcher.Match(shapes.all, captures)) {
        const RecognizedStatement other = Checked(*shape, captures); // a bad value is said first
        // A match of the same kind belongs to another provider and falls through to the general
        // refusal below.
        if (Definition(other.id).returnsRows != returnsRows)
            throw kx::Error(
                returnsRows
                    ? QStringLiteral(
                          "Statement refused by provider %1: open needs a statement that returns rows")
                          .arg(name)
                    : QStringLiteral("Statement refused by provider %1: execute takes no statement that "
                                     "returns rows")
                          .arg(name));
    }
    // The echoed sql is decoded, its blanks collapsed and the result cut to 200 characters.
    throw kx::Error(QStringLiteral("Statement refused by provider %1: %2")
                        .arg(name, QString::fromUtf8(sql).simplified().left(200)));
}

} // namespace kx::lockprotocol
