/*
 * Runs the fias-pms simulator and fiaslink as child processes on loopback and gathers their
 * standard output into line lists that tests poll. StartPms has to succeed first, since StartLink
 * hands fiaslink the port that StartPms learned and writes a settings file into the rig's
 * temporary folder. Collect drains both processes and keeps each one's unfinished last line in its
 * own partial buffer. PmsLines, LinkLines, Wait, StopPms and StopLink all call Collect before they
 * read. Ask builds on Wait to pair a record sent to the simulator with the answer that follows its
 * echo.
 */
#include "fiasrig.h"

#include "e2e/locksystem.h"

namespace {

// Each complete line moves into lines without its '\n', and the bytes after the last newline stay
// in partial for the next call, so a line split across two reads is joined. Each byte becomes one
// character (Latin-1), and a '\r' before the newline stays in the line.
void TakeLines(QProcess &process, QByteArray &partial, QStringList &lines)
{
    partial += process.readAllStandardOutput();
    qsizetype end;
    // Example: partial "ab\ncd" gives the line "ab" and leaves "cd" waiting for its newline.
    while ((end = partial.indexOf('\n')) >= 0) {
        lines << QString::fromLatin1(partial.left(end));
        partial.remove(0, end + 1);
    }
}

} // namespace

FiasRig::FiasRig() = default;

FiasRig::~FiasRig()
{
    testproc::Stop(m_link);
    testproc::Stop(m_pms);
}

bool FiasRig::StartPms(const QStringList &extraArgs, quint16 pmsPort)
{
    m_pms = std::make_unique<QProcess>();
    // Standard error becomes the default read channel, while Collect still gets standard output
    // through readAllStandardOutput, which does not depend on that channel.
    m_pms->setReadChannel(QProcess::StandardError);
    m_pms->start(testproc::Program(QStringLiteral("fias-pms")),
                 QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(pmsPort)} +
                     extraArgs);
    QString earlier;
    m_pmsPort = testproc::WaitForListening(*m_pms, &earlier);
    // A zero port counts as failure, and the text gathered in earlier goes into error(). With
    // pmsPort 0 the real port is known only from this result.
    if (m_pmsPort == 0)
        m_error = QStringLiteral("fias-pms did not start: ") + earlier;
    return m_pmsPort != 0;
}

void FiasRig::StopPms()
{
    // Output produced so far is gathered before the process goes away.
    Collect();
    testproc::Stop(m_pms);
    // Without this, a leftover tail of the old process would be glued to the first line of a
    // restarted one. m_pmsLines is kept, so indices keep counting across restarts.
    m_pmsPartial.clear();
}

bool FiasRig::StartLink(const QList<Coder> &coders, const QByteArray &extraSettings)
{
    // A key's first value counts: the settings given come before the short defaults.
    const QString config =
        m_folder.write(QStringLiteral("fiaslink.ini"),
                       "[FIAS]\n" + extraSettings + "AnswerTimeout=3\nReconnectMin=1\nReconnectMax=2\n");
    // Uses m_pmsPort, so StartPms must have succeeded before this call.
    QStringList args{QStringLiteral("--pms"), QStringLiteral("127.0.0.1:%1").arg(m_pmsPort),
                     QStringLiteral("--config"), config};
    for (const Coder &c : coders)
        args << QStringLiteral("--coder") << QStringLiteral("%1=127.0.0.1:%2").arg(c.id).arg(c.port);
    m_link = std::make_unique<QProcess>();
    m_link->start(testproc::Program(QStringLiteral("fiaslink")), args);
    // This waits only for the launch, not for any connection; tests learn fiaslink's progress from
    // WaitLink.
    if (!m_link->waitForStarted(10000)) {
        m_error = QStringLiteral("fiaslink did not start: ") + m_link->errorString();
        return false;
    }
    return true;
}

int FiasRig::StopLink()
{
    // -1 is returned if fiaslink was never started, did not end within 10 s, or ended abnormally;
    // otherwise its own exit code is returned.
    if (!m_link)
        return -1;
    m_link->terminate();
    const bool ended = m_link->waitForFinished(10000);
    // Collect runs after the wait so fiaslink's last output is captured.
    Collect();
    return ended && m_link->exitStatus() == QProcess::NormalExit ? m_link->exitCode() : -1;
}

void FiasRig::ToPms(const QByteArray &line)
{
    // Needs m_pms from StartPms; the newline is what ends the line for the simulator.
    m_pms->write(line + '\n');
}

void FiasRig::Collect()
{
    if (m_pms)
        TakeLines(*m_pms, m_pmsPartial, m_pmsLines);
    if (m_link)
        TakeLines(*m_link, m_linkPartial, m_linkLines);
}

// lines refers to m_pmsLines or m_linkLines, so each Collect inside the predicate grows the very
// list being scanned. Every poll rescans from `from`, and the first match wins. found stays -1 if
// the timeout passes first.
int FiasRig::Wait(const QStringList &lines, const QString &pattern, int from, int timeoutMs)
{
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

int FiasRig::WaitPms(const QString &pattern, int from, int timeoutMs)
{
    return Wait(m_pmsLines, pattern, from, timeoutMs);
}

int FiasRig::WaitLink(const QString &pattern, int from, int timeoutMs)
{
    return Wait(m_linkLines, pattern, from, timeoutMs);
}

QString FiasRig::Ask(const QByteArray &record, int timeoutMs)
{
    // Counting from the current size keeps an echo of an identical earlier record from matching.
    const int from = int(PmsLines().size());
    ToPms(record);
    // Escaping makes the '|' separators in the record match literally.
    const int sent = WaitPms(QStringLiteral("^> ") + QRegularExpression::escape(QString::fromLatin1(record)),
                             from, timeoutMs);
    if (sent < 0)
        return QString();
    // The search starts at the echo line itself, which begins with "> " and so cannot match. An
    // answer printed before the echo is never taken.
    const int answer = WaitPms(QStringLiteral("^< K[AZ]\\|"), sent, timeoutMs);
    if (answer < 0)
        return QString();
    // The answer's own date and time are left out, so that it can be compared.
    static const QRegularExpression stamp(QStringLiteral("DA\\d{6}\\|TI\\d{6}\\|$"));
    // mid(2) drops "< ", and the pattern strips only a trailing date and time. Example: "<
    // KA|X|DA240520|TI140000|" gives "KA|X|", keeping the separator before DA.
    return m_pmsLines[answer].mid(2).remove(stamp);
}
