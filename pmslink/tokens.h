#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>

#include <functional>

namespace pms {

// The bearer tokens the REST front has given out: each 256 random bits,
// kept in memory only (as its SHA-256, so that a look-up compares no secret
// byte by byte), and refused once its lifetime is over. At most MaxTokens
// live at once; beyond that the one closest to its end goes first.
class TokenStore
{
public:
    // Milliseconds from any fixed start, never going back; tests set it.
    using Clock = std::function<qint64()>;

    explicit TokenStore(int lifetimeSeconds, Clock clock = {});

    QByteArray Issue();
    bool Valid(QByteArrayView token);
    int lifetimeSeconds() const { return m_lifetimeSeconds; }

    static constexpr int MaxTokens = 1024;

private:
    void DropExpired(qint64 now);

    int m_lifetimeSeconds;
    Clock m_clock;
    QHash<QByteArray, qint64> m_expiry; // by the token's SHA-256: when it ends
};

} // namespace pms
