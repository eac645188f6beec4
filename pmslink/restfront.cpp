/*
 * Serves the REST front over the shared HTTP server; the constructor sets up TLS, error bodies,
 * logging and one route for each entry of Routes. Token calls check client credentials and hand
 * out bearer tokens from the TokenStore. Key calls check a bearer token or a Basic credential,
 * then the hotel and the JSON body. A key call is then either answered at once from PlanCall or
 * sent as a KeyJob to the encoder the router finds, and answered from the job's callback. Every
 * key call, whether answered at once or later, goes through one answer lambda that replies, writes
 * one audit line and counts the call in the metrics.
 */
#include "restfront.h"

#include "credentials.h"
#include "linklog.h"
#include "linkmetrics.h"
#include "restcall.h"
#include "roomkeyanswer.h"
#include "router.h"
#include "tokens.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>

namespace pms::rest {

namespace {

using kx::http::Reply;
using kx::http::Request;
using kx::http::Response;

const QByteArray JsonType = QByteArrayLiteral("application/json;charset=UTF-8");
const QString Realm = QStringLiteral("pmslink");
const QString OpenApiResource = QStringLiteral(":/pmslink/openapi.json");

// Key calls that pass the credential, hotel and parse checks are answered with 201, also when
// responseCode refuses the key; the outcome is in the body.
constexpr int KeyAnswered = 201;

QByteArray Json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// An application/x-www-form-urlencoded body as names and values.
QHash<QString, QString> FormFields(const QByteArray &body)
{
    QHash<QString, QString> fields;
    // For example, "a=1&b=x%20y+z&a=2" gives a as "1" and b as "x y z". '+' becomes a space before
    // percent-decoding, the first of repeated names wins, a name without '=' maps to an empty
    // value, and empty names are skipped.
    for (QByteArray pair : body.split('&')) {
        pair.replace('+', ' ');
        const qsizetype eq = pair.indexOf('=');
        const QString name =
            QString::fromUtf8(QByteArray::fromPercentEncoding(pair.left(eq < 0 ? pair.size() : eq)));
        if (!name.isEmpty() && !fields.contains(name))
            fields.insert(name, eq < 0
                                    ? QString()
                                    : QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(eq + 1))));
    }
    return fields;
}

// Text from a request as the log may show it: no control characters, short.
QString LogText(const QString &text)
{
    QString out;
    // Only the first 32 characters are kept and unprintable ones become '?', so request text
    // cannot break or flood a log line; empty text shows as '-'.
    for (const QChar c : text.left(32))
        out += c.isPrint() ? c : QChar(u'?');
    return out.isEmpty() ? QStringLiteral("-") : out;
}

} // namespace

// The list is built once; the constructor routes by path, so any path other than the document and
// the token endpoint is served as a key call.
const std::vector<RouteSpec> &Routes()
{
    static const std::vector<RouteSpec> routes = {
        {"GET", "/openapi.json"},
        {"POST", "/oauth/token"},
        {"POST", "/hotels/{hotelId}/roomKeysOutbound"},
        {"POST", "/fof/v1/hotels/{hotelId}/roomKeysOutbound"},
    };
    return routes;
}

RestFront::RestFront(Options options, const Credentials &credentials, TokenStore &tokens, Router &router,
                     kx::ProgramFolder folder, LinkLog &log, LinkMetrics *metrics, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_credentials(credentials), m_tokens(tokens),
      m_router(router), m_folder(std::move(folder)), m_log(log), m_metrics(metrics),
      m_server(m_options.limits)
{
    if (m_options.tls)
        m_server.SetTls(*m_options.tls);
    // Paths other than the token endpoint and the document need a credential,
    // also those that name nothing served: a stranger learns nothing from them.
    m_server.SetErrorBody([this](const kx::http::Request *request, int status, const QString &problem) {
        const bool open = request && (request->path == "/oauth/token" || request->path == "/openapi.json");
        // Only a 404 or 405 on a closed path becomes a 401, and only for a caller without a valid
        // credential; a caller with one gets the plain error. Other statuses, and errors that come
        // with no request, keep their own body.
        if (request && !open && (status == 404 || status == 405)) {
            if (std::optional<Response> refusal = Unauthorized(*request))
                return *refusal;
        }
        static const QHash<int, QByteArray> names = {
            {400, "invalid_request"},    {404, "not_found"},
            {405, "method_not_allowed"}, {408, "request_timeout"},
            {411, "length_required"},    {431, "request_header_fields_too_large"},
            {501, "not_implemented"},    {505, "http_version_not_supported"}};
        // A status missing from the table gets the generic name "error".
        return Error(status, names.value(status, "error"), problem);
    });
    m_server.SetLog([this](const QString &text) { m_log.Note(QStringLiteral("rest: ") + text); });
    // The document takes no body (limit 0), while the token and key routes each get their own body
    // limit.
    for (const RouteSpec &route : Routes()) {
        const QString path = QString::fromLatin1(route.path);
        if (path == u"/openapi.json")
            m_server.Route(route.method, path, 0,
                           [this](const Request &rq, Reply r) { ServeOpenApi(rq, r); });
        else if (path == u"/oauth/token")
            m_server.Route(route.method, path, MaxTokenBody,
                           [this](const Request &rq, Reply r) { ServeToken(rq, r); });
        else
            m_server.Route(route.method, path, MaxKeyBody,
                           [this](const Request &rq, Reply r) { ServeKeys(rq, r); });
    }
}

quint16 RestFront::Listen(const QHostAddress &address, quint16 port)
{
    return m_server.Listen(address, port);
}

Response RestFront::Error(int status, const QByteArray &error, const QString &description) const
{
    // Every error body built here counts as a refusal in the metrics, the 401s from Unauthorized
    // and ServeToken included.
    if (m_metrics)
        m_metrics->RestRefused(status);
    return Response{status,
                    JsonType,
                    Json({{QStringLiteral("error"), QString::fromLatin1(error)},
                          {QStringLiteral("error_description"), description}}),
                    {}};
}

void RestFront::ServeOpenApi(const Request &, const Reply &reply)
{
    QFile file(OpenApiResource);
    file.open(QIODevice::ReadOnly);
    reply(Response{200, JsonType, file.readAll(), {}});
}

std::optional<Response> RestFront::Unauthorized(const Request &request)
{
    const QByteArray authorization = request.Header("authorization");
    const QByteArray token = BearerToken(authorization);
    QByteArray user, password;
    // When the header carries a bearer token, only the token counts; Basic credentials are checked
    // only when no bearer token is present.
    if (!token.isEmpty() && m_tokens.Valid(token))
        return std::nullopt;
    if (token.isEmpty() && DecodeBasic(authorization, user, password) &&
        m_credentials.Check(Credentials::Kind::Basic, user, password))
        return std::nullopt;
    // The refusal is invalid_token when a token was given and failed, and plain unauthorized
    // otherwise; it offers both Basic and Bearer challenges in two WWW-Authenticate headers.
    Response refusal =
        token.isEmpty()
            ? Error(401, "unauthorized",
                    QStringLiteral("A valid credential is needed: HTTP Basic or a bearer token"))
            : Error(401, "invalid_token", QStringLiteral("The bearer token is not valid or has expired"));
    refusal.headers.append(
        {"WWW-Authenticate", QStringLiteral("Basic realm=\"%1\", charset=\"UTF-8\"").arg(Realm).toLatin1()});
    refusal.headers.append(
        {"WWW-Authenticate",
         token.isEmpty()
             ? QStringLiteral("Bearer realm=\"%1\"").arg(Realm).toLatin1()
             : QStringLiteral("Bearer realm=\"%1\", error=\"invalid_token\"").arg(Realm).toLatin1()});
    return refusal;
}

void RestFront::ServeToken(const Request &request, const Reply &reply)
{
    const QHash<QString, QString> form = FormFields(request.body);
    // The client authenticates with HTTP Basic, or with form fields.
    QByteArray id, secret;
    // Basic credentials in the header take precedence over the form fields; the form is still read
    // for grant_type.
    if (!DecodeBasic(request.Header("authorization"), id, secret)) {
        id = form.value(QStringLiteral("client_id")).toUtf8();
        secret = form.value(QStringLiteral("client_secret")).toUtf8();
    }
    // The client is checked before grant_type, so a caller without valid client credentials learns
    // nothing about grant handling.
    if (!m_credentials.Check(Credentials::Kind::Client, id, secret)) {
        Response refusal =
            Error(401, "invalid_client", QStringLiteral("The client id or secret is not valid"));
        refusal.headers.append(
            {"WWW-Authenticate", QStringLiteral("Basic realm=\"%1\"").arg(Realm).toLatin1()});
        return reply(refusal);
    }
    const QString grant = form.value(QStringLiteral("grant_type"));
    if (grant.isEmpty())
        return reply(Error(400, "invalid_request", QStringLiteral("grant_type is missing")));
    if (grant != u"client_credentials")
        return reply(
            Error(400, "unsupported_grant_type", QStringLiteral("Only client_credentials is granted")));
    const QJsonObject answer{{QStringLiteral("access_token"), QString::fromLatin1(m_tokens.Issue())},
                             {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                             {QStringLiteral("expires_in"), m_tokens.lifetimeSeconds()}};
    // The no-store and no-cache headers keep the issued token out of caches.
    reply(Response{200, JsonType, Json(answer), {{"Cache-Control", "no-store"}, {"Pragma", "no-cache"}}});
}

void RestFront::ServeKeys(const Request &request, const Reply &reply)
{
    if (std::optional<Response> refusal = Unauthorized(request))
        return reply(*refusal);
    const QString hotel = request.params.value(QStringLiteral("hotelId"));
    // The hotel is checked only after the credential, so a caller without one cannot tell which
    // hotel is served.
    if (hotel != m_options.hotel)
        return reply(
            Error(404, "not_found", QStringLiteral("Hotel %1 is not served here").arg(hotel.left(40))));
    QString problem;
    const std::optional<RoomKeyRequest> parsed = ParseRoomKeyRequest(request.body, problem);
    if (!parsed)
        return reply(Error(400, "invalid_request", problem));

    const RoomKeyRequest &call = *parsed;
    // The clock starts after parsing, so the time logged and counted covers the planning and the
    // station work.
    const auto started = std::chrono::steady_clock::now();
    // One line per call for the audit trail: no guest data, no credential.
    const auto answer = [this, call, reply, started](const KeyResult &result) {
        const QDateTime created = QDateTime::currentDateTime();
        // The reply is sent before the log line and the metrics, so the time taken also covers
        // building the answer.
        reply(Response{KeyAnswered, JsonType, Json(AnswerJson(call, result, created)), {}});
        const auto took = std::chrono::steady_clock::now() - started;
        m_log.Note(QStringLiteral("rest: encoder %1, terminal %2, user %3: %4 room %5 -> %6 (%7 ms)")
                       .arg(LogText(call.encoderId), LogText(call.encoderTerminal), LogText(call.userId),
                            LogText(call.keyType), LogText(call.roomId), QString::fromLatin1(result.code))
                       .arg(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        if (m_metrics)
            m_metrics->CallAnswered(LinkMetrics::Front::Rest, KeyTypeName(call), result.code, took);
    };

    // A KeyResult from PlanCall refuses the request without touching any encoder.
    std::variant<KeyOrder, KeyResult> plan = PlanCall(call, QDateTime::currentDateTime());
    if (const auto *result = std::get_if<KeyResult>(&plan))
        return answer(*result);
    // The encoder is looked up only for requests that need station work, by the request's
    // encoderId as UTF-8 bytes.
    Encoder *encoder = m_router.Find(call.encoderId.toUtf8());
    if (!encoder)
        return answer(UnknownEncoder(call));
    const KeyOrder order = std::get<KeyOrder>(plan);
    // The deadline is fixed here, when the job is made, so encoderTimeoutMs counts from
    // submission.
    auto job = std::make_unique<KeyJob>(order, QDeadlineTimer(m_options.encoderTimeoutMs),
                                        [this, call, order, answer](const KeyOutcome &outcome) {
                                            answer(ResultOf(call, order, outcome, m_folder));
                                        });
    // ServeKeys returns right after submitting; the reply comes from the job's callback through
    // answer.
    encoder->Submit(std::move(job), Encoder::Wait::NotAtAll);
}

} // namespace pms::rest
