#pragma once

#include <QHash>
#include <QHostAddress>
#include <QSet>

#include <climits>

namespace kx {

// How many connections a server holds at once: in all, and from any one
// address, so that one peer (or a crowd behind one address) cannot take every
// slot, nor every descriptor the process has. IPv4 peers seen through an IPv6
// listener count as their IPv4 address.
class ConnectionBudget
{
public:
    ConnectionBudget(int total, int perAddress) : m_total(total), m_perAddress(perAddress) {}

    enum class Outcome { Admitted, AddressFull, AllFull };
    struct Verdict
    {
        Outcome outcome;
        // A refusal that is the first since that address (or the whole
        // budget) last had room: the one worth telling.
        bool first = false;
        bool admitted() const { return outcome == Outcome::Admitted; }
    };

    // Takes a slot for a connection from address, when there is one.
    Verdict Admit(const QHostAddress &address);
    // Gives back the slot of an admitted connection.
    void Release(const QHostAddress &address);

    void SetPerAddress(int perAddress) { m_perAddress = perAddress; }
    int Total() const { return m_total; }
    int PerAddress() const { return m_perAddress; }
    int Open() const { return m_open; }
    int OpenFrom(const QHostAddress &address) const;

    // wanted, or fewer: as many connections as the process can hold below its
    // limit of open files (RLIMIT_NOFILE) while reserve descriptors (at most
    // half of them all; by default that half) stay for its files, its own
    // outgoing connections and Qt's.
    static int BelowDescriptorLimit(int wanted, int reserve = INT_MAX);
    // The address a peer counts as: an IPv4 peer seen through an IPv6
    // listener as its IPv4 address.
    static QHostAddress Plain(const QHostAddress &address);

private:
    int m_total;
    int m_perAddress;
    int m_open = 0;
    QHash<QHostAddress, int> m_byAddress;
    QSet<QHostAddress> m_refused; // addresses refused since they last had room
    bool m_allRefused = false;
};

} // namespace kx
