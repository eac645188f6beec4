/*
 * Turns each RecordsStore operation into one or two lockserver requests. The JSON body is built by
 * Request with "op" first, sent with the connection's Call (or Post and then Call), and the answer
 * is read back. Rows reads the table of an open's answer by column name. Claim remembers which
 * connection number holds the claim. StoreCheckIn and Release pin that number, so their requests
 * never go out on a newer connection. CardHolder alone goes through the dataset rather than
 * through a request.
 */
#include "recordsstore.h"

#include "clientdataset.h"
#include "dmrmt.h"
#include "lockprotocol/jsonwriter.h"
#include "platform/errors.h"

namespace kx {

namespace proto = lockprotocol;

namespace {

// {"op":OP, ...} with what fill writes between.
template <typename Fill> StoreRequest Request(QLatin1StringView op, Fill &&fill)
{
    StoreRequest request{op, {}};
    // This is only a capacity hint; a longer body still grows as needed.
    request.body.reserve(768); // a check-in's two records, and room to spare
    proto::JsonWriter json(request.body);
    json.BeginObject().Field(proto::field::Op, op);
    fill(json);
    json.EndObject();
    return request;
}

StoreRequest StatementRequest(proto::Statement id, const proto::StatementValues &values)
{
    const proto::StatementDef &def = proto::Definition(id);
    // Statements that return rows are sent as an open; all others are sent as an execute.
    const QLatin1StringView op = def.returnsRows ? proto::op::Open : proto::op::Execute;
    return Request(op, [&](proto::JsonWriter &json) {
        json.Field(proto::field::Provider, proto::ProviderName(def.provider))
            .Field(proto::field::Sql, proto::FormatStatement(id, values));
    });
}

QList<int> ReencodedRooms(const proto::JsonValue &answer)
{
    QList<int> rooms;
    // An entry that is not an integer is counted as room 0.
    for (const proto::JsonValue room : answer[proto::field::Reencoded])
        rooms << int(room.ToInteger().value_or(0));
    return rooms;
}

// The rows of an open's answer, each cell found by its column's name.
class Rows
{
public:
    // m_answer is declared before m_columns and m_rows, so it is already moved in when they read
    // from it; reordering the fields would make them read an empty document.
    Rows(TSocketConnection &connection, proto::JsonDocument answer)
        : m_answer(std::move(answer)), m_columns(connection.ColumnNames(m_answer.Root())),
          m_rows(m_answer.Root()[proto::field::Rows])
    {
    }

    qsizetype Count() const { return m_rows.Size(); }

    proto::JsonValue Cell(qsizetype row, QLatin1StringView column) const
    {
        // The match is case-insensitive and is searched again for every cell. An unknown column
        // raises the error instead of yielding a value.
        for (qsizetype i = 0; i < m_columns.size(); ++i) {
            if (m_columns[i].compare(column, Qt::CaseInsensitive) == 0)
                return m_rows.At(row).At(i);
        }
        throw StoreError(QStringLiteral("The records store's answer has no column %1").arg(column));
    }

    // A cell as text (numbers in decimal); nothing for a null.
    std::optional<QString> Text(qsizetype row, QLatin1StringView column) const
    {
        const proto::JsonValue cell = Cell(row, column);
        if (cell.IsNumber())
            return cell.ToInteger() ? QString::number(*cell.ToInteger()) : QString::number(cell.ToDouble());
        if (cell.IsString())
            return cell.ToString();
        return std::nullopt;
    }

private:
    proto::JsonDocument m_answer;
    QStringList m_columns;
    proto::JsonValue m_rows;
};

} // namespace

RecordsStore::RecordsStore(TSocketConnection &connection, TClientDataSet &publicDataSet)
    : m_connection(connection), m_public(publicDataSet)
{
}

TSocketConnection &RecordsStore::Connection()
{
    return m_connection;
}

bool RecordsStore::RoomExists(int room)
{
    proto::StatementValues values;
    values.room = room;
    return Rows(Connection(), Connection().Call(StatementRequest(proto::Statement::RoomExists, values)))
               .Count() > 0;
}

RecordsStore::ClaimOutcome RecordsStore::Claim(int room)
{
    // The field is cleared first, so a claim that raises or is refused leaves no connection
    // recorded.
    m_claimConnection = 0;
    const proto::JsonDocument answer = Connection().Call(
        Request(proto::op::Claim, [room](proto::JsonWriter &json) { json.Field(proto::field::Room, room); }));
    const std::optional<QByteArrayView> name = answer.Root()[proto::field::Claim].Utf8();
    // An absent outcome name, or one that FindClaimOutcome does not know, both end in the error
    // below.
    const std::optional<ClaimOutcome> outcome =
        name ? proto::FindClaimOutcome(QLatin1StringView(name->data(), name->size())) : std::nullopt;
    if (!outcome)
        throw StoreError(QStringLiteral("The records store's answer to a claim names no outcome"));
    // Only a successful claim ties the room to this connection's number.
    if (*outcome == ClaimOutcome::Claimed)
        m_claimConnection = Connection().ConnectionNumber();
    return *outcome;
}

void RecordsStore::Release()
{
    // std::exchange clears the field, so a second Release sends nothing.
    const quint64 claimed = std::exchange(m_claimConnection, 0);
    // After a reconnect the number differs; a release sent then would reach a connection that
    // holds no claim.
    if (claimed == 0 || claimed != Connection().ConnectionNumber() || !Connection().Connected())
        return; // a lost connection took its claim with it
    // While pinned, Open refuses to connect anew and raises instead, so the release goes out on
    // the claiming connection or not at all.
    const TSocketConnection::Pin same(Connection(), claimed);
    Connection().Call(Request(proto::op::Release, [](proto::JsonWriter &) {}));
}

QList<int> RecordsStore::StoreCheckIn(const std::optional<records::CardRecord> &card,
                                      const records::GuestRecord &guest)
{
    // Only on the claim's connection: a new one holds no claim, and the
    // journal's mend claims the room again and stores both records then.
    const TSocketConnection::Pin sameConnection(Connection(), m_claimConnection);
    const proto::JsonDocument answer =
        Connection().Call(Request(proto::op::StoreCheckIn, [&](proto::JsonWriter &json) {
            if (card) {
                json.Key(proto::field::Card);
                records::WriteRecord(json, *card);
            }
            json.Key(proto::field::Guest);
            records::WriteRecord(json, guest);
        }));
    // The field is cleared only when the call returned; if it raised, the claim connection stays
    // recorded.
    m_claimConnection = 0; // the stored stay holds the room now
    return ReencodedRooms(answer.Root());
}

QList<int> RecordsStore::StoreCard(const records::CardRecord &card)
{
    const proto::JsonDocument answer =
        Connection().Call(Request(proto::op::StoreCard, [&](proto::JsonWriter &json) {
            json.Key(proto::field::Card);
            records::WriteRecord(json, card);
        }));
    return ReencodedRooms(answer.Root());
}

std::optional<RecordsStore::Stay> RecordsStore::OpenStay(int room)
{
    proto::StatementValues values;
    values.room = room;
    const Rows rows(Connection(), Connection().Call(StatementRequest(proto::Statement::OpenStay, values)));
    if (rows.Count() == 0)
        return std::nullopt;
    namespace column = records::column;
    Stay stay;
    // A missing id reads as 0.
    stay.id = rows.Cell(0, column::Id).ToInteger().value_or(0);
    stay.guestName = rows.Text(0, column::GuestName);
    stay.rom = rows.Text(0, column::Rom);
    stay.guestInTime = rows.Text(0, column::GuestInTime);
    stay.guestLeaveTime = rows.Text(0, column::GuestLeaveTime);
    return stay;
}

QString RecordsStore::Required(const std::optional<QString> &value)
{
    if (!value)
        throw StoreError(NullConversionText);
    return *value;
}

void RecordsStore::CloseStay(int room, const records::WallClock &leaveTime,
                             const records::WallClock &revokeTime)
{
    proto::StatementValues values;
    values.room = room;
    values.time = proto::StatementTime(leaveTime);
    // Post only queues this request. The following Call sends both in one write, and the second is
    // marked to run only if the first succeeded.
    Connection().Post(StatementRequest(proto::Statement::CloseStays, values)); // its count is not needed
    values.time = proto::StatementTime(revokeTime);
    Connection().Call(StatementRequest(proto::Statement::RevokeCards, values));
}

void RecordsStore::RevokeCard(const QString &serial, const records::WallClock &time)
{
    proto::StatementValues values;
    values.rom = serial;
    values.time = proto::StatementTime(time);
    Connection().Call(StatementRequest(proto::Statement::RevokeCardOfRom, values));
}

QString RecordsStore::CardHolder(const QString &serial)
{
    // The lookup runs a query on the dataset, not a Call on the connection.
    return CardHolderOf(m_public, serial);
}

QList<int> RecordsStore::ValidCardRooms(const QString &serial)
{
    proto::StatementValues values;
    values.rom = serial;
    const Rows rows(Connection(),
                    Connection().Call(StatementRequest(proto::Statement::ValidCardsOfRom, values)));
    QList<int> rooms;
    for (qsizetype i = 0; i < rows.Count(); ++i)
        rooms << int(rows.Cell(i, records::column::Room).ToInteger().value_or(0));
    return rooms;
}

} // namespace kx
