/*
 * Turns JSON values into compact UTF-8 text appended to a caller's QByteArray, in two ways.
 * AppendJson walks a whole QJsonObject through AppendValue, AppendArray and AppendString.
 * JsonWriter instead writes one token per call and keeps only one piece of state: whether the next
 * value needs a comma. Both share AppendString for escaping and UTF-8 encoding, and AppendNumber
 * for doubles that are not whole. JsonWriter keeps no stack of open containers, so the caller must
 * pair every Begin with its End and put a Key before each object member.
 */
#include "jsonwriter.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QLocale>

#include <cmath>
#include <cstring>

namespace kx::lockprotocol {

namespace {

// Declared ahead because AppendArray, and AppendJson through it, call back into it for nested
// values.
void AppendValue(QByteArray &out, const QJsonValue &value);

void AppendString(QByteArray &out, QStringView text)
{
    static constexpr char Hex[] = "0123456789abcdef";
    // At most six bytes a UTF-16 unit (\u00XX), plus the quotes: written
    // through a pointer into room made once, then cut to what was written.
    const qsizetype start = out.size();
    out.resize(start + 6 * text.size() + 2);
    char *p = out.data() + start;
    *p++ = '"';
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        // Printable ASCII other than the quote and the backslash goes out as one byte.
        if (c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\') {
            *p++ = char(c);
        } else if (c < 0x80) {
            *p++ = '\\';
            switch (c) {
            case u'"': *p++ = '"'; break;
            case u'\\': *p++ = '\\'; break;
            case u'\b': *p++ = 'b'; break;
            case u'\f': *p++ = 'f'; break;
            case u'\n': *p++ = 'n'; break;
            case u'\r': *p++ = 'r'; break;
            case u'\t': *p++ = 't'; break;
            default:
                *p++ = 'u';
                *p++ = '0';
                *p++ = '0';
                *p++ = Hex[c >> 4];
                *p++ = Hex[c & 0xF];
            }
        } else if (c < 0x800) {
            *p++ = char(0xC0 | (c >> 6));
            *p++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            // A high surrogate followed by a low one is one code point above U+FFFF and is written
            // as four UTF-8 bytes; ++i consumes the low half.
            const char32_t u = QChar::surrogateToUcs4(c, text[++i].unicode());
            *p++ = char(0xF0 | (u >> 18));
            *p++ = char(0x80 | ((u >> 12) & 0x3F));
            *p++ = char(0x80 | ((u >> 6) & 0x3F));
            *p++ = char(0x80 | (u & 0x3F));
        } else {
            // What is left is a BMP character, written as three bytes, or a lone surrogate, which
            // UTF-8 cannot carry and which becomes U+FFFD.
            const char16_t u = QChar::isSurrogate(c) ? char16_t(0xFFFD) : c;
            *p++ = char(0xE0 | (u >> 12));
            *p++ = char(0x80 | ((u >> 6) & 0x3F));
            *p++ = char(0x80 | (u & 0x3F));
        }
    }
    *p++ = '"';
    // Drops the unused part of the room made above.
    out.truncate(p - out.constData());
}

void AppendNumber(QByteArray &out, double d)
{
    // JSON has no infinity or NaN, so they are written as null.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    // The shortest text that reads back as the same double.
    out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
}

void AppendArray(QByteArray &out, const QJsonArray &array)
{
    out += '[';
    bool first = true;
    for (const QJsonValue &v : array) {
        if (!first)
            out += ',';
        first = false;
        AppendValue(out, v);
    }
    out += ']';
}

void AppendValue(QByteArray &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool: out += value.toBool() ? "true" : "false"; break;
    case QJsonValue::Double: {
        // A whole number that fits 64 bits goes out as an integer, exactly
        // also beyond what a double holds when it was stored as one.
        const qint64 whole = value.toInteger(0);
        // toInteger gives its fallback for any value that is not exactly a qint64, so the two
        // calls agree only for a whole number: 7 gives 7 both times, while 2.5 gives 0 and then 1.
        if (std::isfinite(value.toDouble()) && whole == value.toInteger(1))
            out += QByteArray::number(whole);
        else
            AppendNumber(out, value.toDouble());
        break;
    }
    case QJsonValue::String: AppendString(out, value.toString()); break;
    case QJsonValue::Array: AppendArray(out, value.toArray()); break;
    case QJsonValue::Object: AppendJson(out, value.toObject()); break;
    case QJsonValue::Null:
    case QJsonValue::Undefined: out += "null"; break;
    }
}

} // namespace

void AppendJson(QByteArray &out, const QJsonObject &message)
{
    out += '{';
    bool first = true;
    for (auto it = message.constBegin(); it != message.constEnd(); ++it) {
        if (!first)
            out += ',';
        first = false;
        AppendString(out, it.key());
        out += ':';
        AppendValue(out, it.value());
    }
    out += '}';
}

void JsonWriter::Separate()
{
    if (m_needsComma)
        m_out += ',';
    m_needsComma = true;
}

// The opening bracket is itself a value and may need a comma before it, but the first item inside
// must not get one.
JsonWriter &JsonWriter::Open(char bracket)
{
    Separate();
    m_out += bracket;
    m_needsComma = false;
    return *this;
}

// No Separate here, because a closing bracket never takes a comma; whatever follows the container
// does need one.
JsonWriter &JsonWriter::Close(char bracket)
{
    m_out += bracket;
    m_needsComma = true;
    return *this;
}

JsonWriter &JsonWriter::Key(QLatin1StringView key)
{
    // ,"key": written in one step.
    const qsizetype at = m_out.size();
    // Three bytes for the two quotes and the colon, one more for the comma; for example key ok
    // after a member becomes the six bytes ,"ok": with the key copied unescaped.
    m_out.resize(at + key.size() + (m_needsComma ? 4 : 3));
    char *p = m_out.data() + at;
    if (m_needsComma)
        *p++ = ',';
    *p++ = '"';
    std::memcpy(p, key.data(), size_t(key.size()));
    p += key.size();
    *p++ = '"';
    *p = ':';
    m_needsComma = false; // the value follows the key without one
    return *this;
}

JsonWriter &JsonWriter::Null()
{
    Separate();
    m_out += "null";
    return *this;
}

JsonWriter &JsonWriter::Bool(bool value)
{
    Separate();
    m_out += value ? "true" : "false";
    return *this;
}

JsonWriter &JsonWriter::Integer(qint64 value)
{
    Separate();
    // At most twenty digits and a sign, filled from the end backward; the do-loop makes 0 write
    // one digit.
    char digits[24];
    char *end = digits + sizeof digits;
    char *p = end;
    // The magnitude as unsigned: the most negative value has no positive twin.
    quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    m_out.append(p, end - p);
    return *this;
}

JsonWriter &JsonWriter::Double(double value)
{
    // Whole doubles below 9.2e18 in size fit a qint64, so the cast is exact and they are written
    // without a fraction; 3.0 goes out as 3.
    if (std::isfinite(value) && value == std::floor(value) && std::abs(value) < 9.2e18)
        return Integer(qint64(value));
    Separate();
    AppendNumber(m_out, value);
    return *this;
}

JsonWriter &JsonWriter::String(QStringView text)
{
    Separate();
    AppendString(m_out, text);
    return *this;
}

JsonWriter &JsonWriter::String(QLatin1StringView text)
{
    Separate();
    // Protocol names and values of this program: plain ASCII needs no escapes.
    bool plain = true;
    for (const char c : text)
        plain = plain && c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    // Any other text, including bytes above 0x7F, goes through QString, so Latin-1 is encoded as
    // UTF-8 and escaped.
    if (!plain) {
        AppendString(m_out, QString(text));
        return *this;
    }
    m_out += '"';
    m_out += QByteArrayView(text.data(), text.size());
    m_out += '"';
    return *this;
}

JsonWriter &JsonWriter::Value(const QJsonValue &value)
{
    Separate();
    AppendValue(m_out, value);
    return *this;
}

JsonWriter &JsonWriter::Raw(QByteArrayView json)
{
    Separate();
    // Appended unchecked: it must already be one complete JSON value.
    m_out += json;
    return *this;
}

} // namespace kx::lockprotocol
