/*
 * Runs pmslink's REST front end to end. Each RestApi test starts a simulated lock station as
 * encoder 1 with a blank card on it, then starts pmslink through LinkRig with the REST front and,
 * where asked, more encoders or a FIAS PMS. Room-key calls built by KeyCall are posted through
 * RestClient with Basic or Bearer credentials. Results are checked in the answer JSON, on the
 * card, in the station's tables through Count, in the log and in the metrics, and every 201 answer
 * is checked against the RoomKeyAnswer schema the server serves. The last test starts pmslink as a
 * process to check which credential and TLS setups it refuses.
 */
#include "common/httpget.h"
#include "linkrig.h"
#include "restclient.h"
#include "teststations.h"

#include "e2e/locksystem.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using teststation::ClosedPort;
using teststation::SilentStation;

namespace {

// Both paths serve the same key calls for HOTEL1, one behind the fof/v1 prefix, and the tests
// switch between them.
const QString KeysPath = QStringLiteral("/hotels/HOTEL1/roomKeysOutbound");
const QString FofPath = QStringLiteral("/fof/v1/hotels/HOTEL1/roomKeysOutbound");

// Sends a time as UTC with milliseconds and a Z, the form KeyCall uses for request and start
// times.
QString UtcText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// days from today (UTC) at 06:30 UTC: 12:00 in the hotel's zone (UTC+05:30).
QString NoonIn(int days)
{
    return QDateTime::currentDateTimeUtc().date().addDays(days).toString(Qt::ISODate) +
           QStringLiteral("T06:30:00.000Z");
}
// The same instant as NoonIn, in the form the station shows a card's end: hotel-local date and
// time to the minute, with no zone.
QString CardNoon(int days)
{
    return QDateTime::currentDateTimeUtc().date().addDays(days).toString(Qt::ISODate) +
           QStringLiteral(" 12:00");
}
// The same instant as NoonIn, in the form pmslink writes it in answers: 12:00 with the +05:30
// offset. 06:30 UTC is 12:00 the same day at +05:30, so the UTC date is the local date.
QString AnswerNoon(int days)
{
    return QDateTime::currentDateTimeUtc().date().addDays(days).toString(Qt::ISODate) +
           QStringLiteral("T12:00:00.000+05:30");
}

// A call as OPERA Cloud makes it.
QJsonObject KeyCall(const QString &keyType, const QString &room = QStringLiteral("101"),
                    const QString &confirmation = QStringLiteral("2468024"))
{
    // Sends two reservation ids. The Confirmation one is the one that ends up as the stay's guest
    // name and the card's holder, as the first test shows. The key is valid from now until
    // NoonIn(2).
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return QJsonObject{
        {QStringLiteral("keyType"), keyType},
        {QStringLiteral("encoderTerminal"), QStringLiteral("FO-PC1")},
        {QStringLiteral("encoderId"), QStringLiteral("1")},
        {QStringLiteral("roomKeyType"), QStringLiteral("HardKey")},
        {QStringLiteral("keyUserType"), QStringLiteral("Guest")},
        {QStringLiteral("keyRequestTime"), UtcText(now)},
        {QStringLiteral("roomId"), room},
        {QStringLiteral("noOfKeys"), 1},
        {QStringLiteral("reservationIdList"),
         QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("315790")},
                                {QStringLiteral("type"), QStringLiteral("Reservation")}},
                    QJsonObject{{QStringLiteral("id"), confirmation},
                                {QStringLiteral("type"), QStringLiteral("Confirmation")}}}},
        {QStringLiteral("keyValidityStart"), UtcText(now)},
        {QStringLiteral("keyValidityEnd"), NoonIn(2)},
        {QStringLiteral("userId"), QStringLiteral("JDOE")},
    };
}

// Returns a copy of the call with one field set. A default-constructed QJsonValue, written {}, is
// undefined and removes the field, while QJsonValue::Null keeps the field with a null value.
QJsonObject With(QJsonObject call, const QString &field, const QJsonValue &value)
{
    if (value.isUndefined())
        call.remove(field);
    else
        call.insert(field, value);
    return call;
}

QByteArray Body(const QJsonObject &call)
{
    return QJsonDocument(call).toJson(QJsonDocument::Compact);
}

// LinkRig's user and password as a Basic Authorization value.
QByteArray BasicAuth()
{
    return RestClient::Basic(LinkRig::User, LinkRig::Password);
}

} // namespace

// One station (rooms 101 to 103, a blank card on its encoder) as encoder 1,
// pmslink's REST front over TLS in the zone UTC+05:30.
class RestApi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The station serves rooms 101 to 103, and a card with serial 78563412 lies on its encoder
        // before any call.
        ASSERT_TRUE(station.Start({QStringLiteral("101-103")})) << station.error().toStdString();
        ASSERT_EQ(station.Card({"place", "--serial", "78563412"}), 0);
    }

    // Encoder 1 is always this fixture's station, put ahead of any extra encoders. With fias set,
    // the PMS side is started before the link.
    void StartLink(QList<LinkRig::Coder> more = {}, const QByteArray &settings = {}, bool fias = false)
    {
        more.prepend({QStringLiteral("1"), station.Port()});
        if (fias) {
            ASSERT_TRUE(rig.StartPms()) << rig.error().toStdString();
        }
        ASSERT_TRUE(rig.StartLink(more, {}, LinkRig::Rest{settings, {}})) << rig.error().toStdString();
        // The client talks to the REST port the rig reports once the link has started.
        client = std::make_unique<RestClient>(rig.RestPort());
    }

    RestClient::Reply Call(const QJsonObject &call, const QString &path = KeysPath)
    {
        // Every call made through Call uses Basic credentials. Only 201 answers are held to the
        // answer schema, because other statuses carry error bodies.
        const RestClient::Reply reply = client->Post(path, Body(call), BasicAuth());
        if (reply.status == 201)
            ExpectFitsTheSchema(reply.json);
        return reply;
    }

    // An answer holds every field the served document requires, and no other.
    void ExpectFitsTheSchema(const QJsonObject &answer)
    {
        // The schema is fetched from the running server on the first checked answer of a test and
        // kept in m_answerSchema after that.
        if (m_answerSchema.isEmpty()) {
            m_answerSchema =
                QJsonDocument::fromJson(client->Get(QStringLiteral("/openapi.json")).body)
                    .object()
                    .value(QStringLiteral(
                        "components"))[QStringLiteral("schemas")][QStringLiteral("RoomKeyAnswer")]
                    .toObject();
        }
        const QJsonObject properties = m_answerSchema.value(QStringLiteral("properties")).toObject();
        // A key missing from the schema's properties fails, and so does each required field
        // missing from the answer.
        for (const QString &key : answer.keys())
            EXPECT_TRUE(properties.contains(key)) << key.toStdString() << " is not in the schema";
        for (const QJsonValue &required : m_answerSchema.value(QStringLiteral("required")).toArray())
            EXPECT_TRUE(answer.contains(required.toString()))
                << required.toString().toStdString() << " is missing";
        // responseCode must be one of the values the schema's enum lists.
        const QJsonArray codes =
            properties.value(QStringLiteral("responseCode"))[QStringLiteral("enum")].toArray();
        EXPECT_TRUE(codes.contains(answer.value(QStringLiteral("responseCode"))));
    }

    // Counts the rows of a station table that match an SQL condition; the default '1=1' counts all
    // rows. Both strings are pasted into the query text as given.
    int Count(const QString &table, const QString &where = QStringLiteral("1=1"))
    {
        return station.Rows(QStringLiteral("SELECT * FROM %1 WHERE %2").arg(table, where)).size();
    }

    LockSystem station;
    LinkRig rig;
    std::unique_ptr<RestClient> client;
    QJsonObject m_answerSchema;
};

TEST_F(RestApi, EachKeyTypeIsServedOverHttpsOnBothPathsInTheHotelsLocalTime)
{
    StartLink();
    // A New call on the default path. The answer must come over TLS with the rig's certificate and
    // echo the call's terminal, encoder, room and key kinds.
    const RestClient::Reply made = Call(KeyCall(QStringLiteral("New")));
    ASSERT_EQ(made.status, 201) << made.body.constData();
    EXPECT_EQ(made.certificateDigest, rig.CertificateDigest());
    EXPECT_EQ(made.Text("responseCode"), "OK") << made.body.constData();
    EXPECT_EQ(made.Text("responseText"), "Operation completed successfully");
    for (const char *echoed : {"encoderTerminal", "encoderId", "roomId", "roomKeyType", "keyUserType"})
        EXPECT_EQ(made.json.value(QLatin1StringView(echoed)),
                  KeyCall(QStringLiteral("New")).value(QLatin1StringView(echoed)));
    // Both reservation ids are echoed back, not just the Confirmation one.
    EXPECT_EQ(made.json.value(QStringLiteral("reservationIdList")).toArray().size(), 2);
    // The call gives the end as 06:30 UTC; the answer gives it as 12:00 at +05:30, and the card
    // ends at 12:00 local.
    EXPECT_EQ(made.Text("keyValidityEnd"), AnswerNoon(2));
    EXPECT_TRUE(made.Text("keyValidityStart").endsWith(QStringLiteral("+05:30")));
    EXPECT_TRUE(made.Text("keyCreationTime").endsWith(QStringLiteral("+05:30")));
    // The card opens room 101 until noon in the hotel's time; the holder is
    // the reservation's confirmation number.
    EXPECT_EQ(station.ShowCard().value("room").toInt(), 101);
    EXPECT_EQ(station.ShowCard().value("end").toString(), CardNoon(2));
    // GuestInRecord holds one active stay for room 101, with the confirmation number 2468024 as
    // its guest name.
    EXPECT_EQ(Count("GuestInRecord", "enOverride=0 AND Room=101 AND GuestName='2468024'"), 1);

    // Read sends an empty roomId on the fof path, and the answer takes the room and end from the
    // card.
    const RestClient::Reply read = Call(KeyCall(QStringLiteral("Read"), QString()), FofPath);
    EXPECT_EQ(read.Text("responseCode"), "OK") << read.body.constData();
    EXPECT_EQ(read.Text("roomId"), "101");
    EXPECT_EQ(read.Text("keyValidityEnd"), AnswerNoon(2));

    // Lost is a new key: the occupied room is checked out (its cards revoked), then in.
    EXPECT_EQ(Call(KeyCall(QStringLiteral("Lost"), QStringLiteral("101"), QStringLiteral("2468025")))
                  .Text("responseCode"),
              "OK");
    // After Lost under 2468025 there are two stay rows, the new one under 2468025, and only one
    // card record is still active (cardstatus=0).
    EXPECT_EQ(Count("GuestInRecord"), 2);
    EXPECT_EQ(Count("GuestInRecord", "enOverride=0 AND GuestName='2468025'"), 1);
    EXPECT_EQ(Count("MakeCardRecord", "cardstatus=0"), 1);

    // ReEncode is a duplicate: a second card for the stay, the first stays valid.
    ASSERT_EQ(station.Card({"place", "--serial", "0000ABCD"}), 0);
    // A fresh card is placed first. The call asks for an end one day sooner, and the card shows
    // that sooner end.
    const RestClient::Reply duplicate =
        Call(With(KeyCall(QStringLiteral("ReEncode"), QStringLiteral("101"), QStringLiteral("2468025")),
                  QStringLiteral("keyValidityEnd"), NoonIn(1)),
             FofPath);
    EXPECT_EQ(duplicate.Text("responseCode"), "OK") << duplicate.body.constData();
    EXPECT_EQ(station.ShowCard().value("end").toString(), CardNoon(1));
    // Both cards for room 101 stay active, and the new record names serial 0000ABCD and holder
    // 2468025.
    EXPECT_EQ(Count("MakeCardRecord", "cardstatus=0 AND Room=101"), 2);
    EXPECT_EQ(Count("MakeCardRecord", "Rom='0000ABCD' AND CardType=4 AND Holder='2468025'"), 1);

    // A one-shot key for the show room, its times without a zone: the hotel's own.
    ASSERT_EQ(station.Card({"place", "--serial", "0000BEEF"}), 0);
    // Hotel-local now is UTC plus 5.5 hours. Start and end are written without a zone, so pmslink
    // must read them as hotel time.
    const QDateTime local = QDateTime::currentDateTimeUtc().addSecs(5 * 3600 + 1800);
    const QString start = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:00"));
    const QString end = local.addSecs(3600).toString(QStringLiteral("yyyy-MM-ddTHH:mm:00"));
    QJsonObject oneShot = With(KeyCall(QStringLiteral("OneShot"), QStringLiteral("102")),
                               QStringLiteral("keyValidityStart"), start);
    const RestClient::Reply shot = Call(With(oneShot, QStringLiteral("keyValidityEnd"), end));
    EXPECT_EQ(shot.Text("responseCode"), "OK") << shot.body.constData();
    // The answer gives back the zoneless end with milliseconds added and the hotel's offset.
    EXPECT_EQ(shot.Text("keyValidityEnd"), end + QStringLiteral(".000+05:30"));
    EXPECT_EQ(station.ShowCard().value("room").toInt(), 102);
    // The card ends one hour after the start, shown to the minute.
    EXPECT_EQ(station.ShowCard().value("end").toString(),
              local.addSecs(3600).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    EXPECT_EQ(Count("MakeCardRecord", "Rom='0000BEEF' AND CardType=5 AND Room=102"), 1);

    // Remove at check-out, mostly with no card on the encoder: done all the same.
    ASSERT_EQ(station.Card({"remove"}), 0);
    // No card lies on the encoder, yet Remove answers OK. It ends room 101's stay and deactivates
    // both of its card records.
    const RestClient::Reply removed = Call(KeyCall(QStringLiteral("Remove")));
    EXPECT_EQ(removed.Text("responseCode"), "OK");
    EXPECT_EQ(removed.Text("responseText"), "Keys removed; no card was erased");
    EXPECT_EQ(Count("GuestInRecord", "enOverride=0 AND Room=101"), 0);
    EXPECT_EQ(Count("MakeCardRecord", "cardstatus=0 AND Room=101"), 0);

    // One line per call for the audit trail, without guest data or credentials.
    const QString log = rig.LinkLines().join(u'\n');
    EXPECT_TRUE(
        log.contains(QStringLiteral("rest: encoder 1, terminal FO-PC1, user JDOE: New room 101 -> OK")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("user JDOE: Remove room 101 -> OK"))) << log.toStdString();
    // The password, both reservation ids and the full Authorization value must appear nowhere in
    // the log.
    for (const QByteArray &secret :
         {LinkRig::Password, QByteArray("2468024"), QByteArray("315790"), BasicAuth()})
        EXPECT_FALSE(log.contains(QString::fromLatin1(secret))) << secret.constData();
}

TEST_F(RestApi, OAuthClientsGetTokensThatAreRefusedOnceExpired)
{
    // TokenLifetime=2 makes tokens expire after two seconds, so the test can wait until one runs
    // out.
    StartLink({}, "TokenLifetime=2\n");
    const QByteArray form = "grant_type=client_credentials";
    // The client-credentials grant, with the client's id and secret in a Basic header and a form
    // body.
    const RestClient::Reply issued = client->Finish(client->Start(
        "POST", QStringLiteral("/oauth/token"), form,
        RestClient::Basic(LinkRig::ClientId, LinkRig::ClientSecret), "application/x-www-form-urlencoded"));
    ASSERT_EQ(issued.status, 200) << issued.body.constData();
    EXPECT_EQ(issued.Text("token_type"), "Bearer");
    EXPECT_EQ(issued.json.value(QStringLiteral("expires_in")).toInt(), 2);
    // The token answer must not be cached.
    EXPECT_EQ(issued.Header("Cache-Control"), "no-store");
    const QByteArray token = issued.Text("access_token").toLatin1();
    // 43 characters, the same length TokenStore issues.
    EXPECT_EQ(token.size(), 43); // 256 bits, base64url

    // The same grant with id and secret in the form body instead of a header also works, and
    // yields a new token.
    const RestClient::Reply byForm = client->Finish(
        client->Start("POST", QStringLiteral("/oauth/token"),
                      form + "&client_id=" + LinkRig::ClientId + "&client_secret=" + LinkRig::ClientSecret,
                      {}, "application/x-www-form-urlencoded"));
    EXPECT_EQ(byForm.status, 200);
    EXPECT_NE(byForm.Text("access_token").toLatin1(), token);

    const auto read = [&](const QByteArray &authorization) {
        return client->Post(KeysPath, Body(KeyCall(QStringLiteral("Read"))), authorization);
    };
    // A fresh token is accepted for a key call.
    EXPECT_EQ(read(RestClient::Bearer(token)).status, 201);

    // Bad client credentials, including a user's Basic password, give 401 invalid_client. A form
    // without a grant type gives 400 invalid_request, and another grant type gives 400
    // unsupported_grant_type.
    const struct
    {
        const char *what;
        QByteArray body;
        QByteArray authorization;
        int status;
        const char *error;
    } refusals[] = {
        {"a wrong secret", form, RestClient::Basic(LinkRig::ClientId, "client-secret-0123456788"), 401,
         "invalid_client"},
        {"a user's password", form, BasicAuth(), 401, "invalid_client"},
        {"no grant type", "client_id=x", RestClient::Basic(LinkRig::ClientId, LinkRig::ClientSecret), 400,
         "invalid_request"},
        {"another grant", "grant_type=password", RestClient::Basic(LinkRig::ClientId, LinkRig::ClientSecret),
         400, "unsupported_grant_type"},
    };
    for (const auto &r : refusals) {
        const RestClient::Reply refused =
            client->Finish(client->Start("POST", QStringLiteral("/oauth/token"), r.body, r.authorization,
                                         "application/x-www-form-urlencoded"));
        EXPECT_EQ(refused.status, r.status) << r.what;
        EXPECT_EQ(refused.Text("error"), QLatin1StringView(r.error)) << r.what;
        // Only the 401 answers must carry a challenge, and it asks for Basic.
        if (r.status == 401) {
            EXPECT_TRUE(refused.Header("WWW-Authenticate").startsWith("Basic")) << r.what;
        }
    }

    // A token that was never issued is refused, with invalid_token in the challenge.
    const RestClient::Reply forged = read(RestClient::Bearer("bm90LWEtdG9rZW4"));
    EXPECT_EQ(forged.status, 401);
    EXPECT_TRUE(forged.Header("WWW-Authenticate").contains("error=\"invalid_token\""));
    // Two seconds on, the token is refused.
    EXPECT_TRUE(LockSystem::WaitUntil([&] { return read(RestClient::Bearer(token)).status == 401; }, 10000));
    // Once expired, the token is refused with the same error as a forged one.
    EXPECT_EQ(read(RestClient::Bearer(token)).Text("error"), "invalid_token");

    const QString log = rig.LinkLines().join(u'\n');
    // Neither the issued token nor the client secret may appear in the log.
    for (const QByteArray &secret : {token, LinkRig::ClientSecret})
        EXPECT_FALSE(log.contains(QString::fromLatin1(secret))) << secret.constData();
}

TEST_F(RestApi, WrongCredentialsAndMalformedRequestsAreRefusedBeforeAnyKeyWork)
{
    StartLink();
    const QByteArray call = Body(KeyCall(QStringLiteral("New")));
    // A valid call with 64 KiB of spaces inserted after its opening brace is still valid JSON but
    // passes the body limit.
    QByteArray padded = call;
    padded.insert(1, QByteArray(64 * 1024, ' '));
    // The expected error matches either the answer's error field exactly or the start of its
    // error_description, because refusals carry one or the other.
    const struct
    {
        const char *what;
        QByteArray method;
        QString path;
        QByteArray body;
        QByteArray authorization;
        int status;
        const char *error; // the answer's "error", or what its description says
    } cases[] = {
        {"no credential", "POST", KeysPath, call, {}, 401, "unauthorized"},
        {"a wrong password", "POST", KeysPath, call, RestClient::Basic(LinkRig::User, "opera-password-0124"),
         401, "unauthorized"},
        {"a client's secret as a password", "POST", KeysPath, call,
         RestClient::Basic(LinkRig::ClientId, LinkRig::ClientSecret), 401, "unauthorized"},
        {"a forged token", "POST", KeysPath, call, RestClient::Bearer("AAAA"), 401, "invalid_token"},
        {"another hotel", "POST", QStringLiteral("/hotels/HOTEL2/roomKeysOutbound"), call, BasicAuth(), 404,
         "Hotel HOTEL2 is not served here"},
        {"another path", "POST", QStringLiteral("/hotels/HOTEL1/roomKeys"), call, BasicAuth(), 404,
         "not_found"},
        {"another method", "GET", KeysPath, {}, BasicAuth(), 405, "method_not_allowed"},
        {"no JSON", "POST", FofPath, "{\"keyType\":", BasicAuth(), 400, "The body is not JSON"},
        {"no object", "POST", KeysPath, "[]", BasicAuth(), 400, "The body is not a JSON object"},
        {"no key type", "POST", KeysPath,
         Body(With(KeyCall(QStringLiteral("New")), QStringLiteral("keyType"), {})), BasicAuth(), 400,
         "keyType is missing"},
        {"no request time", "POST", KeysPath,
         Body(With(KeyCall(QStringLiteral("New")), QStringLiteral("keyRequestTime"), QJsonValue::Null)),
         BasicAuth(), 400, "keyRequestTime is missing"},
        {"a time that is none", "POST", KeysPath,
         Body(With(KeyCall(QStringLiteral("New")), QStringLiteral("keyValidityEnd"),
                   QStringLiteral("tomorrow"))),
         BasicAuth(), 400, "keyValidityEnd is not a date-time"},
        {"a flag that is none", "POST", KeysPath,
         Body(
             With(KeyCall(QStringLiteral("New")), QStringLiteral("guestShareFlag"), QStringLiteral("maybe"))),
         BasicAuth(), 400, "guestShareFlag must be true or false"},
        {"a room that is no text", "POST", KeysPath,
         Body(With(KeyCall(QStringLiteral("New")), QStringLiteral("roomId"), QJsonObject{})), BasicAuth(),
         400, "roomId must be text"},
        {"a body over 64 KiB", "POST", KeysPath, padded, BasicAuth(), 400, "The body is over 65536 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const RestClient::Reply reply =
            client->Finish(client->Start(c.method, c.path, c.body, c.authorization));
        EXPECT_EQ(reply.status, c.status) << reply.body.constData();
        const QString error = QString::fromLatin1(c.error);
        EXPECT_TRUE(reply.Text("error") == error || reply.Text("error_description").startsWith(error))
            << reply.body.constData();
        // Every 401 offers both a Basic and a Bearer challenge in the pmslink realm.
        if (c.status == 401) {
            EXPECT_TRUE(reply.Header("WWW-Authenticate").contains("Basic realm=\"pmslink\""));
            EXPECT_TRUE(reply.Header("WWW-Authenticate").contains("Bearer realm=\"pmslink\""));
        }
    }
    // A head over 8 KiB ends the connection with 431.
    const RestClient::Reply huge = client->Finish(client->Start(
        "POST", KeysPath, call, BasicAuth(), "application/json", {{"x-request-id", QByteArray(9000, 'a')}}));
    // A header of 9000 bytes pushes the request head past the 8 KiB limit.
    EXPECT_EQ(huge.status, 431);
    // None of it reached the station.
    EXPECT_EQ(Count("GuestInRecord"), 0);
    // The card still shows room 0, so nothing was written to it.
    EXPECT_EQ(station.ShowCard().value("room").toInt(), 0);
    // The link still serves a valid call after all these refusals.
    EXPECT_EQ(Call(KeyCall(QStringLiteral("New"))).Text("responseCode"), "OK");
}

TEST_F(RestApi, KeysThatCannotBeMadeAreAnsweredWithTheirResponseCode)
{
    StartLink();
    const QJsonObject call = KeyCall(QStringLiteral("New"));
    // One hour ago, used as the end in 'an end passed'.
    const QString past = UtcText(QDateTime::currentDateTimeUtc().addSecs(-3600));
    // Calls the station cannot serve still get 201, with UR and the reason at the start of
    // responseText, not an HTTP error status.
    const struct
    {
        const char *what;
        QJsonObject call;
        const char *code;
        const char *text; // the start of responseText
    } cases[] = {
        {"a stay change", With(call, QStringLiteral("keyType"), QStringLiteral("ModifyStay")), "UR",
         "This lock system writes cards offline: ModifyStay is not available"},
        {"a room move",
         With(With(call, QStringLiteral("keyType"), QStringLiteral("RoomMove")), QStringLiteral("oldRoomId"),
              QStringLiteral("102")),
         "UR", "This lock system writes cards offline: RoomMove is not available"},
        {"a mobile key", With(call, QStringLiteral("roomKeyType"), QStringLiteral("MobileKey")), "UR",
         "This lock system writes cards offline: only HardKey keys can be made, not MobileKey"},
        {"two keys", With(call, QStringLiteral("noOfKeys"), 2), "UR", "One key per call"},
        {"keys that are no number", With(call, QStringLiteral("noOfKeys"), QStringLiteral("two")), "UR",
         "One key per call"},
        {"another key type", With(call, QStringLiteral("keyType"), QStringLiteral("Master")), "UR",
         "Key type 'Master' is not served"},
        {"an encoder of no station", With(call, QStringLiteral("encoderId"), QStringLiteral("7")), "UR",
         "Encoder 7 is not known to this lock system"},
        {"a room the hotel lacks", With(call, QStringLiteral("roomId"), QStringLiteral("999")), "UR",
         "Room 999 is not known to the lock system"},
        {"a room that is no number", With(call, QStringLiteral("roomId"), QStringLiteral("10|Dx")), "UR",
         "Room 10|Dx is not known to the lock system"},
        {"no room", With(call, QStringLiteral("roomId"), QString()), "UR", "roomId is missing"},
        {"no end", With(call, QStringLiteral("keyValidityEnd"), {}), "UR", "keyValidityEnd is missing"},
        {"an end passed",
         With(With(call, QStringLiteral("keyValidityStart"),
                   UtcText(QDateTime::currentDateTimeUtc().addDays(-1))),
              QStringLiteral("keyValidityEnd"), past),
         "UR", "The key's validity ends in the past"},
        {"an end before the start", With(call, QStringLiteral("keyValidityStart"), NoonIn(3)), "UR",
         "The key's validity ends before it starts"},
        {"more rooms", With(call, QStringLiteral("additionalRooms"), QJsonArray{QStringLiteral("102")}), "UR",
         "This lock system makes keys for one room"},
        {"a duplicate without a stay", KeyCall(QStringLiteral("Duplicate"), QStringLiteral("103")), "UR",
         "The room has no open stay"},
        {"a read of a blank card", KeyCall(QStringLiteral("Read")), "UR", "The card holds no key"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const RestClient::Reply reply = Call(c.call);
        EXPECT_EQ(reply.status, 201);
        EXPECT_EQ(reply.Text("responseCode"), QLatin1StringView(c.code)) << reply.body.constData();
        EXPECT_TRUE(reply.Text("responseText").startsWith(QLatin1StringView(c.text)))
            << reply.body.constData();
    }
    // None of the cases opened a stay on the station.
    EXPECT_EQ(Count("GuestInRecord"), 0);

    ASSERT_EQ(station.Card({"remove"}), 0);
    // With the card removed, the same valid New call gets RY and a text that asks for a card.
    const RestClient::Reply noCard = Call(call);
    EXPECT_EQ(noCard.Text("responseCode"), "RY");
    EXPECT_EQ(noCard.Text("responseText"), "No card on the encoder: place a card and try again");
}

TEST_F(RestApi, OraclesOwnLenientFormsAreTaken)
{
    StartLink();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // As a kiosk sends it: numbers and flags as text, empty strings in lists,
    // access areas, track and print data, and fields this server does not know.
    const QByteArray kiosk =
        R"({"keyType":"New","roomKeyType":"HardKey","keyUserType":"Guest","encoderId":"1",
        "encoderTerminal":"KIOSK01","noOfKeys":"1","roomId":"0101","oldRoomId":"","guestShareFlag":"N",
        "OldGuestShareFlag":"","additionalRooms":[""],"oldAdditionalRooms":[""],
        "keyOptions":[{"keyOptionsCode":"SAU","keyOptionDescription":"Sauna"},{"keyOptionsCode":"","keyOptionDescription":""}],
        "keyTrack":{"keyTrack1":"","keyTrack2":"","keyTrack3":""},
        "printData":{"printText":"Welcome","printFile":"","printPicture":""},"cardSerialNumber":"",
        "reservationIdList":[{"id":"2468024","type":"Confirmation"},{"id":"","type":"Reservation"}],
        "keyRequestTime":")" +
        UtcText(now).toLatin1() + R"(","keyValidityStart":")" + UtcText(now).toLatin1() +
        R"(","keyValidityEnd":")" + NoonIn(2).toLatin1() +
        R"(","userId":"ExternalUser","hotelCode":"HOTEL1","futureField":{"x":[1,2]}})";
    // Sent with a content type carrying a charset and with extra headers, none of which may stop
    // the call.
    const RestClient::Reply made =
        client->Finish(client->Start("POST", KeysPath, kiosk, BasicAuth(), "application/json;charset=UTF-8",
                                     {{"x-app-key", "9f3c"},
                                      {"x-request-id", "b3c1-77"},
                                      {"x-originating-application", "OHIP"},
                                      {"externalData", "{}"},
                                      {"Content-Language", "en-US"},
                                      {"Accept-Language", "en"}}));
    ASSERT_EQ(made.status, 201) << made.body.constData();
    EXPECT_EQ(made.Text("responseCode"), "OK") << made.body.constData();
    // noOfKeys sent as the text '1' is answered as the number 1.
    EXPECT_EQ(made.json.value(QStringLiteral("noOfKeys")).toInt(), 1);
    // The stations know no access areas: the one asked for is answered as not granted.
    const QJsonArray options = made.json.value(QStringLiteral("keyOptions")).toArray();
    // The option with an empty code is dropped, leaving SAU, answered with isEnabled false.
    ASSERT_EQ(options.size(), 1);
    EXPECT_EQ(options[0][QStringLiteral("keyOptionsCode")], QStringLiteral("SAU"));
    EXPECT_EQ(options[0][QStringLiteral("isEnabled")], false);
    // Room '0101' opens room 101: the leading zero does not stop the room from being found.
    EXPECT_EQ(station.ShowCard().value("room").toInt(), 101);

    // A duplicate as OPERA sends it: flags as booleans and "Y", the id as a number.
    ASSERT_EQ(station.Card({"place", "--serial", "0000ABCD"}), 0);
    QJsonObject duplicate = KeyCall(QStringLiteral("Duplicate"));
    duplicate.insert(QStringLiteral("guestShareFlag"), true);
    duplicate.insert(QStringLiteral("OldGuestShareFlag"), QStringLiteral("Y"));
    // A numeric confirmation id is taken as text and written as the new card's holder.
    duplicate.insert(QStringLiteral("reservationIdList"),
                     QJsonArray{QJsonObject{{QStringLiteral("id"), 2468024},
                                            {QStringLiteral("type"), QStringLiteral("Confirmation")}}});
    EXPECT_EQ(Call(duplicate).Text("responseCode"), "OK");
    EXPECT_EQ(Count("MakeCardRecord", "Rom='0000ABCD' AND Holder='2468024'"), 1);

    // Oracle's mobile-key form, with an empty encoderId: an answer, not a refusal.
    QJsonObject mobile =
        With(KeyCall(QStringLiteral("New")), QStringLiteral("roomKeyType"), QStringLiteral("MobileKey"));
    // An empty encoderId together with MobileKey still gets a 201 answer, with UR as its code.
    mobile.insert(QStringLiteral("encoderId"), QString());
    const RestClient::Reply mobileKey = Call(mobile);
    EXPECT_EQ(mobileKey.status, 201);
    EXPECT_EQ(mobileKey.Text("responseCode"), "UR");

    // A Remove with empty times.
    QJsonObject remove = KeyCall(QStringLiteral("Remove"));
    // Empty validity times on Remove are not refused, and the stay still ends.
    remove.insert(QStringLiteral("keyValidityStart"), QString());
    remove.insert(QStringLiteral("keyValidityEnd"), QString());
    EXPECT_EQ(Call(remove).Text("responseCode"), "OK");
    EXPECT_EQ(Count("GuestInRecord", "enOverride=0"), 0);
}

TEST_F(RestApi, EncodersWorkAtOnceAndABusyEncoderIsAnsweredAtOnce)
{
    LockSystem second;
    ASSERT_TRUE(second.Start({QStringLiteral("101-103")})) << second.error().toStdString();
    ASSERT_EQ(second.Card({"place", "--serial", "0000BEEF"}), 0);
    // Encoder 2 is a second station with its own card.
    StartLink({{QStringLiteral("2"), second.Port()}});
    // Connections made beforehand, so that the calls below go out in their order.
    EXPECT_EQ(Call(KeyCall(QStringLiteral("Read"))).Text("responseCode"), "UR");

    // Pausing station 1 keeps the next New call on encoder 1 from finishing.
    station.PauseStation(true);
    // Start sends the call without waiting; its reply is collected with Finish later.
    QNetworkReply *held = client->Start("POST", KeysPath, Body(KeyCall(QStringLiteral("New"))), BasicAuth());
    QJsonObject other = KeyCall(QStringLiteral("New"), QStringLiteral("102"));
    other.insert(QStringLiteral("encoderId"), QStringLiteral("2"));
    // The call for encoder 2 finishes while encoder 1 is still held.
    EXPECT_EQ(Call(other).Text("responseCode"), "OK"); // encoder 2 does not wait for encoder 1
    // A second call for encoder 1 while it is held is answered BY at once instead of waiting.
    const RestClient::Reply busy = Call(KeyCall(QStringLiteral("Read")));
    EXPECT_EQ(busy.Text("responseCode"), "BY");
    EXPECT_EQ(busy.Text("responseText"), "Encoder 1 is busy");
    EXPECT_FALSE(held->isFinished());
    station.PauseStation(false);
    // After resuming, the held call completes normally.
    EXPECT_EQ(RestClient::Finish(held).Text("responseCode"), "OK");

    EXPECT_EQ(station.ShowCard().value("room").toInt(), 101);
    EXPECT_EQ(second.ShowCard().value("room").toInt(), 102);
}

TEST_F(RestApi, ASilentStationIsAnsweredURInTimeAndAnUnreachableOneRY)
{
    SilentStation silent;
    // Encoder 3 accepts connections but never answers, and encoder 4 is a closed port.
    // EncoderTimeout=1 keeps the wait for encoder 3 short.
    StartLink({{QStringLiteral("3"), silent.Port()}, {QStringLiteral("4"), ClosedPort()}},
              "EncoderTimeout=1\n");
    const RestClient::Reply quiet =
        Call(With(KeyCall(QStringLiteral("Read")), QStringLiteral("encoderId"), QStringLiteral("3")));
    EXPECT_EQ(quiet.Text("responseCode"), "UR");
    EXPECT_EQ(quiet.Text("responseText"), "Encoder 3 did not answer");
    // The silent station received the request bytes, so the UR came from waiting for an answer,
    // not from a failed send.
    EXPECT_TRUE(silent.Received().startsWith(QByteArray::fromHex("020000000045")));
    const RestClient::Reply away =
        Call(With(KeyCall(QStringLiteral("Read")), QStringLiteral("encoderId"), QStringLiteral("4")));
    EXPECT_EQ(away.Text("responseCode"), "RY");
    EXPECT_EQ(away.Text("responseText"), "Encoder 4 cannot be reached");

    const QByteArray metrics = testhttp::Get(rig.MetricsPort(), QStringLiteral("/metrics")).body;
    // A silent station still counts as reachable in the metrics, while the closed port does not.
    EXPECT_EQ(testhttp::Sample(metrics, R"(pmslink_station_reachable{encoder="1"})"), 1);
    EXPECT_EQ(testhttp::Sample(metrics, R"(pmslink_station_reachable{encoder="3"})"), 1);
    EXPECT_EQ(testhttp::Sample(metrics, R"(pmslink_station_reachable{encoder="4"})"), 0);
}

TEST_F(RestApi, FiasAndRestShareOneEncoderAndNeverRunOnItAtOnce)
{
    // The PMS is started with the link, and the test waits until the PMS logs the link as active.
    StartLink({}, {}, true);
    ASSERT_GE(rig.WaitPms(QStringLiteral("^link active$")), 0);
    EXPECT_EQ(Call(KeyCall(QStringLiteral("Read"))).Text("responseCode"),
              "UR"); // a connection made beforehand
    // The departure date for the FIAS record, two days on, as yyMMdd in local date.
    const QByteArray gd = QDate::currentDate().addDays(2).toString(QStringLiteral("yyMMdd")).toLatin1();

    // A FIAS key request on the encoder: a REST call for it meanwhile is busy.
    station.PauseStation(true);
    // Only log lines written after this point are searched for the incoming KR.
    int from = int(rig.LinkLines().size());
    rig.ToPms("KR|WS3|KC1|RN101|KTN|GNLi|GD" + gd + "|G#1|");
    ASSERT_GE(rig.WaitLink(QStringLiteral("< KR\\|"), from), 0);
    // While FIAS holds encoder 1, a REST call for it is answered BY.
    EXPECT_EQ(Call(KeyCall(QStringLiteral("New"), QStringLiteral("102"))).Text("responseCode"), "BY");
    station.PauseStation(false);
    // After the station resumes, the FIAS answer KA carries ASOK and echoes KC, WS and G#.
    EXPECT_GE(rig.WaitPms(QStringLiteral("^< KA\\|ASOK\\|.*\\|KC1\\|WS3\\|G#1\\|")), 0);

    // A REST call on the encoder: a FIAS request meanwhile waits its turn.
    station.PauseStation(true);
    QNetworkReply *held = client->Start(
        "POST", KeysPath, Body(KeyCall(QStringLiteral("New"), QStringLiteral("102"))), BasicAuth());
    // Waits half a second so the REST call holds the encoder before the FIAS read KZ arrives.
    LockSystem::WaitUntil([] { return false; }, 500); // the call is under way
    from = int(rig.PmsLines().size());
    // This FIAS read is not refused: it waits behind the REST call and then reads the card that
    // call made.
    rig.ToPms("KZ|KC1|WS3|");
    station.PauseStation(false);
    EXPECT_EQ(RestClient::Finish(held).Text("responseCode"), "OK");
    // It read the card the REST call made.
    EXPECT_GE(rig.WaitPms(QStringLiteral("^< KZ\\|ASOK\\|.*\\|RN102\\|"), from), 0);

    const QByteArray metrics = testhttp::Get(rig.MetricsPort(), QStringLiteral("/metrics")).body;
    // Each call is counted once by front, key type and result.
    EXPECT_EQ(testhttp::Sample(metrics, R"(pmslink_calls_total{front="fias",key_type="New",response="OK"})"),
              1);
    EXPECT_EQ(testhttp::Sample(metrics, R"(pmslink_calls_total{front="fias",key_type="Read",response="OK"})"),
              1);
    EXPECT_EQ(testhttp::Sample(metrics, R"(pmslink_calls_total{front="rest",key_type="New",response="BY"})"),
              1);
    EXPECT_EQ(testhttp::Sample(metrics, R"(pmslink_calls_total{front="rest",key_type="New",response="OK"})"),
              1);
    // Both REST New calls, the BY and the OK, have a duration sample.
    EXPECT_EQ(
        testhttp::Sample(metrics, R"(pmslink_call_duration_seconds_count{front="rest",key_type="New"})"), 2);
    EXPECT_EQ(testhttp::Sample(metrics, "pmslink_fias_link_up"), 1);
    EXPECT_EQ(testhttp::Sample(metrics, "pmslink_rest_listening"), 1);
    // No refusal yet: its counter is there at 0; and which build answers.
    EXPECT_EQ(testhttp::Sample(metrics, R"(pmslink_rest_refused_total{status="401"})"), 0);
    // A build-info series must be present.
    EXPECT_TRUE(metrics.contains("pmslink_build_info{version=\"")) << metrics.toStdString();
    // No reservation id appears in the metrics.
    EXPECT_FALSE(metrics.contains("2468024"));
    // Without its PMS, the REST front still serves.
    rig.StopPms();
    // After the PMS stops, pmslink_fias_link_up falls to 0 within the wait, while /healthz still
    // answers 200.
    EXPECT_TRUE(LockSystem::WaitUntil([&] {
        return testhttp::Sample(testhttp::Get(rig.MetricsPort(), QStringLiteral("/metrics")).body,
                                "pmslink_fias_link_up") == 0;
    }));
    EXPECT_EQ(testhttp::Get(rig.MetricsPort(), QStringLiteral("/healthz")).status, 200);
}

TEST_F(RestApi, TheOpenApiDocumentNamesExactlyThePathsThatAreServed)
{
    StartLink();
    const RestClient::Reply document = client->Get(QStringLiteral("/openapi.json"));
    ASSERT_EQ(document.status, 200);
    const QJsonObject paths =
        QJsonDocument::fromJson(document.body).object().value(QStringLiteral("paths")).toObject();
    // The served document names exactly four paths.
    EXPECT_EQ(paths.size(), 4);
    for (auto path = paths.begin(); path != paths.end(); ++path) {
        QString served = path.key();
        // The {hotelId} template is filled with the rig's hotel before the path is called.
        served.replace(QStringLiteral("{hotelId}"), LinkRig::Hotel);
        for (const QString &method : {QStringLiteral("get"), QStringLiteral("post")}) {
            // Each path is tried with GET and POST and an empty body. A method the document names
            // must not give 404, and one it does not name must give 405.
            const RestClient::Reply reply =
                client->Finish(client->Start(method.toUpper().toLatin1(), served, {}, BasicAuth()));
            if (path.value().toObject().contains(method)) {
                EXPECT_NE(reply.status, 404) << served.toStdString() << ' ' << method.toStdString();
            } else {
                EXPECT_EQ(reply.status, 405) << served.toStdString() << ' ' << method.toStdString();
            }
        }
    }
}

TEST(PmsLinkStart, RefusesARestFrontThatWouldExposeCredentials)
{
    TempFolder folder;
    QProcess keygen;
    // lockserver's tls-keygen writes a certificate and key into the folder for the TLS cases.
    keygen.start(testproc::Program(QStringLiteral("lockserver")),
                 {QStringLiteral("tls-keygen"), folder.file(QStringLiteral("tls"))});
    ASSERT_TRUE(keygen.waitForFinished(60000));
    const QString cert = folder.file(QStringLiteral("tls/lockserver.crt"));
    const QString key = folder.file(QStringLiteral("tls/lockserver.key"));
    const auto file = [&](const QString &name, const QByteArray &text, QFile::Permissions mode) {
        const QString path = folder.write(name, text);
        QFile::setPermissions(path, mode);
        return path;
    };
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    const QString good = file(QStringLiteral("good"), "basic opera opera-password-0123\n", owner);
    // The same content as good, but readable by others.
    const QString open =
        file(QStringLiteral("open"), "basic opera opera-password-0123\n", owner | QFile::ReadOther);
    // A client secret shorter than 16 characters.
    const QString shortSecret = file(QStringLiteral("short"), "client opera short\n", owner);
    const QString malformed = file(QStringLiteral("malformed"), "basic opera\n", owner);
    // A copy of the generated key made readable by the group.
    const QString openKey = file(QStringLiteral("open.key"),
                                 folder.read(QStringLiteral("tls/lockserver.key")), owner | QFile::ReadGroup);
    // Every run uses an encoder on port 1 and hotel H, so only the REST options differ between
    // cases.
    const QStringList base{QStringLiteral("--encoder"), QStringLiteral("1=127.0.0.1:1"),
                           QStringLiteral("--hotel"), QStringLiteral("H")};
    const struct
    {
        const char *what;
        QStringList args;
        // A case with no output must start and listen; any other case must exit with code 1 and
        // name the problem on standard error.
        const char *output; // on standard error; nullptr: it starts
    } cases[] = {
        {"a network address without TLS",
         {"--rest", "0.0.0.0:0", "--credentials", good},
         "Refusing to serve the REST API on 0.0.0.0 without TLS"},
        {"the same on purpose", {"--rest", "0.0.0.0:0", "--credentials", good, "--insecure"}, nullptr},
        {"with TLS",
         {"--rest", "0.0.0.0:0", "--credentials", good, "--tls-cert", cert, "--tls-key", key},
         nullptr},
        {"credentials others can read",
         {"--rest", "127.0.0.1:0", "--credentials", open},
         "can be read or changed by others"},
        {"a short secret", {"--rest", "127.0.0.1:0", "--credentials", shortSecret}, "at least 16 characters"},
        {"a line of another form",
         {"--rest", "127.0.0.1:0", "--credentials", malformed},
         "line 1: use basic USER PASSWORD or client CLIENT_ID SECRET"},
        {"a TLS key others can read",
         {"--rest", "127.0.0.1:0", "--credentials", good, "--tls-cert", cert, "--tls-key", openKey},
         "TLS key file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto link = std::make_unique<QProcess>();
        link->setReadChannel(QProcess::StandardError);
        link->start(testproc::Program(QStringLiteral("pmslink")), base + c.args);
        if (!c.output) {
            // A started process is stopped once it listens, before the next case runs.
            EXPECT_NE(testproc::WaitForListening(*link), 0);
            testproc::Stop(link);
            continue;
        }
        ASSERT_TRUE(link->waitForFinished(10000));
        EXPECT_EQ(link->exitCode(), 1);
        const QString error = QString::fromUtf8(link->readAllStandardError());
        EXPECT_TRUE(error.contains(QLatin1StringView(c.output))) << error.toStdString();
        // The refusal must not show the password from the credentials file.
        EXPECT_FALSE(error.contains(QStringLiteral("opera-password"))) << error.toStdString();
    }
}
