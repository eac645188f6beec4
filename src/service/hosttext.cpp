/*
 * Brackets IPv6 addresses so a following :PORT stays unambiguous.
 */
#include "hosttext.h"

namespace kx {

QString HostText(const QHostAddress &address)
{
    return address.protocol() == QAbstractSocket::IPv6Protocol
               ? QStringLiteral("[%1]").arg(address.toString())
               : address.toString();
}

} // namespace kx
