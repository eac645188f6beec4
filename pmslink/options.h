#pragma once

#include "router.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

namespace pms {

// "HOST:PORT" (an IPv6 host in brackets); false when it is none.
bool ParseHostPort(const QString &text, QString &host, quint16 &port);

// pmslink --encoder ID=HOST:PORT [--encoder ...] [--fias HOST:PORT]
//         [--rest ADDR:PORT --hotel CODE --credentials FILE
//          [--tls-cert FILE --tls-key FILE] [--insecure]]
//         [--config FILE] [--metrics [ADDR:]PORT] [--check]
struct Options
{
    QList<EncoderAddress> encoders;
    bool fias = false;
    QString fiasHost;
    quint16 fiasPort = 0;
    bool rest = false;
    QHostAddress restAddress;
    quint16 restPort = 0;
    QString hotel;
    QString credentialsFile;
    QString tlsCert;
    QString tlsKey;
    bool insecure = false;
    QString configFile;
    QString metrics;
    bool check = false; // --check: check the configuration and exit
    bool help = false;
    bool version = false;
};

// Gives the options, or nothing with the reason in error.
std::optional<Options> ParseOptions(const QStringList &arguments, QString &error);

// Refuses, with a clear text (kx::Error), to serve the REST front on an
// address other computers reach without TLS, unless insecure says it is meant.
void CheckRestPolicy(const Options &options);

} // namespace pms
