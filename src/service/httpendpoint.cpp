/*
 * Serves metrics and health over HTTP on a thread of its own. Each touch of the server (creating,
 * routing, listening, deleting) runs as a blocking queued call on a context object living on that
 * thread. The caller thus waits for the result while the server and its sockets belong to the
 * serving thread. The functions after it turn the --metrics text into an address and port and
 * raise kx::Error for bad input.
 */
#include "httpendpoint.h"

#include "platform/errors.h"

#include "hosttext.h"
#include "httpserver.h"

#include <cstdio>

namespace kx::metrics {

namespace {

const QByteArray TextType = QByteArrayLiteral("text/plain; charset=utf-8");
const QByteArray PrometheusType = QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8");

} // namespace

HttpEndpoint::HttpEndpoint(std::function<QByteArray()> metrics, std::function<Health()> health)
    : m_metrics(std::move(metrics)), m_health(std::move(health)), m_context(std::make_unique<QObject>())
{
    m_thread.setObjectName(QStringLiteral("metrics"));
    // Objects created inside calls queued to m_context belong to m_thread, whose event loop then
    // serves their sockets.
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

HttpEndpoint::~HttpEndpoint()
{
    // The server is deleted on its own thread before that thread stops. A blocking queued call
    // requires the destructor to run on another thread.
    QMetaObject::invokeMethod(
        m_context.get(),
        [this] {
            delete m_server;
            m_server = nullptr;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

quint16 HttpEndpoint::Listen(const QHostAddress &address, quint16 port)
{
    quint16 bound = 0;
    QString error;
    // The server and its sockets must be created on the thread that serves them.
    QMetaObject::invokeMethod(
        m_context.get(),
        [&] {
            // Listening again replaces any earlier server and its routes.
            delete m_server;
            m_server = new http::Server;
            m_server->Route("GET", QStringLiteral("/metrics"), 0,
                            [this](const http::Request &, http::Reply reply) {
                                reply(http::Response{200, PrometheusType, m_metrics(), {}});
                            });
            m_server->Route(
                "GET", QStringLiteral("/healthz"), 0, [this](const http::Request &, http::Reply reply) {
                    const Health health = m_health();
                    QByteArray body =
                        (health.serving ? QByteArrayLiteral("ok") : health.reason.toUtf8()) + '\n';
                    if (!health.detail.isEmpty())
                        body += health.detail.toUtf8() + '\n';
                    reply(http::Response{health.serving ? 200 : 503, TextType, body, {}});
                });
            // The failure is turned into a message here on the server thread and reaches the
            // caller through error, while bound stays 0.
            try {
                bound = m_server->Listen(address, port);
            } catch (const Error &) {
                error = QStringLiteral("Cannot serve metrics on %1:%2").arg(HostText(address)).arg(port);
                delete m_server;
                m_server = nullptr;
            }
        },
        Qt::BlockingQueuedConnection);
    if (bound == 0)
        throw Error(error);
    return bound;
}

void CheckMetricsAddress(const QString &text)
{
    QHostAddress address;
    quint16 port = 0;
    ParseMetricsAddress(text, address, port);
}

void ParseMetricsAddress(const QString &text, QHostAddress &address, quint16 &port)
{
    const qsizetype colon = text.lastIndexOf(u':');
    QString host = colon < 0 ? QStringLiteral("127.0.0.1") : text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok);
    // An empty host (":9100") or port ("host:") is refused, as is any port over 65535.
    if (!ok || value > 65535 || host.isEmpty() || !address.setAddress(host))
        throw Error(
            QStringLiteral("'%1' is no metrics address: use PORT (on 127.0.0.1) or ADDR:PORT").arg(text));
    port = static_cast<quint16>(value);
}

void StartMetrics(HttpEndpoint &endpoint, const QString &metricsOption)
{
    QHostAddress address;
    quint16 port = 0;
    ParseMetricsAddress(metricsOption, address, port);
    const quint16 bound = endpoint.Listen(address, port);
    // The port printed is the one Listen reports taking, not the one asked for.
    std::fprintf(stderr, "metrics on %s:%u\n", qPrintable(HostText(address)), unsigned(bound));
    std::fflush(stderr);
}

} // namespace kx::metrics
