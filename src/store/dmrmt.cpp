#include "dmrmt.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSslSocket>
#include <QSysInfo>

#include "lockprotocol/lockrecords.h"
#include "lockprotocol/statements.h"
#include "lockprotocol/stationkey.h"
#include "platform/errors.h"
#include "platform/notifier.h"
#include "platform/programfolder.h"
#include "platform/stationsettings.h"

#include <QDir>

Tdmrmt *dmrmt = nullptr;

using kx::lockprotocol::Provider;
using kx::lockprotocol::ProviderName;

Tdmrmt::Tdmrmt(const kx::ProgramFolder &folder, QString &serverIp, std::int32_t &serverPort,
               kx::Notifier &notifier)
    // The datasets are bound to SocketCon and their providers as they are made,
    // in the order they are declared.
    : cds_readcard(SocketCon, ProviderName(Provider::ReadCard)),
      cds_writemakerecord(SocketCon, ProviderName(Provider::WriteMakeRecord)),
      cds_writecheckinrecord(SocketCon, ProviderName(Provider::WriteCheckInRecord)),
      cds_writecheckoutrecord(SocketCon, ProviderName(Provider::WriteCheckOutRecord)),
      cds_public(SocketCon, ProviderName(Provider::Public)), m_folder(folder), m_serverIp(serverIp),
      m_serverPort(serverPort), m_notifier(notifier)
{
    DataModuleCreate();
}

void Tdmrmt::DataModuleCreate()
{
    ReadServerAddress();
    SocketCon.Station = StationName(m_folder);
}

QString StationName(const kx::ProgramFolder &folder)
{
    // One station per program folder on a machine (the single-instance lock
    // holds per folder): the two together name it, the same after a restart.
    // The machine's id tells apart machines copied from one image that kept
    // its host name. A name only lets a station take back claims that its
    // own connections left when their lockserver ended, so two stations that
    // still share one cannot take each other's rooms.
    const QByteArray where = QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() +
                             '\n' + QFile::encodeName(QFileInfo(folder.dir()).absoluteFilePath());
    return QString::fromLatin1(QCryptographicHash::hash(where, QCryptographicHash::Sha256).toHex().left(32));
}

void Tdmrmt::ReadServerAddress()
{
    static_assert(kx::setting::RmtPort.fallback == kx::lockprotocol::StorePort);
    const kx::StationSettings settings(m_folder.SettingsPath());
    m_serverIp = settings.Read(kx::setting::StoreServerIp);
    m_serverPort = settings.Read(kx::setting::RmtPort);
    Servers = ParseServerList(m_serverIp, m_serverPort);
    ReadStoreSecurity(settings, SocketCon, m_folder);
}

void ReadStoreSecurity(const kx::StationSettings &settings, TSocketConnection &connection,
                       const kx::ProgramFolder &folder)
{
    const QString keyFile = settings.Read(kx::setting::StoreKeyFile).trimmed();
    connection.KeyFile = keyFile.isEmpty()               ? QString()
                         : QDir::isAbsolutePath(keyFile) ? keyFile
                                                         : folder.Resolve(keyFile);
    connection.Tls = settings.Read(kx::setting::StoreTls) != 0;
    connection.TlsFingerprint = settings.Read(kx::setting::StoreTlsFingerprint).trimmed();
}

void Tdmrmt::CheckStoreSettings() const
{
    const QString where = QStringLiteral("in section [Store] of %1").arg(m_folder.SettingsPath());
    if (!SocketCon.KeyFile.isEmpty())
        kx::stationkey::ReadKeyFile(SocketCon.KeyFile); // its own errors name the file
    const QString tls = kx::StationSettings(m_folder.SettingsPath()).Spelled(kx::setting::StoreTls);
    if (!QStringList{QString(), QStringLiteral("0"), QStringLiteral("1")}.contains(tls.trimmed()))
        throw kx::Error(
            QStringLiteral("Tls=%1 %2 is neither 1 (TLS) nor 0 (none)").arg(tls.trimmed(), where));
    if (SocketCon.Tls && !QSslSocket::supportsSsl())
        throw kx::Error(QStringLiteral("Tls=1 %1 asks for TLS, but Qt finds no OpenSSL here").arg(where));
    if (SocketCon.TlsFingerprint.isEmpty())
        return;
    static const QRegularExpression sha256(QStringLiteral("^[0-9a-fA-F]{64}$"));
    QString digits = SocketCon.TlsFingerprint;
    digits.remove(u':').remove(u' ');
    if (!sha256.match(digits).hasMatch())
        throw kx::Error(QStringLiteral("TlsFingerprint %1 is no SHA-256 fingerprint (64 hexadecimal digits, "
                                       "colons allowed), as lockserver tls-keygen prints it")
                            .arg(where));
    if (!SocketCon.Tls)
        throw kx::Error(
            QStringLiteral("TlsFingerprint is set %1, but Tls is not 1: the station would connect "
                           "without TLS")
                .arg(where));
}

QString ConnectLockServer(TSocketConnection &connection, const QList<LockServerAddress> &servers)
{
    connection.SetServers(servers);
    connection.SetServerName(LockServerName); // closes any open connection
    try {
        connection.Open();
        return QString();
    } catch (const kx::Error &e) {
        return e.text();
    }
}

void WarnServerConnectFailed(kx::Notifier &notifier)
{
    notifier.MessageBox(QStringLiteral("wrong 1 Server connect failed,please reset"), QStringLiteral("wrong"),
                        kx::Notifier::Icon::Warning);
}

void Tdmrmt::ConnectServer()
{
    const QString reason = ConnectLockServer(SocketCon, Servers);
    if (reason.isEmpty())
        return;
    WarnServerConnectFailed(m_notifier);
    // The data-access client is built into this program: there is no library
    // to register, so the registration step only says so (with the cause).
    m_notifier.LogLine(
        QStringLiteral("%1; nothing to register for the records store client on this system").arg(reason));
    if (ShowNetworkSettings)
        ShowNetworkSettings();
}

QString Tdmrmt::GetCardHolder(const QString &romText)
{
    return CardHolderOf(cds_public, romText);
}

QString CardHolderOf(TClientDataSet &pub, const QString &romText)
{
    kx::lockprotocol::StatementValues values;
    values.rom = romText;
    pub.Close();
    pub.SetCommandText(FormatStatement(kx::lockprotocol::Statement::ValidCardsOfRom, values));
    pub.Open();
    if (pub.IsEmpty())
        return QString();
    return pub.FieldAsString(kx::records::column::Holder);
}
