/*
 * Fills a system settings record from the station settings file, one field per setting key.
 */
#include "locksysteminfo.h"

#include "platform/stationsettings.h"

// The record the rest of the program reads; LoadLockSystemInfo fills it, or any other record
// passed to it.
TLockSystemInfo LockSystemInfo;

void LoadLockSystemInfo(TLockSystemInfo &info, const QString &settingsPath)
{
    namespace key = kx::setting;
    const kx::StationSettings ini(settingsPath);

    info.HotelName = ini.Read(key::HotelName);
    info.DayCount = ini.Read(key::DayCount);
    info.LeaveTime = ini.Read(key::LeaveTime);
    info.TimeTolerance = ini.Read(key::TimeTolerance);
    info.LanguageID = ini.Read(key::LanguageID);
    // Only the low byte of these two settings is kept, e.g. a stored 0x1FF becomes 0xFF, to fit
    // their uint8 fields.
    info.ConnType = static_cast<std::uint8_t>(ini.Read(key::ConnType) & 0xFF);
    info.Recycle = static_cast<std::uint8_t>(ini.Read(key::Recycle) & 0xFF);
    info.LockType = ini.Read(key::LockType);
    info.DataExtension = ini.Read(key::DataExtension);
    info.RoomExtension = ini.Read(key::RoomExtension);
    info.MoreGuestCards = ini.Read(key::MoreGuestCards);
    info.EncodeDirectly = ini.Read(key::EncodeDirectly);
    info.Lift = ini.Read(key::Lift);
    info.DeadboltOverride = ini.Read(key::DeadboltOverride);
    info.DoorAlarmSound = ini.Read(key::DoorAlarmSound);
    info.MotorInterval = ini.Read(key::MotorInterval);
    info.enNormalOPen = ini.Read(key::enNormalOPen);
    info.ServerIp = ini.Read(key::ServerIp);
    // The port is never read from the file: it is always the store protocol's fixed port, whatever
    // the settings hold.
    info.ServerPort = kx::FixedServerPort;
    info.LocalServer = ini.Read(key::LocalServer);
    info.DoorDelayTime = ini.Read(key::DoorDelayTime);
    info.DataSaveMode = ini.Read(key::DataSaveMode);
    info.HostilityBrushCard = ini.Read(key::HostilityBrushCard);
    info.OldIpAdress = ini.Read(key::OldIpAdress);
    info.Subnetmask = ini.Read(key::Subnetmask);
    info.Gateway = ini.Read(key::Gateway);
}
