/*
 * Tests the HTTP server's limits and request parsing by driving it with raw bytes from a blocking
 * client. ServerThread builds, routes and binds the server on a worker thread, so the test thread
 * can block on sockets while the server's event loop answers. RawConnection sends exact request
 * bytes and reads answers back. Each test checks a status code and whether the connection is kept
 * or closed afterwards.
 */
#include "common/rawhttp.h"
#include "service/httpserver.h"

#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using kx::http::Limits;
using kx::http::Reply;
using kx::http::Request;
using kx::http::Response;
using kx::http::Server;
using testhttp::RawConnection;

namespace {

// A Server on a thread of its own, so that the test's blocking client can
// talk to it: GET /x answers "x"; POST /echo/{name} answers the name and the
// body (at most 10 bytes); GET /later answers after 50 ms.
class ServerThread
{
public:
    explicit ServerThread(const Limits &limits = {})
    {
        m_thread.start();
        // Moving the context object sends the queued calls made on it to the worker thread. The
        // BlockingQueuedConnection call below runs there and returns only once the server is
        // listening, so m_port is set before the constructor ends.
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [this, limits] {
                m_server = new Server(limits);
                // The third argument is the route's body bound in bytes. The GET routes take no
                // body.
                m_server->Route("GET", QStringLiteral("/x"), 0, [](const Request &, Reply reply) {
                    reply(Response{200, "text/plain", "x", {}});
                });
                m_server->Route("POST", QStringLiteral("/echo/{name}"), 10,
                                [](const Request &request, Reply reply) {
                                    reply(Response{200,
                                                   "text/plain",
                                                   request.params.value(QStringLiteral("name")).toUtf8() +
                                                       ':' + request.body,
                                                   {}});
                                });
                m_server->Route("GET", QStringLiteral("/later"), 0, [](const Request &, Reply reply) {
                    // The reply callable is copied into the timer, so this route answers after its
                    // handler has already returned.
                    QTimer::singleShot(50, [reply] { reply(Response{200, "text/plain", "later", {}}); });
                });
                m_port = m_server->Listen(QHostAddress::LocalHost, 0);
            },
            Qt::BlockingQueuedConnection);
    }
    ~ServerThread()
    {
        // The server is deleted on the thread that created it, and only then is that thread's loop
        // stopped.
        QMetaObject::invokeMethod(
            &m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    quint16 Port() const { return m_port; }
    int Connections()
    {
        int count = 0;
        // ConnectionCount is read on the server thread, where the server's state lives, and the
        // blocking call waits for the value.
        QMetaObject::invokeMethod(
            &m_context, [&] { count = m_server->ConnectionCount(); }, Qt::BlockingQueuedConnection);
        return count;
    }

private:
    QThread m_thread;
    QObject m_context;
    Server *m_server = nullptr;
    quint16 m_port = 0;
};

// A GET of /x whose head is exactly size bytes (the blank line not counted).
QByteArray HeadOfSize(int size)
{
    const QByteArray start = "GET /x HTTP/1.1\r\nHost: test\r\nX-Fill: ";
    // The fill makes the head exactly size bytes. start is 37 bytes, so for size 8192 the fill is
    // 8192 - 37 - 2 = 8153 'a's, and "\r\n" ends that header line for 8192 in all; the final blank
    // line comes on top.
    return start + QByteArray(size - start.size() - 2, 'a') + "\r\n\r\n";
}

} // namespace

TEST(HttpServer, HeadOverItsBoundIsAnswered431AndClosedOnAnyRequestOfAConnection)
{
    ServerThread server;
    RawConnection keptAlive(server.Port());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(keptAlive.Ask(testhttp::Get("/x")).body, "x");
    // The three answered requests above show the connection is kept alive, so the bound applies to
    // a later request on a connection, not only to a first.
    EXPECT_EQ(keptAlive.Ask(HeadOfSize(8192)).status, 200); // the bound itself is served
    const testhttp::RawAnswer refused = keptAlive.Ask(HeadOfSize(8193));
    EXPECT_EQ(refused.status, 431);
    EXPECT_EQ(refused.Header("connection"), "close");
    EXPECT_TRUE(keptAlive.WaitClosed());

    // A head that never ends: what is sent beyond the bound is not kept, the
    // answer comes before the client has sent a megabyte, and the connection ends.
    RawConnection endless(server.Port());
    endless.Send("GET /x HTTP/1.1\r\nX-Endless: ");
    qint64 sent = 0;
    testhttp::RawAnswer answer;
    // Writes 16 KiB at a time until the server answers, the connection drops or 1 MiB has gone; a
    // status of 0 means no answer has been read yet.
    while (sent < 1024 * 1024 && answer.status == 0 && endless.Connected()) {
        endless.socket().write(QByteArray(16 * 1024, 'a'));
        endless.socket().waitForBytesWritten(1000);
        sent += 16 * 1024;
        answer = endless.Read(50);
    }
    EXPECT_EQ(answer.status, 431);
    EXPECT_TRUE(endless.WaitClosed());
}

TEST(HttpServer, BodiesAreBoundedPerRouteAndPipelinedRequestsAnsweredInOrder)
{
    ServerThread server;
    RawConnection client(server.Port());
    const QByteArray post = "POST /echo/a%20b HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789";
    // Three requests in one write, the middle one answered later.
    client.Send(post + testhttp::Get("/later") + post);
    // The middle request is answered 50 ms late, yet the answers must come back in request order.
    // The path part "a%20b" reaches the handler decoded as "a b".
    EXPECT_EQ(client.Read().body, "a b:0123456789");
    EXPECT_EQ(client.Read().body, "later");
    EXPECT_EQ(client.Read().body, "a b:0123456789");

    const testhttp::RawAnswer continued =
        client.Ask("POST /echo/c HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(continued.status, 100);
    EXPECT_EQ(client.Ask("ok").body, "c:ok");

    // A Content-Length over the route's 10-byte bound is refused from the head alone. The
    // connection is then closed, since the body on it is never read.
    const testhttp::RawAnswer tooLong = client.Ask("POST /echo/a HTTP/1.1\r\nContent-Length: 11\r\n\r\n");
    EXPECT_EQ(tooLong.status, 400);
    EXPECT_EQ(tooLong.body, "The body is over 10 bytes\n");
    EXPECT_TRUE(client.WaitClosed());
}

TEST(HttpServer, MalformedRequestsGetTheirStatus)
{
    // Faults in the head close the connection. A bad path escape, an unknown path or a wrong
    // method is answered and the connection goes on, unless an unread body is left on it, as in
    // the 404 case with three body bytes.
    const struct
    {
        QByteArray request;
        int status;
        bool closes;
    } cases[] = {
        {"GET /x\r\n\r\n", 400, true},
        {"GET x HTTP/1.1\r\n\r\n", 400, true},
        {"GET /x HTTP/2.0\r\n\r\n", 505, true},
        {"GET /x HTTP/1.1\r\nNo colon\r\n\r\n", 400, true},
        {"GET /x HTTP/1.1\r\nA: 1\r\n  folded\r\n\r\n", 400, true},
        {"GET /x HTTP/1.1\r\nA: b\x01\r\n\r\n", 400, true},
        {"POST /echo/a HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400, true},
        {"POST /echo/a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400, true},
        {"POST /echo/a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411, true},
        {"POST /echo/a HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501, true},
        {"GET /%zz HTTP/1.1\r\n\r\n", 400, false},
        {"GET /nothing HTTP/1.1\r\n\r\n", 404, false},
        {"GET /echo/a HTTP/1.1\r\n\r\n", 405, false},
        {"GET /nothing HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 404, true}, // its body is not read
        {"GET /x HTTP/1.0\r\n\r\n", 200, true},
        {"GET /x HTTP/1.1\r\nConnection: close\r\n\r\n", 200, true},
    };
    ServerThread server;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request.toStdString());
        RawConnection client(server.Port());
        const testhttp::RawAnswer answer = client.Ask(c.request);
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 405) {
            // A 405 lists the allowed methods, and /echo/{name} is routed for POST only.
            EXPECT_EQ(answer.Header("allow"), "POST");
        }
        if (c.closes) {
            EXPECT_TRUE(client.WaitClosed());
        } else {
            EXPECT_EQ(client.Ask(testhttp::Get("/x")).body, "x"); // the connection goes on
        }
    }
}

TEST(HttpServer, ConnectionsAreBoundedPerClientAddressAndInAll)
{
    Limits limits;
    limits.maxPerAddress = 3;
    limits.maxConnections = 5;
    ServerThread server(limits);

    // Another computer (127.0.0.2) holds its three: a fourth is closed at once.
    std::vector<std::unique_ptr<RawConnection>> crowd;
    for (int i = 0; i < 3; ++i)
        crowd.push_back(
            std::make_unique<RawConnection>(server.Port(), QHostAddress(QStringLiteral("127.0.0.2"))));
    RawConnection fourth(server.Port(), QHostAddress(QStringLiteral("127.0.0.2")));
    EXPECT_TRUE(fourth.WaitClosed());
    // A refused connection is closed without a single byte sent to it.
    EXPECT_EQ(fourth.Buffered(), QByteArray());
    // This computer is still served, up to the limit in all.
    RawConnection mine(server.Port());
    EXPECT_EQ(mine.Ask(testhttp::Get("/x")).body, "x");
    RawConnection last(server.Port(), QHostAddress(QStringLiteral("127.0.0.3")));
    EXPECT_EQ(last.Ask(testhttp::Get("/x")).body, "x");
    RawConnection beyond(server.Port(), QHostAddress(QStringLiteral("127.0.0.4")));
    EXPECT_TRUE(beyond.WaitClosed());
    EXPECT_EQ(server.Connections(), 5);

    // A place freed is served again.
    crowd.pop_back();
    // Polls for up to 2 s (100 tries of 20 ms) until the server has noticed the closed connection,
    // then tries again from the same address.
    for (int tries = 0; tries < 100 && server.Connections() > 4; ++tries)
        QThread::msleep(20);
    RawConnection again(server.Port(), QHostAddress(QStringLiteral("127.0.0.2")));
    EXPECT_EQ(again.Ask(testhttp::Get("/x")).body, "x");
}

TEST(HttpServer, ARequestThatDoesNotComeWholeInTimeIsAnswered408)
{
    Limits limits;
    // Both timeouts are 200 ms so the test ends quickly. The partial head below is cut off by the
    // request timeout, and the idle connection further down by the idle timeout.
    limits.requestTimeoutMs = 200;
    limits.idleTimeoutMs = 200;
    ServerThread server(limits);
    RawConnection slow(server.Port());
    slow.Send("GET /x HTTP/1.1\r\nHost: te");
    EXPECT_EQ(slow.Read(5000).status, 408);
    EXPECT_TRUE(slow.WaitClosed());

    // A kept-alive connection with nothing more to ask is closed silently.
    RawConnection idle(server.Port());
    EXPECT_EQ(idle.Ask(testhttp::Get("/x")).status, 200);
    EXPECT_TRUE(idle.WaitClosed());
    EXPECT_EQ(idle.Buffered(), QByteArray());
}
