/*
 * Bearer tokens are kept only as SHA-256 digests mapped to their end time in clock milliseconds.
 * Issue first drops ended tokens, evicts the soonest-ending one when full, then stores a fresh
 * random token. Valid looks the digest up and erases an ended entry on sight.
 */
#include "tokens.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>

namespace pms {

namespace {

QByteArray Digest(QByteArrayView token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256);
}

qint64 SteadyMilliseconds()
{
    // Started on first use, so the default clock counts from then and never goes back.
    static const QElapsedTimer start = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return start.elapsed();
}

} // namespace

TokenStore::TokenStore(int lifetimeSeconds, Clock clock)
    : m_lifetimeSeconds(lifetimeSeconds), m_clock(clock ? std::move(clock) : Clock(SteadyMilliseconds))
{
}

QByteArray TokenStore::Issue()
{
    const qint64 now = m_clock();
    DropExpired(now);
    if (m_expiry.size() >= MaxTokens) {
        auto soonest = m_expiry.begin();
        for (auto it = m_expiry.begin(); it != m_expiry.end(); ++it)
            if (it.value() < soonest.value())
                soonest = it;
        m_expiry.erase(soonest);
    }
    QByteArray random(32, Qt::Uninitialized);
    // Eight 32-bit words fill all 32 bytes.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    // 32 bytes in unpadded base64url come to 43 characters.
    const QByteArray token = random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Widened to qint64 first, so a large lifetime does not overflow int.
    m_expiry.insert(Digest(token), now + qint64(m_lifetimeSeconds) * 1000);
    return token;
}

bool TokenStore::Valid(QByteArrayView token)
{
    if (token.isEmpty())
        return false;
    const auto it = m_expiry.constFind(Digest(token));
    if (it == m_expiry.constEnd())
        return false;
    // A token at exactly its end time is refused, matching the <= in DropExpired.
    if (m_clock() < it.value())
        return true;
    m_expiry.erase(it);
    return false;
}

void TokenStore::DropExpired(qint64 now)
{
    m_expiry.removeIf([now](const auto &entry) { return entry.value() <= now; });
}

} // namespace pms
