#pragma once

#include "encoder.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

namespace pms {

class LinkLog;

// An --encoder ID=HOST:PORT: the station that serves encoder ID.
struct EncoderAddress
{
    QByteArray id;
    QString host;
    quint16 port = 0;
};

// The one map of encoders both fronts route to, each with its one busy
// state: a FIAS key request and a REST call for one encoder never run at
// once, and requests for different encoders run at the same time.
class Router : public QObject
{
    Q_OBJECT

public:
    Router(const QList<EncoderAddress> &encoders, LinkLog &log, QObject *parent = nullptr);

    // The encoder with this id (compared exactly), or null.
    Encoder *Find(const QByteArray &id) const;
    const QList<Encoder *> &encoders() const { return m_list; }

private:
    QList<Encoder *> m_list;
};

} // namespace pms
