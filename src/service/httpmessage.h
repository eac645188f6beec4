#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// HTTP/1.1 messages as the bounded server reads and writes them: a request's
// head parsed strictly, and a response put into bytes.
namespace kx::http {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct Request
{
    QByteArray method;
    QByteArray target; // as sent: path and query
    QByteArray path;   // the target up to '?', not decoded
    QByteArray query;  // after '?', not decoded
    int minorVersion = 1;
    HeaderList headers; // names in lower case, values trimmed
    QByteArray body;
    QHostAddress peer;
    // The values of the route's {name} segments, percent-decoded.
    QHash<QString, QString> params;

    // The first value of a header (name in any case), empty when missing.
    QByteArray Header(QByteArrayView name) const;
    bool HasHeader(QByteArrayView name) const;
};

struct Response
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    HeaderList headers; // further headers, as given
};

// What a request head came to: status 0 when it was read; otherwise the
// status to answer (400, 411, 501, 505) with the problem in words.
struct HeadResult
{
    int status = 0;
    QString problem;
    qint64 contentLength = 0;
    bool expectContinue = false;
    bool keepAlive = true;
};

// Reads the request line and headers (without the blank line that ends
// them) into request. Lines may end in CRLF or LF. A request with a body
// must give its Content-Length: chunked bodies are refused with 411.
HeadResult ParseHead(QByteArrayView head, Request &request);

// The path's segments between '/', percent-decoded; empty when the path is
// not absolute or holds a bad escape.
std::optional<QStringList> PathSegments(const QByteArray &path);

QByteArray ReasonPhrase(int status);

// The status line, the headers (with Content-Length and, when close is set,
// "Connection: close") and the body.
QByteArray Serialize(const Response &response, bool close);

} // namespace kx::http
