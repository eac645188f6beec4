/*
 * Runs the station program as a real process with --headless in a temporary program folder and
 * checks it from outside: the frames it serves, the tab-separated rows on standard output, the
 * messages on standard error, and its exit codes. The fixture writes a settings file that points
 * at a store port nothing listens on. Start launches the program on a chosen or free port.
 * TearDown stops the shared process m_first if a test left it running.
 */
#include "common/process.h"
#include "common/tempfolder.h"

#include "platform/profile.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

// kandrilox --headless as a real process in a temporary program folder.
class HeadlessKandrilox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // No records store listens on this port: start-up reports it and goes on.
        m_home.write("Kandrilox.ini", "[SystemInfo]\nServerIp=127.0.0.1\nRmtPort=1\n");
    }

    void Start(QProcess &process, quint16 port = 0)
    {
        // Reading starts on standard error, where start-up messages such as the store failure
        // appear. Tests switch to standard output for the rows.
        process.setReadChannel(QProcess::StandardError);
        process.start(testproc::Program("kandrilox"),
                      {"--headless", "--home", m_home.path(), "--port", QString::number(port)});
        ASSERT_TRUE(process.waitForStarted());
    }

    void TearDown() override
    {
        for (QProcess *p : {&m_first}) {
            if (p->state() != QProcess::NotRunning) {
                // terminate asks the process to stop, and the bounded wait keeps a process that
                // hangs from holding up the test run.
                p->terminate();
                p->waitForFinished(10000);
            }
        }
    }

    TempFolder m_home;
    QProcess m_first;
};

TEST_F(HeadlessKandrilox, ServesGFramesAndLogsTheConnectionOnStandardOutput)
{
    Start(m_first);
    QString earlier;
    const quint16 port = testproc::WaitForListening(m_first, &earlier);
    ASSERT_NE(port, 0) << earlier.toStdString();
    EXPECT_TRUE(earlier.contains("wrong: wrong 1 Server connect failed,please reset"))
        << earlier.toStdString();

    QTcpSocket client;
    client.connectToHost("127.0.0.1", port);
    ASSERT_TRUE(client.waitForConnected(5000));
    // These bytes are the frame that the expected row calls "G Guest check in"; the program sends
    // nothing back for it.
    client.write(QByteArray::fromHex("02000000004703"));
    client.waitForBytesWritten(5000);
    client.disconnectFromHost();

    QStringList operations;
    m_first.setReadChannel(QProcess::StandardOutput);
    QDeadlineTimer deadline(10000);
    // Reads rows until three have come or 10 s have passed. Each row has four tab-separated
    // columns: the client address first, the operation third and a timestamp last.
    while (operations.size() < 3 && !deadline.hasExpired()) {
        if (!m_first.canReadLine() && !m_first.waitForReadyRead(200))
            continue;
        const QStringList columns = QString::fromUtf8(m_first.readLine()).trimmed().split('\t');
        ASSERT_EQ(columns.size(), 4);
        EXPECT_EQ(columns[0], "127.0.0.1");
        EXPECT_TRUE(QDateTime::fromString(columns[3], "yyyy-MM-dd HH:mm:ss").isValid())
            << columns[3].toStdString();
        operations << columns[2];
    }
    EXPECT_EQ(operations, (QStringList{"Client connection", "G Guest check in", "Disclient connection"}));
    EXPECT_EQ(client.bytesAvailable(), 0); // a G frame gets no reply

    // SIGTERM ends it cleanly.
    m_first.terminate();
    ASSERT_TRUE(m_first.waitForFinished(10000));
    // After terminate, a clean end is a normal exit with code 0.
    EXPECT_EQ(m_first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_first.exitCode(), 0);
}

// Connects from the given local address, sends a G frame and closes.
void SendGFrom(const QString &from, const QString &to, quint16 port)
{
    QTcpSocket client;
    client.bind(QHostAddress(from), 0);
    client.connectToHost(to, port);
    ASSERT_TRUE(client.waitForConnected(5000)) << from.toStdString();
    client.write(QByteArray::fromHex("02000000004703"));
    client.waitForBytesWritten(5000);
    client.waitForDisconnected(1000);
}

TEST_F(HeadlessKandrilox, ShippedSettingsLetOnlyThisComputerInAndSayWhereToAddTheFrontDesk)
{
    // The settings file every new station starts from, pointed at no records store.
    QFile::remove(m_home.file("Kandrilox.ini"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KANDRILOX_SHIPPED_SETTINGS), m_home.file("Kandrilox.ini")));
    // The copy is made writable by its owner so that WriteString can change the port in it.
    QFile::setPermissions(m_home.file("Kandrilox.ini"), QFile::ReadOwner | QFile::WriteOwner);
    // Only the store port is changed, to 1, so the shipped AllowedClients setting decides who may
    // connect.
    kx::ProfileFile(m_home.file("Kandrilox.ini")).WriteString("SystemInfo", "RmtPort", "1");
    Start(m_first);
    const quint16 port = testproc::WaitForListening(m_first);
    ASSERT_NE(port, 0);

    SendGFrom("127.0.0.2", "127.0.0.1", port); // another computer, as far as the station can tell
    SendGFrom("127.0.0.1", "127.0.0.1", port);
    // Output is read after the process has ended, so every row and message it wrote is there.
    m_first.terminate();
    ASSERT_TRUE(m_first.waitForFinished(10000));
    const QString rows = QString::fromUtf8(m_first.readAllStandardOutput());
    EXPECT_TRUE(
        rows.contains(QRegularExpression("^127\\.0\\.0\\.2\t[^\t]*\tClient refused: not in AllowedClients\t",
                                         QRegularExpression::MultilineOption)))
        << rows.toStdString();
    EXPECT_TRUE(rows.contains(QRegularExpression("^127\\.0\\.0\\.1\t[^\t]*\tG Guest check in\t",
                                                 QRegularExpression::MultilineOption)))
        << rows.toStdString();
    // The one refused connection gives exactly one refusal row here and one refusal message on
    // standard error.
    EXPECT_EQ(rows.count("Client refused"), 1);
    const QString errors = QString::fromUtf8(m_first.readAllStandardError());
    EXPECT_EQ(errors.count("Refused a front-desk connection from 127.0.0.2: its address is not in "
                           "AllowedClients (section [Interface] of Kandrilox.ini)"),
              1)
        << errors.toStdString();
}

TEST_F(HeadlessKandrilox, ListenTakesConnectionsOnTheOneAddressGiven)
{
    m_first.setReadChannel(QProcess::StandardError);
    // --listen binds the one address given, here the second loopback address.
    m_first.start(testproc::Program("kandrilox"),
                  {"--headless", "--home", m_home.path(), "--listen", "127.0.0.2", "--port", "0"});
    QString earlier;
    const quint16 port = testproc::WaitForListening(m_first, &earlier);
    ASSERT_NE(port, 0) << earlier.toStdString();

    QTcpSocket elsewhere;
    elsewhere.connectToHost("127.0.0.1", port);
    EXPECT_FALSE(elsewhere.waitForConnected(5000));
    EXPECT_EQ(elsewhere.error(), QAbstractSocket::ConnectionRefusedError);
    SendGFrom("127.0.0.1", "127.0.0.2", port);
    QByteArray rows;
    const QDeadlineTimer deadline(15000);
    // Collects standard output for up to 15 s until the G row shows, setting the read channel on
    // each pass before waiting on it.
    while (!rows.contains("G Guest check in") && !deadline.hasExpired()) {
        m_first.setReadChannel(QProcess::StandardOutput);
        m_first.waitForReadyRead(200);
        rows += m_first.readAllStandardOutput();
    }
    // The row begins with the client's address, which SendGFrom bound to 127.0.0.1.
    EXPECT_TRUE(rows.startsWith("127.0.0.1\t")) << rows.toStdString();
    EXPECT_TRUE(rows.contains("G Guest check in")) << rows.toStdString();

    QProcess mistyped;
    // A host name is not accepted for --listen. The program stops with exit code 2 and names the
    // text it refused.
    mistyped.start(testproc::Program("kandrilox"), {"--headless", "--listen", "front-desk.example"});
    ASSERT_TRUE(mistyped.waitForFinished(10000));
    EXPECT_EQ(mistyped.exitCode(), 2);
    EXPECT_TRUE(mistyped.readAllStandardError().contains("Invalid address for --listen: front-desk.example"));
}

TEST_F(HeadlessKandrilox, KeyFileOrTlsSettingsThatCannotWorkEndStartUpWithOneLineAndExitCodeOne)
{
    // 64 hex characters, the length a SHA-256 fingerprint has in hex, so this value is well
    // formed.
    const QByteArray fingerprint(64, 'a');
    const struct
    {
        const char *store; // section [Store]
        QFile::Permissions keyMode;
        const char *error;
    } cases[] = {
        {"KeyFile=missing.key\n", {}, "Could not read key file "},
        {"KeyFile=station.key\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther,
         "can be read or changed by others (mode 0604)"},
        {"Tls=yes\n", {}, "Tls=yes in section [Store] of "},
        {"Tls=1\nTlsFingerprint=3f:9a\n", {}, "is no SHA-256 fingerprint"},
        {"Tls=0\nTlsFingerprint=", {}, "but Tls is not 1: the station would connect without TLS"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        QByteArray store = c.store;
        // A case ending in "=" gets the well-formed fingerprint, which leaves Tls=0 as the only
        // fault in it.
        if (store.endsWith('='))
            store += fingerprint + '\n';
        m_home.write("Kandrilox.ini", "[SystemInfo]\nServerIp=127.0.0.1\nRmtPort=1\n[Store]\n" + store);
        // The key file is removed on each round so that one case's file cannot carry into the
        // next.
        QFile::remove(m_home.file("station.key"));
        // An empty mode means the case wants no key file. Otherwise a key is written and given the
        // mode, where 0604 lets others read it.
        if (c.keyMode)
            QFile::setPermissions(m_home.write("station.key", "0123456789abcdef0123\n"), c.keyMode);
        QProcess process;
        Start(process);
        ASSERT_TRUE(process.waitForFinished(10000)) << "it ran on";
        EXPECT_EQ(process.exitCode(), 1);
        const QStringList lines =
            QString::fromUtf8(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        // Each faulty setting must end start-up with exactly one line on standard error, starting
        // with "error: ", and with exit code 1.
        ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(lines[0].startsWith("error: ") && lines[0].contains(QString::fromUtf8(c.error)))
            << lines[0].toStdString();
    }
}

TEST_F(HeadlessKandrilox, SecondCopyForTheSameFolderIsRefused)
{
    Start(m_first);
    ASSERT_NE(testproc::WaitForListening(m_first), 0);

    QProcess second;
    // Uses the same program folder as m_first, which must still be running after the second copy
    // is refused.
    Start(second);
    ASSERT_TRUE(second.waitForFinished(10000));
    // Exit code 1 (it was 0): a service manager must not take the refused
    // second copy for a start. The line after the message names the folder.
    EXPECT_EQ(second.exitCode(), 1);
    const QString errors = QString::fromUtf8(second.readAllStandardError());
    EXPECT_TRUE(errors.contains("Sorry!: Hotel lock system interface client already running!"))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains("Another copy already runs for the program folder " + m_home.path()))
        << errors.toStdString();
    EXPECT_EQ(m_first.state(), QProcess::Running);
}

TEST_F(HeadlessKandrilox, TakenPortEndsStartUpWithExitCodeOne)
{
    QTcpServer taken;
    // The port is held on any address before the program is started on it, so the program's listen
    // must fail.
    ASSERT_TRUE(taken.listen(QHostAddress::Any, 0));
    QProcess process;
    Start(process, taken.serverPort());
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError()).contains("error: "));
}

TEST_F(HeadlessKandrilox, AnEarlierVersionsJournalIsToldAtStart)
{
    // With a CardJournal.json in the folder, start-up prints an error line that names it, yet the
    // program still comes up and listens.
    m_home.write("CardJournal.json", "[]");
    Start(m_first);
    QString earlier;
    ASSERT_NE(testproc::WaitForListening(m_first, &earlier), 0) << earlier.toStdString();
    EXPECT_TRUE(earlier.contains("error: The card journal of an earlier version,") &&
                earlier.contains("CardJournal.json"))
        << earlier.toStdString();
}
