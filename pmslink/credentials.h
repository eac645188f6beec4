#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace pms {

// The credentials the REST front takes, from the file --credentials names:
// one a line, "basic USER PASSWORD" (HTTP Basic on the key calls) or
// "client CLIENT_ID SECRET" (OAuth 2.0 client credentials, exchanged for a
// bearer token); blank lines and lines starting with '#' are skipped. The
// file must be its owner's only. Every comparison takes the same time
// whichever credential, if any, matches.
class Credentials
{
public:
    enum class Kind { Basic, Client };

    // Raises kx::Error when the file cannot be read, others may read or
    // change it, a line is of another form, a secret is shorter than
    // MinSecretLength, a name comes twice, or it holds no credential. No
    // error text repeats a secret.
    static Credentials Read(const QString &path);

    bool Check(Kind kind, QByteArrayView name, QByteArrayView secret) const;
    int Count(Kind kind) const;

    static constexpr int MinSecretLength = 16;

private:
    // Names and secrets are kept as their SHA-256, compared whole.
    struct Entry
    {
        Kind kind;
        QByteArray name;
        QByteArray secret;
    };
    QList<Entry> m_entries;
};

// An "Authorization: Basic …" value as user and password; false when it is
// none (a user may not contain ':').
bool DecodeBasic(const QByteArray &authorization, QByteArray &user, QByteArray &password);
// An "Authorization: Bearer …" value's token; empty when it is none.
QByteArray BearerToken(const QByteArray &authorization);

} // namespace pms
