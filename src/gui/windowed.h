#pragma once

#include "shell/options.h"

class Tfrm_main;

// The main window's one instance, set only by the windowed start-up.
extern Tfrm_main *frm_main;

namespace kx {

// Runs Kandrilox with its windows: splash, tray icon, main window. Needs a
// QApplication. Returns the exit code.
int RunWithWindows(const Options &options);

} // namespace kx
