/*
 * kx::RoomNumber must accept only strings of ASCII digits whose value is at most 32767; leading
 * zeros are allowed and the empty string gives 0. Signs, spaces, letters, embedded NULs and larger
 * values give nullopt. 4294967397 is 2^32 + 101, so a parse that wrapped at 32 bits would wrongly
 * give 101.
 */
#include "frames/roomnumber.h"

#include <gtest/gtest.h>

namespace {

TEST(RoomNumber, AcceptsOnlyPlainNumbersACardCanHold)
{
    struct Case
    {
        QByteArray text;
        std::optional<int> room;
    };
    const Case cases[] = {
        {"", 0},
        {"0", 0},
        {"00", 0},
        {"101", 101},
        {"0101", 101},
        {"32767", 32767},
        {"0000000000000032767", 32767},
        {"32768", std::nullopt},
        {"4294967397", std::nullopt},
        {"+101", std::nullopt},
        {"-1", std::nullopt},
        {"101 ", std::nullopt},
        {"10a", std::nullopt},
        {"1x", std::nullopt},
        {"101)or(1=1", std::nullopt},
        {QByteArray("1\0"
                    "1",
                    3),
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(kx::RoomNumber(c.text), c.room);
    }
}

} // namespace
