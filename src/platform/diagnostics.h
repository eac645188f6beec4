#pragma once

#include <QLoggingCategory>

namespace kx {

// The station's own diagnostics while it runs without message boxes: refused
// front-desk connections, the records store unreachable, a copy that already
// runs, a message box's text. Once InstallStationMessages ran they print as
// their bare text on standard error, the lines the station has always
// written; QT_LOGGING_RULES leaves some out ("kandrilox.station.info=false"
// keeps the warnings), and QT_MESSAGE_PATTERN, when set, formats them as it
// says. The "error: …" line of a failed start is not among them.
Q_DECLARE_LOGGING_CATEGORY(lcStation)

// Takes the station category's messages out of Qt's message handler, which
// would put the category's name before them; every other message goes on to
// Qt's. Call once, before any other thread runs.
void InstallStationMessages();

// One line on standard error, as UTF-8, written at once.
void PrintStderrLine(const QString &text);

} // namespace kx
