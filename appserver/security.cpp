/*
 * Holds the checks and tools that guard a listening server: the listen policy, making a TLS
 * certificate, making a station key line, and reading a password file. Trouble is reported as
 * kx::Error, with a text meant for the person at the console. The two making tools write their
 * results to out and return 0 as an exit code.
 */
#include "security.h"

#include "lockprotocol/stationkey.h"
#include "platform/errors.h"
#include "platform/readfile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>

#include <sys/stat.h>

namespace lockserver {

namespace sk = kx::stationkey;

void CheckListenPolicy(const QHostAddress &address, bool haveKeys, bool haveTls, bool insecure)
{
    // A loopback address is reached from this computer alone, so neither keys nor TLS are asked
    // for; insecure waives both checks for any address.
    if (address.isLoopback() || insecure)
        return;
    // Keys are checked before TLS, so an address with neither gets the key message.
    if (!haveKeys)
        throw kx::Error(
            QStringLiteral("Refusing to listen on %1 without --key-file: every computer that reaches it "
                           "could read and change the lock database. Give --key-file FILE, or "
                           "--insecure to do so on purpose.")
                .arg(address.toString()));
    // A key proves the hello only: without TLS, a computer on the way can
    // add to or change what follows it on the connection.
    if (!haveTls)
        throw kx::Error(
            QStringLiteral("Refusing to listen on %1 with --key-file but without TLS: a computer on the "
                           "network between a station and this server could change the requests that "
                           "follow a station's hello. Make a certificate with lockserver tls-keygen DIR "
                           "and give --tls-cert DIR/lockserver.crt --tls-key DIR/lockserver.key, or "
                           "--insecure to do so on purpose.")
                .arg(address.toString()));
}

namespace {

QString Fingerprint(const QSslCertificate &certificate)
{
    // The SHA-256 digest as lower-case hex, 64 characters long.
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
}

} // namespace

int MakeTlsCertificate(const QString &folder, QTextStream &out)
{
    if (!QDir().mkpath(folder))
        throw kx::Error(QStringLiteral("Could not make the folder %1").arg(folder));
    const QString cert = QDir(folder).filePath(QStringLiteral("lockserver.crt"));
    const QString key = QDir(folder).filePath(QStringLiteral("lockserver.key"));
    // Neither file is ever overwritten: either one being there stops the command before openssl
    // runs.
    for (const QString &path : {cert, key}) {
        if (QFile::exists(path))
            throw kx::Error(
                QStringLiteral("%1 exists already: remove it first or choose another folder").arg(path));
    }
    const mode_t previous = ::umask(077); // the key is never readable by others, not even for a moment
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-subj"),
         QStringLiteral("/CN=lockserver"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    // Waits up to 60000 ms. The umask is put back right after, whether or not openssl finished, so
    // later files of the process get the earlier mode.
    const bool finished = openssl.waitForFinished(60000);
    ::umask(previous);
    // FailedToStart is told apart because then openssl left no output to show; otherwise its
    // merged output explains the failure.
    if (!finished || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        throw kx::Error(QStringLiteral("openssl could not make the certificate: %1")
                            .arg(openssl.error() == QProcess::FailedToStart
                                     ? QStringLiteral("openssl is not installed")
                                     : QString::fromLocal8Bit(openssl.readAll()).trimmed()));
    // Reading the certificate back shows that openssl wrote one, and gives the fingerprint to
    // print.
    const QList<QSslCertificate> made = QSslCertificate::fromPath(cert);
    if (made.isEmpty())
        throw kx::Error(QStringLiteral("openssl made no readable certificate in %1").arg(cert));
    out << "certificate " << cert << "\nprivate key " << key << "\nfingerprint " << Fingerprint(made.first())
        << "\n";
    return 0;
}

int MakeStationKey(const QString &name, QTextStream &out)
{
    // The key file line is the name, a space, then the key, so a name holding a space or tab would
    // not read back as one field.
    if (name.isEmpty() || name.contains(QChar(u' ')) || name.contains(QChar(u'\t')))
        throw kx::Error(QStringLiteral("station-key needs a station name without spaces"));
    out << name << ' ' << sk::NewNonce() << '\n';
    return 0;
}

QString ReadPasswordFile(const QString &path)
{
    sk::RequireOwnerOnly(path, QStringLiteral("Password file"));
    const QByteArray text = kx::ReadWholeFile(path, QStringLiteral("password file"));
    const qsizetype end = text.indexOf('\n');
    // Only the first line counts, and a trailing CR is dropped: "abc\r\nxyz" gives "abc".
    QByteArray line = end < 0 ? text : text.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        throw kx::Error(QStringLiteral("Password file %1 is empty").arg(path));
    return QString::fromUtf8(line);
}

} // namespace lockserver
