#pragma once

#include "record.h"

#include <QByteArray>
#include <QString>

namespace fias {

// Who wrote a record: the PMS, or pmslink itself.
enum class Origin { Pms, KeySystem };

// The record as it may be logged: a guest name shows only its first letter,
// and track data ($1, $2, $3) is left out. The PMS's clear text (CT, which it
// may fill with guest data) is masked like a name; pmslink's own CT is a
// result text and shows in full.
QByteArray MaskedText(const Record &record, Origin origin);

} // namespace fias

namespace pms {

// Where pmslink writes its lines: one per FIAS record in ("<") and out
// (">"), one per REST call, one per change of link state and per problem.
// Every line starts with the local time and is flushed at once.
class LinkLog
{
public:
    virtual ~LinkLog() = default;
    virtual void Line(const QByteArray &text) = 0;

    void RecordIn(const fias::Record &record) { Line("< " + MaskedText(record, fias::Origin::Pms)); }
    void RecordOut(const fias::Record &record) { Line("> " + MaskedText(record, fias::Origin::KeySystem)); }
    void Note(const QString &text) { Line(text.toUtf8()); }
};

// Standard output.
class StdoutLog : public LinkLog
{
public:
    void Line(const QByteArray &text) override;
};

} // namespace pms
