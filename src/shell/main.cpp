// kandrilox [--headless] [--home DIR] [--listen ADDR] [--port N] [--metrics [ADDR:]PORT] | --help | --version

#include "displaycheck.h"
#include "headless.h"
#include "options.h"
#include "platform/programversion.h"
#include "windowed.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Tells a usage problem with the usage text; gives the exit code.
int UsageError(const QString &error)
{
    std::fprintf(stderr, "kandrilox: %s\n%s", qPrintable(error), kx::UsageText);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    switch (kx::FindInfoRequest(argc, argv)) {
    case kx::InfoRequest::Help: std::fputs(kx::UsageText, stdout); return 0;
    case kx::InfoRequest::Version: kx::PrintVersion("kandrilox"); return 0;
    case kx::InfoRequest::None: break;
    }

    bool headless = false;
    for (int i = 1; i < argc; ++i)
        headless = headless || std::strcmp(argv[i], "--headless") == 0;
    // Qt would abort with its own message on the first window.
    if (!headless) {
        const std::string problem = kx::DisplayProblem(argc, argv);
        if (!problem.empty()) {
            // A mistyped option is what to fix first, display or not.
            QStringList arguments;
            for (int i = 0; i < argc; ++i)
                arguments << QString::fromLocal8Bit(argv[i]);
            QString error;
            if (!kx::ParseOptions(arguments, error))
                return UsageError(error);
            std::fprintf(stderr,
                         "kandrilox: no display to show windows on (%s); "
                         "kandrilox --headless runs the service without windows\n",
                         problem.c_str());
            return 1;
        }
    }

    std::unique_ptr<QCoreApplication> app;
    if (headless) {
        // A service with sockets and timers only: Qt's own event dispatcher
        // does less per event than the GLib one windows may need.
        qputenv("QT_NO_GLIB", "1");
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else
        app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kandrilox"));

    QString error;
    const std::optional<kx::Options> options = kx::ParseOptions(QCoreApplication::arguments(), error);
    if (!options)
        return UsageError(error);
    return options->headless ? kx::RunHeadless(*options) : kx::RunWithWindows(*options);
}
