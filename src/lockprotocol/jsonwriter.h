#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QStringView>

namespace kx::lockprotocol {

// Appends message to out as compact UTF-8 JSON text, as QJsonDocument writes
// it but in one pass without its intermediate copies: whole numbers as
// integers, other numbers in their shortest form, infinities and NaN as null,
// strings with the escapes JSON needs and a lone surrogate as U+FFFD.
void AppendJson(QByteArray &out, const QJsonObject &message);

// Writes JSON text straight into out, value by value, with no QJsonObject in
// between: the protocol's messages are written this way. Keys are the
// protocol's own ASCII names and are written as they are; the caller keeps
// the nesting right.
class JsonWriter
{
public:
    explicit JsonWriter(QByteArray &out) : m_out(out) {}

    JsonWriter &BeginObject() { return Open('{'); }
    JsonWriter &EndObject() { return Close('}'); }
    JsonWriter &BeginArray() { return Open('['); }
    JsonWriter &EndArray() { return Close(']'); }
    // The next value is the member key of the object being written.
    JsonWriter &Key(QLatin1StringView key);

    JsonWriter &Null();
    JsonWriter &Bool(bool value);
    JsonWriter &Integer(qint64 value);
    // A whole number as an integer, another in its shortest form, an infinity or NaN as null.
    JsonWriter &Double(double value);
    JsonWriter &String(QStringView text);
    JsonWriter &String(QLatin1StringView text);
    // JSON text that is already one whole value.
    JsonWriter &Raw(QByteArrayView json);
    // One of Qt's JSON values, by AppendJson's rules.
    JsonWriter &Value(const QJsonValue &value);

    // key and value in one call.
    template <typename T> JsonWriter &Field(QLatin1StringView key, const T &value)
    {
        Key(key);
        return Put(value);
    }

private:
    JsonWriter &Put(bool value) { return Bool(value); }
    JsonWriter &Put(int value) { return Integer(value); }
    JsonWriter &Put(qint64 value) { return Integer(value); }
    JsonWriter &Put(const QString &text) { return String(QStringView(text)); }
    JsonWriter &Put(QStringView text) { return String(text); }
    JsonWriter &Put(QLatin1StringView text) { return String(text); }
    JsonWriter &Open(char bracket);
    JsonWriter &Close(char bracket);
    // A ',' before every value but the first of an object or array.
    void Separate();

    QByteArray &m_out;
    bool m_needsComma = false;
};

} // namespace kx::lockprotocol
