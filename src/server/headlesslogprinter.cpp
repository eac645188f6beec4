#include "headlesslogprinter.h"

#include "connectionlog.h"

#include <algorithm>

namespace kx {

void PrintLogRow(const QStringList &row, std::FILE *out)
{
    // Written straight into one line, without a joined copy: a row is
    // printed for every request.
    QByteArray line;
    line.reserve(256);
    for (qsizetype i = 0; i < row.size(); ++i) {
        if (i > 0)
            line += '\t';
        // A tab or line end inside a value (a result text, say) would break
        // the one-line, four-column form that scripts read.
        const QString &cell = row[i];
        const bool ascii = std::all_of(cell.begin(), cell.end(), [](QChar c) { return c.unicode() < 0x80; });
        if (!ascii) {
            QString plain = cell;
            plain.replace(QLatin1Char('\t'), QLatin1Char(' '))
                .replace(QLatin1Char('\r'), QLatin1Char(' '))
                .replace(QLatin1Char('\n'), QLatin1Char(' '));
            line += plain.toUtf8();
            continue;
        }
        const qsizetype at = line.size();
        line.resize(at + cell.size());
        char *p = line.data() + at;
        for (const QChar c : cell)
            *p++ = c == u'\t' || c == u'\r' || c == u'\n' ? ' ' : char(c.unicode());
    }
    line += '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), out);
    std::fflush(out);
}

HeadlessLogPrinter::HeadlessLogPrinter(ConnectionLog &log, std::FILE *out, QObject *parent)
    : QObject(parent), m_out(out)
{
    connect(&log, &ConnectionLog::RowAdded, this,
            [this](const QStringList &row) { PrintLogRow(row, m_out); });
}

} // namespace kx
