#pragma once

#include "options.h"

#include <memory>

class QCoreApplication;

namespace kx {

// The application object of a run without windows, made from main's
// arguments (which it keeps).
std::unique_ptr<QCoreApplication> MakeHeadlessApplication(int &argc, char **argv);

// Runs Kandrilox as a service without windows: the connection log goes to
// standard output, messages and errors to standard error, SIGTERM and SIGINT
// end it. Needs a QCoreApplication. Returns the exit code.
int RunHeadless(const Options &options);

} // namespace kx
