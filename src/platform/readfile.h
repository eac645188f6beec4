#pragma once

#include <QByteArray>
#include <QString>

namespace kx {

// The whole of the file at path; raises kx::Error "Could not read WHAT PATH:
// REASON" when it cannot be read.
QByteArray ReadWholeFile(const QString &path, const QString &what);

} // namespace kx
