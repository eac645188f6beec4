#pragma once

class QCoreApplication;

namespace pms {

// pmslink as a program: reads its command line, builds the router and the
// fronts it names (FIAS client, REST server), serves until SIGTERM or
// SIGINT, and gives the exit code: 0 after a clean end, 1 when it cannot
// start, 2 for a wrong command line.
int Run(QCoreApplication &app);

} // namespace pms
