#pragma once

#include "options.h"

#include <QStringList>

namespace pms {

// pmslink --check: every problem of the configuration the options give, one
// text each (empty: none), found without serving: the settings file, the
// REST front's credentials, TLS files and address policy, the metrics
// address, and each encoder's station taking a connection on its port.
QStringList CheckConfiguration(const Options &options);

// How long --check waits for a station to take its connection.
constexpr int StationCheckTimeoutMs = 3000;

} // namespace pms
