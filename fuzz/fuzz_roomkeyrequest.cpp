// libFuzzer target for the REST front's body reader: any bytes give a
// request or a problem in words, never a crash; a request taken gives an
// answer whose required fields are all there.
#include "roomkeyanswer.h"
#include "roomkeyrequest.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    QString problem;
    const std::optional<pms::rest::RoomKeyRequest> request = pms::rest::ParseRoomKeyRequest(body, problem);
    if (!request) {
        if (problem.isEmpty())
            std::abort();
        return 0;
    }
    const QJsonObject answer = pms::rest::AnswerJson(
        *request, pms::rest::KeyResult{"UR", QStringLiteral("x"), {}, {}, {}}, QDateTime::currentDateTime());
    for (const pms::rest::AnswerField &field : pms::rest::AnswerFields())
        if (field.required && !answer.contains(QLatin1StringView(field.name)))
            std::abort();
    return 0;
}
