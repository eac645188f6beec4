#pragma once

#include <QByteArray>
#include <QJsonObject>

namespace kx::lockprotocol {

// Appends message to out as compact UTF-8 JSON text, as QJsonDocument writes
// it but in one pass without its intermediate copies: whole numbers as
// integers, other numbers in their shortest form, infinities and NaN as null,
// strings with the escapes JSON needs and a lone surrogate as U+FFFD.
void AppendJson(QByteArray &out, const QJsonObject &message);

} // namespace kx::lockprotocol
