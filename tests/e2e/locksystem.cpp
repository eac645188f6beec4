/*
 * Drives a whole lock system for end-to-end tests: a lockserver process over a SQLite file in a
 * temporary folder, a station program pointed at it through a written Kandrilox.ini, and a TCP
 * client on the station's port. Start adds the rooms with a separate lockserver run, starts the
 * serving lockserver, optionally puts a WireRecorder in front of it, writes the settings, starts
 * the station and then connects. Request sends front-desk frames and waits with the event loop,
 * Rows reads the database over its own read-only Qt connection, and LogColumn and ErrorLines read
 * the station output that Collect gathers. Each settings setter rewrites the whole ini from the
 * stored parts.
 */
#include "locksystem.h"

#include "common/process.h"
#include "encoding/cardtoolrun.h"
#include "frames/frontdesk.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>
#include <QUuid>

#include <csignal>
#include <sys/resource.h>

namespace {

// The port of the "metrics on ADDR:PORT" line among a program's first lines.
quint16 MetricsPort(const QString &lines)
{
    // With MultilineOption, ^ and $ match every line of the gathered text; when no line announces
    // metrics, the capture is empty and toUInt gives port 0.
    static const QRegularExpression announced(QStringLiteral("^metrics on .*:(\\d+)$"),
                                              QRegularExpression::MultilineOption);
    return static_cast<quint16>(announced.match(lines).captured(1).toUInt());
}

} // namespace

// The UUID names this object's Qt SQL connection, so two systems in one process never share a
// database handle.
LockSystem::LockSystem()
    : m_home(m_folder.file(QStringLiteral("home"))), m_dbPath(m_folder.file(QStringLiteral("lock.db"))),
      m_connectionName(QUuid::createUuid().toString())
{
}

// The station is resumed before it is stopped, because a SIGSTOPped process cannot act on SIGTERM
// and would otherwise sit out the 10 s until SIGKILL.
LockSystem::~LockSystem()
{
    m_client.abort();
    PauseStation(false);
    testproc::Stop(m_kandrilox);
    testproc::Stop(m_lockServer);
    // The connection exists only if Rows was called.
    if (QSqlDatabase::contains(m_connectionName))
        QSqlDatabase::removeDatabase(m_connectionName);
}

bool LockSystem::Start(const QStringList &rooms)
{
    // With KANDRILOX_E2E_KEYS_TLS=1, keys and TLS are set up here unless UsesKeysAndTls already
    // reports them; a failed setup fails Start, and m_error is already set.
    if (qEnvironmentVariableIntValue("KANDRILOX_E2E_KEYS_TLS") == 1 && !UsesKeysAndTls() && !UseKeysAndTls())
        return false;
    // The rooms are appended after "rooms add", e.g. {"101-103"}, and are written to the same
    // database file before the serving lockserver opens it.
    QProcess setup;
    setup.start(testproc::Program(QStringLiteral("lockserver")),
                QStringList{QStringLiteral("--database"), QStringLiteral("sqlite:") + m_dbPath,
                            QStringLiteral("rooms"), QStringLiteral("add")} +
                    rooms);
    if (!setup.waitForFinished(20000) || setup.exitCode() != 0) {
        m_error = QStringLiteral("lockserver rooms add failed: ") +
                  QString::fromLocal8Bit(setup.readAllStandardError());
        return false;
    }
    if (!StartLockServer())
        return false;
    // The recorder needs lockserver's port, and it must exist before WriteSettings, which then
    // gives the station the recorder's port instead of lockserver's.
    if (m_recordWire)
        m_recorder = std::make_unique<WireRecorder>(m_lockPort);

    // The result texts, so that failures log the texts the program ships with.
    QDir().mkpath(m_home + QStringLiteral("/Db"));
    QFile::copy(testproc::Program(QStringLiteral("Db/EncodeMsg.ini")),
                m_home + QStringLiteral("/Db/EncodeMsg.ini"));
    WriteSettings(m_sector);

    m_kandrilox = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(m_environment);
    m_kandrilox->setProcessEnvironment(environment);
    if (kandriloxFileLimit > 0) {
        // Soft and hard limits are set equal inside the child before it runs the station, so the
        // station cannot raise its own limit.
        const rlimit files{rlim_t(kandriloxFileLimit), rlim_t(kandriloxFileLimit)};
        m_kandrilox->setChildProcessModifier([files] { ::setrlimit(RLIMIT_NOFILE, &files); });
    }
    // WaitForListening reads lines from the current read channel, and the "listening on" line
    // comes on standard error.
    m_kandrilox->setReadChannel(QProcess::StandardError);
    // kandrilox --headless, or the program KANDRILOX_E2E_STATION names
    // (kandrilox-nox, headless without being told).
    const QString station = qEnvironmentVariable("KANDRILOX_E2E_STATION", QStringLiteral("kandrilox"));
    QStringList arguments{QStringLiteral("--home"), m_home, QStringLiteral("--port"), QStringLiteral("0")};
    if (station == QStringLiteral("kandrilox"))
        arguments.prepend(QStringLiteral("--headless"));
    m_kandrilox->start(testproc::Program(station), arguments + kandriloxArguments);
    QString earlier;
    // Port 0 lets the station pick a free port; the real one comes from its "listening on" line.
    // Lines printed before it also hold the metrics port and are kept with the station's stderr.
    m_port = testproc::WaitForListening(*m_kandrilox, &earlier);
    m_metricsPort = MetricsPort(earlier);
    m_stderr += earlier.toUtf8();
    if (m_port == 0) {
        m_error = QStringLiteral("kandrilox did not start: ") + earlier +
                  QString::fromLocal8Bit(m_kandrilox->readAllStandardError());
        return false;
    }
    return Reconnect();
}

bool LockSystem::Reconnect(int timeoutMs)
{
    // Aborting first drops any earlier connection, so bytes still unread from it cannot mix into
    // the next reply.
    m_client.abort();
    m_client.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    if (!m_client.waitForConnected(timeoutMs)) {
        m_error = QStringLiteral("cannot connect to kandrilox: ") + m_client.errorString();
        return false;
    }
    return true;
}

bool LockSystem::UseKeysAndTls()
{
    // Key files are owner-only. The station's key and lockserver's stations.keys entry under
    // StationKeyName hold the same key.
    const auto privateFile = [this](const QString &name, const QByteArray &text) {
        const QString path = m_folder.write(name, text);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return path;
    };
    const QByteArray key = "e2e-station-key-0123456789abcdef";
    const QString serverKeys =
        privateFile(QStringLiteral("stations.keys"), StationKeyName.toUtf8() + ' ' + key + '\n');
    privateFile(QStringLiteral("home/station.key"), key + "\n");

    QString fingerprint;
    const QStringList tls = MakeTlsFiles(fingerprint);
    if (tls.isEmpty())
        return false;
    m_lockServerSecurity = QStringList{QStringLiteral("--key-file"), serverKeys} + tls;
    // WriteSettings appends this [Store] section to the ini, so the station finds the key file and
    // the fingerprint it checks lockserver's certificate against.
    storeSettings =
        QStringLiteral("[Store]\nKeyFile=station.key\nTls=1\nTlsFingerprint=%1\n").arg(fingerprint);
    return true;
}

QStringList LockSystem::MakeTlsFiles(QString &fingerprint)
{
    QProcess keygen;
    keygen.start(testproc::Program(QStringLiteral("lockserver")),
                 {QStringLiteral("tls-keygen"), m_folder.file(QStringLiteral("tls"))});
    keygen.waitForFinished(60000);
    const QString printed = QString::fromUtf8(keygen.readAllStandardOutput());
    const qsizetype at = printed.indexOf(QStringLiteral("fingerprint "));
    if (keygen.exitCode() != 0 || at < 0) {
        m_error = QStringLiteral("tls-keygen failed: ") + printed +
                  QString::fromUtf8(keygen.readAllStandardError());
        return {};
    }
    // "fingerprint " is 12 characters, so the fingerprint is the rest of standard output, trimmed.
    fingerprint = printed.mid(at + 12).trimmed();
    return {QStringLiteral("--tls-cert"), m_folder.file(QStringLiteral("tls/lockserver.crt")),
            QStringLiteral("--tls-key"), m_folder.file(QStringLiteral("tls/lockserver.key"))};
}

QString LockSystem::LockServerOutput()
{
    // readAllStandardError drains the pipe, so output is accumulated here; it stays available
    // after StopLockServer has reset the process.
    if (m_lockServer)
        m_lockServerOutput += QString::fromLocal8Bit(m_lockServer->readAllStandardError());
    return m_lockServerOutput;
}

bool LockSystem::StartLockServer(quint16 port)
{
    m_lockServer = std::make_unique<QProcess>();
    m_lockServer->setReadChannel(QProcess::StandardError);
    // m_lockServerSecurity is empty unless UseKeysAndTls ran, so by default lockserver runs
    // without keys or TLS.
    m_lockServer->start(testproc::Program(QStringLiteral("lockserver")),
                        QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                                    QStringLiteral("--database"), QStringLiteral("sqlite:") + m_dbPath} +
                            m_lockServerSecurity + lockServerArguments);
    QString earlier;
    m_lockPort = testproc::WaitForListening(*m_lockServer, &earlier);
    m_lockMetricsPort = MetricsPort(earlier);
    if (m_lockPort == 0)
        m_error = QStringLiteral("lockserver did not start: ") + earlier;
    return m_lockPort != 0;
}

void LockSystem::PauseStation(bool paused)
{
    // Nothing happens when the state already matches, so a repeated call sends no extra signal.
    if (!m_kandrilox || m_paused == paused)
        return;
    ::kill(pid_t(m_kandrilox->processId()), paused ? SIGSTOP : SIGCONT);
    m_paused = paused;
}

void LockSystem::StopLockServer()
{
    testproc::Stop(m_lockServer);
}

void LockSystem::WriteSettings(int sector)
{
    // The file is rewritten whole each time: %3 and %4 give the encoder library and card file, %5
    // the encoder lines, and %6 the store settings.
    m_folder.write("home/Kandrilox.ini", QStringLiteral("[SystemInfo]\nServerIp=127.0.0.1\nRmtPort=%1\n"
                                                        "[Config]\nM1CommonDataSector=%2\n"
                                                        "[Encoder]\nLibrary=%3\nCardFile=%4\n%5%6")
                                             .arg(m_recorder ? m_recorder->Port() : m_lockPort)
                                             .arg(sector)
                                             .arg(testproc::Program(QStringLiteral("libhotellock.so")),
                                                  CardFile(), m_encoderLines, storeSettings)
                                             .toUtf8());
}

void LockSystem::SetCommonDataSector(int sector)
{
    m_sector = sector;
    WriteSettings(sector);
}

void LockSystem::SetEncoderLines(const QString &lines)
{
    m_encoderLines = lines;
    WriteSettings(m_sector);
}

QByteArray LockSystem::Request(const QByteArray &frame, int timeoutMs)
{
    QByteArray reply;
    m_client.write(frame);
    // The reply is accumulated across wake-ups until ClassifyReply sees a result, a card or an
    // unknown reply; on timeout, whatever has arrived is returned, possibly partial or empty.
    WaitUntil(
        [&] {
            reply += m_client.readAll();
            const frontdesk::ReplyState state = frontdesk::ClassifyReply(reply);
            return state == frontdesk::ReplyState::Result || state == frontdesk::ReplyState::Card ||
                   state == frontdesk::ReplyState::Unknown;
        },
        timeoutMs);
    return reply;
}

int LockSystem::Card(const QStringList &args)
{
    // Only the card tool's exit code is kept; it runs against the station's own ini, so it uses
    // the same encoder settings.
    return RunCardTool(QStringList{QStringLiteral("--ini"), m_home + QStringLiteral("/Kandrilox.ini")} + args)
        .exitCode;
}

QJsonObject LockSystem::ShowCard()
{
    return RunCardTool({QStringLiteral("--ini"), m_home + QStringLiteral("/Kandrilox.ini"),
                        QStringLiteral("show"), QStringLiteral("--json")})
        .json();
}

QList<QVariantMap> LockSystem::Rows(const QString &sql)
{
    // The connection is made on first use and opened read-only, so queries cannot change the
    // database the running lockserver writes to.
    QSqlDatabase db = QSqlDatabase::contains(m_connectionName)
                          ? QSqlDatabase::database(m_connectionName)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    if (!db.isOpen()) {
        db.setDatabaseName(m_dbPath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        db.open();
    }
    QList<QVariantMap> rows;
    QSqlQuery query(db);
    // A failing query sets m_error and returns no rows, so a failure and an empty result look the
    // same to the caller.
    if (!query.exec(sql)) {
        m_error = query.lastError().text();
        return rows;
    }
    while (query.next()) {
        QVariantMap row;
        const QSqlRecord record = query.record();
        for (int i = 0; i < record.count(); ++i)
            row.insert(record.fieldName(i), record.value(i));
        rows << row;
    }
    return rows;
}

void LockSystem::Collect()
{
    if (!m_kandrilox)
        return;
    m_stdout += m_kandrilox->readAllStandardOutput();
    m_stderr += m_kandrilox->readAllStandardError();
}

QStringList LockSystem::LogColumn(int column)
{
    Collect();
    QStringList cells;
    for (const QByteArray &line : m_stdout.split('\n')) {
        const QList<QByteArray> columns = line.split('\t');
        // Only tab-separated lines with exactly four columns count as log entries; column 1 is the
        // host and column 2 the operation.
        if (columns.size() == 4)
            cells << QString::fromUtf8(columns[column]);
    }
    return cells;
}

QStringList LockSystem::LogOperations()
{
    return LogColumn(2);
}

QStringList LockSystem::LogHosts()
{
    return LogColumn(1);
}

QStringList LockSystem::ErrorLines()
{
    Collect();
    QStringList lines = QString::fromUtf8(m_stderr).split(QLatin1Char('\n'));
    // The trailing newline and blank lines would otherwise give empty entries.
    lines.removeAll(QString());
    return lines;
}

bool LockSystem::WaitUntil(const std::function<bool()> &done, int timeoutMs)
{
    // The loop wakes for every event and at least every 20 ms to look again.
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start();
    // done is checked before the first wait, so a condition that already holds returns true at
    // once; the 20 ms tick ends each exec, so the deadline can be overshot by at most about one
    // tick.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        loop.exec();
    }
    return true;
}
