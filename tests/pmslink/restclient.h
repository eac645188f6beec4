#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QString>

// An OPERA-like client of the REST front: HTTPS on loopback (the test's
// self-signed certificate is taken, and its digest kept so that a test can
// check which certificate served it), requests started at once and waited
// for later, so that several can be under way together.
class RestClient
{
public:
    struct Reply
    {
        int status = 0; // 0: no answer in time
        QByteArray body;
        QJsonObject json;
        QList<QNetworkReply::RawHeaderPair> headers;
        QByteArray certificateDigest; // SHA-256 of the server's certificate

        // Every value of a header, joined by ", " as HTTP allows.
        QByteArray Header(const QByteArray &name) const;
        QString Text(const char *field) const { return json.value(QLatin1StringView(field)).toString(); }
    };

    explicit RestClient(quint16 port);

    // Authorization values.
    static QByteArray Basic(const QByteArray &user, const QByteArray &password);
    static QByteArray Bearer(const QByteArray &token) { return "Bearer " + token; }

    QNetworkReply *Start(const QByteArray &method, const QString &path, const QByteArray &body,
                         const QByteArray &authorization,
                         const QByteArray &contentType = "application/json;charset=UTF-8",
                         const QList<QPair<QByteArray, QByteArray>> &headers = {});
    // Waits for a started request (running the event loop) and gives its answer.
    static Reply Finish(QNetworkReply *reply, int timeoutMs = 30000);

    Reply Post(const QString &path, const QByteArray &body, const QByteArray &authorization)
    {
        return Finish(Start("POST", path, body, authorization));
    }
    Reply Get(const QString &path) { return Finish(Start("GET", path, {}, {})); }

private:
    QNetworkAccessManager m_manager;
    quint16 m_port;
};
