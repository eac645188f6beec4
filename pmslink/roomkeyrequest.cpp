/*
 * Reads a roomKeysOutbound JSON body into a RoomKeyRequest, and parses and formats its date-times.
 * ParseRoomKeyRequest checks that the body is a JSON object, then has a Reader pull each field in
 * turn into the struct. The && chain stops at the first field that fails, and the Reader has
 * already written that field's message into problem. RequestFields gives each field's kind and
 * whether it is required; the Reader uses it only to decide whether an absent field is an error.
 */
#include "roomkeyrequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <cmath>

namespace pms::rest {

// Built on the first call and kept. Missing scans it for every absent field, so these required
// flags alone make a field compulsory. keyTrack and printData are listed here, but
// ParseRoomKeyRequest reads neither.
const std::vector<FieldSpec> &RequestFields()
{
    static const std::vector<FieldSpec> fields = {
        {"keyType", FieldKind::Text, true},
        {"encoderTerminal", FieldKind::Text, true},
        {"encoderId", FieldKind::Text, true},
        {"roomKeyType", FieldKind::Text, true},
        {"keyUserType", FieldKind::Text, true},
        {"keyRequestTime", FieldKind::DateTime, true},
        {"roomId", FieldKind::Text, false},
        {"oldRoomId", FieldKind::Text, false},
        {"noOfKeys", FieldKind::Integer, false},
        {"reservationIdList", FieldKind::ReservationIds, false},
        {"guestShareFlag", FieldKind::Boolean, false},
        {"OldGuestShareFlag", FieldKind::Boolean, false},
        {"keyValidityStart", FieldKind::DateTime, false},
        {"keyValidityEnd", FieldKind::DateTime, false},
        {"additionalRooms", FieldKind::TextList, false},
        {"oldAdditionalRooms", FieldKind::TextList, false},
        {"keyOptions", FieldKind::KeyOptions, false},
        {"userId", FieldKind::Text, false},
        {"keyTrack", FieldKind::Object, false},
        {"cardSerialNumber", FieldKind::Text, false},
        {"printData", FieldKind::Object, false},
    };
    return fields;
}

std::optional<QDateTime> ParseKeyTime(const QString &text)
{
    // Index 10 is the character right after the date part YYYY-MM-DD, where ISO form expects the
    // T.
    QString t = text.trimmed();
    // "2024-02-26 16:16:10" is read as "2024-02-26T16:16:10".
    if (t.size() > 10 && t[10] == u' ')
        t[10] = u'T';
    // An offset or Z in the text is honoured; text without one yields a local time, so toLocalTime
    // below changes only zoned values.
    QDateTime time = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time.toLocalTime();
}

QString FormatKeyTime(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    // A local QDateTime prints with no offset, so it is turned into a fixed-offset one with that
    // same offset, which makes toString append it, e.g. +01:00.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

namespace {

// Reads the fields of one body; the first problem ends the reading.
class Reader
{
public:
    // Keeps references to the object and to the caller's problem text, so both must outlive the
    // reader. Each method returns false only after Fail has set problem.
    Reader(const QJsonObject &object, QString &problem) : m_object(object), m_problem(problem) {}

    // An empty string passes even for a required field; only an absent or null value reaches
    // Missing.
    bool Text(const char *name, QString &out)
    {
        const QJsonValue v = Value(name);
        if (v.isUndefined())
            return Missing(name);
        if (!TextOf(v, out))
            return Fail(QStringLiteral("%1 must be text").arg(QLatin1StringView(name)));
        return true;
    }

    bool Time(const char *name, std::optional<QDateTime> &out)
    {
        QString text;
        const QJsonValue v = Value(name);
        if (v.isUndefined())
            return Missing(name);
        if (!v.isString())
            return Fail(QStringLiteral("%1 must be a date-time text").arg(QLatin1StringView(name)));
        text = v.toString();
        // A blank date-time counts as missing, so it fails only for keyRequestTime, the one
        // required date-time. For an optional one, out stays nullopt.
        if (text.trimmed().isEmpty())
            return Missing(name);
        out = ParseKeyTime(text);
        if (!out)
            return Fail(QStringLiteral("%1 is not a date-time such as 2024-02-26T16:16:10.295Z")
                            .arg(QLatin1StringView(name)));
        return true;
    }

    // An absent field or blank text leaves out and valid untouched, so noOfKeys stays 1 and valid.
    // A number must be whole and under 1e15 in size to fit qint64 exactly: 2 gives 2, 2.5 gives
    // valid false and 0. Text goes through toLongLong: "3" gives 3, "three" gives valid false.
    // Neither case fails the read; only a value that is neither number nor string does.
    bool Count(const char *name, qint64 &out, bool &valid)
    {
        const QJsonValue v = Value(name);
        if (v.isUndefined())
            return true;
        if (v.isDouble()) {
            const double d = v.toDouble();
            valid = std::floor(d) == d && std::abs(d) < 1e15;
            out = valid ? qint64(d) : 0;
            return true;
        }
        if (!v.isString())
            return Fail(QStringLiteral("%1 must be a number").arg(QLatin1StringView(name)));
        const QString text = v.toString().trimmed();
        if (text.isEmpty())
            return true;
        out = text.toLongLong(&valid);
        return true;
    }

    bool Flag(const char *name, bool &out)
    {
        const QJsonValue v = Value(name);
        if (v.isUndefined())
            return true;
        if (v.isBool()) {
            out = v.toBool();
            return true;
        }
        // Any other non-string value, such as a number, becomes "?" and so reaches the final
        // failure.
        const QString text = v.isString() ? v.toString().trimmed() : QStringLiteral("?");
        // Matching ignores case and blank means false: "y" gives true, while "No" matches neither
        // set and fails.
        if (text.isEmpty() || text.compare(u"false", Qt::CaseInsensitive) == 0 ||
            text.compare(u"N", Qt::CaseInsensitive) == 0) {
            out = false;
            return true;
        }
        if (text.compare(u"true", Qt::CaseInsensitive) == 0 || text.compare(u"Y", Qt::CaseInsensitive) == 0) {
            out = true;
            return true;
        }
        return Fail(QStringLiteral("%1 must be true or false").arg(QLatin1StringView(name)));
    }

    bool Reservations(const char *name, QList<ReservationId> &out)
    {
        QList<QJsonObject> items;
        if (!Objects(name, items))
            return false;
        for (const QJsonObject &item : items) {
            ReservationId id;
            if (!TextOf(item.value(QLatin1StringView("id")), id.id) ||
                !TextOf(item.value(QLatin1StringView("type")), id.type))
                return Fail(QStringLiteral("%1: id and type must be text").arg(QLatin1StringView(name)));
            // Entries with an empty, absent or null id are dropped silently, but an id or type of
            // another kind, such as an object, fails the whole body.
            if (!id.id.isEmpty())
                out << id;
        }
        return true;
    }

    bool Options(const char *name, QList<KeyOption> &out)
    {
        QList<QJsonObject> items;
        if (!Objects(name, items))
            return false;
        for (const QJsonObject &item : items) {
            KeyOption option;
            if (!TextOf(item.value(QLatin1StringView("keyOptionsCode")), option.code) ||
                !TextOf(item.value(QLatin1StringView("keyOptionDescription")), option.description))
                return Fail(QStringLiteral("%1: keyOptionsCode and keyOptionDescription must be text")
                                .arg(QLatin1StringView(name)));
            // An option without a code is skipped, so the answer never echoes it.
            if (!option.code.isEmpty())
                out << option;
        }
        return true;
    }

    bool TextList(const char *name, QStringList &out)
    {
        const QJsonValue v = Value(name);
        if (v.isUndefined())
            return true;
        // A single value is read as a list of one: "101" gives ["101"]. Entries are trimmed, and
        // blank ones are dropped.
        const QJsonArray items = v.isArray() ? v.toArray() : QJsonArray{v};
        for (const QJsonValue &item : items) {
            QString text;
            if (!TextOf(item, text))
                return Fail(QStringLiteral("%1 must be a list of texts").arg(QLatin1StringView(name)));
            if (!text.trimmed().isEmpty())
                out << text.trimmed();
        }
        return true;
    }

private:
    // The field's value; null counts as missing.
    QJsonValue Value(const char *name) const
    {
        const QJsonValue v = m_object.value(QLatin1StringView(name));
        return v.isNull() ? QJsonValue(QJsonValue::Undefined) : v;
    }

    // Text, or a number written as text (an id may come as 2468024).
    static bool TextOf(const QJsonValue &v, QString &out)
    {
        // Absent or null gives empty text and success, so the caller decides whether empty
        // matters.
        if (v.isUndefined() || v.isNull()) {
            out.clear();
            return true;
        }
        if (v.isString()) {
            out = v.toString();
            return true;
        }
        if (v.isDouble()) {
            const double d = v.toDouble();
            // Whole numbers print without a fraction: 2468024.0 gives "2468024", while 1.5 stays
            // "1.5".
            out = std::floor(d) == d && std::abs(d) < 1e15 ? QString::number(qint64(d)) : QString::number(d);
            return true;
        }
        return false;
    }

    // A list of objects; a single object is a list of one.
    bool Objects(const char *name, QList<QJsonObject> &out)
    {
        const QJsonValue v = Value(name);
        if (v.isUndefined())
            return true;
        // An array of objects and a single object are both taken; an array holding anything else
        // fails the field.
        const QJsonArray items = v.isArray() ? v.toArray() : QJsonArray{v};
        for (const QJsonValue &item : items) {
            if (!item.isObject())
                return Fail(QStringLiteral("%1 must be a list of objects").arg(QLatin1StringView(name)));
            out << item.toObject();
        }
        return true;
    }

    // A field that is missing (or an empty date-time): fine unless it is required.
    bool Missing(const char *name)
    {
        // Names are compared by content, not by pointer.
        for (const FieldSpec &f : RequestFields())
            if (f.required && qstrcmp(f.name, name) == 0)
                return Fail(QStringLiteral("%1 is missing").arg(QLatin1StringView(name)));
        return true;
    }

    bool Fail(const QString &problem)
    {
        m_problem = problem;
        return false;
    }

    const QJsonObject &m_object;
    QString &m_problem;
};

} // namespace

std::optional<RoomKeyRequest> ParseRoomKeyRequest(const QByteArray &body, QString &problem)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // The offset is a byte index into body.
    if (error.error != QJsonParseError::NoError) {
        problem =
            QStringLiteral("The body is not JSON: %1 at byte %2").arg(error.errorString()).arg(error.offset);
        return std::nullopt;
    }
    if (!document.isObject()) {
        problem = QStringLiteral("The body is not a JSON object");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    Reader r(object, problem);
    RoomKeyRequest q;
    std::optional<QDateTime> requestTime;
    // The order of this chain decides which problem is reported when several fields are bad: the
    // first one in this order wins.
    const bool read =
        r.Text("keyType", q.keyType) && r.Text("encoderTerminal", q.encoderTerminal) &&
        r.Text("encoderId", q.encoderId) && r.Text("roomKeyType", q.roomKeyType) &&
        r.Text("keyUserType", q.keyUserType) && r.Time("keyRequestTime", requestTime) &&
        r.Text("roomId", q.roomId) && r.Text("oldRoomId", q.oldRoomId) &&
        r.Count("noOfKeys", q.noOfKeys, q.noOfKeysValid) &&
        r.Reservations("reservationIdList", q.reservationIdList) &&
        r.Flag("guestShareFlag", q.guestShareFlag) && r.Flag("OldGuestShareFlag", q.oldGuestShareFlag) &&
        r.Time("keyValidityStart", q.keyValidityStart) && r.Time("keyValidityEnd", q.keyValidityEnd) &&
        r.TextList("additionalRooms", q.additionalRooms) &&
        r.TextList("oldAdditionalRooms", q.oldAdditionalRooms) && r.Options("keyOptions", q.keyOptions) &&
        r.Text("userId", q.userId) && r.Text("cardSerialNumber", q.cardSerialNumber);
    if (!read)
        return std::nullopt;
    // keyRequestTime is required, so a successful read has always set requestTime.
    q.keyRequestTime = *requestTime;
    return q;
}

} // namespace pms::rest
