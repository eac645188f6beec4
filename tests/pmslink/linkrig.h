#pragma once

#include "common/process.h"
#include "common/tempfolder.h"

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// fias-pms and pmslink as real processes on loopback: the PMS simulator on a
// free port, and pmslink with the encoders given, its FIAS front connected
// to the simulator when it runs, its REST front when asked for (on a free
// loopback port, over TLS with a certificate made for the test, with the
// credentials below), its metrics on a free port, and a settings file with
// short timeouts (settings given to StartLink come first and so count).
// Lines of both programs' standard output are collected as they come.
class LinkRig
{
public:
    struct Coder
    {
        QString id;
        quint16 port;
    };
    struct Rest
    {
        QByteArray settings;   // lines of section [REST]
        QStringList arguments; // more arguments
        // The hotel's time zone (pmslink converts times to it and answers in it).
        QString timeZone = QStringLiteral("Asia/Kolkata");
    };

    static inline const QString Hotel = QStringLiteral("HOTEL1");
    static inline const QByteArray User = "opera";
    static inline const QByteArray Password = "opera-password-0123";
    static inline const QByteArray ClientId = "opera-client";
    static inline const QByteArray ClientSecret = "client-secret-0123456789";

    LinkRig();
    ~LinkRig();

    // Starts fias-pms (on pmsPort, 0 for a free one). False with error() set
    // when it fails to start.
    bool StartPms(const QStringList &extraArgs = {}, quint16 pmsPort = 0);
    bool StartLink(const QList<Coder> &coders, const QByteArray &fiasSettings = {},
                   const std::optional<Rest> &rest = std::nullopt);
    void StopPms();
    quint16 PmsPort() const { return m_pmsPort; }
    quint16 RestPort() const { return m_restPort; }
    quint16 MetricsPort() const { return m_metricsPort; }
    // The SHA-256 of the REST front's certificate.
    QByteArray CertificateDigest() const { return m_certificateDigest; }

    // One line to fias-pms's standard input.
    void ToPms(const QByteArray &line);
    // Waits until a line of fias-pms (or pmslink) that matches pattern has
    // come, counting from line `from`; gives its index, or -1 on timeout.
    int WaitPms(const QString &pattern, int from = 0, int timeoutMs = 20000);
    int WaitLink(const QString &pattern, int from = 0, int timeoutMs = 20000);
    const QStringList &PmsLines()
    {
        Collect();
        return m_pmsLines;
    }
    const QStringList &LinkLines()
    {
        Collect();
        return m_linkLines;
    }

    // Sends a record and gives the first answer record (KA or KZ) fias-pms
    // prints after it, without the "< " prefix and without its DA and TI;
    // empty on timeout.
    QString Ask(const QByteArray &record, int timeoutMs = 30000);

    // Sends SIGTERM to pmslink and gives its exit code (-1: did not end cleanly).
    int StopLink();

    QString error() const { return m_error; }

private:
    void Collect();
    int Wait(const QStringList &lines, const QString &pattern, int from, int timeoutMs);
    QStringList RestArguments(const Rest &rest);

    TempFolder m_folder;
    std::unique_ptr<QProcess> m_pms;
    std::unique_ptr<QProcess> m_link;
    quint16 m_pmsPort = 0;
    quint16 m_restPort = 0;
    quint16 m_metricsPort = 0;
    QByteArray m_certificateDigest;
    QByteArray m_pmsPartial, m_linkPartial;
    QStringList m_pmsLines, m_linkLines;
    QString m_error;
};
