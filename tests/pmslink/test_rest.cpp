/*
 * Tests the parts of the REST front that need no network. ParseRoomKeyRequest and ParseKeyTime
 * read a room-key call, leniently where the PMS sends loose forms. The bundled openapi.json is
 * compared with the route, request-field and answer-field tables the code serves. Credentials
 * reads the credentials file, and DecodeBasic and BearerToken read the Authorization header.
 * TokenStore issues and expires bearer tokens on an injected clock. The helpers build request
 * bodies from one prefix of required fields and load the schema from the Qt resource.
 */
#include "credentials.h"
#include "restfront.h"
#include "roomkeyanswer.h"
#include "roomkeyrequest.h"
#include "tokens.h"

#include "common/tempfolder.h"
#include "platform/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <set>

using namespace pms;
using namespace pms::rest;

namespace {

// Holds every field a request needs but leaves the object unclosed. Callers append more fields,
// each starting with a comma, and Parse adds the closing brace.
const QByteArray Minimal = R"({"keyType":"New","encoderTerminal":"T","encoderId":"1","roomKeyType":"HardKey",
    "keyUserType":"Guest","keyRequestTime":"2024-02-26T16:16:10.295Z")";

// Parses Minimal plus the given fields. The problem text is handed back only when the caller gives
// a place for it.
std::optional<RoomKeyRequest> Parse(const QByteArray &more, QString *problem = nullptr)
{
    QString why;
    const std::optional<RoomKeyRequest> request = ParseRoomKeyRequest(Minimal + more + '}', why);
    if (problem)
        *problem = why;
    return request;
}

QJsonObject OpenApi()
{
    // Read from the Qt resource system. If the resource is missing, open fails, readAll gives
    // nothing and the result is an empty object, which the OpenApi test catches with its isEmpty
    // check.
    QFile file(QStringLiteral(":/pmslink/openapi.json"));
    file.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonObject Schema(const char *name)
{
    // A missing key at any level yields an undefined value, so an unknown schema name gives an
    // empty object rather than an error.
    return OpenApi()[QStringLiteral("components")][QStringLiteral("schemas")][QLatin1StringView(name)]
        .toObject();
}

// Both overloads turn object keys or list entries into sets, so comparisons ignore order and
// duplicates.
std::set<QString> Names(const QJsonObject &object)
{
    const QStringList keys = object.keys();
    return std::set<QString>(keys.begin(), keys.end());
}

std::set<QString> Names(const QJsonArray &array)
{
    std::set<QString> names;
    for (const QJsonValue &v : array)
        names.insert(v.toString());
    return names;
}

} // namespace

TEST(RoomKeyRequest, TakesTheLenientFormsOperaSends)
{
    // Each case adds fields to Minimal and states the expected share flag, the key count, and
    // whether that count was readable.
    const struct
    {
        QByteArray more;
        bool share;
        qint64 keys;
        bool keysValid;
    } cases[] = {
        {"", false, 1, true},
        {R"(,"guestShareFlag":true,"noOfKeys":1)", true, 1, true},
        {R"(,"guestShareFlag":"true","noOfKeys":"1")", true, 1, true},
        {R"(,"guestShareFlag":"Y","noOfKeys":" 2 ")", true, 2, true},
        {R"(,"guestShareFlag":"N","noOfKeys":"")", false, 1, true},
        {R"(,"guestShareFlag":"","noOfKeys":"one")", false, 1, false},
        {R"(,"guestShareFlag":"false","noOfKeys":1.5)", false, 0, false},
        {R"(,"guestShareFlag":null,"noOfKeys":null)", false, 1, true},
    };
    // The flag takes true, 'true' and 'Y' as set, and 'N', '', 'false' and null as not set. The
    // count takes a number or trimmed numeric text such as ' 2 '. Absent, null and empty counts
    // give 1, while 'one' and 1.5 mark the count invalid instead of refusing the body.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.more.constData());
        const std::optional<RoomKeyRequest> request = Parse(c.more);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->guestShareFlag, c.share);
        EXPECT_EQ(request->noOfKeysValid, c.keysValid);
        // noOfKeys is compared only when it is valid, so the value kept for an invalid count is
        // not fixed by this test.
        if (c.keysValid) {
            EXPECT_EQ(request->noOfKeys, c.keys);
        }
    }

    // Empty list entries are dropped and text entries are trimmed, so ' 102 ' becomes '102'. The
    // number 103 becomes text, and a single object where a list is expected counts as a list of
    // one. The keyOption with an empty code is dropped, and unknown fields and a keyTrack of any
    // form are ignored.
    const std::optional<RoomKeyRequest> lists = Parse(
        R"(,"additionalRooms":["", " 102 ", 103],"reservationIdList":{"id":2468024,"type":"Confirmation"},
           "keyOptions":[{"keyOptionsCode":"","keyOptionDescription":""},{"keyOptionsCode":"SAU"}],
           "encoderId":7,"keyTrack":"anything","unknown":[1])");
    ASSERT_TRUE(lists);
    EXPECT_EQ(lists->additionalRooms, QStringList({QStringLiteral("102"), QStringLiteral("103")}));
    ASSERT_EQ(lists->reservationIdList.size(), 1);
    EXPECT_EQ(lists->reservationIdList[0].id, QStringLiteral("2468024"));
    ASSERT_EQ(lists->keyOptions.size(), 1);
    EXPECT_EQ(lists->encoderId, QStringLiteral("7"));
}

TEST(RoomKeyRequest, ReadsTimesWithAZoneIntoLocalTimeAndTimesWithoutOneAsLocal)
{
    const QDateTime utc(QDate(2024, 2, 26), QTime(16, 16, 10, 295), Qt::UTC);
    // A zone in the text is honoured: 21:46:10.295 at +05:30 and 16:16:10.295Z are the same
    // instant.
    EXPECT_EQ(*ParseKeyTime(QStringLiteral("2024-02-26T16:16:10.295Z")), utc);
    EXPECT_EQ(*ParseKeyTime(QStringLiteral("2024-02-26T21:46:10.295+05:30")), utc);
    // The result is converted to local time, whatever zone the text gave.
    EXPECT_EQ(ParseKeyTime(QStringLiteral("2024-02-26T16:16:10Z"))->timeSpec(), Qt::LocalTime);
    // A text without a zone is read as local time, and a space instead of 'T' is also taken.
    EXPECT_EQ(*ParseKeyTime(QStringLiteral("2024-02-26 16:16:10")),
              QDateTime(QDate(2024, 2, 26), QTime(16, 16, 10), Qt::LocalTime));
    // An empty text, a word, an impossible date such as 30 February, and a day-first format all
    // give no time. None of them is corrected.
    for (const char *none : {"", "tomorrow", "2024-02-30T10:00:00Z", "26.02.2024 10:00"})
        EXPECT_FALSE(ParseKeyTime(QString::fromLatin1(none))) << none;
    // Answers carry the local offset.
    EXPECT_TRUE(FormatKeyTime(utc).startsWith(QStringLiteral("2024-02-26T")))
        << FormatKeyTime(utc).toStdString();
    // Formatting a time and parsing it back gives the same instant, milliseconds included.
    EXPECT_EQ(*ParseKeyTime(FormatKeyTime(utc)), utc);
}

TEST(RoomKeyRequest, RefusesABodyThatIsNoneNamingTheProblem)
{
    // Each problem text is checked only by its start, so more detail may follow it.
    const struct
    {
        QByteArray body;
        const char *problem;
    } cases[] = {
        {"", "The body is not JSON"},
        {"[1]", "The body is not a JSON object"},
        {R"({"keyType":"New"})", "encoderTerminal is missing"},
        {Minimal + R"(,"roomId":[101]})", "roomId must be text"},
        {Minimal + R"(,"keyValidityEnd":12})", "keyValidityEnd must be a date-time text"},
        {Minimal + R"(,"noOfKeys":true})", "noOfKeys must be a number"},
        {Minimal + R"(,"OldGuestShareFlag":"yes"})", "OldGuestShareFlag must be true or false"},
        {Minimal + R"(,"reservationIdList":[1]})", "reservationIdList must be a list of objects"},
        {Minimal + R"(,"additionalRooms":[{}]})", "additionalRooms must be a list of texts"},
    };
    for (const auto &c : cases) {
        QString problem;
        EXPECT_FALSE(ParseRoomKeyRequest(c.body, problem)) << c.body.constData();
        EXPECT_TRUE(problem.startsWith(QLatin1StringView(c.problem))) << problem.toStdString();
    }
    QString problem;
    // Blanking keyRequestTime's value leaves an empty string. It is refused as missing, not as a
    // malformed time, and here the whole problem text is compared.
    const QByteArray noTime = QByteArray(Minimal).replace("2024-02-26T16:16:10.295Z", "");
    EXPECT_FALSE(ParseRoomKeyRequest(noTime + '}', problem));
    EXPECT_EQ(problem, QStringLiteral("keyRequestTime is missing"));
}

TEST(OpenApi, DescribesTheRoutesAndFieldsTheCodeServes)
{
    const QJsonObject document = OpenApi();
    ASSERT_FALSE(document.isEmpty());
    // Only an OpenAPI 3.x document passes.
    EXPECT_TRUE(document.value(QStringLiteral("openapi")).toString().startsWith(QStringLiteral("3.")));

    std::set<QString> routes;
    // Each route becomes 'path method' with the method lower-cased, the form the document's paths
    // object uses, so the two sides compare as sets.
    for (const RouteSpec &r : Routes())
        routes.insert(QString::fromLatin1(r.path) + u' ' + QString::fromLatin1(r.method).toLower());
    std::set<QString> described;
    const QJsonObject paths = document.value(QStringLiteral("paths")).toObject();
    for (auto path = paths.begin(); path != paths.end(); ++path)
        for (const QString &method : path.value().toObject().keys())
            described.insert(path.key() + u' ' + method);
    EXPECT_EQ(described, routes);

    const QJsonObject request = Schema("RoomKeyRequest");
    std::set<QString> fields, required;
    // The schema's properties must be exactly the parsed fields, and its required list exactly the
    // fields marked required, so adding a field to one side alone fails here.
    for (const FieldSpec &f : RequestFields()) {
        fields.insert(QString::fromLatin1(f.name));
        if (f.required)
            required.insert(QString::fromLatin1(f.name));
    }
    EXPECT_EQ(Names(request.value(QStringLiteral("properties")).toObject()), fields);
    EXPECT_EQ(Names(request.value(QStringLiteral("required")).toArray()), required);

    // The same two-way check for the answer schema and AnswerFields.
    const QJsonObject answer = Schema("RoomKeyAnswer");
    std::set<QString> answerFields, answerRequired;
    for (const AnswerField &f : AnswerFields()) {
        answerFields.insert(QString::fromLatin1(f.name));
        if (f.required)
            answerRequired.insert(QString::fromLatin1(f.name));
    }
    EXPECT_EQ(Names(answer.value(QStringLiteral("properties")).toObject()), answerFields);
    EXPECT_EQ(Names(answer.value(QStringLiteral("required")).toArray()), answerRequired);

    // The answer built for a full request holds only fields the document names.
    QString problem;
    // Every optional group is filled, so AnswerJson has a value for each answer field.
    const std::optional<RoomKeyRequest> full = ParseRoomKeyRequest(
        Minimal + R"(,"roomId":"101","noOfKeys":1,"reservationIdList":[{"id":"1","type":"Confirmation"}],
                     "keyValidityStart":"2024-02-26T16:16:10Z","keyValidityEnd":"2024-02-28T10:00:00Z",
                     "keyOptions":[{"keyOptionsCode":"SAU","keyOptionDescription":"Sauna"}]})",
        problem);
    ASSERT_TRUE(full) << problem.toStdString();
    // Equality means the built answer holds every answer field as well as no others.
    const QJsonObject built =
        AnswerJson(*full, KeyResult{"OK", QStringLiteral("done"), {}, {}, {}}, QDateTime::currentDateTime());
    EXPECT_EQ(Names(built), answerFields);
}

TEST(Credentials, AreReadFromAnOwnerOnlyFileAndComparedWhole)
{
    TempFolder folder;
    // Writes the text into the temporary folder and sets its permissions: owner read and write
    // unless a case passes another mode.
    const auto file = [&](const QByteArray &text,
                          QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner) {
        const QString path = folder.write(QStringLiteral("credentials"), text);
        QFile::setPermissions(path, mode);
        return path;
    };
    // The comment line and the blank line are skipped. Each other line gives a kind, a name and a
    // secret.
    const Credentials credentials = Credentials::Read(
        file("# OPERA's service account and its OAuth client\n\nbasic opera opera-password-0123\n"
             "client opera-client client-secret-0123456789\n"));
    EXPECT_EQ(credentials.Count(Credentials::Kind::Basic), 1);
    // A secret must match in full: one character short or one too many fails, and names are
    // case-sensitive.
    EXPECT_TRUE(credentials.Check(Credentials::Kind::Basic, "opera", "opera-password-0123"));
    EXPECT_FALSE(credentials.Check(Credentials::Kind::Basic, "opera", "opera-password-012"));
    EXPECT_FALSE(credentials.Check(Credentials::Kind::Basic, "opera", "opera-password-01234"));
    EXPECT_FALSE(credentials.Check(Credentials::Kind::Basic, "Opera", "opera-password-0123"));
    // A client's id and secret are not taken as Basic credentials, because each kind is checked
    // only against entries of that kind.
    EXPECT_FALSE(credentials.Check(Credentials::Kind::Basic, "opera-client", "client-secret-0123456789"));
    EXPECT_TRUE(credentials.Check(Credentials::Kind::Client, "opera-client", "client-secret-0123456789"));

    // Each refusal throws kx::Error. Its text must name the problem and the line where one
    // applies, and must hold no part of a secret.
    const struct
    {
        QByteArray text;
        QFile::Permissions mode;
        const char *error;
    } refused[] = {
        {"basic opera opera-password-0123\n", QFile::ReadOwner | QFile::ReadGroup,
         "can be read or changed by others"},
        {"basic opera\n", QFile::ReadOwner, "line 1: use basic USER PASSWORD"},
        {"digest opera opera-password-0123\n", QFile::ReadOwner, "line 1: use basic USER PASSWORD"},
        {"basic op:era opera-password-0123\n", QFile::ReadOwner, "a name may not contain ':'"},
        {"client c short\n", QFile::ReadOwner, "at least 16 characters"},
        {"basic a opera-password-0123\nbasic a opera-password-4567\n", QFile::ReadOwner,
         "line 2: 'a' is given twice"},
        {"# nothing\n", QFile::ReadOwner, "holds no credential"},
    };
    // Reaching ADD_FAILURE means Read returned normally for a file it should have refused.
    for (const auto &r : refused) {
        try {
            Credentials::Read(file(r.text, r.mode));
            ADD_FAILURE() << r.text.constData() << " was taken";
        } catch (const kx::Error &e) {
            const QString what = QString::fromUtf8(e.what());
            EXPECT_TRUE(what.contains(QLatin1StringView(r.error))) << what.toStdString();
            // 'password-' occurs only inside the secrets, so its absence shows that no secret is
            // echoed in the error.
            EXPECT_FALSE(what.contains(QStringLiteral("password-"))) << what.toStdString();
        }
    }

    QByteArray user, password;
    // Only the first ':' separates user from password, so 'a:b:c' gives user 'a' and password
    // 'b:c'.
    EXPECT_TRUE(DecodeBasic("Basic " + QByteArray("a:b:c").toBase64(), user, password));
    EXPECT_EQ(user, "a");
    EXPECT_EQ(password, "b:c");
    // Invalid base64, a decoded value without ':', and another scheme are all refused.
    EXPECT_FALSE(DecodeBasic("Basic !!!", user, password));
    EXPECT_FALSE(DecodeBasic("Basic " + QByteArray("nocolon").toBase64(), user, password));
    EXPECT_FALSE(DecodeBasic("Bearer abc", user, password));
    // The scheme matches without regard to case, and spaces around the token are trimmed. A header
    // of any other scheme gives an empty token.
    EXPECT_EQ(BearerToken("bearer  abc "), "abc");
    EXPECT_EQ(BearerToken("Basic abc"), "");
}

TEST(TokenStore, TokensAreRandomAndRefusedFromTheirEnd)
{
    qint64 now = 1000;
    // The clock is injected, so the test moves time by changing now. The steps below show a
    // lifetime of 3600 seconds on a clock counting milliseconds.
    TokenStore tokens(3600, [&now] { return now; });
    const QByteArray first = tokens.Issue();
    const QByteArray second = tokens.Issue();
    // 43 characters is 256 random bits in unpadded base64url.
    EXPECT_EQ(first.size(), 43);
    EXPECT_NE(first, second);
    EXPECT_TRUE(tokens.Valid(first));
    // A prefix of a valid token is refused because the whole token is compared.
    EXPECT_FALSE(tokens.Valid(first.left(42)));
    EXPECT_FALSE(tokens.Valid(""));
    now += 3600 * 1000 - 1;
    EXPECT_TRUE(tokens.Valid(second));
    // At exactly the issue time plus 3,600,000 ms both tokens are refused, so a token's end is
    // exclusive.
    now += 1;
    EXPECT_FALSE(tokens.Valid(first));
    EXPECT_FALSE(tokens.Valid(second));

    // Beyond the limit, the oldest token goes.
    const QByteArray oldest = tokens.Issue();
    now += 1;
    for (int i = 1; i < TokenStore::MaxTokens; ++i)
        tokens.Issue();
    // first and second have expired and do not push oldest out: oldest plus MaxTokens - 1 more
    // tokens all fit.
    EXPECT_TRUE(tokens.Valid(oldest));
    // One token over the limit evicts the earliest one issued.
    tokens.Issue();
    EXPECT_FALSE(tokens.Valid(oldest));
}
