// The programs' own diagnostics go through logging categories: without
// logging rules they are the lines of before, byte for byte; a rule leaves a
// category's notices out and nothing else.

#include "common/process.h"
#include "common/tempfolder.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// What program writes on standard error before its "listening on" line,
// with QT_LOGGING_RULES set to rules (none when empty); it is ended then.
QString LinesBeforeListening(const QString &program, const QStringList &args, const QString &rules)
{
    // Drops the caller's logging rules and message pattern, so only the rules given here can
    // change the lines compared.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    if (!rules.isEmpty())
        env.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    // Reads then take standard error, where both programs write their diagnostics.
    process->setReadChannel(QProcess::StandardError);
    process->start(testproc::Program(program), args);
    QString earlier;
    const quint16 port = testproc::WaitForListening(*process, &earlier);
    testproc::Stop(process);
    // Without a listening port the text gets a marker, so a failed start shows up in the
    // comparison instead of passing as empty output.
    return port ? earlier : QStringLiteral("(no listening line) ") + earlier;
}

TEST(Diagnostics, CategoriesPrintTheLinesOfBeforeAndRulesLeaveOutTheirNotices)
{
    TempFolder folder;
    const QString db = folder.file(QStringLiteral("lock.db"));
    {
        // The database is made with one room by lockserver itself before any server runs on it.
        QProcess rooms;
        rooms.start(testproc::Program(QStringLiteral("lockserver")),
                    {QStringLiteral("--database"), QStringLiteral("sqlite:") + db, QStringLiteral("rooms"),
                     QStringLiteral("add"), QStringLiteral("101")});
        ASSERT_TRUE(rooms.waitForFinished(20000));
        ASSERT_EQ(rooms.exitCode(), 0);
    }
    ::chmod(QFile::encodeName(db).constData(), 0644);
    // Port 0 lets the system pick a free loopback port; the port actually used comes from the
    // listening line.
    const QStringList lockserver{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                 QStringLiteral("--database"), QStringLiteral("sqlite:") + db};
    // The chmod to 0644 above leaves the database readable by others, which is what makes
    // lockserver print this one warning.
    const QString readable =
        QStringLiteral("lockserver: warning: %1 can be read by every user of this computer; chmod 600 %1\n")
            .arg(db);

    // A station whose records store does not answer (port 1 of loopback).
    QFile ini(folder.file(QStringLiteral("Kandrilox.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[SystemInfo]\nServerIp=127.0.0.1\nRmtPort=1\n[Encoder]\nLibrary=" +
              QFile::encodeName(testproc::Program(QStringLiteral("libhotellock.so"))) +
              "\nCardFile=" + QFile::encodeName(folder.file(QStringLiteral("card.bin"))) + "\n");
    ini.close();
    const QStringList station{QStringLiteral("--home"), folder.path(), QStringLiteral("--port"),
                              QStringLiteral("0")};
    // The leading newline means the notice is a bare line of its own, with nothing before it on
    // that line.
    const QString unreachable = QStringLiteral("\nCould not connect to the records store at 127.0.0.1:1: ");

    const QString lockserverLines = LinesBeforeListening(QStringLiteral("lockserver"), lockserver, {});
    EXPECT_EQ(lockserverLines, readable);
    // Turning off the lockserver.warning category takes away the only line, leaving nothing before
    // listening.
    EXPECT_EQ(LinesBeforeListening(QStringLiteral("lockserver"), lockserver,
                                   QStringLiteral("lockserver.warning=false")),
              QString());

    const QString stationLines = LinesBeforeListening(QStringLiteral("kandrilox-nox"), station, {});
    EXPECT_TRUE(stationLines.startsWith(u"wrong: ")) << stationLines.toStdString();
    EXPECT_TRUE(stationLines.contains(unreachable))
        << "a bare line, no category before it: " << stationLines.toStdString();
    const QString quieter = LinesBeforeListening(QStringLiteral("kandrilox-nox"), station,
                                                 QStringLiteral("kandrilox.station.info=false"));
    EXPECT_TRUE(quieter.startsWith(u"wrong: ")) << "warnings stay: " << quieter.toStdString();
    EXPECT_FALSE(quieter.contains(unreachable)) << quieter.toStdString();
}

} // namespace
