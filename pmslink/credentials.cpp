/*
 * Turns the credentials file into entries of a kind plus SHA-256 digests of name and secret, and
 * checks presented credentials against them; after Read no name or secret is held in clear. Check
 * hashes what it is given once and compares it with every entry. DecodeBasic and BearerToken take
 * Authorization header values apart into the pieces a caller hands to Check.
 */
#include "credentials.h"

#include "platform/errors.h"
#include "store/stationkey.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>

namespace pms {

namespace {

QByteArray Digest(QByteArrayView text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256);
}

// Two digests of one length, in a time that depends on neither.
bool SameDigest(const QByteArray &a, const QByteArray &b)
{
    // Differences are OR-ed into one byte instead of returning at the first mismatch, so the loop
    // always runs the full length. Both arguments come from Digest, which always gives 32 bytes,
    // so b is as long as a.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

Credentials Credentials::Read(const QString &path)
{
    kx::stationkey::RequireOwnerOnly(path, QStringLiteral("Credentials file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw kx::Error(
            QStringLiteral("Could not read credentials file %1: %2").arg(path, file.errorString()));
    Credentials credentials;
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        // trimmed drops the line ending and edge blanks, so a line "  # note" counts as a comment.
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // simplified turns runs of spaces and tabs into single spaces, so "basic  alice\tpw"
        // splits into exactly three words.
        const QList<QByteArray> words = line.simplified().split(' ');
        const auto fail = [&](const QString &why) {
            throw kx::Error(
                QStringLiteral("Credentials file %1, line %2: %3").arg(path).arg(lineNumber).arg(why));
        };
        if (words.size() != 3 || (words[0] != "basic" && words[0] != "client"))
            fail(QStringLiteral("use basic USER PASSWORD or client CLIENT_ID SECRET"));
        const Kind kind = words[0] == "basic" ? Kind::Basic : Kind::Client;
        if (words[1].contains(':'))
            fail(QStringLiteral("a name may not contain ':'"));
        // The length is in bytes of the raw word: a 15-byte password is refused and a 16-byte one
        // is taken.
        if (words[2].size() < MinSecretLength)
            fail(QStringLiteral("a password or secret needs at least %1 characters").arg(MinSecretLength));
        // Duplicates are found by digest within one kind only, so the same name may appear once as
        // basic and once as client.
        for (const Entry &e : credentials.m_entries)
            if (e.kind == kind && e.name == Digest(words[1]))
                fail(QStringLiteral("'%1' is given twice").arg(QString::fromUtf8(words[1])));
        credentials.m_entries.append({kind, Digest(words[1]), Digest(words[2])});
    }
    if (credentials.m_entries.isEmpty())
        throw kx::Error(QStringLiteral("Credentials file %1 holds no credential").arg(path));
    return credentials;
}

bool Credentials::Check(Kind kind, QByteArrayView name, QByteArrayView secret) const
{
    // Every entry is compared, matching or not.
    const QByteArray nameDigest = Digest(name);
    const QByteArray secretDigest = Digest(secret);
    bool found = false;
    for (const Entry &e : m_entries) {
        // Bitwise & makes the secret comparison run even when the name already differs. The kind
        // is tested only afterwards, so an entry of the other kind costs the same two comparisons.
        const bool same = SameDigest(e.name, nameDigest) & SameDigest(e.secret, secretDigest);
        found |= same && e.kind == kind;
    }
    return found;
}

int Credentials::Count(Kind kind) const
{
    return int(
        std::count_if(m_entries.begin(), m_entries.end(), [kind](const Entry &e) { return e.kind == kind; }));
}

bool DecodeBasic(const QByteArray &authorization, QByteArray &user, QByteArray &password)
{
    const QByteArray value = authorization.trimmed();
    // The scheme is matched without regard to case, so "BASIC …" is accepted. A value under 6
    // bytes cannot hold "basic " and fails before any decoding.
    if (value.size() < 6 || value.left(6).toLower() != "basic ")
        return false;
    const auto result =
        QByteArray::fromBase64Encoding(value.mid(6).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    const QByteArray &decoded = result.decoded;
    // The split is at the first colon: "a:b:c" gives user "a" and password "b:c", and "user:"
    // gives an empty password.
    const qsizetype colon = decoded.indexOf(':');
    if (colon < 0)
        return false;
    user = decoded.left(colon);
    password = decoded.mid(colon + 1);
    return true;
}

QByteArray BearerToken(const QByteArray &authorization)
{
    const QByteArray value = authorization.trimmed();
    // A bare "Bearer" trims to 6 bytes and so yields an empty token, the same as any other scheme.
    if (value.size() < 7 || value.left(7).toLower() != "bearer ")
        return QByteArray();
    return value.mid(7).trimmed();
}

} // namespace pms
