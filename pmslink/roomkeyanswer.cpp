/*
 * Builds the JSON answer to a roomKeysOutbound call from the parsed request and the station's key
 * result. AnswerFields lists the fields an answer may hold. Its required flags match what
 * AnswerJson does: the required fields are inserted on every call, and reservationIdList, noOfKeys
 * and keyOptions are inserted only when the request supplies them. The validity times fall back
 * from the result to the request to the creation time.
 */
#include "roomkeyanswer.h"

#include <QJsonArray>

namespace pms::rest {

const std::vector<AnswerField> &AnswerFields()
{
    static const std::vector<AnswerField> fields = {
        {"responseCode", true},     {"responseText", true},   {"encoderTerminal", true},
        {"encoderId", true},        {"roomId", true},         {"reservationIdList", false},
        {"roomKeyType", true},      {"keyUserType", true},    {"noOfKeys", false},
        {"keyValidityStart", true}, {"keyValidityEnd", true}, {"keyCreationTime", true},
        {"keyOptions", false},
    };
    return fields;
}

QJsonObject AnswerJson(const RoomKeyRequest &request, const KeyResult &result, const QDateTime &created)
{
    QJsonObject answer;
    answer.insert(QStringLiteral("responseCode"), QString::fromLatin1(result.code));
    answer.insert(QStringLiteral("responseText"), result.text);
    answer.insert(QStringLiteral("encoderTerminal"), request.encoderTerminal);
    answer.insert(QStringLiteral("encoderId"), request.encoderId);
    // The station's room wins over the room asked for, so the answer shows the room the key was
    // actually made for.
    answer.insert(QStringLiteral("roomId"), result.room ? QString::fromLatin1(*result.room) : request.roomId);
    if (!request.reservationIdList.isEmpty()) {
        QJsonArray ids;
        for (const ReservationId &id : request.reservationIdList)
            ids.append(QJsonObject{{QStringLiteral("id"), id.id}, {QStringLiteral("type"), id.type}});
        answer.insert(QStringLiteral("reservationIdList"), ids);
    }
    answer.insert(QStringLiteral("roomKeyType"), request.roomKeyType);
    answer.insert(QStringLiteral("keyUserType"), request.keyUserType);
    if (request.noOfKeysValid)
        answer.insert(QStringLiteral("noOfKeys"), double(request.noOfKeys));
    // With neither the result nor the request giving a validity, start and end both equal created,
    // e.g. both 2024-02-26T17:16:10.295+01:00.
    const QDateTime start = result.validityStart.value_or(request.keyValidityStart.value_or(created));
    const QDateTime end = result.validityEnd.value_or(request.keyValidityEnd.value_or(created));
    answer.insert(QStringLiteral("keyValidityStart"), FormatKeyTime(start));
    answer.insert(QStringLiteral("keyValidityEnd"), FormatKeyTime(end));
    answer.insert(QStringLiteral("keyCreationTime"), FormatKeyTime(created));
    // The stations know no access areas: each one asked for is answered as not granted.
    if (!request.keyOptions.isEmpty()) {
        QJsonArray options;
        for (const KeyOption &o : request.keyOptions)
            options.append(QJsonObject{{QStringLiteral("keyOptionsCode"), o.code},
                                       {QStringLiteral("keyOptionDescription"), o.description},
                                       {QStringLiteral("isEnabled"), false},
                                       {QStringLiteral("default"), false}});
        answer.insert(QStringLiteral("keyOptions"), options);
    }
    return answer;
}

} // namespace pms::rest
