/*
 * Prints the station category's messages as bare lines on standard error and passes all others to
 * the handler Qt had before. InstallStationMessages saves that handler in qtMessages, and
 * StationMessages forwards to it.
 */
#include "diagnostics.h"

#include <cstdio>
#include <cstring>

namespace kx {

Q_LOGGING_CATEGORY(lcStation, "kandrilox.station")

namespace {

QtMessageHandler qtMessages = nullptr;

void StationMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A message with a null category counts as not the station's.
    const bool ours = context.category && std::strcmp(context.category, lcStation().categoryName()) == 0;
    if (!ours || qEnvironmentVariableIsSet("QT_MESSAGE_PATTERN")) {
        qtMessages(type, context, message);
        return;
    }
    PrintStderrLine(message);
}

} // namespace

void PrintStderrLine(const QString &text)
{
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

void InstallStationMessages()
{
    // The guard stops a second call from saving StationMessages as the previous handler, which
    // would make it call itself.
    if (!qtMessages)
        qtMessages = qInstallMessageHandler(StationMessages);
}

} // namespace kx
