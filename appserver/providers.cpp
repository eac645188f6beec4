/*
 * Holds the fixed list of providers a client may name, and the check each statement passes before
 * it runs. Providers() builds the list once; ProviderNames and FindProvider read it in that order.
 * CheckStatement refuses a statement unless Recognize knows it and it is in the provider's opens
 * list for an open, or its executes list for an execute; each refusal raises kx::Error with its
 * reason.
 */
#include "providers.h"

#include "platform/errors.h"

namespace lockserver {

namespace {

const QList<ProviderDef> &Providers()
{
    using enum StatementId;
    // Function-local static: built on the first call and kept for the whole process, so the
    // references FindProvider hands out stay valid.
    static const QList<ProviderDef> providers{
        // Bound by the client but never used: it runs nothing.
        {QStringLiteral("dsp_readcard"), {}, {}},
        {QStringLiteral("dsp_writemakerecord"), {FirstCardRecord}, {}, true},
        {QStringLiteral("dsp_writecheckinrecord"), {FirstGuestRecord}, {}, true},
        {QStringLiteral("dsp_writecheckoutrecord"), {}, {CloseStays, RevokeCards, RevokeCardOfRom}},
        {QStringLiteral("dsp_public"), {RoomExists, RoomOccupied, ValidCardsOfRom, OpenStay}, {}},
    };
    return providers;
}

} // namespace

QStringList ProviderNames()
{
    QStringList names;
    for (const ProviderDef &p : Providers())
        names << p.name;
    return names;
}

const ProviderDef &FindProvider(const QString &name)
{
    for (const ProviderDef &p : Providers()) {
        // Names compare exactly, letter case included.
        if (p.name == name)
            return p;
    }
    throw kx::Error(
        QStringLiteral("Provider '%1' does not exist on LockInterfaceServer.TLockInterfaceServer").arg(name));
}

Statement CheckStatement(const ProviderDef &provider, Operation operation, const QString &sql)
{
    const QList<StatementId> &allowed = operation == Operation::Open ? provider.opens : provider.executes;
    // For dsp_readcard both lists are empty, so either operation stops here, before the sql is
    // read.
    if (provider.opens.isEmpty() && provider.executes.isEmpty())
        throw kx::Error(QStringLiteral("Provider %1 runs no statements").arg(provider.name));
    // For example, dsp_writecheckoutrecord asked to open stops here: it only executes.
    if (allowed.isEmpty()) {
        throw kx::Error(operation == Operation::Open
                            ? QStringLiteral("Provider %1 opens no queries").arg(provider.name)
                            : QStringLiteral("Provider %1 executes no statements").arg(provider.name));
    }
    const std::optional<Statement> statement = Recognize(sql);
    // An unrecognised statement skips this test and is refused below with its text; a recognised
    // one on the wrong operation gets this more telling reason first.
    if (statement && ReturnsRows(statement->id) != (operation == Operation::Open)) {
        throw kx::Error(
            operation == Operation::Open
                ? QStringLiteral("Statement refused by provider %1: open needs a statement that "
                                 "returns rows")
                      .arg(provider.name)
                : QStringLiteral("Statement refused by provider %1: execute takes no statement that "
                                 "returns rows")
                      .arg(provider.name));
    }
    if (!statement || !allowed.contains(statement->id)) {
        // The sql is put on one line and cut to 200 characters before it goes into the error.
        throw kx::Error(QStringLiteral("Statement refused by provider %1: %2")
                            .arg(provider.name, sql.simplified().left(200)));
    }
    return *statement;
}

} // namespace lockserver
