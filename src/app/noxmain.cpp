// kandrilox-nox [--headless] [--home DIR] [--settings FILE] [--port N] [--metrics [ADDR:]PORT] [--check] |
// --help | --version
//
// The station as a service: what kandrilox --headless runs, with the same
// options, in a program linked without the display libraries, so that a
// server with no X or Wayland libraries installed runs it.

#include "shell/headless.h"
#include "shell/options.h"
#include "shell/stationcheck.h"

#include <QCoreApplication>
#include <memory>

int main(int argc, char *argv[])
{
    constexpr kx::StationProgram program = kx::StationProgram::KandriloxNox;
    if (const std::optional<int> code = kx::AnswerInfoRequest(program, argc, argv))
        return *code;

    const std::unique_ptr<QCoreApplication> app = kx::MakeHeadlessApplication(argc, argv);
    return kx::RunStationProgram(program, kx::RunHeadless);
}
