#pragma once

#include "options.h"

#include <QStringList>
#include <functional>

namespace kx {

// kandrilox-nox --check: every problem of the configuration a station with
// these options would start with, one text each (empty: none), found without
// serving, without the single-instance lock and without calling the encoder:
// the settings file, the records store's address, key file and TLS settings,
// the records store reachable with them (its hello), AllowedClients, the
// encoder library loadable with its five calls, and the metrics address.
QStringList CheckStation(const Options &options, const QString &programDir);

// What both station programs do once their application object exists: read
// the options (a usage problem is told), answer --check, or else run with
// them. Gives the exit code.
int RunStationProgram(StationProgram program, const std::function<int(const Options &)> &run);

} // namespace kx
