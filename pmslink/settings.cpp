/*
 * Reads pmslink's INI settings over the defaults held in Settings. LoadSettings checks that the
 * file is readable, parses DepartureTime, then reads each number with a bounds check. ReadSeconds
 * converts whole seconds to the milliseconds the struct holds. The first bad value stops the load
 * with its message in error; values read before it stay written into settings.
 */
#include "settings.h"

#include "platform/profile.h"

#include <QFileInfo>

namespace pms {

namespace {

const QString FiasSection = QStringLiteral("FIAS");
const QString RestSection = QStringLiteral("REST");

// An absent or blank key keeps value as it is. Bounds are inclusive: with 1 to 600, "600" is taken
// and "0" fails.
bool ReadNumber(const kx::ProfileFile &file, const QString &section, const char *key, int min, int max,
                int &value, QString &error)
{
    const QString name = QString::fromLatin1(key);
    const QString text = file.ReadString(section, name, QString()).trimmed();
    if (text.isEmpty())
        return true;
    int number = 0;
    if (!kx::ProfileFile::ParseInteger(text, number) || number < min || number > max) {
        error = QStringLiteral("%1: '%2' is not a number from %3 to %4").arg(name, text).arg(min).arg(max);
        return false;
    }
    value = number;
    return true;
}

bool ReadSeconds(const kx::ProfileFile &file, const QString &section, const char *key, int min, int max,
                 int &ms, QString &error)
{
    // Seeds with the default in seconds, so an absent key writes the same value back: 20000
    // becomes 20 and then 20000 again.
    int seconds = ms / 1000;
    if (!ReadNumber(file, section, key, min, max, seconds, error))
        return false;
    ms = seconds * 1000;
    return true;
}

} // namespace

bool LoadSettings(const QString &path, Settings &settings, QString &error)
{
    if (!QFileInfo(path).isReadable()) {
        error = QStringLiteral("cannot read the settings file %1").arg(path);
        return false;
    }
    const kx::ProfileFile file(path);
    const QString departure =
        file.ReadString(FiasSection, QStringLiteral("DepartureTime"), QString()).trimmed();
    if (!departure.isEmpty()) {
        // "H:mm" takes a one- or two-digit hour and two-digit minutes, e.g. "9:30" or "14:05".
        const QTime time = QTime::fromString(departure, QStringLiteral("H:mm"));
        if (!time.isValid()) {
            error = QStringLiteral("DepartureTime: '%1' is not a time of the form hh:mm").arg(departure);
            return false;
        }
        settings.departureTime = time;
    }
    const QString &f = FiasSection;
    const QString &r = RestSection;
    // Short-circuits at the first failure, so error names only that key.
    return ReadSeconds(file, f, "AnswerTimeout", 1, 600, settings.answerTimeoutMs, error) &&
           ReadSeconds(file, f, "AliveCheck", 1, 86400, settings.aliveCheckMs, error) &&
           ReadSeconds(file, f, "LinkAnswerTimeout", 1, 600, settings.linkAnswerMs, error) &&
           ReadSeconds(file, f, "ReconnectMin", 1, 600, settings.reconnectMinMs, error) &&
           ReadSeconds(file, f, "ReconnectMax", 1, 3600, settings.reconnectMaxMs, error) &&
           ReadNumber(file, f, "OneShotMinutes", 0, 7 * 24 * 60, settings.oneShotMinutes, error) &&
           // A station gets at most 19 s: OPERA's answer is due within 20.
           ReadSeconds(file, r, "EncoderTimeout", 1, 19, settings.encoderTimeoutMs, error) &&
           ReadNumber(file, r, "TokenLifetime", 1, 86400, settings.tokenLifetimeSeconds, error) &&
           ReadNumber(file, r, "MaxConnections", 1, 100000, settings.maxConnections, error) &&
           ReadNumber(file, r, "MaxConnectionsPerClient", 1, 100000, settings.maxConnectionsPerClient, error);
}

QByteArray LinkVersion()
{
    // Cut to 10 characters so it fits the V# field.
    return QByteArray(KANDRILOX_VERSION).left(10);
}

} // namespace pms
