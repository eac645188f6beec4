#pragma once

#include <QList>
#include <QString>

// The lockservers a station may use, as "ServerIp" in section "SystemInfo"
// lists them: addresses separated by commas, each HOST or HOST:PORT (an IPv6
// address as [ADDR] or [ADDR]:PORT, or bare without a port). A port given
// with an address wins over the default port ("RmtPort"). A single address
// is one entry, as it always was.
struct LockServerAddress
{
    QString host;
    int port = 0;
    // Why the entry names no usable lockserver (empty: it does); raised when
    // the station comes to it, so that a bad entry does not hide the others.
    QString error;

    bool operator==(const LockServerAddress &other) const = default;
};

// Parses the list once, where the settings are read. Empty entries (a comma
// at the end) are left out; an empty text gives one entry with an empty host,
// which the connection refuses as "no address".
QList<LockServerAddress> ParseServerList(const QString &text, int defaultPort);

// The first entry of a list as written, and the list with its first entry
// replaced by first and the rest left exactly as it was (the network
// settings dialog edits the first address only).
QString FirstServerEntry(const QString &text);
QString WithFirstServerEntry(const QString &text, const QString &first);
