/*
 * Reads a whole file into memory and raises kx::Error naming what, the path and the reason when it
 * cannot be opened.
 */
#include "readfile.h"

#include "errors.h"

#include <QFile>

namespace kx {

QByteArray ReadWholeFile(const QString &path, const QString &what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Could not read %1 %2: %3").arg(what, path, file.errorString()));
    return file.readAll();
}

} // namespace kx
