#pragma once

namespace kx {

// The exit codes of every program of the system, as their manual pages give
// them: done, a failure while running (or a configuration --check found
// wrong), a command line the program does not take.
constexpr int ExitDone = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

} // namespace kx
