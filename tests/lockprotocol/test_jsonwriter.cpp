/*
 * Tests AppendJson, which writes a QJsonObject in one pass. Its bytes must equal Qt's compact
 * output and read back to the same object, and values that JSON cannot spell must still yield text
 * that Qt parses.
 */
#include "lockprotocol/jsonwriter.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

namespace {

QByteArray Written(const QJsonObject &o)
{
    // Each call writes into a new, empty buffer.
    QByteArray out;
    kx::lockprotocol::AppendJson(out, o);
    return out;
}

// What the protocol's messages hold: texts of every kind, numbers whole and
// not, nested rows; each written as Qt's own writer does, and read back whole.
TEST(JsonWriter, WritesWhatQtWritesAndReadsBack)
{
    const QList<QJsonObject> cases{
        {},
        {{"op", "open"},
         {"provider", "dsp_public"},
         {"sql", "select top 1 room from roominfo Where (Room =101)"}},
        {{"ok", true}, {"rowsAffected", 1}, {"skipped", false}, {"none", QJsonValue::Null}},
        {{"texts",
          QJsonArray{"quote \" backslash \\ slash /", "tab\tline\nreturn\r\b\f", QString(QChar(0x01)),
                     QString::fromUtf8("Zoë 李 \xF0\x9F\x94\x91"), QString(QChar(0x7F)), ""}}},
        {{"numbers", QJsonArray{0, -1, 32767, 2147483648LL, std::numeric_limits<qint64>::max(), 0.5, -2.25,
                                1e-7, 1e300, 123456789.125, 9007199254740993.0}}},
        {{"rows", QJsonArray{QJsonArray{QJsonArray{"Rom", "78563412"}, QJsonArray{"Room", 101}},
                             QJsonArray{QJsonObject{{"name", "room"}, {"type", "integer"}}}}}},
    };
    for (const QJsonObject &o : cases) {
        const QByteArray ours = Written(o);
        // Byte equality with Qt's compact form pins down key order, how numbers are spelled and
        // which characters are escaped.
        EXPECT_EQ(ours, QJsonDocument(o).toJson(QJsonDocument::Compact)) << ours.constData();
        EXPECT_EQ(QJsonDocument::fromJson(ours).object(), o) << ours.constData();
    }
}

TEST(JsonWriter, NumbersWithoutAJsonFormAndLoneSurrogatesStillGiveValidJson)
{
    // Infinity and NaN have no JSON spelling and must come back as null. A lone high surrogate
    // must become U+FFFD while the character after it survives.
    const QJsonObject o{{"inf", std::numeric_limits<double>::infinity()},
                        {"nan", std::numeric_limits<double>::quiet_NaN()},
                        {"lone", QString(QChar(0xD800)) + QStringLiteral("x")}};
    QJsonParseError error{};
    const QJsonObject back = QJsonDocument::fromJson(Written(o), &error).object();
    // Here only a clean parse is required; the exact bytes are not compared with Qt's.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << Written(o).constData();
    EXPECT_TRUE(back.value("inf").isNull());
    EXPECT_TRUE(back.value("nan").isNull());
    EXPECT_EQ(back.value("lone").toString(), QString(QChar(0xFFFD)) + QStringLiteral("x"));
}

} // namespace
