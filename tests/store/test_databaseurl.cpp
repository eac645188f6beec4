// lockserver's --database for PostgreSQL: libpq's URL with several hosts and
// its key=value form, passed on to libpq (which tries each host, and judges
// each parameter), and clear errors for what names no database.

#include "lockserverprocess.h"

#include <gtest/gtest.h>

namespace {

TEST(DatabaseUrl, PostgreSqlFormsReachLibpqWithEveryHostAndParameterAndNoPassword)
{
    struct Case
    {
        const char *url;
        QStringList output; // each is in what lockserver printed
    } cases[] = {
        // Nothing listens on ports 1 and 2: libpq tried both, in order.
        {"postgresql://kx:Secret-Pw-1@127.0.0.1:1,127.0.0.1:2/lock",
         {"Could not open the database postgresql://kx@127.0.0.1:1,127.0.0.1:2/lock:", "port 1 failed",
          "port 2 failed"}},
        {"host=127.0.0.1,127.0.0.1 port=1,2 dbname=lock user=kx password='Secret-Pw-1' connect_timeout=2",
         {"Could not open the database postgresql://kx@127.0.0.1:1,127.0.0.1:2/lock:", "port 1 failed",
          "port 2 failed"}},
        {"postgres://kx@[::1]:1,127.0.0.1/lock?connect_timeout=2",
         {"postgresql://kx@[::1]:1,127.0.0.1:5432/lock"}},
        // A parameter is libpq's to judge.
        {"postgresql://kx@127.0.0.1:1/lock?sslmode=sometimes", {"invalid sslmode value: \"sometimes\""}},
        {"host = 127.0.0.1 port=1 dbname=lock user=kx target_session_attrs=whoever",
         {"invalid target_session_attrs value"}},
        // What names no database.
        {"postgresql://kx@127.0.0.1:1,127.0.0.1:x/lock",
         {"Database URL has 'x' where a port (1 to 65535) belongs"}},
        {"postgresql://kx@127.0.0.1,/lock", {"Database URL has an empty host"}},
        {"host=a,b,c port=1,2 dbname=lock user=kx", {"Database URL names 3 hosts but 2 ports"}},
        {"host=a dbname=lock", {"Database URL needs a user, a host and a database name"}},
        {"host='a dbname=lock user=kx", {"Database URL has a quoted value without its closing quote"}},
        {"host=a dbname=lock user=kx options='-c a=b;c'", {"gives options a value with ';'"}},
        {"mysql://kx@a/lock", {"Unknown kind of database URL"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        QString output;
        EXPECT_EQ(LockServerProcess::RunCommand(QString::fromUtf8(c.url),
                                                {QStringLiteral("rooms"), QStringLiteral("list")}, &output),
                  1);
        for (const QString &part : c.output)
            EXPECT_TRUE(output.contains(part)) << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("Secret-Pw-1"))) << output.toStdString();
    }
}

} // namespace
