/*
 * Implements the HTTPS test client. Start builds a request to the loopback port with peer
 * verification off and returns the pending reply. Finish waits for it and copies the status, body,
 * parsed JSON, headers and the server certificate's SHA-256 into a Reply.
 */
#include "restclient.h"

#include "common/httpget.h"

#include <QJsonDocument>
#include <QSslConfiguration>

QByteArray RestClient::Reply::Header(const QByteArray &name) const
{
    // Header names match in any case, and repeated headers are joined: two values a and b give "a,
    // b". An absent header gives an empty array.
    QByteArrayList values;
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            values << value;
    return values.join(", ");
}

RestClient::RestClient(quint16 port) : m_port(port) {}

QByteArray RestClient::Basic(const QByteArray &user, const QByteArray &password)
{
    // For example, user u and password p give "Basic " followed by the base64 of "u:p".
    return "Basic " + (user + ':' + password).toBase64();
}

QNetworkReply *RestClient::Start(const QByteArray &method, const QString &path, const QByteArray &body,
                                 const QByteArray &authorization, const QByteArray &contentType,
                                 const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path)));
    // The certificate is self-signed for the test: the reply names it, and the test checks it.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    request.setSslConfiguration(tls);
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    // A POST always declares its content type, even with an empty body; other methods do so only
    // when they send a body.
    if (!body.isEmpty() || method == "POST")
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    // Extra headers are set last, so one named Authorization replaces the value set above.
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    return m_manager.sendCustomRequest(request, method, body);
}

RestClient::Reply RestClient::Finish(QNetworkReply *reply, int timeoutMs)
{
    Reply result;
    // On timeout, the Reply keeps status 0 and empty fields.
    if (testhttp::WaitFinished(reply, timeoutMs)) {
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        result.json = QJsonDocument::fromJson(result.body).object();
        result.headers = reply->rawHeaderPairs();
        result.certificateDigest =
            reply->sslConfiguration().peerCertificate().digest(QCryptographicHash::Sha256);
    }
    // A request still under way is cancelled here; the event loop frees the reply later, so the
    // caller must not touch it again.
    reply->abort();
    reply->deleteLater();
    return result;
}
