// libFuzzer target for the statement catalogue's recogniser: any text, asked
// of every provider for an open and for an execute, must be recognised or
// refused with a clear error, in time linear in its length; a recognised
// one must carry only values that passed their checks and read back the same
// once the catalogue formats it again.
#include "lockprotocol/statements.h"
#include "platform/errors.h"

#include <cstdlib>
#include <limits>

namespace proto = kx::lockprotocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView sql(reinterpret_cast<const char *>(data), qsizetype(size));
    for (int provider = 0; provider < proto::ProviderCount; ++provider) {
        for (const bool rows : {true, false}) {
            try {
                const proto::RecognizedStatement statement =
                    proto::Recognize(proto::Provider(provider), rows, sql);
                const proto::StatementDef &def = proto::Definition(statement.id);
                if (int(def.provider) != provider || def.returnsRows != rows)
                    std::abort(); // only the provider's own statements of that kind
                if (statement.values.room < 0 || statement.values.room > std::numeric_limits<qint32>::max())
                    std::abort();
                for (const QChar c : statement.values.time + statement.values.rom) {
                    // Date-times and card serials: digits, letters, '-', ':' and one space.
                    if (!(c.isLetterOrNumber() || c == u'-' || c == u':' || c == u' ') || c.unicode() > 127)
                        std::abort();
                }
                const QByteArray again = proto::FormatStatement(statement.id, statement.values).toUtf8();
                const proto::RecognizedStatement back =
                    proto::Recognize(proto::Provider(provider), rows, again);
                if (back.id != statement.id || back.values.room != statement.values.room ||
                    back.values.time != statement.values.time || back.values.rom != statement.values.rom)
                    std::abort();
            } catch (const kx::Error &e) {
                if (e.text().isEmpty())
                    std::abort();
            }
        }
    }
    return 0;
}
