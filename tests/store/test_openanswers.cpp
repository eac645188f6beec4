// What an open's answer carries: columns once per connection, which the
// client keeps by their id, and no rows for an open whose rows the client
// does not want. The occupancy query is a question, and claims nothing.

#include "common/tempfolder.h"
#include "lockserverprocess.h"
#include "rawpeer.h"
#include "store/dmrmt.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

class OpenAnswersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString url = QStringLiteral("sqlite:") + m_folder.file(QStringLiteral("lock.db"));
        ASSERT_EQ(LockServerProcess::RunCommand(
                      url, {QStringLiteral("rooms"), QStringLiteral("add"), QStringLiteral("101")}),
                  0);
        m_server = std::make_unique<LockServerProcess>(url);
        ASSERT_NE(m_server->Start(), 0);
    }

    // A connection whose hello was accepted.
    std::unique_ptr<RawPeer> Peer()
    {
        auto peer = std::make_unique<RawPeer>(m_server->Port());
        const QJsonObject hello = peer->Call(HelloMessage());
        EXPECT_TRUE(hello.value(QStringLiteral("ok")).toBool());
        return peer;
    }

    static QJsonObject Open(const QString &sql, bool rows = true)
    {
        QJsonObject open{{QStringLiteral("op"), QStringLiteral("open")},
                         {QStringLiteral("provider"), QStringLiteral("dsp_public")},
                         {QStringLiteral("sql"), sql}};
        if (!rows)
            open.insert(QStringLiteral("rows"), false);
        return open;
    }

    const QString roomExists = QStringLiteral("select top 1 room from roominfo Where (Room =101)");
    TempFolder m_folder;
    std::unique_ptr<LockServerProcess> m_server;
};

TEST_F(OpenAnswersTest, ColumnsGoOncePerConnectionToAClientThatKeepsThem)
{
    auto peer = Peer();
    const QJsonObject first = peer->Call(Open(roomExists));
    ASSERT_TRUE(first.value(QStringLiteral("columns")).isArray());
    EXPECT_EQ(first.value(QStringLiteral("columns")).toArray().size(), 1);
    const QJsonObject second = peer->Call(Open(roomExists));
    EXPECT_FALSE(second.contains(QStringLiteral("columns")));
    EXPECT_EQ(second.value(QStringLiteral("columnsId")), first.value(QStringLiteral("columnsId")));
    EXPECT_EQ(second.value(QStringLiteral("rows")).toArray(), QJsonArray{QJsonArray{101}});

    // A new connection is sent them again.
    EXPECT_TRUE(Peer()->Call(Open(roomExists)).contains(QStringLiteral("columns")));
}

TEST_F(OpenAnswersTest, AnOpenWithoutRowsAnswersNoneAndTheOccupancyQueryClaimsNothing)
{
    auto peer = Peer();
    const QJsonObject open = peer->Call(Open(roomExists, false));
    ASSERT_TRUE(open.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(open.value(QStringLiteral("rows")).toArray(), QJsonArray{});

    // The occupancy query only asks: another connection can still claim the room.
    const QString occupied =
        QStringLiteral("select top 1 room from GuestInRecord Where (enOverride=0) And(Room =101)");
    EXPECT_EQ(peer->Call(Open(occupied)).value(QStringLiteral("rows")).toArray(), QJsonArray{});
    const QJsonObject claim =
        Peer()->Call({{QStringLiteral("op"), QStringLiteral("claim")}, {QStringLiteral("room"), 101}});
    EXPECT_EQ(claim.value(QStringLiteral("claim")).toString(), "claimed");
}

} // namespace
