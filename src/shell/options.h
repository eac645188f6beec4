#pragma once

#include "frames/codec.h"
#include "platform/exitcodes.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

namespace kx {

// kandrilox [--headless] [--home DIR] [--settings FILE] [--listen ADDR] [--port N]
//           [--metrics [ADDR:]PORT] [--check]
struct Options
{
    bool headless = false;
    QString home;                            // empty: the executable's folder
    QHostAddress listen = QHostAddress::Any; // the one address the front-desk port is bound to
    quint16 port = FrontDeskPort;            // 0: a free port chosen by the system
    QString metrics;                         // headless only; empty: no metrics endpoint
    QString settings;                        // --settings: used when the folder has no Kandrilox.ini
    bool check = false;                      // --check: check the configuration and exit
};

// The station's two programs: kandrilox shows windows unless --headless is
// given; kandrilox-nox has no display libraries and always runs without
// windows, taking --headless too so that kandrilox's command lines serve it
// unchanged.
enum class StationProgram { Kandrilox, KandriloxNox };

// The program's name as it is typed.
const char *ProgramName(StationProgram program);

// Gives the options, or nullopt with a message in error (usage problems).
std::optional<Options> ParseOptions(StationProgram program, const QStringList &arguments, QString &error);

// What --help prints.
std::string UsageText(StationProgram program);

// Tells a usage problem on standard error, with the usage text; gives the
// exit code.
int UsageError(StationProgram program, const QString &error);

// Names the running application and reads its options from its arguments;
// a usage problem is told (UsageError) and gives nullopt.
std::optional<Options> ReadApplicationOptions(StationProgram program);

// What the program is asked to do before any of its options count: print its
// usage or its version, and nothing else. Looked at before the application
// object exists, so that neither needs a display.
enum class InfoRequest { None, Help, Version };
InfoRequest FindInfoRequest(int argc, const char *const argv[]);

// Answers --help and --version; gives the exit code, or nullopt when neither
// is asked.
std::optional<int> AnswerInfoRequest(StationProgram program, int argc, const char *const argv[]);

} // namespace kx
