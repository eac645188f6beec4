/*
 * Drives fias-pms and pmslink as child processes for end-to-end tests. StartPms launches the
 * simulator and learns its port. StartLink writes a settings file, builds pmslink's command line
 * (FIAS, encoders, and optionally REST with a generated TLS certificate and credentials file) and
 * waits for the ports pmslink announces. Collect splits both programs' standard output into line
 * lists, and Wait polls those lists for a pattern. Ask combines ToPms with two waits to pair a
 * sent record with the answer fias-pms prints.
 */
#include "linkrig.h"

#include "e2e/locksystem.h"

#include <QFile>
#include <QSslCertificate>

namespace {

// Appends what the process wrote to standard output and moves each complete line into lines. Bytes
// after the last newline stay in partial for the next call: partial "ab" plus "c\nd" gives the
// line "abc" and leaves "d".
void TakeLines(QProcess &process, QByteArray &partial, QStringList &lines)
{
    partial += process.readAllStandardOutput();
    qsizetype end;
    while ((end = partial.indexOf('\n')) >= 0) {
        lines << QString::fromLatin1(partial.left(end));
        partial.remove(0, end + 1);
    }
}

} // namespace

LinkRig::LinkRig() = default;

LinkRig::~LinkRig()
{
    testproc::Stop(m_link);
    testproc::Stop(m_pms);
}

bool LinkRig::StartPms(const QStringList &extraArgs, quint16 pmsPort)
{
    m_pms = std::make_unique<QProcess>();
    // Startup messages are read from standard error, which leaves standard output to Collect.
    m_pms->setReadChannel(QProcess::StandardError);
    m_pms->start(testproc::Program(QStringLiteral("fias-pms")),
                 QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(pmsPort)} +
                     extraArgs);
    QString earlier;
    // A port of 0 means no listening port was reported; the text read meanwhile goes into the
    // error.
    m_pmsPort = testproc::WaitForListening(*m_pms, &earlier);
    if (m_pmsPort == 0)
        m_error = QStringLiteral("fias-pms did not start: ") + earlier;
    return m_pmsPort != 0;
}

void LinkRig::StopPms()
{
    // Collecting first keeps the simulator's last lines. Clearing the partial buffer keeps a
    // cut-off line from being glued onto a later fias-pms's first line.
    Collect();
    testproc::Stop(m_pms);
    m_pmsPartial.clear();
}

QStringList LinkRig::RestArguments(const Rest &rest)
{
    const QString tls = m_folder.file(QStringLiteral("tls"));
    // The certificate is made once per rig and reused by later REST starts. If no certificate can
    // be read after keygen, the digest stays empty and the next call tries again.
    if (m_certificateDigest.isEmpty()) {
        QProcess keygen;
        keygen.start(testproc::Program(QStringLiteral("lockserver")), {QStringLiteral("tls-keygen"), tls});
        keygen.waitForFinished(60000);
        const QList<QSslCertificate> made =
            QSslCertificate::fromPath(tls + QStringLiteral("/lockserver.crt"));
        if (!made.isEmpty())
            m_certificateDigest = made.first().digest(QCryptographicHash::Sha256);
    }
    // One line per kind of credential: "basic USER PASSWORD" and "client ID SECRET", taken from
    // the rig's constants.
    const QString credentials =
        m_folder.write(QStringLiteral("credentials"), "# the REST front's credentials\n"
                                                      "basic " +
                                                          User + ' ' + Password +
                                                          "\n"
                                                          "client " +
                                                          ClientId + ' ' + ClientSecret + "\n");
    // Only the owner may read or write the credentials file.
    QFile::setPermissions(credentials, QFile::ReadOwner | QFile::WriteOwner);
    // Port 0 lets the REST front choose a free port, which StartLink then reads from its output;
    // rest.arguments come last.
    return QStringList{QStringLiteral("--rest"),        QStringLiteral("127.0.0.1:0"),
                       QStringLiteral("--hotel"),       Hotel,
                       QStringLiteral("--credentials"), credentials,
                       QStringLiteral("--tls-cert"),    tls + QStringLiteral("/lockserver.crt"),
                       QStringLiteral("--tls-key"),     tls + QStringLiteral("/lockserver.key")} +
           rest.arguments;
}

bool LinkRig::StartLink(const QList<Coder> &coders, const QByteArray &fiasSettings,
                        const std::optional<Rest> &rest)
{
    // A key's first value counts: the settings given come before the short defaults.
    const QString config = m_folder.write(QStringLiteral("pmslink.ini"),
                                          "[FIAS]\n" + fiasSettings +
                                              "AnswerTimeout=3\nReconnectMin=1\nReconnectMax=2\n[REST]\n" +
                                              (rest ? rest->settings : QByteArray()));
    // Metrics on port 0 also get a free port, which is announced on standard error like the REST
    // one.
    QStringList args{QStringLiteral("--config"), config, QStringLiteral("--metrics"), QStringLiteral("0")};
    // The FIAS front is only given when this rig has a fias-pms, and it points at that simulator's
    // learned port.
    if (m_pms)
        args << QStringLiteral("--fias") << QStringLiteral("127.0.0.1:%1").arg(m_pmsPort);
    for (const Coder &c : coders)
        args << QStringLiteral("--encoder") << QStringLiteral("%1=127.0.0.1:%2").arg(c.id).arg(c.port);
    m_link = std::make_unique<QProcess>();
    m_link->setReadChannel(QProcess::StandardError);
    if (rest) {
        args += RestArguments(*rest);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // TZ is set in pmslink's environment only, which gives the REST front the hotel's zone.
        environment.insert(QStringLiteral("TZ"), rest->timeZone);
        m_link->setProcessEnvironment(environment);
    }
    m_link->start(testproc::Program(QStringLiteral("pmslink")), args);
    // Its metrics endpoint, and then the REST front, say where they listen.
    static const QRegularExpression where(QStringLiteral("^(metrics|listening) on .*:(\\d+)$"));
    QString lines;
    // Reset so that ports from an earlier pmslink cannot satisfy this wait.
    m_restPort = m_metricsPort = 0;
    LockSystem::WaitUntil([&] {
        while (m_link->canReadLine()) {
            const QString line = QString::fromUtf8(m_link->readLine()).trimmed();
            lines += line + QLatin1Char('\n');
            const QRegularExpressionMatch m = where.match(line);
            if (m.hasMatch())
                (m.captured(1) == u"metrics" ? m_metricsPort : m_restPort) = quint16(m.captured(2).toUInt());
        }
        // The wait ends once every port needed is known, or earlier if pmslink has exited.
        return (m_metricsPort != 0 && (!rest || m_restPort != 0)) || m_link->state() == QProcess::NotRunning;
    });
    // On failure, the error holds the lines already read plus whatever is left on standard error.
    if (m_metricsPort == 0 || (rest && m_restPort == 0)) {
        m_error = QStringLiteral("pmslink did not start: ") + lines +
                  QString::fromUtf8(m_link->readAllStandardError());
        return false;
    }
    return true;
}

int LinkRig::StopLink()
{
    // -1 when pmslink was never started.
    if (!m_link)
        return -1;
    m_link->terminate();
    const bool ended = m_link->waitForFinished(10000);
    Collect();
    // Only a normal exit within 10 s gives pmslink's exit code; a timeout or a crash gives -1.
    return ended && m_link->exitStatus() == QProcess::NormalExit ? m_link->exitCode() : -1;
}

void LinkRig::ToPms(const QByteArray &line)
{
    // Needs a started fias-pms; the newline ends the line for the simulator.
    m_pms->write(line + '\n');
}

void LinkRig::Collect()
{
    // Either process may be absent; each one present fills its own line list and partial buffer.
    if (m_pms)
        TakeLines(*m_pms, m_pmsPartial, m_pmsLines);
    if (m_link)
        TakeLines(*m_link, m_linkPartial, m_linkLines);
}

int LinkRig::Wait(const QStringList &lines, const QString &pattern, int from, int timeoutMs)
{
    // lines refers to a member list, so lines that Collect appends are seen in the same poll. Each
    // poll rescans from `from`, so a matching line that came before the call is found too.
    const QRegularExpression expr(pattern);
    int found = -1;
    LockSystem::WaitUntil(
        [&] {
            Collect();
            for (int i = from; i < lines.size(); ++i) {
                if (expr.match(lines[i]).hasMatch()) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

int LinkRig::WaitPms(const QString &pattern, int from, int timeoutMs)
{
    return Wait(m_pmsLines, pattern, from, timeoutMs);
}

int LinkRig::WaitLink(const QString &pattern, int from, int timeoutMs)
{
    return Wait(m_linkLines, pattern, from, timeoutMs);
}

QString LinkRig::Ask(const QByteArray &record, int timeoutMs)
{
    // Counting from the current end keeps an earlier identical record or answer from being taken
    // for this one.
    const int from = int(PmsLines().size());
    ToPms(record);
    // fias-pms prints what it sends behind "> "; escaping makes the record's '|' separators match
    // literally.
    const int sent = WaitPms(QStringLiteral("^> ") + QRegularExpression::escape(QString::fromLatin1(record)),
                             from, timeoutMs);
    if (sent < 0)
        return QString();
    // The answer is searched from the echo line on, so it must follow the sent record; "< " marks
    // lines that fias-pms received.
    const int answer = WaitPms(QStringLiteral("^< K[AZ]\\|"), sent, timeoutMs);
    if (answer < 0)
        return QString();
    // The answer's own date and time are left out, so that it can be compared.
    static const QRegularExpression stamp(QStringLiteral("DA\\d{6}\\|TI\\d{6}\\|$"));
    // mid(2) drops "< ", so "< KA|ASOK|...|DA240520|TI143101|" becomes "KA|ASOK|...|".
    return m_pmsLines[answer].mid(2).remove(stamp);
}
