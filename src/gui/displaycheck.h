#pragma once

#include <string>

namespace kx {

// Looks, before the application object exists, for a window system that the
// windows can be shown on, so that a missing or unreachable one is told in one
// line instead of Qt's abort. An X display (DISPLAY) counts when a connection
// to it opens; a Wayland display (WAYLAND_DISPLAY) when its socket accepts a
// connection. When both are named and only one answers, QT_QPA_PLATFORM is set
// to that one so that Qt does not pick the other. A platform chosen explicitly
// (QT_QPA_PLATFORM, -platform, -display) is left to Qt.
// Gives an empty text when windows can be shown, otherwise what is wrong.
std::string DisplayProblem(int argc, const char *const argv[]);

} // namespace kx
