/*
 * Parses a JSON text into a flat vector of nodes in document order, and answers queries on it
 * without building a tree of objects. JsonParser walks the bytes once, depth first, and appends
 * one node per value. Each node records its type, the span of its text in the kept byte array, a
 * flag, a member count and next, the index just past its whole subtree, so readers can skip any
 * value in one step. An object's children alternate a key node and that key's value subtree.
 * JsonDocument::Parse owns the text and the nodes; JsonValue pairs the document with a node index,
 * decodes strings and numbers from the text only when asked, and ToQJsonValue turns a subtree into
 * Qt's JSON types.
 */
#include "jsonreader.h"

#include "platform/hexdigit.h"

#include <QJsonArray>

#include <charconv>
#include <cmath>
#include <cstring>

namespace kx::lockprotocol {

// Reads the text into the document's nodes, depth first; the first error
// stops it.
class JsonParser
{
public:
    // Keeps raw pointers into text, so the text must outlive the parser; nodes are appended to the
    // caller's vector, which Parse has cleared.
    JsonParser(const QByteArray &text, std::vector<JsonDocument::Node> &nodes)
        : m_p(text.constData()), m_begin(text.constData()), m_end(text.constData() + text.size()),
          m_nodes(nodes)
    {
    }

    // Accepts exactly one value with blanks around it: for "[1] x" the value parses, and the check
    // below fails at offset 4 with garbage at the end.
    bool Run()
    {
        SkipBlanks();
        if (!Value(0))
            return false;
        SkipBlanks();
        if (m_p != m_end)
            return Fail("garbage at the end of the document");
        return true;
    }

    // Set by Fail; the offset counts bytes from the start of the text up to where parsing stopped.
    QString error;
    qsizetype errorOffset = 0;

private:
    bool Fail(const char *reason)
    {
        error = QString::fromLatin1(reason);
        errorOffset = m_p - m_begin;
        return false;
    }

    // Only the four JSON whitespace characters are skipped; a form feed or vertical tab stays in
    // place and makes the next check fail.
    void SkipBlanks()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    // push_back may move the vector, so a reference to a node is taken only after the last Add, as
    // String and Number do.
    std::uint32_t Add(JsonValue::Type type)
    {
        m_nodes.push_back({type});
        return std::uint32_t(m_nodes.size() - 1);
    }

    // Called after all of a node's children are added, so next is the index just past its subtree:
    // for [1,2] the nodes are the array 0 and the numbers 1 and 2, and the array's next is 3.
    void Close(std::uint32_t node) { m_nodes[node].next = std::uint32_t(m_nodes.size()); }

    // The whole word must match, so "nul" at the end of the text fails as an illegal value; the
    // flag is true only for "true".
    bool Literal(const char *word, JsonValue::Type type)
    {
        const std::size_t n = std::strlen(word);
        if (std::size_t(m_end - m_p) < n || std::memcmp(m_p, word, n) != 0)
            return Fail("illegal value");
        m_p += n;
        const std::uint32_t node = Add(type);
        m_nodes[node].flag = word[0] == 't';
        Close(node);
        return true;
    }

    // depth is the nesting of the enclosing container, and an opening bracket raises it by one, so
    // the root object is at depth 1. Any other first byte is tried as a number, which rejects what
    // is not one.
    bool Value(int depth)
    {
        if (m_p == m_end)
            return Fail("unterminated document");
        switch (*m_p) {
        case '{': return Object(depth + 1);
        case '[': return Array(depth + 1);
        case '"': return String();
        case 't': return Literal("true", JsonValue::Type::Bool);
        case 'f': return Literal("false", JsonValue::Type::Bool);
        case 'n': return Literal("null", JsonValue::Type::Null);
        default: return Number();
        }
    }

    // An object or an array: elements separated by ',' up to close, each a
    // value after what member reads before it (an object's name and ':').
    template <typename Member>
    bool Container(int depth, JsonValue::Type type, char close, const char *unterminated, Member member)
    {
        // Checked before the node is added, so nesting deeper than MaxJsonDepth fails at the
        // bracket that exceeds it, without recursing further.
        if (depth > MaxJsonDepth)
            return Fail("too deeply nested document");
        const std::uint32_t node = Add(type);
        ++m_p;
        SkipBlanks();
        // An object's name and value count as one member; the count ends up in the node's size.
        std::uint32_t count = 0;
        if (m_p != m_end && *m_p == close) {
            ++m_p;
        } else {
            for (;;) {
                // member reads what comes before each value: nothing for arrays, a name and ':'
                // for objects. A trailing comma, as in [1,], then meets ']' where a value is
                // expected and fails as an illegal value.
                if (!member(node) || !Value(depth))
                    return false;
                ++count;
                SkipBlanks();
                if (m_p != m_end && *m_p == ',') {
                    ++m_p;
                    SkipBlanks();
                    continue;
                }
                if (m_p != m_end && *m_p == close) {
                    ++m_p;
                    break;
                }
                // Running out of text gives the container's own unterminated message; any other
                // byte, such as the 2 in [1 2], is a missing separator.
                return Fail(m_p == m_end ? unterminated : "missing value separator");
            }
        }
        m_nodes[node].size = count;
        Close(node);
        return true;
    }

    bool Object(int depth)
    {
        return Container(
            depth, JsonValue::Type::Object, '}', "unterminated object", [this](std::uint32_t node) {
                if (m_p == m_end || *m_p != '"')
                    return Fail(m_p == m_end ? "unterminated object" : "missing name of an object member");
                const char *keyAt = m_p;
                // The key node is the next one String adds, so its index is known before String
                // runs.
                const std::uint32_t key = std::uint32_t(m_nodes.size());
                if (!String())
                    return false;
                // The offset is moved back to the key's opening quote, so the error points at the
                // repeated name rather than past it.
                if (Duplicate(node, key)) {
                    m_p = keyAt;
                    return Fail("duplicate key in an object");
                }
                SkipBlanks();
                if (m_p == m_end || *m_p != ':')
                    return Fail("missing name separator");
                ++m_p;
                SkipBlanks();
                return true;
            });
    }

    bool Array(int depth)
    {
        return Container(depth, JsonValue::Type::Array, ']', "unterminated array",
                         [](std::uint32_t) { return true; });
    }

    // Whether the key just read is one the object at node has already.
    bool Duplicate(std::uint32_t object, std::uint32_t key) const
    {
        const JsonDocument::Node &k = m_nodes[key];
        // Walks only this object's earlier keys: i is a key node, i + 1 its value, and the value's
        // next is the following key, so nested values are skipped whole. When either key has
        // escapes both are decoded, so "a/b" and "a\/b" count as the same name.
        for (std::uint32_t i = object + 1; i < key; i = m_nodes[i + 1].next) {
            const JsonDocument::Node &other = m_nodes[i];
            if (!k.escaped && !other.escaped) {
                if (k.size == other.size &&
                    std::memcmp(m_begin + k.begin, m_begin + other.begin, k.size) == 0)
                    return true;
            } else if (JsonDocument::Decoded(m_begin, k) == JsonDocument::Decoded(m_begin, other)) {
                return true;
            }
        }
        return false;
    }

    // Four hex digits after "\u"; -1 when they are not.
    int Unit(const char *at) const
    {
        if (m_end - at < 4)
            return -1;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = HexDigitValue(at[i]);
            if (digit < 0)
                return -1;
            value = value << 4 | digit;
        }
        return value;
    }

    // The length of the UTF-8 sequence at m_p, 0 when it is not a valid one
    // (overlong, a surrogate, beyond U+10FFFF, cut short).
    int Utf8Sequence() const
    {
        const auto byte = [this](int i) { return static_cast<unsigned char>(m_p[i]); };
        // Checks the bound before reading, so a sequence cut off by the end of the text gives 0.
        const auto follows = [&](int i) { return m_end - m_p > i && (byte(i) & 0xC0) == 0x80; };
        const unsigned char lead = byte(0);
        // C0 and C1 could only start overlong two-byte forms, and F5 to FF or a bare continuation
        // byte start no sequence, so those leads fall through to 0.
        if (lead >= 0xC2 && lead <= 0xDF)
            return follows(1) ? 2 : 0;
        if (lead >= 0xE0 && lead <= 0xEF) {
            if (!follows(1) || !follows(2))
                return 0;
            // E0 followed by a byte below A0 is an overlong form; ED followed by A0 or more
            // encodes a UTF-16 surrogate, which UTF-8 forbids.
            if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) >= 0xA0))
                return 0;
            return 3;
        }
        if (lead >= 0xF0 && lead <= 0xF4) {
            if (!follows(1) || !follows(2) || !follows(3))
                return 0;
            // F0 followed by a byte below 90 is overlong; F4 followed by 90 or more lies beyond
            // U+10FFFF.
            if ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) >= 0x90))
                return 0;
            return 4;
        }
        return 0;
    }

    // Only validates the string and records the span between the quotes; decoding waits until a
    // reader asks, and escaped records whether Decoded must take its slow path.
    bool String()
    {
        const std::uint32_t node = Add(JsonValue::Type::String);
        ++m_p;
        const char *start = m_p;
        bool escaped = false;
        for (;;) {
            if (m_p == m_end)
                return Fail("unterminated string");
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"')
                break;
            // Control characters below 0x20 must be escaped in JSON.
            if (c < 0x20)
                return Fail("illegal character in a string");
            if (c == '\\') {
                escaped = true;
                // The byte after the backslash is needed, so a text ending in a lone backslash is
                // unterminated.
                if (m_end - m_p < 2)
                    return Fail("unterminated string");
                const char e = m_p[1];
                if (e == 'u') {
                    const int unit = Unit(m_p + 2);
                    if (unit < 0)
                        return Fail("illegal escape sequence");
                    // The backslash, the u and four digits are skipped before the surrogate
                    // checks, so a lone-surrogate error is reported after the escape.
                    m_p += 6;
                    if (unit >= 0xDC00 && unit <= 0xDFFF)
                        return Fail("lone surrogate in a string");
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        const int low =
                            m_end - m_p >= 2 && m_p[0] == '\\' && m_p[1] == 'u' ? Unit(m_p + 2) : -1;
                        if (low < 0xDC00 || low > 0xDFFF)
                            return Fail("lone surrogate in a string");
                        m_p += 6;
                    }
                    continue;
                }
                // strchr also finds the string's terminating zero, so a zero byte after the
                // backslash needs its own test.
                if (!std::strchr("\"\\/bfnrt", e) || e == '\0')
                    return Fail("illegal escape sequence");
                m_p += 2;
                continue;
            }
            if (c < 0x80) {
                ++m_p;
                continue;
            }
            const int length = Utf8Sequence();
            if (length == 0)
                return Fail("illegal UTF-8 in a string");
            m_p += length;
        }
        JsonDocument::Node &n = m_nodes[node];
        n.escaped = escaped;
        // begin and size exclude the quotes; the closing quote is consumed only after they are
        // taken.
        n.begin = std::uint32_t(start - m_begin);
        n.size = std::uint32_t(m_p - start);
        ++m_p;
        Close(node);
        return true;
    }

    // Follows the JSON grammar: an optional minus, then a lone 0 or digits not starting with 0,
    // then an optional fraction and exponent. In "01" the scan stops after the 0, so the 1 then
    // fails as trailing garbage, or as a missing separator inside an array.
    bool Number()
    {
        const char *start = m_p;
        const auto digit = [this] { return m_p != m_end && *m_p >= '0' && *m_p <= '9'; };
        if (m_p != m_end && *m_p == '-')
            ++m_p;
        if (!digit())
            return Fail("illegal value");
        if (*m_p == '0')
            ++m_p;
        else
            while (digit())
                ++m_p;
        // whole stays true only with no fraction and no exponent, which ToInteger requires.
        bool whole = true;
        if (m_p != m_end && *m_p == '.') {
            whole = false;
            ++m_p;
            if (!digit())
                return Fail("illegal number");
            while (digit())
                ++m_p;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            whole = false;
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (!digit())
                return Fail("illegal number");
            while (digit())
                ++m_p;
        }
        // Beyond what a double holds (or so small it is lost) is no number
        // here, as it is none to Qt's own parser.
        if (!whole || m_p - start > 18) {
            bool ok = false;
            static_cast<void>(QByteArrayView(start, m_p - start).toDouble(&ok));
            if (!ok) {
                m_p = start;
                return Fail("illegal number");
            }
        }
        const std::uint32_t node = Add(JsonValue::Type::Number);
        JsonDocument::Node &n = m_nodes[node];
        n.flag = whole;
        n.begin = std::uint32_t(start - m_begin);
        n.size = std::uint32_t(m_p - start);
        Close(node);
        return true;
    }

    const char *m_p;
    const char *m_begin;
    const char *m_end;
    std::vector<JsonDocument::Node> &m_nodes;
};

// Takes the text by value and keeps it, since nodes hold only offsets into it. On failure the
// nodes are emptied, and error reads, for example, "illegal value at offset 3" for [1,].
bool JsonDocument::Parse(QByteArray text, QString *error)
{
    m_text = std::move(text);
    m_nodes.clear();
    m_nodes.reserve(16);
    JsonParser parser(m_text, m_nodes);
    if (parser.Run())
        return true;
    m_nodes.clear();
    if (error)
        *error = QStringLiteral("%1 at offset %2").arg(parser.error).arg(parser.errorOffset);
    return false;
}

// An unescaped string converts in one step. Otherwise the runs between backslashes convert as
// UTF-8 and each escape is appended; the parser has already checked every escape, so no bounds are
// tested here.
QString JsonDocument::Decoded(const char *text, const Node &node)
{
    const char *p = text + node.begin;
    const char *end = p + node.size;
    if (!node.escaped)
        return QString::fromUtf8(p, end - p);
    QString out;
    out.reserve(node.size);
    const auto unit = [](const char *at) {
        return char16_t(QByteArray::fromRawData(at, 4).toUShort(nullptr, 16));
    };
    while (p != end) {
        const char *run = p;
        while (p != end && *p != '\\')
            ++p;
        if (p != run)
            out += QString::fromUtf8(run, p - run);
        if (p == end)
            break;
        const char e = p[1];
        p += 2;
        switch (e) {
        case 'b': out += u'\b'; break;
        case 'f': out += u'\f'; break;
        case 'n': out += u'\n'; break;
        case 'r': out += u'\r'; break;
        case 't': out += u'\t'; break;
        case 'u':
            out += QChar(unit(p));
            p += 4;
            break;
        default: out += QLatin1Char(e); break; // " \ /
        }
    }
    return out;
}

// A JsonValue without a document reads as Absent.
JsonValue::Type JsonValue::type() const
{
    return m_document ? m_document->m_nodes[m_node].type : Type::Absent;
}

bool JsonValue::ToBool(bool fallback) const
{
    return IsBool() ? m_document->m_nodes[m_node].flag : fallback;
}

// Only for numbers written without a fraction or exponent. from_chars must consume every byte, so
// a whole number beyond 64 bits, such as twenty nines, gives nullopt, and ToQJsonValue falls back
// to the double.
std::optional<qint64> JsonValue::ToInteger() const
{
    if (!IsNumber())
        return std::nullopt;
    const JsonDocument::Node &n = m_document->m_nodes[m_node];
    if (!n.flag)
        return std::nullopt;
    qint64 value = 0;
    const char *p = m_document->m_text.constData() + n.begin;
    const auto [end, ec] = std::from_chars(p, p + n.size, value);
    if (ec != std::errc() || end != p + n.size)
        return std::nullopt;
    return value;
}

double JsonValue::ToDouble(double fallback) const
{
    if (!IsNumber())
        return fallback;
    const JsonDocument::Node &n = m_document->m_nodes[m_node];
    // Qt's own conversion: independent of the locale, and beyond a double's
    // range an infinity (or zero), as Qt's JSON parser reads it.
    return QByteArrayView(m_document->m_text.constData() + n.begin, n.size).toDouble();
}

QString JsonValue::ToString() const
{
    return IsString() ? JsonDocument::Decoded(m_document->m_text.constData(), m_document->m_nodes[m_node])
                      : QString();
}

// Unescaped strings compare as raw bytes; an escaped one is decoded first.
bool JsonValue::Is(QLatin1StringView text) const
{
    if (!IsString())
        return false;
    const JsonDocument::Node &n = m_document->m_nodes[m_node];
    if (n.escaped)
        return ToString() == text;
    return qsizetype(n.size) == text.size() &&
           std::memcmp(m_document->m_text.constData() + n.begin, text.data(), n.size) == 0;
}

// A view into the document's text without decoding, valid while the document keeps that text;
// escaped strings give nullopt and need ToString.
std::optional<QByteArrayView> JsonValue::Utf8() const
{
    if (!IsString() || m_document->m_nodes[m_node].escaped)
        return std::nullopt;
    const JsonDocument::Node &n = m_document->m_nodes[m_node];
    return QByteArrayView(m_document->m_text.constData() + n.begin, n.size);
}

qsizetype JsonValue::Size() const
{
    return IsArray() || IsObject() ? m_document->m_nodes[m_node].size : 0;
}

// Hops along next from the first child, so index i takes i steps; a non-array or an index out of
// range gives an empty value.
JsonValue JsonValue::At(qsizetype index) const
{
    if (!IsArray() || index < 0 || index >= Size())
        return {};
    std::uint32_t child = m_node + 1;
    for (qsizetype i = 0; i < index; ++i)
        child = m_document->m_nodes[child].next;
    return JsonValue(m_document, child);
}

// Each key node is tested and the node after it returned; the parser rejects duplicate keys, so
// the first match is the only one.
JsonValue JsonValue::operator[](QLatin1StringView key) const
{
    if (!IsObject())
        return {};
    const auto &nodes = m_document->m_nodes;
    const std::uint32_t end = nodes[m_node].next;
    for (std::uint32_t k = m_node + 1; k < end; k = nodes[k + 1].next) {
        if (JsonValue(m_document, k).Is(key))
            return JsonValue(m_document, k + 1);
    }
    return {};
}

// For objects the iterator stands on a key node: name decodes it, value is the node after it, and
// ++ follows the value's next to the following key. For arrays it stands on the element itself.
QString JsonValue::Iterator::name() const
{
    return m_members ? JsonValue(m_document, m_node).ToString() : QString();
}

JsonValue JsonValue::Iterator::value() const
{
    return JsonValue(m_document, m_members ? m_node + 1 : m_node);
}

JsonValue::Iterator &JsonValue::Iterator::operator++()
{
    m_node = m_document->m_nodes[m_members ? m_node + 1 : m_node].next;
    return *this;
}

// For non-containers both begin and end sit at index 0, so a loop over a scalar runs zero times.
JsonValue::Iterator JsonValue::begin() const
{
    const bool container = IsArray() || IsObject();
    return Iterator(m_document, container ? m_node + 1 : 0, IsObject());
}

JsonValue::Iterator JsonValue::end() const
{
    const bool container = IsArray() || IsObject();
    return Iterator(m_document, container ? m_document->m_nodes[m_node].next : 0, IsObject());
}

QJsonValue JsonValue::ToQJsonValue() const
{
    switch (type()) {
    case Type::Absent: return QJsonValue(QJsonValue::Undefined);
    case Type::Null: return QJsonValue(QJsonValue::Null);
    case Type::Bool: return ToBool();
    case Type::Number: {
        if (const std::optional<qint64> whole = ToInteger())
            return QJsonValue(*whole);
        // As Qt keeps a number: a whole value that fits 64 bits as an integer.
        const double d = ToDouble();
        // Numbers such as 1.0 or 2e3 are not whole to ToInteger, but here they become the integers
        // 1 and 2000; the bounds -2^63 and 2^63 keep the qint64 conversion in range.
        if (d == std::floor(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return QJsonValue(qint64(d));
        return d;
    }
    case Type::String: return ToString();
    case Type::Array: {
        QJsonArray array;
        for (const JsonValue element : *this)
            array.append(element.ToQJsonValue());
        return array;
    }
    case Type::Object: {
        QJsonObject object;
        for (auto it = begin(); it != end(); ++it)
            object.insert(it.name(), it.value().ToQJsonValue());
        return object;
    }
    }
    return {};
}

// A root that is not an object gives an empty QJsonObject.
QJsonObject JsonDocument::ToQJsonObject() const
{
    return Root().ToQJsonValue().toObject();
}

} // namespace kx::lockprotocol
