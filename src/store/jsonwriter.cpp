/*
 * Writes a QJsonObject as compact JSON bytes appended to a caller's buffer, with strings encoded
 * to UTF-8 by hand rather than through QJsonDocument. AppendJson walks the object's members in
 * QJsonObject's iteration order, which is sorted by key. AppendValue dispatches on each value's
 * type and recurses through AppendArray and AppendJson for nested arrays and objects. Strings and
 * keys both go through AppendString. Numbers that are not finite come out as null.
 */
#include "jsonwriter.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QLocale>

#include <cmath>

namespace kx::lockprotocol {

namespace {

void AppendValue(QByteArray &out, const QJsonValue &value);

void AppendString(QByteArray &out, QStringView text)
{
    static constexpr char Hex[] = "0123456789abcdef";
    out += '"';
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        // Printable ASCII from 0x20 up to 0x7F, except the quote and the backslash, is copied
        // unchanged.
        if (c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\') {
            out += char(c);
        } else if (c < 0x80) {
            out += '\\';
            switch (c) {
            case u'"': out += '"'; break;
            case u'\\': out += '\\'; break;
            case u'\b': out += 'b'; break;
            case u'\f': out += 'f'; break;
            case u'\n': out += 'n'; break;
            case u'\r': out += 'r'; break;
            case u'\t': out += 't'; break;
            default:
                out += "u00";
                out += Hex[c >> 4];
                out += Hex[c & 0xF];
            }
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            const char32_t u = QChar::surrogateToUcs4(c, text[++i].unicode());
            out += char(0xF0 | (u >> 18));
            out += char(0x80 | ((u >> 12) & 0x3F));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        } else {
            // A lone surrogate has no UTF-8 form, so it is written as U+FFFD; this keeps the
            // output valid UTF-8.
            const char16_t u = QChar::isSurrogate(c) ? char16_t(0xFFFD) : c;
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    out += '"';
}

void AppendNumber(QByteArray &out, double d)
{
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    // This gives the shortest text that reads back as the same double.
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
        // toInteger returns its default when the value is not whole, so comparing the results
        // under two defaults tells a real integer apart: 2.5 gives 0 and then 1 and goes to
        // AppendNumber, while 3 gives 3 both times.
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

} // namespace kx::lockprotocol
