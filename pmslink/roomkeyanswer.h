#pragma once

#include "restcall.h"
#include "roomkeyrequest.h"

#include <QJsonObject>

#include <vector>

namespace pms::rest {

struct AnswerField
{
    const char *name;
    bool required; // always in an answer
};

// Every field an answer may hold.
const std::vector<AnswerField> &AnswerFields();

// The answer to a call: the result, what the contract has echoed from the
// request, and the key's validity and creation time in local time with the
// offset. A validity the result does not give is the request's, else the
// time of the answer (created).
QJsonObject AnswerJson(const RoomKeyRequest &request, const KeyResult &result, const QDateTime &created);

} // namespace pms::rest
