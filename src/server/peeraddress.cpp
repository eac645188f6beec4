/*
 * Turns a peer address into log text and into a host name. IPv4 peers, including those seen
 * through IPv6 as mapped addresses, are written as dotted decimal by hand, and other addresses go
 * to QHostAddress::toString. ReverseLookup asks getnameinfo and gives an empty string when no name
 * is found.
 */
#include "peeraddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kx {

QString PeerAddressText(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (!isIPv4)
        return address.toString();
    // Dotted decimal, written here: every row of the log names its peer.
    char16_t text[15];
    int length = 0;
    // Octets go from the high byte down: 0x0A000105 gives 10, 0, 1, 5 and the text 10.0.1.5.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned octet = (ipv4 >> shift) & 0xFFu;
        // Leading zeros are dropped: 7 takes one digit, 42 two, 200 three.
        if (octet >= 100)
            text[length++] = char16_t(u'0' + octet / 100);
        if (octet >= 10)
            text[length++] = char16_t(u'0' + octet / 10 % 10);
        text[length++] = char16_t(u'0' + octet % 10);
        if (shift > 0)
            text[length++] = u'.';
    }
    return QString(reinterpret_cast<const QChar *>(text), length);
}

QString ReverseLookup(const QHostAddress &address)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4) {
        auto *in = reinterpret_cast<sockaddr_in *>(&storage);
        in->sin_family = AF_INET;
        // toIPv4Address gives host byte order, and sockaddr_in needs network order.
        in->sin_addr.s_addr = htonl(ipv4);
        length = sizeof(sockaddr_in);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        in6->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof(sockaddr_in6);
    } else {
        return QString();
    }

    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes a peer without a name an error rather than its numeric form, so the result
    // is empty, not an address.
    if (getnameinfo(reinterpret_cast<const sockaddr *>(&storage), length, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
        return QString();
    return QString::fromLocal8Bit(host);
}

} // namespace kx
