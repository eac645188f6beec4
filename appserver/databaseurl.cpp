#include "databaseurl.h"

#include "platform/errors.h"
#include "postgresbackend.h"
#include "sqlitebackend.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QUrl>

namespace lockserver {

namespace {

const QString Forms =
    QStringLiteral("postgresql://USER[:PASSWORD]@HOST[:PORT][,HOST[:PORT]...]/DBNAME[?PARAM=VALUE&...], or "
                   "'host=HOST[,HOST...] [port=PORT[,PORT...]] dbname=DBNAME user=USER [PARAM=VALUE...]'");

kx::Error Malformed(const QString &why)
{
    // The URL itself is not repeated: it may carry a password.
    return kx::Error(QStringLiteral("Database URL %1: use %2").arg(why, Forms));
}

QString Decoded(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// "host", "host:port", "[v6]" or "[v6]:port" of a URL's host list.
QPair<QString, QString> SplitHostPort(const QString &entry)
{
    if (entry.startsWith(u'[')) {
        const qsizetype close = entry.indexOf(u']');
        if (close < 0 || (close + 1 < entry.size() && entry[close + 1] != u':'))
            throw Malformed(QStringLiteral("has an IPv6 host without its closing ']'"));
        return {entry.mid(1, close - 1), entry.mid(close + 2)};
    }
    const qsizetype colon = entry.lastIndexOf(u':');
    if (colon < 0)
        return {entry, QString()};
    return {entry.left(colon), entry.mid(colon + 1)};
}

int PortNumber(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        throw Malformed(QStringLiteral("has '%1' where a port (1 to 65535) belongs").arg(text));
    return port;
}

// The libpq parameters PostgresAddress keeps apart; the others are passed on.
void Take(PostgresAddress &address, QStringList &hosts, QStringList &ports, const QString &key,
          const QString &value)
{
    if (key == u"host")
        hosts = value.split(u',');
    else if (key == u"port")
        ports = value.split(u',');
    else if (key == u"dbname")
        address.database = value;
    else if (key == u"user")
        address.user = value;
    else if (key == u"password")
        address.password = value;
    else if (value.contains(u';'))
        throw Malformed(
            QStringLiteral("gives %1 a value with ';', which the database driver cannot pass").arg(key));
    else
        address.options.append({key, value});
}

// Pairs hosts with ports: one port for all, one for each, or the default.
void PairHosts(PostgresAddress &address, const QStringList &hosts, const QStringList &ports)
{
    if (ports.size() > 1 && ports.size() != hosts.size())
        throw Malformed(QStringLiteral("names %1 hosts but %2 ports").arg(hosts.size()).arg(ports.size()));
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        const QString port = ports.isEmpty() ? QString() : ports.value(ports.size() == 1 ? 0 : i);
        if (hosts[i].trimmed().isEmpty())
            throw Malformed(QStringLiteral("has an empty host"));
        address.hosts.append(
            {hosts[i].trimmed(), port.trimmed().isEmpty() ? 5432 : PortNumber(port.trimmed())});
    }
}

void RequireWhole(const PostgresAddress &address)
{
    if (address.user.isEmpty() || address.hosts.isEmpty() || address.database.isEmpty() ||
        address.database.contains(u'/'))
        throw Malformed(QStringLiteral("needs a user, a host and a database name"));
}

PostgresAddress ParseUrl(const QString &url)
{
    PostgresAddress address;
    QString rest = url.mid(url.indexOf(QStringLiteral("://")) + 3);
    QString query;
    if (const qsizetype mark = rest.indexOf(u'?'); mark >= 0) {
        query = rest.mid(mark + 1);
        rest.truncate(mark);
    }
    const qsizetype slash = rest.indexOf(u'/');
    address.database = slash < 0 ? QString() : Decoded(rest.mid(slash + 1));
    QString authority = slash < 0 ? rest : rest.left(slash);
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
        const QString userInfo = authority.left(at);
        authority = authority.mid(at + 1);
        const qsizetype colon = userInfo.indexOf(u':');
        address.user = Decoded(userInfo.left(colon));
        if (colon >= 0)
            address.password = Decoded(userInfo.mid(colon + 1));
    }
    QStringList hosts;
    QStringList ports;
    for (const QString &entry : authority.split(u',')) {
        const auto [host, port] = SplitHostPort(entry);
        hosts << Decoded(host);
        ports << port;
    }
    QStringList paramHosts;
    QStringList paramPorts;
    for (const QString &pair : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(u'=');
        if (equals <= 0)
            throw Malformed(QStringLiteral("has a parameter without '=VALUE'"));
        Take(address, paramHosts, paramPorts, Decoded(pair.left(equals)), Decoded(pair.mid(equals + 1)));
    }
    PairHosts(address, hosts, ports);
    return address;
}

// libpq's key=value form: values may be single-quoted, with \' and \\ inside.
PostgresAddress ParseKeyValues(const QString &text)
{
    PostgresAddress address;
    QStringList hosts;
    QStringList ports;
    qsizetype i = 0;
    const auto skipSpace = [&] {
        while (i < text.size() && text[i].isSpace())
            ++i;
    };
    for (skipSpace(); i < text.size(); skipSpace()) {
        const qsizetype keyStart = i;
        while (i < text.size() && !text[i].isSpace() && text[i] != u'=')
            ++i;
        const QString key = text.mid(keyStart, i - keyStart);
        skipSpace();
        if (key.isEmpty() || i >= text.size() || text[i] != u'=')
            throw Malformed(QStringLiteral("has a parameter without '=VALUE'"));
        ++i;
        skipSpace();
        QString value;
        if (i < text.size() && text[i] == u'\'') {
            for (++i; i < text.size() && text[i] != u'\''; ++i) {
                if (text[i] == u'\\' && i + 1 < text.size())
                    ++i;
                value += text[i];
            }
            if (i >= text.size())
                throw Malformed(QStringLiteral("has a quoted value without its closing quote"));
            ++i;
        } else {
            while (i < text.size() && !text[i].isSpace())
                value += text[i++];
        }
        Take(address, hosts, ports, key, value);
    }
    PairHosts(address, hosts, ports);
    return address;
}

} // namespace

PostgresAddress ParsePostgresAddress(const QString &url)
{
    static const QRegularExpression scheme(QStringLiteral("^postgres(ql)?://"),
                                           QRegularExpression::CaseInsensitiveOption);
    const PostgresAddress address = scheme.match(url).hasMatch() ? ParseUrl(url) : ParseKeyValues(url);
    RequireWhole(address);
    return address;
}

void RequireDriver(const QString &driver, const char *package, const QString &what)
{
    if (!QSqlDatabase::isDriverAvailable(driver))
        throw kx::Error(QStringLiteral("The Qt SQL driver for %1 databases (%2) is not installed: "
                                       "apt install %3")
                            .arg(what, driver, QLatin1String(package)));
}

void RequireSqliteDriver()
{
    RequireDriver(QStringLiteral("QSQLITE"), "libqt6sql6-sqlite", QStringLiteral("SQLite"));
}

std::optional<QString> SqlitePath(const QString &url)
{
    static const QString sqlitePrefix = QStringLiteral("sqlite:");
    if (!url.startsWith(sqlitePrefix, Qt::CaseInsensitive))
        return std::nullopt;
    const QString path = url.mid(sqlitePrefix.size());
    if (path.isEmpty())
        throw kx::Error(QStringLiteral("Database URL '%1' names no file: use sqlite:PATH").arg(url));
    return path;
}

std::unique_ptr<SqlBackend> MakeBackend(const QString &url, const QString &password)
{
    if (const std::optional<QString> path = SqlitePath(url)) {
        RequireSqliteDriver();
        return std::make_unique<SqliteBackend>(*path);
    }
    static const QRegularExpression postgres(QStringLiteral("^postgres(ql)?://|^\\s*[A-Za-z_]+\\s*="),
                                             QRegularExpression::CaseInsensitiveOption);
    if (!postgres.match(url).hasMatch())
        throw kx::Error(QStringLiteral("Unknown kind of database URL: use sqlite:PATH, %1").arg(Forms));
    PostgresAddress address = ParsePostgresAddress(url);
    if (!password.isEmpty())
        address.password = password;
    RequireDriver(QStringLiteral("QPSQL"), "libqt6sql6-psql", QStringLiteral("PostgreSQL"));
    return std::make_unique<PostgresBackend>(address);
}

} // namespace lockserver
