/*
 * Counts open connections in all and per plain address, refusing above either limit. It also
 * remembers which refusals were already reported, so each address, and the whole budget, is told
 * once until it has room again.
 */
#include "connectionbudget.h"

#include <algorithm>
#include <climits>
#include <sys/resource.h>

namespace kx {

QHostAddress ConnectionBudget::Plain(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

ConnectionBudget::Verdict ConnectionBudget::Admit(const QHostAddress &address)
{
    const QHostAddress plain = Plain(address);
    // The total is checked first, so a full server answers AllFull even for an address at its own
    // limit.
    if (m_open >= m_total) {
        const bool first = !m_allRefused;
        m_allRefused = true;
        return {Outcome::AllFull, first};
    }
    int &from = m_byAddress[plain];
    if (from >= m_perAddress) {
        bool first = false;
        if (!m_refused.contains(plain)) {
            m_refused.insert(plain);
            first = true;
        }
        return {Outcome::AddressFull, first};
    }
    ++from;
    ++m_open;
    return {Outcome::Admitted};
}

void ConnectionBudget::Release(const QHostAddress &address)
{
    const QHostAddress plain = Plain(address);
    const auto from = m_byAddress.find(plain);
    if (from == m_byAddress.end())
        return;
    --m_open;
    // Entries reaching zero are erased, so the hash holds only addresses with open connections.
    if (--*from <= 0)
        m_byAddress.erase(from);
    // Once the address is below its limit again, its next refusal counts as first.
    if (OpenFrom(plain) < m_perAddress)
        m_refused.remove(plain);
    if (m_open < m_total)
        m_allRefused = false;
}

int ConnectionBudget::OpenFrom(const QHostAddress &address) const
{
    return m_byAddress.value(Plain(address), 0);
}

int ConnectionBudget::BelowDescriptorLimit(int wanted, int reserve)
{
    rlimit limit{};
    // When the limit cannot be read or is unlimited, wanted stands.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    // Clamped so the long arithmetic and the final cast to int cannot overflow.
    const long files = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, INT_MAX / 2));
    // The reserve is at most half the limit. With 1024 files and the default reserve, 1024 - 512 =
    // 512; with reserve 100, 924. At least 1 remains.
    const long held = std::max(1L, files - std::min<long>(reserve, files / 2));
    return static_cast<int>(std::min<long>(wanted, held));
}

} // namespace kx
