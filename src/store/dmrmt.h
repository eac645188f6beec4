#pragma once

#include "clientdataset.h"
#include "socketconnection.h"

#include <cstdint>
#include <functional>

namespace kx {
class Notifier;
class StationSettings;
class ProgramFolder;
} // namespace kx

inline const QString LockServerName = kx::lockprotocol::ServerObjectName;

// Points connection at the lock server object on the lockservers of servers
// (closing any open connection) and opens it to the first that answers.
// Gives the error text, empty when connected.
QString ConnectLockServer(TSocketConnection &connection, const QList<LockServerAddress> &servers);
// Section "Store" of the settings: the station's key file (KeyFile, relative
// to the program folder or absolute), Tls=1 and TlsFingerprint.
void ReadStoreSecurity(const kx::StationSettings &settings, TSocketConnection &connection,
                       const kx::ProgramFolder &folder);
// The name this station gives itself to the records store: the same for one
// program folder on one machine (host name, machine id and folder), and
// nothing that tells a guest apart.
QString StationName(const kx::ProgramFolder &folder);
// The holder of the valid card record with this Rom text, looked up on pub
// (bound to dsp_public; the query stays open), or an empty text.
QString CardHolderOf(TClientDataSet &pub, const QString &romText);
// The warning the user gets when the records store cannot be reached.
void WarnServerConnectFailed(kx::Notifier &notifier);

// The remote data module: the connection to the application server and the
// five client datasets the card operations work through.
class Tdmrmt
{
public:
    // Runs DataModuleCreate: reads the server address into serverIp and
    // serverPort (the settings record's fields, kept for ConnectServer) and
    // binds the datasets.
    Tdmrmt(const kx::ProgramFolder &folder, QString &serverIp, std::int32_t &serverPort,
           kx::Notifier &notifier);

    // Also parses the address into Servers, once: "ServerIp" may list
    // several lockservers (see serverlist.h), "RmtPort" their default port.
    void ReadServerAddress();
    QList<LockServerAddress> Servers;
    // Raises kx::Error, naming the key, when the station's key file or its
    // TLS settings (section [Store]) cannot work: the key file cannot be read
    // or others may read it, Tls is neither 0 nor 1, TLS is asked for where
    // Qt has no OpenSSL, TlsFingerprint is no SHA-256 fingerprint or is set
    // without Tls=1.
    void CheckStoreSettings() const;
    // Connects SocketCon; on failure warns, runs the registration step and
    // shows the network settings dialog (ShowNetworkSettings). Reports nothing.
    void ConnectServer();
    // Holder of the valid card record with this Rom text (MakeRomText of the
    // card's CardRom), or empty.
    QString GetCardHolder(const QString &romText);

    // Called by ConnectServer's failure path; the shell sets it to open the
    // network settings dialog in its start-up mode. Unset: nothing is shown.
    std::function<void()> ShowNetworkSettings;

    TSocketConnection SocketCon;
    TClientDataSet cds_readcard;
    TClientDataSet cds_writemakerecord;
    TClientDataSet cds_writecheckinrecord;
    TClientDataSet cds_writecheckoutrecord;
    TClientDataSet cds_public;

private:
    void DataModuleCreate();

    const kx::ProgramFolder &m_folder;
    QString &m_serverIp;
    std::int32_t &m_serverPort;
    kx::Notifier &m_notifier;
};

// Set by the program's start-up only.
extern Tdmrmt *dmrmt;
