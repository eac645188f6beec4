/*
 * Owns one Encoder per configured address, each parented to the router. Lookups search the list in
 * order.
 */
#include "router.h"

namespace pms {

Router::Router(const QList<EncoderAddress> &encoders, LinkLog &log, QObject *parent) : QObject(parent)
{
    // A duplicate id gets a second Encoder, but Find returns only the first.
    for (const EncoderAddress &e : encoders)
        m_list << new Encoder(e.id, e.host, e.port, log, this);
}

Encoder *Router::Find(const QByteArray &id) const
{
    for (Encoder *encoder : m_list)
        if (encoder->id() == id)
            return encoder;
    return nullptr;
}

} // namespace pms
