#include "notifier.h"

#include "diagnostics.h"

#include <cstdio>

namespace kx {
namespace {

void PrintLine(const QString &text)
{
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

void StderrNotifier::ReportError(const QString &text)
{
    PrintLine(QStringLiteral("error: ") + text);
}

void StderrNotifier::MessageBox(const QString &text, const QString &caption, Icon icon)
{
    const QString line = caption + QStringLiteral(": ") + text;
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
