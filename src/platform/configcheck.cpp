/*
 * Collects configuration problems without stopping at the first. CheckPart turns each kx::Error
 * into one problem line, and ReportCheck prints the list and picks the exit code.
 */
#include "configcheck.h"

#include "errors.h"
#include "exitcodes.h"

#include <cstdio>

namespace kx {

void CheckPart(QStringList &problems, const std::function<void()> &check)
{
    try {
        check();
    } catch (const Error &e) {
        // Only kx::Error and its subclasses are caught here, and any other exception passes on to
        // the caller.
        problems << e.text();
    }
}

int ReportCheck(const char *program, const QStringList &problems)
{
    for (const QString &problem : problems)
        std::fprintf(stderr, "%s: %s\n", program, qPrintable(problem));
    if (!problems.isEmpty())
        return ExitFailure;
    std::printf("%s: the configuration is ok\n", program);
    return ExitDone;
}

} // namespace kx
