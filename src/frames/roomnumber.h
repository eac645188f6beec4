#pragma once

#include <QByteArray>

#include <optional>

namespace kx {

// The highest room number a card can carry: RoomDoors word 0 is a signed
// 16-bit field, and a card read reports only positive rooms.
constexpr int MaxRoomNumber = 32767;

// The room a request's room text names, as the lock database is asked about
// it and recorded: "0101" is room 101, an empty text room 0. Nothing when the
// text is not made only of the digits 0 to 9 or its value is above
// MaxRoomNumber: such a text is no room of the hotel. The dispatcher reads a
// request's room once, here, and hands the number on.
std::optional<int> RoomNumber(const QByteArray &text);

} // namespace kx
