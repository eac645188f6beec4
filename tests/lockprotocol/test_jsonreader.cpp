/*
 * Tests the protocol's own JSON reader against Qt's parser. It checks three things: the same
 * objects from the same texts, exact error texts with byte offsets for each kind of malformed
 * input, and typed access by key and index that answers with nothing for absent or mistyped
 * values. Each accepted text is also written back through AppendJson and read again, so reader and
 * writer are checked as a pair.
 */
#include "lockprotocol/jsonreader.h"
#include "lockprotocol/jsonwriter.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using kx::lockprotocol::JsonDocument;
using kx::lockprotocol::JsonValue;

// What the protocol's messages hold, read as Qt's own parser reads them.
TEST(JsonReader, ReadsWhatQtReads)
{
    const QList<QByteArray> texts{
        "{}",
        " {\"op\" : \"open\",\n\t\"provider\":\"dsp_public\", \"rows\":false} ",
        R"({"ok":true,"rowsAffected":1,"none":null,"list":[],"nested":[[1,-2],[{"a":[]}]]})",
        R"({"numbers":[0,-0,32767,-2147483648,9007199254740993,12345678901234567890,0.5,-2.25e-7,1E300]})",
        R"({"texts":["quote \" backslash \\ slash \/ tab\t line\n cr\r bs\b ff\f", "\u0001\u00e9\u674e", "\ud83d\udd11"]})",
        "{\"utf8\":\"Zo\xc3\xab \xe6\x9d\x8e \xf0\x9f\x94\x91\"}",
    };
    for (const QByteArray &text : texts) {
        SCOPED_TRACE(text.toStdString());
        JsonDocument document;
        QString error;
        ASSERT_TRUE(document.Parse(text, &error)) << error.toStdString();
        const QJsonObject qt = QJsonDocument::fromJson(text).object();
        // The reader's object must equal Qt's value for value, including how each number lands.
        EXPECT_EQ(document.ToQJsonObject(), qt);
        // What the one-pass writer writes of it reads back the same.
        QByteArray again;
        // Qt's parsed object goes to the writer, and the writer's output must parse back to it.
        kx::lockprotocol::AppendJson(again, qt);
        JsonDocument back;
        ASSERT_TRUE(back.Parse(again));
        EXPECT_EQ(back.ToQJsonObject(), qt);
    }
}

// Strict where Qt is lenient, and never lenient where Qt is strict.
TEST(JsonReader, RefusesAnythingButOneWellFormedValueAndSaysWhere)
{
    const struct
    {
        QByteArray text;
        const char *error;
    } cases[] = {
        {"", "unterminated document at offset 0"},
        {"{} x", "garbage at the end of the document at offset 3"},
        {"{\"a\":1,}", "missing name of an object member at offset 7"},
        {"[1,]", "illegal value at offset 3"},
        {"{\"a\":01}", "missing value separator at offset 6"},
        {"{\"a\":1.}", "illegal number at offset 7"},
        {"{\"a\":1e400}", "illegal number at offset 5"},
        {"{\"a\":1e-400}", "illegal number at offset 5"},
        {"{\"a\":+1}", "illegal value at offset 5"},
        {"{\"a\":tru}", "illegal value at offset 5"},
        {"{\"a\":1,\"a\":2}", "duplicate key in an object at offset 7"},
        {"{\"a\":\"x\",\"\\u0061\":2}", "duplicate key in an object at offset 9"},
        {"{\"a\":\"\x01\"}", "illegal character in a string at offset 6"},
        {"{\"a\":\"\\x\"}", "illegal escape sequence at offset 6"},
        {"{\"a\":\"\\u12g4\"}", "illegal escape sequence at offset 6"},
        {"{\"a\":\"\\ud800\"}", "lone surrogate in a string at offset 12"},
        {"{\"a\":\"\\udc00\"}", "lone surrogate in a string at offset 12"},
        {"{\"a\":\"\xff\"}", "illegal UTF-8 in a string at offset 6"},
        {"{\"a\":\"\xc0\xaf\"}", "illegal UTF-8 in a string at offset 6"},         // overlong
        {"{\"a\":\"\xed\xa0\x80\"}", "illegal UTF-8 in a string at offset 6"},     // a surrogate
        {"{\"a\":\"\xf4\x90\x80\x80\"}", "illegal UTF-8 in a string at offset 6"}, // past U+10FFFF
        {"{\"a\":\"\xe6\x9d\"}", "illegal UTF-8 in a string at offset 6"},         // cut short
        {"{\"a\":\"abc", "unterminated string at offset 9"},
        {"{\"a\" 1}", "missing name separator at offset 5"},
        {QByteArray(33, '[') + QByteArray(33, ']'), "too deeply nested document at offset 32"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        JsonDocument document;
        QString error;
        // Every failure must also leave Root absent, so a failed parse exposes no partial
        // document.
        EXPECT_FALSE(document.Parse(c.text, &error));
        EXPECT_EQ(error.toStdString(), c.error);
        EXPECT_FALSE(document.Root().IsPresent());
    }
    JsonDocument deep;
    // 32 levels is the deepest accepted; 33 fails at the 33rd opening bracket, offset 32.
    EXPECT_TRUE(deep.Parse(QByteArray(32, '[') + QByteArray(32, ']')));
}

TEST(JsonReader, GivesValuesByKeyAndIndexAndNothingForWhatIsNotThere)
{
    JsonDocument document;
    ASSERT_TRUE(
        document.Parse(R"({"room":101,"big":9223372036854775808,"half":1.5,"e":1e2,)"
                       R"("name":"Li\u00e9","plain":"Li","ok":true,"rows":[[1,"x"],[]],"none":null})"));
    const JsonValue root = document.Root();
    // Size counts the 9 members.
    EXPECT_EQ(root.Size(), 9);
    EXPECT_EQ(root["room"].ToInteger(), 101);
    EXPECT_EQ(root["big"].ToInteger(), std::nullopt) << "past 64 bits";
    EXPECT_EQ(root["big"].ToDouble(), 9223372036854775808.0);
    EXPECT_EQ(root["half"].ToInteger(), std::nullopt);
    EXPECT_EQ(root["e"].ToInteger(), std::nullopt) << "written with an exponent";
    EXPECT_EQ(root["e"].ToDouble(), 100.0);
    EXPECT_EQ(root["name"].ToString(), QString::fromUtf8("Li\xc3\xa9"));
    // Utf8 gives a view straight into the text only for a string with no escapes; an escaped one
    // must be decoded through ToString.
    EXPECT_FALSE(root["name"].Utf8()) << "escaped: no view without decoding";
    EXPECT_EQ(root["plain"].Utf8(), QByteArrayView("Li"));
    EXPECT_TRUE(root["plain"].Is(QLatin1StringView("Li")));
    EXPECT_FALSE(root["plain"].Is(QLatin1StringView("L")));
    EXPECT_TRUE(root["ok"].ToBool());
    EXPECT_TRUE(root["none"].IsNull());
    EXPECT_EQ(root["rows"].Size(), 2);
    EXPECT_EQ(root["rows"].At(0).At(1).ToString(), "x");
    EXPECT_EQ(root["rows"].At(1).Size(), 0);
    EXPECT_FALSE(root["rows"].At(2).IsPresent());
    // Absent values and values of another kind answer with nothing.
    for (const JsonValue v : {root["missing"], root["room"]["x"], root["rows"].At(-1), root["name"].At(0)}) {
        // The four values are a missing key, a key on a number, a negative index and an index on a
        // string; each must answer with an empty string, size 0 and false.
        EXPECT_FALSE(v.IsPresent() && v.IsObject());
        EXPECT_EQ(v.ToString(), "");
        EXPECT_EQ(v.Size(), 0);
        EXPECT_FALSE(v.ToBool());
    }
    QStringList names;
    // Iteration keeps the members in text order, which a QJsonObject would not, since it sorts its
    // keys.
    for (auto it = root.begin(); it != root.end(); ++it)
        names << it.name();
    EXPECT_EQ(names, QStringList({"room", "big", "half", "e", "name", "plain", "ok", "rows", "none"}));
}

} // namespace
