#pragma once

#include <QHostAddress>
#include <QString>

namespace kx {

// An address as it stands before ":PORT": an IPv6 address in brackets.
QString HostText(const QHostAddress &address);

} // namespace kx
