/*
 * Gives typed access to the settings file. Each setting descriptor supplies a section, a name and
 * a fallback, and every Read or Write passes them as QStrings to m_file. Time fallbacks come from
 * EncodeTime, which raises ConvertError for an hour or minute out of range.
 */
#include "stationsettings.h"

namespace kx {

QString StationSettings::Read(const TextSetting &key) const
{
    return m_file.ReadString(QString(key.section), QString(key.name), QString(key.fallback));
}

int StationSettings::Read(const IntegerSetting &key) const
{
    return m_file.ReadInteger(QString(key.section), QString(key.name), key.fallback);
}

TDateTime StationSettings::Read(const TimeSetting &key) const
{
    return m_file.ReadTime(QString(key.section), QString(key.name),
                           EncodeTime(key.fallbackHour, key.fallbackMinute, 0, 0));
}

QString StationSettings::Spelled(const IntegerSetting &key) const
{
    // Reads the integer setting as its raw text with an empty fallback, so the spelling can be
    // checked apart from the parsed number.
    return m_file.ReadString(QString(key.section), QString(key.name), QString());
}

void StationSettings::Write(const TextSetting &key, const QString &value)
{
    m_file.WriteString(QString(key.section), QString(key.name), value);
}

void StationSettings::Write(const IntegerSetting &key, int value)
{
    m_file.WriteInteger(QString(key.section), QString(key.name), value);
}

} // namespace kx
