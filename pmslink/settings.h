#pragma once

#include <QByteArray>
#include <QString>
#include <QTime>

namespace pms {

// pmslink's settings: built-in defaults, changed by sections "FIAS" and
// "REST" of the file given with --config (a profile file like Kandrilox.ini).
struct Settings
{
    // FIAS: departure time of a stay whose KR has no DT.
    QTime departureTime = QTime(12, 0);
    // FIAS: how long a key request may take, queue included, before the PMS
    // gets its answer; under the PMS's own 30 s.
    int answerTimeoutMs = 20000;
    // FIAS: idle time after which the link is checked with an LS.
    int aliveCheckMs = 5 * 60 * 1000;
    // FIAS: how long the interface has to answer the link exchange or an
    // alive check before the connection is dropped and made again.
    int linkAnswerMs = 30000;
    // FIAS: reconnection delays: the first, doubled per failure up to the last.
    int reconnectMinMs = 1000;
    int reconnectMaxMs = 30000;
    // FIAS: how long the interface's LS is awaited after connecting.
    int linkStartWaitMs = 3000;
    // FIAS: a one-shot key's validity: this many minutes from now when above
    // 0; otherwise until the KR's departure, or OneShotFallbackMinutes without one.
    int oneShotMinutes = 0;
    static constexpr int OneShotFallbackMinutes = 60;

    // REST: how long a key call waits for its station before it is answered
    // UR, under the 20 s OPERA waits for an answer.
    int encoderTimeoutMs = 18000;
    // REST: how long a bearer token is taken.
    int tokenLifetimeSeconds = 3600;
    // REST: connections at once, in all and from one client address.
    int maxConnections = 256;
    int maxConnectionsPerClient = 16;
};

// Reads the settings file over the defaults. Gives false with a reason in
// error when the file cannot be read or a value is out of range.
bool LoadSettings(const QString &path, Settings &settings, QString &error);

// The version sent in LD's V# (at most 10 characters).
QByteArray LinkVersion();

} // namespace pms
