#pragma once

#include "lockprotocol/statements.h"

#include <QString>
#include <QStringList>
#include <string>

namespace lockserver {

// lockserver [OPTIONS] [COMMAND]: what its command line asks for.
struct Options
{
    QString listen = QStringLiteral("127.0.0.1:%1").arg(kx::lockprotocol::StorePort);
    QString database = QStringLiteral("sqlite:lock.db");
    QString passwordFile;
    QString keyFile;
    QString tlsCert;
    QString tlsKey;
    QString metrics; // empty: no metrics endpoint
    int maxConnections = 256;
    int helloTimeoutSeconds = 5;
    int messageTimeoutSeconds = 30;
    int claimTimeout = 35;
    bool insecure = false;
    bool check = false; // --check: validate the configuration and exit
    QStringList command;
    bool help = false;
    bool version = false;
};

// What --help prints.
std::string UsageText();

// Raises kx::UsageError for an unknown option, a missing value or a number
// that is not one.
Options ParseOptions(const QStringList &args);

} // namespace lockserver
