#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QLatin1StringView>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// A small strict JSON reader for the lockserver protocol's messages: one pass
// over the text into a flat list of nodes that point into it, so that a
// message is read without building a QJsonObject and a value is converted
// only when it is asked for. It takes RFC 8259 JSON and nothing else: valid
// UTF-8, no lone surrogates, no duplicate keys, no trailing text, at most
// MaxJsonDepth levels of nesting.
namespace kx::lockprotocol {

constexpr int MaxJsonDepth = 32;

class JsonDocument;

// A value of a JsonDocument, valid while the document lives. A value that is
// not there (a missing key, an index past the end) is "absent": every
// question about it gives false, empty or nothing.
class JsonValue
{
public:
    enum class Type : std::uint8_t { Absent, Null, Bool, Number, String, Array, Object };

    JsonValue() = default;

    Type type() const;
    bool IsPresent() const { return type() != Type::Absent; }
    bool IsNull() const { return type() == Type::Null; }
    bool IsBool() const { return type() == Type::Bool; }
    bool IsNumber() const { return type() == Type::Number; }
    bool IsString() const { return type() == Type::String; }
    bool IsArray() const { return type() == Type::Array; }
    bool IsObject() const { return type() == Type::Object; }

    // The value of a bool, else fallback.
    bool ToBool(bool fallback = false) const;
    // A number written as a whole number (no fraction, no exponent) that
    // fits 64 bits; nothing for anything else.
    std::optional<qint64> ToInteger() const;
    // A number's value (the nearest double), else fallback.
    double ToDouble(double fallback = 0) const;
    // A string's text, else an empty text.
    QString ToString() const;
    // Whether this is a string whose text is exactly text (ASCII).
    bool Is(QLatin1StringView text) const;
    // A string's text as UTF-8 without a copy, when it has no escapes;
    // nothing otherwise (then ToString gives it).
    std::optional<QByteArrayView> Utf8() const;

    // The elements of an array or the members of an object.
    qsizetype Size() const;
    // An array's element, or absent.
    JsonValue At(qsizetype index) const;
    // An object's member of that key, or absent.
    JsonValue operator[](QLatin1StringView key) const;
    template <std::size_t N> JsonValue operator[](const char (&key)[N]) const
    {
        return (*this)[QLatin1StringView(key, qsizetype(N - 1))];
    }

    // Walks an array's elements, or an object's members (name(), value()).
    class Iterator
    {
    public:
        JsonValue operator*() const { return value(); }
        // The member's key (objects only) and its value.
        QString name() const;
        JsonValue value() const;
        Iterator &operator++();
        bool operator!=(const Iterator &other) const { return m_node != other.m_node; }

    private:
        friend class JsonValue;
        Iterator(const JsonDocument *document, std::uint32_t node, bool members)
            : m_document(document), m_node(node), m_members(members)
        {
        }
        const JsonDocument *m_document;
        std::uint32_t m_node;
        bool m_members;
    };
    Iterator begin() const;
    Iterator end() const;

    // The value as Qt's JSON types, for callers that want them.
    QJsonValue ToQJsonValue() const;

private:
    friend class JsonDocument;
    JsonValue(const JsonDocument *document, std::uint32_t node) : m_document(document), m_node(node) {}

    const JsonDocument *m_document = nullptr;
    std::uint32_t m_node = 0;
};

class JsonDocument
{
public:
    // Reads text: one JSON value with blanks around it. False, with error
    // set to "REASON at offset N", when it is no such value.
    bool Parse(QByteArray text, QString *error = nullptr);

    // The value read (absent before a successful Parse).
    JsonValue Root() const { return m_nodes.empty() ? JsonValue() : JsonValue(this, 0); }
    // The root object as Qt's type (empty when the root is no object).
    QJsonObject ToQJsonObject() const;

private:
    friend class JsonValue;
    friend class JsonParser;
    struct Node
    {
        JsonValue::Type type;
        bool escaped = false;    // strings: the text holds escapes
        bool flag = false;       // numbers: written as a whole number; bools: true
        std::uint32_t begin = 0; // strings: the text between the quotes; numbers: the number
        std::uint32_t size = 0;  // bytes of text, or the count of elements / members
        std::uint32_t next = 0;  // the node after this value and everything in it
    };
    // The text of a string node of text, escapes decoded.
    static QString Decoded(const char *text, const Node &node);

    QByteArray m_text;
    std::vector<Node> m_nodes;
};

} // namespace kx::lockprotocol
