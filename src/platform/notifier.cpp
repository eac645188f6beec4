/*
 * Headless notifier. Errors go straight to standard error with an "error: " prefix, while boxes
 * and log lines go through lcStation so its logging rules apply.
 */
#include "notifier.h"

#include "diagnostics.h"

#include <cstdio>

namespace kx {
void StderrNotifier::ReportError(const QString &text)
{
    PrintStderrLine(QStringLiteral("error: ") + text);
}

void StderrNotifier::MessageBox(const QString &text, const QString &caption, Icon icon)
{
    const QString line = caption + QStringLiteral(": ") + text;
    // Warning and Error boxes are logged at warning level, so "kandrilox.station.info=false" still
    // keeps them.
    if (icon == Icon::Information)
        qCInfo(lcStation).noquote() << line;
    else
        qCWarning(lcStation).noquote() << line;
}

void StderrNotifier::LogLine(const QString &text)
{
    qCInfo(lcStation).noquote() << text;
}

} // namespace kx
