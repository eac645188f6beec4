/*
 * Keeps one provider's query result on the client side of the records store. Each command goes as
 * a JSON request over the shared connection, either at once, waiting for the answer (Open,
 * Execute, ApplyUpdates), or queued to go out with the connection's next request (OpenLater,
 * OpenForAppend, ExecuteLater, ApplyUpdatesLater). TakeOpenAnswer turns an open's answer into
 * column names and rows of QVariants. Rows added with Append and SetField wait in a pending list
 * until TakeApplyAnswer moves the stored ones into the rows. OpenForAppend marks the dataset
 * active before its answer comes, so reading rows is refused until that answer clears the pending
 * flag; Close resets all of this state.
 */
#include "clientdataset.h"

#include "lockprotocol/jsonwriter.h"
#include "lockprotocol/statements.h"
#include "platform/errors.h"
#include "socketconnection.h"

#include <QDateTime>

namespace proto = kx::lockprotocol;

namespace {

// The request that runs sql on the provider; raises when there is no statement.
StoreRequest CommandRequest(QLatin1StringView op, const QString &provider, const QString &sql,
                            bool rows = true)
{
    // A command that is empty or only whitespace raises here, naming the provider, before anything
    // is sent.
    if (sql.trimmed().isEmpty())
        throw kx::StoreError(QStringLiteral("%1: No SQL statement available").arg(provider));
    StoreRequest request{op, {}};
    proto::JsonWriter json(request.body);
    json.BeginObject()
        .Field(proto::field::Op, op)
        .Field(proto::field::Provider, provider)
        .Field(proto::field::Sql, sql);
    // The rows field is written only when it is false; OpenForAppend passes false because it never
    // reads the rows.
    if (!rows)
        json.Field(proto::field::Rows, false);
    json.EndObject();
    return request;
}

// QDateTime as a local "yyyy-mm-dd hh:nn:ss" text, whole numbers as numbers,
// everything else as text; raises for a value that has no such form.
QVariant ToWire(const QString &name, const QVariant &value)
{
    // A null value of any type goes as an invalid QVariant, which WriteValue then writes as JSON
    // null.
    if (value.isNull())
        return QVariant();
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        // Converted to local time first, so the text is this machine's wall-clock time whatever
        // the QDateTime's own time spec.
        return value.toDateTime().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case QMetaType::QDate: return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::Bool: return value.toBool() ? 1 : 0;
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    // Every integer kind becomes qint64, so that WriteValue's LongLong case is the one that writes
    // it.
    case QMetaType::ULongLong: return value.toLongLong();
    case QMetaType::Double: return value.toDouble();
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QChar: return value.toString();
    default: break;
    }
    // Any other type, such as a QTime or a list, raises with the field's name and the value's type
    // name.
    throw kx::StoreError(QStringLiteral("Field '%1' cannot take a value of type %2")
                             .arg(name, QString::fromLatin1(value.typeName())));
}

void WriteValue(proto::JsonWriter &json, const QVariant &value)
{
    // Only the three types named here are written as such; any other, including the invalid
    // QVariant that ToWire gives for null, is written as JSON null.
    switch (value.typeId()) {
    case QMetaType::LongLong: json.Integer(value.toLongLong()); break;
    case QMetaType::Double: json.Double(value.toDouble()); break;
    case QMetaType::QString: json.String(value.toString()); break;
    default: json.Null(); break;
    }
}

QVariant FromWire(const proto::JsonValue &value)
{
    switch (value.type()) {
    case proto::JsonValue::Type::Number:
        // A number that ToInteger accepts as whole comes back as qint64, any other number as a
        // double.
        if (const std::optional<qint64> whole = value.ToInteger())
            return *whole;
        return value.ToDouble();
    case proto::JsonValue::Type::String: return value.ToString();
    case proto::JsonValue::Type::Bool: return value.ToBool();
    // JSON null, arrays and objects all read as a null QVariant.
    default: return QVariant();
    }
}

QString ToText(const QVariant &value)
{
    // A whole double prints without a fraction: 42.0 gives "42", while 0.1 gives "0.1", with up to
    // 15 significant digits.
    if (value.typeId() == QMetaType::Double) {
        const double d = value.toDouble();
        return d == double(qint64(d)) ? QString::number(qint64(d)) : QString::number(d, 'g', 15);
    }
    // Booleans read as "True" or "False", not as QVariant's lower-case text.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return value.toString();
}

} // namespace

TClientDataSet::TClientDataSet(TSocketConnection &connection, const QString &providerName)
    : m_connection(connection), m_provider(providerName)
{
}

void TClientDataSet::Close()
{
    // Pending appended rows are dropped too; a later Open asks the server again.
    m_active = false;
    m_openPending = false;
    m_columns.clear();
    m_rows.clear();
    m_appended.clear();
}

void TClientDataSet::SetCommandText(const QString &sql)
{
    m_commandText = sql;
}

void TClientDataSet::RequireActive() const
{
    if (!m_active)
        throw kx::StoreError(
            QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(m_provider));
}

void TClientDataSet::RequireRows() const
{
    RequireActive();
    // OpenForAppend sets this flag until its answer has been taken.
    if (m_openPending)
        throw kx::StoreError(
            QStringLiteral("%1: the rows of a query opened for appending are not read").arg(m_provider));
}

int TClientDataSet::ColumnIndex(const QString &name) const
{
    for (int i = 0; i < m_columns.size(); ++i) {
        // The first column that matches in any letter case wins.
        if (m_columns[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    throw kx::StoreError(QStringLiteral("%1: Field '%2' not found").arg(m_provider, name));
}

void TClientDataSet::Open()
{
    // An active dataset is not queried again: Close it first to read fresh rows.
    if (m_active)
        return;
    const proto::JsonDocument answer =
        m_connection.Call(CommandRequest(proto::op::Open, m_provider, m_commandText));
    // A failing call raises before this line, so the columns and rows are left as they were.
    TakeOpenAnswer(answer.Root());
}

void TClientDataSet::OpenLater(std::function<void(int)> counted)
{
    m_connection.Post(CommandRequest(proto::op::Open, m_provider, m_commandText),
                      [counted = std::move(counted)](const proto::JsonValue &answer) {
                          // Only counted sees the answer; its row count is the size of the
                          // answer's rows array.
                          counted(int(answer[proto::field::Rows].Size()));
                      });
}

void TClientDataSet::OpenForAppend()
{
    if (m_active)
        return;
    // The rows are not read before the append: the server need not send them.
    StoreRequest request = CommandRequest(proto::op::Open, m_provider, m_commandText, false);
    // Open before the request goes, as Open would be.
    m_columns.clear();
    m_rows.clear();
    m_appended.clear();
    // The dataset is active at once, with no columns yet, so that Append and SetField work before
    // the answer arrives.
    m_active = true;
    m_openPending = true;
    try {
        m_connection.Post(std::move(request),
                          [this](const proto::JsonValue &answer) { TakeOpenAnswer(answer); });
    } catch (...) {
        // If queuing fails, the dataset is left closed rather than active with no open on its way.
        Close();
        throw;
    }
}

void TClientDataSet::TakeOpenAnswer(const proto::JsonValue &reply)
{
    const QStringList columns = m_connection.ColumnNames(reply);
    QList<QVariantList> rows;
    for (const proto::JsonValue r : reply[proto::field::Rows]) {
        // A row whose cell count differs from the column count raises; the earlier columns and
        // rows survive, because both are replaced only after every row has been read.
        if (r.Size() != columns.size())
            throw kx::StoreError(
                QStringLiteral("%1: the records store sent a row that does not fit its columns")
                    .arg(m_provider));
        QVariantList cells;
        cells.reserve(columns.size());
        for (const proto::JsonValue cell : r)
            cells << FromWire(cell);
        rows.append(cells);
    }
    m_columns = columns;
    m_rows = rows;
    // An ordinary open drops any rows still pending. The answer to OpenForAppend keeps them, since
    // they were appended while it was on its way.
    if (!m_openPending)
        m_appended.clear();
    m_openPending = false;
    m_active = true;
}

int TClientDataSet::RecordCount() const
{
    RequireRows();
    return int(m_rows.size() + m_appended.size());
}

bool TClientDataSet::IsEmpty() const
{
    return RecordCount() == 0;
}

QString TClientDataSet::FieldAsString(const QString &name) const
{
    RequireRows();
    const int column = ColumnIndex(name);
    // No row reads as a null value, like the field of an empty dataset.
    const QVariant value = m_rows.isEmpty() ? QVariant() : m_rows.first().value(column);
    if (value.isNull())
        throw kx::StoreError(NullConversionText);
    return ToText(value);
}

int TClientDataSet::Execute()
{
    const proto::JsonDocument answer =
        m_connection.Call(CommandRequest(proto::op::Execute, m_provider, m_commandText));
    // When the answer has no rows-affected count, the result is 0.
    return int(answer.Root()[proto::field::RowsAffected].ToInteger().value_or(0));
}

void TClientDataSet::ExecuteLater()
{
    m_connection.Post(CommandRequest(proto::op::Execute, m_provider, m_commandText));
}

void TClientDataSet::Append()
{
    RequireActive();
    // Each Append starts an empty row; SetField always fills the last one.
    m_appended.append(QList<QPair<QString, QVariant>>());
}

void TClientDataSet::SetField(const QString &name, const QVariant &value)
{
    RequireActive();
    if (m_appended.isEmpty())
        throw kx::StoreError(QStringLiteral("%1: Dataset not in edit or insert mode").arg(m_provider));
    // Before an open's answer the name goes as given: the server matches it
    // in any letter case, and refuses the row for a column it lacks.
    const QString column = m_openPending ? name : m_columns[ColumnIndex(name)];
    const QVariant wire = ToWire(column, value);
    QList<QPair<QString, QVariant>> &row = m_appended.last();
    // Setting the same field again replaces its value instead of adding a second pair.
    for (auto &field : row) {
        if (field.first == column) {
            field.second = wire;
            return;
        }
    }
    row.append({column, wire});
}

StoreRequest TClientDataSet::ApplyRequest(int maxErrors) const
{
    // Body shape: each appended row is an array of [name, value] pairs, for example
    // [["RoomNo",12],["Guest","Ann"]].
    StoreRequest request{proto::op::Apply, {}};
    proto::JsonWriter json(request.body);
    json.BeginObject()
        .Field(proto::field::Op, proto::op::Apply)
        .Field(proto::field::Provider, m_provider)
        .Field(proto::field::MaxErrors, maxErrors)
        .Key(proto::field::Rows)
        .BeginArray();
    for (const auto &row : m_appended) {
        json.BeginArray();
        for (const auto &[name, value] : row) {
            json.BeginArray().String(name);
            WriteValue(json, value);
            json.EndArray();
        }
        json.EndArray();
    }
    json.EndArray().EndObject();
    return request;
}

int TClientDataSet::ApplyUpdates(int maxErrors)
{
    RequireActive();
    if (m_appended.isEmpty()) {
        // With nothing to apply, a queued open is still sent by itself, so that a refusal of it is
        // raised here.
        if (m_openPending) // the open still runs, as Open would have run it
            m_connection.SendPosted();
        return 0;
    }
    const proto::JsonDocument answer = m_connection.Call(ApplyRequest(maxErrors));
    return TakeApplyAnswer(answer.Root());
}

void TClientDataSet::ApplyUpdatesLater(int maxErrors, std::function<void(int)> applied)
{
    RequireActive();
    if (m_appended.isEmpty()) {
        // With no rows, applied is told at once, with ApplyUpdates' result of 0.
        applied(ApplyUpdates(maxErrors));
        return;
    }
    m_connection.Post(ApplyRequest(maxErrors),
                      [this, applied = std::move(applied)](const proto::JsonValue &reply) {
                          applied(TakeApplyAnswer(reply));
                      });
}

int TClientDataSet::TakeApplyAnswer(const proto::JsonValue &reply)
{
    // A missing error count reads as 0; a failure entry without a row index reads as -1, which
    // matches no appended row.
    const int errorCount = int(reply[proto::field::ErrorCount].ToInteger().value_or(0));
    m_lastApplyErrors.clear();
    QList<int> failed;
    for (const proto::JsonValue f : reply[proto::field::Failed]) {
        failed << int(f[proto::field::Row].ToInteger().value_or(-1));
        m_lastApplyErrors << f[proto::field::Error].ToString();
    }
    if (!reply[proto::field::Committed].ToBool())
        return errorCount; // nothing was stored: every appended row stays pending

    // Stored rows join the dataset's rows; rows the server refused stay pending.
    QList<QList<QPair<QString, QVariant>>> pending;
    // For example, with three appended rows and failed = [1], rows 0 and 2 join m_rows, while row
    // 1 stays pending.
    for (int i = 0; i < m_appended.size(); ++i) {
        if (failed.contains(i)) {
            pending.append(m_appended[i]);
            continue;
        }
        // Columns that the row did not set stay null; names are matched in any letter case.
        QVariantList stored(m_columns.size());
        for (const auto &[name, value] : m_appended[i]) {
            for (qsizetype column = 0; column < m_columns.size(); ++column) {
                if (m_columns[column].compare(name, Qt::CaseInsensitive) == 0)
                    stored[column] = value;
            }
        }
        m_rows.append(stored);
    }
    m_appended = pending;
    return errorCount;
}
