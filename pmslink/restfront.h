#pragma once

#include "service/httpserver.h"

#include "platform/programfolder.h"

#include <QObject>
#include <QSslConfiguration>

#include <optional>
#include <vector>

namespace pms {

class Credentials;
class LinkLog;
class LinkMetrics;
class Router;
class TokenStore;

namespace rest {

struct RouteSpec
{
    const char *method;
    const char *path; // as the OpenAPI document writes it
};

// Every route the REST front serves.
const std::vector<RouteSpec> &Routes();

// The REST front: the door-lock API OPERA Cloud calls (roomKeysOutbound
// under /hotels and /fof/v1/hotels), the OAuth token endpoint, and the
// OpenAPI document, on the bounded HTTP server, over TLS when it is given.
// Key calls are answered 201 with the key result in the body; a call for a
// busy encoder is answered BY at once.
class RestFront : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString hotel;
        std::optional<QSslConfiguration> tls;
        int encoderTimeoutMs = 18000;
        kx::http::Limits limits;
    };

    // metrics may be null.
    RestFront(Options options, const Credentials &credentials, TokenStore &tokens, Router &router,
              kx::ProgramFolder folder, LinkLog &log, LinkMetrics *metrics, QObject *parent = nullptr);

    // Raises kx::Error when the address cannot be bound; gives the port.
    quint16 Listen(const QHostAddress &address, quint16 port);

    static constexpr qint64 MaxKeyBody = 64 * 1024;
    static constexpr qint64 MaxTokenBody = 8 * 1024;

private:
    void ServeOpenApi(const kx::http::Request &request, const kx::http::Reply &reply);
    void ServeToken(const kx::http::Request &request, const kx::http::Reply &reply);
    void ServeKeys(const kx::http::Request &request, const kx::http::Reply &reply);
    // The 401 for a request without a valid Basic credential or bearer token;
    // nothing for one with.
    std::optional<kx::http::Response> Unauthorized(const kx::http::Request &request);
    kx::http::Response Error(int status, const QByteArray &error, const QString &description) const;

    Options m_options;
    const Credentials &m_credentials;
    TokenStore &m_tokens;
    Router &m_router;
    kx::ProgramFolder m_folder;
    LinkLog &m_log;
    LinkMetrics *m_metrics;
    kx::http::Server m_server;
};

} // namespace rest
} // namespace pms
