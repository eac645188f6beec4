/*
 * Parses an HTTP/1.x request head strictly into a Request, and turns a Response into bytes.
 * ParseHead splits the head into lines and checks the request line. It then collects the headers
 * with lower-case names and settles body framing and persistence from Content-Length,
 * Transfer-Encoding, Expect and Connection. Any refusal comes back as a HeadResult carrying a
 * status, a problem and a cleared keepAlive. PathSegments percent-decodes a path for routing, and
 * Serialize writes the status line with ReasonPhrase, a Content-Length taken from the body and an
 * optional Connection: close.
 */
#include "httpmessage.h"

#include "platform/hexdigit.h"

namespace kx::http {

namespace {

// RFC 9110 token characters: method and header names.
bool IsTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool IsToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (!IsTokenChar(c))
            return false;
    return true;
}

// Visible ASCII only: a target with spaces, controls or 8-bit bytes is none.
bool IsTargetText(QByteArrayView text)
{
    for (const char c : text)
        if (c <= 0x20 || c >= 0x7f)
            return false;
    return true;
}

// Header values: visible characters, spaces and tabs, and 8-bit bytes (obs-text).
bool IsValueText(QByteArrayView text)
{
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f)
            return false;
    }
    return true;
}

// Matches one element of a comma-separated header list, ignoring case and surrounding space:
// "Keep-Alive , Upgrade" holds "keep-alive".
bool HasToken(const QByteArray &list, QByteArrayView token)
{
    for (const QByteArray &item : list.split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Every refusal clears keepAlive, so the connection ends after the error answer.
HeadResult Refused(int status, const QString &problem)
{
    HeadResult result;
    result.status = status;
    result.problem = problem;
    result.keepAlive = false;
    return result;
}

} // namespace

QByteArray Request::Header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return QByteArray();
}

bool Request::HasHeader(QByteArrayView name) const
{
    for (const auto &header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

HeadResult ParseHead(QByteArrayView head, Request &request)
{
    QList<QByteArrayView> lines;
    // The condition is <= so that text after the last newline, even an empty tail, still becomes a
    // line; lines therefore always holds at least one entry, which first() below relies on.
    for (qsizetype start = 0; start <= head.size();) {
        qsizetype end = head.indexOf('\n', start);
        if (end < 0)
            end = head.size();
        QByteArrayView line = head.sliced(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        lines << line;
        start = end + 1;
    }

    const QByteArray requestLine = lines.first().toByteArray();
    const QList<QByteArray> words = requestLine.split(' ');
    // The three words must be separated by single spaces: "GET /a?b=1 HTTP/1.1" splits into three,
    // while a double space yields an empty word and is refused.
    if (words.size() != 3 || !IsToken(words[0]) || !words[1].startsWith('/') || !IsTargetText(words[1]))
        return Refused(400, QStringLiteral("The request line is not METHOD /PATH HTTP/1.1"));
    if (words[2] == "HTTP/1.1")
        request.minorVersion = 1;
    else if (words[2] == "HTTP/1.0")
        request.minorVersion = 0;
    else if (words[2].startsWith("HTTP/") && words[2].size() == 8)
        return Refused(505, QStringLiteral("Only HTTP/1.1 and HTTP/1.0 are served"));
    else
        return Refused(400, QStringLiteral("The request line is not METHOD /PATH HTTP/1.1"));
    request.method = words[0];
    request.target = words[1];
    // The split is at the first '?': "/a?b?c" gives path "/a" and query "b?c"; a target without
    // '?' gets an empty query.
    const qsizetype question = request.target.indexOf('?');
    request.path = question < 0 ? request.target : request.target.left(question);
    request.query = question < 0 ? QByteArray() : request.target.mid(question + 1);

    // Cleared so that headers from an earlier use of the same Request do not remain.
    request.headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        if (line.isEmpty())
            continue; // the blank line that ends the head, when it was passed along
        if (line.startsWith(' ') || line.startsWith('\t'))
            return Refused(400, QStringLiteral("Folded header lines are not accepted"));
        const qsizetype colon = line.indexOf(':');
        // A colon at position 0 (an empty name), or a name with non-token bytes such as a space
        // before the colon, is refused.
        if (colon <= 0 || !IsToken(line.first(colon)))
            return Refused(400, QStringLiteral("A header line is not NAME: VALUE"));
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        if (!IsValueText(value))
            return Refused(400, QStringLiteral("A header value holds a control character"));
        request.headers.append({line.first(colon).toByteArray().toLower(), value.toByteArray()});
    }

    HeadResult result;
    std::optional<qint64> length;
    // Every Content-Length line is checked, and repeats are allowed only with the same number: "5"
    // and "05" agree, but "5" and "6" are refused.
    for (const auto &[name, value] : request.headers) {
        if (name != "content-length")
            continue;
        // At most 18 digits keeps the number below 10^18, inside qint64, so toLongLong cannot
        // overflow; an empty value or a sign is refused.
        bool ok = value.size() <= 18 && !value.isEmpty();
        for (const char c : value)
            ok = ok && c >= '0' && c <= '9';
        if (!ok || (length && *length != value.toLongLong()))
            return Refused(400, QStringLiteral("Content-Length is not one number"));
        length = value.toLongLong();
    }
    if (request.HasHeader("transfer-encoding")) {
        if (length)
            return Refused(400, QStringLiteral("Both Content-Length and Transfer-Encoding are given"));
        const QList<QByteArray> codings = request.Header("transfer-encoding").split(',');
        // Only the final coding decides: "gzip, chunked" gets 411 asking for a Content-Length,
        // while "gzip" alone gets 501.
        if (codings.last().trimmed().compare("chunked", Qt::CaseInsensitive) == 0)
            return Refused(411, QStringLiteral("Send the body with a Content-Length; chunked bodies are "
                                               "not accepted"));
        return Refused(501, QStringLiteral("Transfer-Encoding is not accepted"));
    }
    result.contentLength = length.value_or(0);
    result.expectContinue = request.Header("expect").compare("100-continue", Qt::CaseInsensitive) == 0;
    const QByteArray connection = request.Header("connection");
    // HTTP/1.1 stays open unless Connection lists close; HTTP/1.0 closes unless it lists
    // keep-alive.
    result.keepAlive =
        request.minorVersion == 1 ? !HasToken(connection, "close") : HasToken(connection, "keep-alive");
    return result;
}

std::optional<QStringList> PathSegments(const QByteArray &path)
{
    if (!path.startsWith('/'))
        return std::nullopt;
    QStringList segments;
    // mid(1) drops the leading slash, so "/a/b" gives ["a", "b"] and "/" gives one empty segment.
    for (const QByteArray &raw : path.mid(1).split('/')) {
        QByteArray decoded;
        decoded.reserve(raw.size());
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] != '%') {
                decoded += raw[i];
                continue;
            }
            // An escape needs two more bytes. For "%4" at the end, i + 2 equals the size and the
            // whole path is refused. "%2F" decodes to 2*16+15 = 47, a '/', which stays inside its
            // segment because the split happened first.
            const int high = i + 2 < raw.size() ? HexDigitValue(raw[i + 1]) : -1;
            const int low = high >= 0 ? HexDigitValue(raw[i + 2]) : -1;
            if (low < 0)
                return std::nullopt;
            decoded += char(high * 16 + low);
            i += 2;
        }
        segments << QString::fromUtf8(decoded);
    }
    return segments;
}

QByteArray ReasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    // Statuses not listed still get a phrase, the word Status, so the status line keeps its shape.
    default: return "Status";
    }
}

QByteArray Serialize(const Response &response, bool close)
{
    QByteArray out;
    out.reserve(128 + response.body.size());
    out += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + ReasonPhrase(response.status) + "\r\n";
    if (!response.contentType.isEmpty())
        out += "Content-Type: " + response.contentType + "\r\n";
    // Content-Length is always written, taken from the body's size, even when the body is empty.
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    out += response.body;
    return out;
}

} // namespace kx::http
