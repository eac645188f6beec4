#pragma once

#include <QSslConfiguration>
#include <QString>

namespace kx {

// The server side of TLS from a PEM certificate (chain) and its PEM private
// key, EC or RSA, unencrypted and readable by its owner only. Clients are
// not asked for certificates: they prove themselves inside the connection
// (station keys, HTTP credentials). Raises kx::Error with the reason.
QSslConfiguration LoadServerTls(const QString &certFile, const QString &keyFile);

// For a configuration check: what LoadServerTls raises, and a certificate
// that has expired.
void CheckServerTls(const QString &certFile, const QString &keyFile);

} // namespace kx
