#pragma once

#include "keyjob.h"
#include "record.h"
#include "settings.h"

#include <QDateTime>

#include <variant>

namespace kx {
class ProgramFolder;
}

// A FIAS key record (KR, KD or KZ) in the station's terms, and the answer
// record (KA, or KZ for a key read) for what the station made of it.
namespace fias {

// An answer given without the station: status and clear text.
struct Refusal
{
    QByteArray status;
    QString text;
};

// The station work the record asks for, or why it cannot be done. now is
// when the record came.
std::variant<pms::KeyOrder, Refusal> PlanKeyRecord(const Record &request, const pms::Settings &settings,
                                                   const QDateTime &now);

// The answer to request for the outcome, stamped with DA and TI.
Record AnswerRecord(const Record &request, const pms::KeyOutcome &outcome, const kx::ProgramFolder &folder);
// The answer to request with this status and clear text, stamped.
Record RefusalRecord(const Record &request, const Refusal &refusal);

// The key action a record asks for, in the names the metrics use for both
// fronts: New, Duplicate, OneShot, Remove, Read, ModifyStay, or "other".
QByteArray KeyTypeName(const Record &request);

} // namespace fias
