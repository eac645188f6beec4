/*
 * Renders records for the log with guest data masked, and writes timestamped lines to standard
 * output.
 */
#include "linklog.h"

#include <QDateTime>

#include <cstdio>

namespace fias {

namespace {

bool IsTrackData(const QByteArray &fieldId)
{
    // Track data fields are dropped whole, id and value alike.
    return fieldId == "$1" || fieldId == "$2" || fieldId == "$3";
}

} // namespace

QByteArray MaskedText(const Record &record, Origin origin)
{
    Record masked(record.id());
    for (const Field &f : record.fields()) {
        if (IsTrackData(f.id))
            continue;
        // GN is always masked, and CT only when the PMS wrote it. "Smith" logs as "S***", a name
        // whose first byte is non-ASCII logs as "***", and an empty name is logged as it is.
        const bool guestText = f.id == "GN" || (f.id == "CT" && origin == Origin::Pms);
        if (guestText && !f.value.isEmpty()) {
            // Only a plain letter is shown: the first byte of a multi-byte
            // character would be no character at all.
            const char first = f.value[0];
            const bool ascii = static_cast<unsigned char>(first) < 0x80;
            masked.Add(f.id.constData(), (ascii ? QByteArray(1, first) : QByteArray()) + "***");
            continue;
        }
        masked.Add(f.id.constData(), f.value);
    }
    return masked.Text();
}

} // namespace fias

namespace pms {

void StdoutLog::Line(const QByteArray &text)
{
    const QByteArray line =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz ")).toUtf8() + text +
        '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    // Flushing each line keeps the log complete up to the last line, even if the process stops.
    std::fflush(stdout);
}

} // namespace pms
