// pmslink: the PMS link. Routes the key requests of front offices (a FIAS
// PMS interface, and OPERA Cloud and others over REST) to the stations.

#include "program.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pmslink"));
    return pms::Run(app);
}
