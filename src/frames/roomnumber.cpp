#include "roomnumber.h"

namespace kx {

std::optional<int> RoomNumber(const QByteArray &text)
{
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Stop before the value can overflow; leading zeros keep it small.
        if (value > MaxRoomNumber)
            return std::nullopt;
    }
    return value;
}

} // namespace kx
