#pragma once

#include "options.h"

#include <QStringList>

namespace kx {

// kandrilox-nox --check: every problem of the configuration a station with
// these options would start with, one text each (empty: none), found without
// serving, without the single-instance lock and without calling the encoder:
// the settings file, the records store's address, key file and TLS settings,
// the records store reachable with them (its hello), AllowedClients, the
// encoder library loadable with its five calls, and the metrics address.
QStringList CheckStation(const Options &options, const QString &programDir);

} // namespace kx
