/*
 * Parses the comma-separated ServerIp text into LockServerAddress entries. Each bad entry carries
 * its own error instead of failing the whole list. The other helpers split off or replace the
 * first entry and leave the rest of the text as written.
 */
#include "serverlist.h"

#include <QStringList>

namespace {

// The port after an address, or the reason it is none.
int PortOf(const QString &digits, const QString &entry, QString &error)
{
    bool ok = false;
    const int port = digits.toInt(&ok);
    // toInt accepts a leading sign, so "+80" and "-1" are rejected here explicitly.
    if (!ok || digits.startsWith(u'+') || digits.startsWith(u'-'))
        error = QStringLiteral("'%1' in ServerIp is no address: use HOST or HOST:PORT").arg(entry);
    else if (port < 1 || port > 65535)
        error = QStringLiteral("%1 is no valid port for the records store").arg(digits);
    // Text that is not a number gives port 0 along with the error.
    return ok ? port : 0;
}

LockServerAddress ParseEntry(const QString &entry, int defaultPort)
{
    LockServerAddress address{entry, defaultPort, {}};
    // A bracketed IPv6 address may have a port after it: "[::1]:9000" gives host "::1" and port
    // 9000, "[::1]x" is an error, and "[::1" without a closing bracket is an error too.
    if (entry.startsWith(u'[')) {
        const qsizetype close = entry.indexOf(u']');
        const QString after = close < 0 ? QString() : entry.mid(close + 1);
        if (close < 0 || (!after.isEmpty() && !after.startsWith(u':'))) {
            address.error =
                QStringLiteral("'%1' in ServerIp is no address: use HOST or HOST:PORT").arg(entry);
            return address;
        }
        address.host = entry.mid(1, close - 1);
        if (!after.isEmpty())
            address.port = PortOf(after.mid(1), entry, address.error);
        return address;
    }
    // One colon: HOST:PORT; several: a bare IPv6 address.
    if (entry.count(u':') == 1) {
        const qsizetype colon = entry.indexOf(u':');
        address.host = entry.left(colon).trimmed();
        address.port = PortOf(entry.mid(colon + 1).trimmed(), entry, address.error);
    }
    return address;
}

} // namespace

QList<LockServerAddress> ParseServerList(const QString &text, int defaultPort)
{
    QList<LockServerAddress> servers;
    for (const QString &part : text.split(u',')) {
        const QString entry = part.trimmed();
        if (!entry.isEmpty())
            servers << ParseEntry(entry, defaultPort);
    }
    // An empty or all-comma text still yields one entry, which OpenAt refuses for having no
    // address.
    if (servers.isEmpty())
        servers << LockServerAddress{QString(), defaultPort, {}};
    return servers;
}

QString FirstServerEntry(const QString &text)
{
    return text.section(u',', 0, 0);
}

QString WithFirstServerEntry(const QString &text, const QString &first)
{
    const qsizetype comma = text.indexOf(u',');
    // For example, "a,b" with first "c" gives "c,b", and "a" gives just "c".
    return comma < 0 ? first : first + text.mid(comma);
}
