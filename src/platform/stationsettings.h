#pragma once

#include "profile.h"

#include <QLatin1StringView>
#include <QString>

namespace kx {

// Keys of a station's settings file (Kandrilox.ini): where each stands and
// what its reader takes when the file lacks it.
struct TextSetting
{
    QLatin1StringView section;
    QLatin1StringView name;
    QLatin1StringView fallback;
};
struct IntegerSetting
{
    QLatin1StringView section;
    QLatin1StringView name;
    int fallback;
};
struct TimeSetting
{
    QLatin1StringView section;
    QLatin1StringView name;
    int fallbackHour;
    int fallbackMinute;
};

// Every key the station's programs read or write, each declared once. A key
// whose readers take different defaults has one declaration per reader,
// named for it.
namespace setting {

inline constexpr QLatin1StringView SystemInfo{"SystemInfo"};
inline constexpr QLatin1StringView ClientConfig{"Client Config"};
inline constexpr QLatin1StringView Config{"Config"};
inline constexpr QLatin1StringView Interface{"Interface"};
inline constexpr QLatin1StringView Encoder{"Encoder"};
inline constexpr QLatin1StringView Store{"Store"};

// [SystemInfo], the system settings record.
inline constexpr TextSetting HotelName{SystemInfo, QLatin1StringView("HotelName"), {}};
inline constexpr IntegerSetting DayCount{SystemInfo, QLatin1StringView("DayCount"), 1};
inline constexpr TimeSetting LeaveTime{SystemInfo, QLatin1StringView("LeaveTime"), 13, 0};
inline constexpr IntegerSetting TimeTolerance{SystemInfo, QLatin1StringView("TimeTolerance"), 0};
inline constexpr IntegerSetting LanguageID{SystemInfo, QLatin1StringView("LanguageID"), 1033};
inline constexpr IntegerSetting DataExtension{SystemInfo, QLatin1StringView("DataExtension"), 0};
inline constexpr IntegerSetting RoomExtension{SystemInfo, QLatin1StringView("RoomExtension"), 0};
inline constexpr IntegerSetting MoreGuestCards{SystemInfo, QLatin1StringView("MoreGuestCards"), 0};
inline constexpr IntegerSetting EncodeDirectly{SystemInfo, QLatin1StringView("EncodeDirectly"), 0};
inline constexpr IntegerSetting Lift{SystemInfo, QLatin1StringView("Lift"), 0};
inline constexpr IntegerSetting DeadboltOverride{SystemInfo, QLatin1StringView("DeadboltOverride"), 0};
inline constexpr IntegerSetting DoorAlarmSound{SystemInfo, QLatin1StringView("DoorAlarmSound"), 0};
inline constexpr IntegerSetting MotorInterval{SystemInfo, QLatin1StringView("MotorInterval"), 0};
inline constexpr IntegerSetting enNormalOPen{SystemInfo, QLatin1StringView("enNormalOPen"), 0};
inline constexpr IntegerSetting LocalServer{SystemInfo, QLatin1StringView("LocalServer"), 1};
inline constexpr IntegerSetting DoorDelayTime{SystemInfo, QLatin1StringView("DoorDelayTime"), 0};
inline constexpr IntegerSetting DataSaveMode{SystemInfo, QLatin1StringView("DataSaveMode"), 0};
inline constexpr IntegerSetting HostilityBrushCard{SystemInfo, QLatin1StringView("HostilityBrushCard"), 0};
inline constexpr TextSetting OldIpAdress{SystemInfo, QLatin1StringView("OldIpAdress"), {}};
inline constexpr TextSetting Subnetmask{SystemInfo, QLatin1StringView("Subnetmask"), {}};
inline constexpr TextSetting Gateway{SystemInfo, QLatin1StringView("Gateway"), {}};

// The lockservers (one or a list): the system settings record and the
// dialog's save keep an empty one, the records-store client takes this
// computer, and the network settings dialog shows an address of the LAN.
inline constexpr TextSetting ServerIp{SystemInfo, QLatin1StringView("ServerIp"), {}};
inline constexpr TextSetting StoreServerIp{SystemInfo, QLatin1StringView("ServerIp"),
                                           QLatin1StringView("127.0.0.1")};
inline constexpr TextSetting DialogServerIp{SystemInfo, QLatin1StringView("ServerIp"),
                                            QLatin1StringView("192.168.0.100")};
// The lockservers' port, read by the records-store client only; its default
// is the store protocol's port (lockprotocol::StorePort: the client asserts
// that the two agree, as this library may not name that one).
inline constexpr IntegerSetting RmtPort{SystemInfo, QLatin1StringView("RmtPort"), 2008};

// [Client Config] and [Config].
inline constexpr IntegerSetting ConnType{ClientConfig, QLatin1StringView("ConnType"), 0};
inline constexpr IntegerSetting Recycle{ClientConfig, QLatin1StringView("Recycle"), 24};
inline constexpr IntegerSetting LockType{Config, QLatin1StringView("LockType"), 0};
inline constexpr IntegerSetting M1CommonDataSector{Config, QLatin1StringView("M1CommonDataSector"), 0};

// [Interface]: the front-desk port's clients.
inline constexpr TextSetting AllowedClients{Interface, QLatin1StringView("AllowedClients"), {}};
inline constexpr IntegerSetting MaxConnectionsPerClient{Interface,
                                                        QLatin1StringView("MaxConnectionsPerClient"), 16};

// [Encoder]: the encoder library; empty means libhotellock.so beside the program.
inline constexpr TextSetting EncoderLibrary{Encoder, QLatin1StringView("Library"), {}};

// [Store]: how the station proves itself to its lockservers.
inline constexpr TextSetting StoreKeyFile{Store, QLatin1StringView("KeyFile"), {}};
inline constexpr IntegerSetting StoreTls{Store, QLatin1StringView("Tls"), 0};
inline constexpr TextSetting StoreTlsFingerprint{Store, QLatin1StringView("TlsFingerprint"), {}};

} // namespace setting

// A station's settings file, read and written only through the keys declared
// above. The file is read once when the object is made; a write goes
// straight to disk (raising IniWriteError when it cannot).
class StationSettings
{
public:
    explicit StationSettings(const QString &path) : m_file(path) {}

    QString path() const { return m_file.path(); }

    QString Read(const TextSetting &key) const;
    int Read(const IntegerSetting &key) const;
    TDateTime Read(const TimeSetting &key) const;
    // The value as the file spells it (empty when missing), for checks that
    // tell a mistyped value from a missing one.
    QString Spelled(const IntegerSetting &key) const;

    void Write(const TextSetting &key, const QString &value);
    void Write(const IntegerSetting &key, int value);

private:
    ProfileFile m_file;
};

} // namespace kx
