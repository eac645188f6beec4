// kandrilox [--headless] [--home DIR] [--settings FILE] [--listen ADDR] [--port N] [--metrics [ADDR:]PORT]
//           [--check] | --help | --version

#include "gui/displaycheck.h"
#include "gui/windowed.h"
#include "shell/headless.h"
#include "shell/options.h"
#include "shell/stationcheck.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

int main(int argc, char *argv[])
{
    constexpr kx::StationProgram program = kx::StationProgram::Kandrilox;
    if (const std::optional<int> code = kx::AnswerInfoRequest(program, argc, argv))
        return *code;

    bool headless = false;
    for (int i = 1; i < argc; ++i)
        headless =
            headless || std::strcmp(argv[i], "--headless") == 0 || std::strcmp(argv[i], "--check") == 0;
    // Qt would abort with its own message on the first window.
    if (!headless) {
        const std::string problem = kx::DisplayProblem(argc, argv);
        if (!problem.empty()) {
            // A mistyped option is what to fix first, display or not.
            QStringList arguments;
            for (int i = 0; i < argc; ++i)
                arguments << QString::fromLocal8Bit(argv[i]);
            QString error;
            if (!kx::ParseOptions(program, arguments, error))
                return kx::UsageError(program, error);
            std::fprintf(stderr,
                         "kandrilox: no display to show windows on (%s); "
                         "kandrilox --headless runs the service without windows\n",
                         problem.c_str());
            return 1;
        }
    }

    std::unique_ptr<QCoreApplication> app;
    if (headless)
        app = kx::MakeHeadlessApplication(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    return kx::RunStationProgram(program, [](const kx::Options &options) {
        return options.headless ? kx::RunHeadless(options) : kx::RunWithWindows(options);
    });
}
