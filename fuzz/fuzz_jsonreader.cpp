// libFuzzer target for the protocol's JSON reader: any bytes must be read as
// one value or refused with a reason, never read past; what it reads, Qt's
// own parser must read too, to the same value; and what the writer writes
// of that value must read back the same.
#include "lockprotocol/jsonreader.h"
#include "lockprotocol/jsonwriter.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdlib>

namespace proto = kx::lockprotocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A copy of its own, so that a read past the end is a read past the allocation.
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    proto::JsonDocument document;
    QString error;
    if (!document.Parse(text, &error)) {
        if (!error.contains(QStringLiteral(" at offset ")))
            std::abort();
        return 0;
    }
    // Qt's parser takes an object or an array only; a lone value is JSON too.
    const proto::JsonValue root = document.Root();
    if (!root.IsObject() && !root.IsArray())
        return 0;
    QJsonParseError qtError{};
    const QJsonDocument qt = QJsonDocument::fromJson(text, &qtError);
    if (qtError.error != QJsonParseError::NoError)
        std::abort(); // this reader is never more lenient than Qt's
    if (root.IsObject()) {
        const QJsonObject object = document.ToQJsonObject();
        if (object != qt.object())
            std::abort();
        QByteArray again;
        proto::AppendJson(again, object);
        proto::JsonDocument back;
        if (!back.Parse(again) || back.ToQJsonObject() != object)
            std::abort();
    } else if (root.IsArray() && root.ToQJsonValue().toArray() != qt.array()) {
        std::abort();
    }
    return 0;
}
