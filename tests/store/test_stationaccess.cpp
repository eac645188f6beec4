// Who may use the lock database: station keys proved in the hello, the
// listen policy at start, TLS, and the modes of the files that hold secrets
// or guest data. Against the real lockserver.

#include "common/tempfolder.h"
#include "lockprotocol/lockprotocol.h"
#include "lockprotocol/stationkey.h"
#include "lockserverprocess.h"
#include "platform/errors.h"
#include "rawpeer.h"
#include "store/clientdataset.h"
#include "store/dmrmt.h"
#include "store/socketconnection.h"
#include "storebackend.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QTcpSocket>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace sk = kx::stationkey;
namespace proto = kx::lockprotocol;

// FrontKey and BackKey are 32-character secrets, well over the 16-character minimum a key file
// accepts. The tests search server output and error texts for FrontKey to show that a key is never
// repeated back.
const QByteArray FrontKey = "0123456789abcdef0123456789abcdef";
const QByteArray BackKey = "fedcba9876543210fedcba9876543210";

// Writes a file readable by its owner only (or with the mode given).
QString WritePrivate(const TempFolder &folder, const QString &name, const QByteArray &text,
                     QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner)
{
    // The mode is set after the text is written, so the mode passed by the caller is what
    // ReadKeyFile and the lockserver later check. For example, ReadOwner|WriteOwner|ReadOther
    // gives 0604.
    const QString path = folder.write(name, text);
    QFile::setPermissions(path, mode);
    return path;
}

unsigned ModeOf(const QString &path)
{
    struct stat info;
    // Only the permission bits are returned, so a file created with 0600 gives 0600. A failed stat
    // gives 0xffff instead. That value lies outside 0..0777 and never equals an expected mode, so
    // a missing file fails the comparison rather than passing it.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0xffff;
}

TEST(StationKeyFile, ReadsKeysAndRefusesFilesItCannotTrust)
{
    TempFolder folder;
    const QList<sk::StationKey> keys = sk::ReadKeyFile(WritePrivate(
        folder, QStringLiteral("keys"), "# stations\n\nfrontdesk " + FrontKey + "\n  " + BackKey + "  \n"));
    ASSERT_EQ(keys.size(), 2);
    EXPECT_EQ(keys[0].name, "frontdesk");
    EXPECT_EQ(keys[0].secret, FrontKey);
    EXPECT_EQ(keys[1].name, "line 4") << "a key without a name is named by its line";
    EXPECT_EQ(keys[1].secret, BackKey);

    const struct
    {
        QByteArray text;
        QFile::Permissions mode;
        const char *error;
    } cases[] = {
        {"a " + FrontKey, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther,
         "can be read or changed by others (mode 0604); make it readable by its owner only: chmod 600"},
        {"a " + FrontKey, QFile::ReadOwner | QFile::ReadGroup, "(mode 0440)"},
        {"# nothing\n", QFile::ReadOwner, "holds no key"},
        {"a b " + FrontKey, QFile::ReadOwner, "line 1: use KEY or NAME KEY"},
        {"\nshort 12345", QFile::ReadOwner, "line 2: a key needs at least 16 characters"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        // A case with mode 0400 leaves "bad" unwritable by its owner, so the file is removed
        // before the next case writes it again.
        QFile::remove(folder.file(QStringLiteral("bad")));
        const QString path = WritePrivate(folder, QStringLiteral("bad"), c.text, c.mode);
        try {
            sk::ReadKeyFile(path);
            ADD_FAILURE() << "no error";
        } catch (const kx::Error &e) {
            EXPECT_NE(e.text().indexOf(QString::fromUtf8(c.error)), -1) << e.what();
            // This holds even for the "a b" case, where the key sits on the rejected line itself.
            EXPECT_EQ(e.text().indexOf(QString::fromLatin1(FrontKey)), -1) << "the key is never repeated";
        }
    }
    // A file that does not exist is also an error, with its own message distinct from the mode and
    // parse errors.
    try {
        sk::ReadKeyFile(folder.file(QStringLiteral("missing")));
        ADD_FAILURE() << "no error";
    } catch (const kx::Error &e) {
        EXPECT_NE(e.text().indexOf(u"Could not read key file"), -1);
    }
}

// A proof is 64 characters long and depends on the key, the role and both nonces. Changing any one
// input gives a different proof. So a proof made for one connection, or in the server's role, does
// not verify as a station's proof on another.
TEST(StationKeyProof, CoversKeyRoleAndBothNonces)
{
    const QString server = sk::NewNonce();
    const QString station = sk::NewNonce();
    EXPECT_TRUE(sk::IsNonce(server));
    // Each NewNonce call gives a fresh value, which the later replay case relies on.
    EXPECT_NE(server, sk::NewNonce());
    const QString proof = sk::Proof(FrontKey, sk::Role::Station, server, station);
    EXPECT_EQ(proof.size(), 64);
    EXPECT_TRUE(sk::SameProof(proof, sk::Proof(FrontKey, sk::Role::Station, server, station)));
    for (const QString &other : {sk::Proof(BackKey, sk::Role::Station, server, station),
                                 sk::Proof(FrontKey, sk::Role::Server, server, station),
                                 sk::Proof(FrontKey, sk::Role::Station, sk::NewNonce(), station),
                                 sk::Proof(FrontKey, sk::Role::Station, server, sk::NewNonce())})
        EXPECT_FALSE(sk::SameProof(proof, other));
    // A proof cut to its first 63 characters is rejected, so SameProof does not accept a matching
    // prefix of the expected proof.
    EXPECT_FALSE(sk::SameProof(proof, proof.left(63)));
}

// This builds a raw protocol message. The "sql" key is added only when sql is non-empty, so the
// apply messages built by Rows carry no sql at all.
QJsonObject Message(const QString &op, const QString &provider, const QString &sql = QString())
{
    QJsonObject m{{QStringLiteral("op"), op}, {QStringLiteral("provider"), provider}};
    if (!sql.isEmpty())
        m.insert(QStringLiteral("sql"), sql);
    return m;
}

// An apply of one row made of these [name, value] pairs.
QJsonObject Rows(const QString &provider, const QList<QJsonArray> &fields)
{
    QJsonObject m = Message(QStringLiteral("apply"), provider);
    m.insert(QStringLiteral("maxErrors"), -1);
    // Each field is a [name, value] pair, and one row is the list of those pairs. For example,
    // {["Room", 102]} becomes rows [[["Room", 102]]], which is a single row holding one field.
    QJsonArray row;
    for (const QJsonArray &field : fields)
        row.append(field);
    QJsonArray rows;
    rows.append(row);
    m.insert(QStringLiteral("rows"), rows);
    return m;
}

class StationKeyTest : public ::testing::Test
{
protected:
    // Each test gets a fresh sqlite database made by the lockserver's own "rooms add 101-102", so
    // rooms 101 and 102 exist before any server starts. The server key file names two stations.
    // The station key file holds only frontdesk's secret, so a keyed station always proves itself
    // as frontdesk.
    void SetUp() override
    {
        m_db = m_folder.file(QStringLiteral("lock.db"));
        ASSERT_EQ(LockServerProcess::RunCommand(
                      QStringLiteral("sqlite:") + m_db,
                      {QStringLiteral("rooms"), QStringLiteral("add"), QStringLiteral("101-102")}),
                  0);
        m_serverKeys = WritePrivate(m_folder, QStringLiteral("server.keys"),
                                    "frontdesk " + FrontKey + "\nbackoffice " + BackKey + "\n");
        m_stationKey = WritePrivate(m_folder, QStringLiteral("station.key"), FrontKey + "\n");
    }

    std::unique_ptr<LockServerProcess> StartServer(const QStringList &extra)
    {
        auto server = std::make_unique<LockServerProcess>(QStringLiteral("sqlite:") + m_db, extra);
        // Start is expected to return nonzero. On zero, the server's output is printed, but the
        // object is still returned to the caller.
        EXPECT_NE(server->Start(), 0) << server->Output().toStdString();
        return server;
    }

    void Point(TSocketConnection &connection, quint16 port)
    {
        // Every connection targets loopback with a 5-second operation timeout. Tests that need
        // another address overwrite Address after calling Point.
        connection.Address = QStringLiteral("127.0.0.1");
        connection.Port = port;
        connection.SetServerName(LockServerName);
        connection.OperationTimeoutMs = 5000;
    }

    // What the database files hold, to show that nothing changed them.
    QByteArray DatabaseDigest() const
    {
        // The main file and then the -wal file are hashed, each followed by a "|" separator. A
        // missing file therefore adds only its separator, and bytes moving from one file to the
        // other still change the digest.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
            QFile file(m_db + suffix);
            if (file.open(QIODevice::ReadOnly))
                hash.addData(file.readAll());
            hash.addData("|");
        }
        return hash.result();
    }

    TempFolder m_folder;
    QString m_db;
    QString m_serverKeys;
    QString m_stationKey;
};

int RoomRows(TSocketConnection &connection, int room = 101)
{
    // This asks through the dsp_public provider for one room. It returns 1 for room 101, which
    // SetUp created. Opening the dataset is what connects the station, which is why the tests
    // check Connected only afterwards.
    TClientDataSet pub(connection, QStringLiteral("dsp_public"));
    pub.SetCommandText(QStringLiteral("select top 1 room from roominfo Where (Room =%1)").arg(room));
    pub.Open();
    return pub.RecordCount();
}

TEST_F(StationKeyTest, StationWithAKeyIsServedAndNamedInTheLog)
{
    auto server = StartServer({QStringLiteral("--key-file"), m_serverKeys});
    TSocketConnection station;
    Point(station, server->Port());
    station.KeyFile = m_stationKey;
    EXPECT_EQ(RoomRows(station), 1);
    EXPECT_TRUE(station.Connected());

    // The log names the station by its entry in the server key file, which shows that the server
    // matched the proof to frontdesk's key.
    EXPECT_TRUE(
        testproc::WaitForOutput(*server, QStringLiteral("station frontdesk connected from 127.0.0.1")))
        << server->Output().toStdString();
    EXPECT_EQ(server->Output().indexOf(QString::fromLatin1(FrontKey)), -1) << "no key in the log";
}

TEST_F(StationKeyTest, StationWithoutTheKeyGetsOneRefusal)
{
    auto server = StartServer({QStringLiteral("--key-file"), m_serverKeys});
    TSocketConnection station;
    Point(station, server->Port());
    // The station here has no KeyFile, so the server refuses it once with a message naming the
    // setting to add, and the connection does not stay open.
    EXPECT_EQ(ErrorOf([&] { RoomRows(station); }),
              "This records store serves only stations with a station key (KeyFile in section Store of "
              "Kandrilox.ini)");
    EXPECT_FALSE(station.Connected());

    // This key is 30 characters long, so it passes parsing and fails only when the server checks
    // the proof.
    station.KeyFile = WritePrivate(m_folder, QStringLiteral("other.key"), "another-key-of-sixteen-or-more\n");
    EXPECT_EQ(ErrorOf([&] { RoomRows(station); }), "The station key was not accepted");
    EXPECT_FALSE(station.Connected());

    // This file holds the right key but has mode 0604. The station refuses its own key file by
    // mode, just as ReadKeyFile does, before it sends any proof.
    station.KeyFile = WritePrivate(m_folder, QStringLiteral("open.key"), FrontKey,
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    EXPECT_NE(ErrorOf([&] { RoomRows(station); }).find("can be read or changed by others"),
              std::string::npos);
}

TEST_F(StationKeyTest, StationWithAKeyRefusesAServerThatAsksForNone)
{
    // The server starts without --key-file. The station refuses such a server because it holds a
    // key. Clearing KeyFile returns both sides to working without keys.
    auto server = StartServer({});
    TSocketConnection station;
    Point(station, server->Port());
    station.KeyFile = m_stationKey;
    EXPECT_NE(ErrorOf([&] { RoomRows(station); }).find("asks for no station key, but this station has one"),
              std::string::npos);
    station.KeyFile.clear();
    EXPECT_EQ(RoomRows(station), 1) << "without keys on either side, as before";
}

TEST_F(StationKeyTest, PeerWithoutAKeyGetsRefusalsOnlyAndChangesNothing)
{
    auto server = StartServer({QStringLiteral("--key-file"), m_serverKeys});
    {
        // A guest and a card in the database, stored by a station with a key.
        TSocketConnection station;
        Point(station, server->Port());
        station.KeyFile = m_stationKey;
        station.Call(Message(QStringLiteral("open"), QStringLiteral("dsp_writecheckinrecord"),
                             QStringLiteral("select top 1 * from GuestInRecord")));
        station.Call(Rows(QStringLiteral("dsp_writecheckinrecord"),
                          {QJsonArray{QStringLiteral("GuestName"), QStringLiteral("Li Wei")},
                           QJsonArray{QStringLiteral("Room"), 101}}));
    }
    QString records;
    // The "records" command reads the database outside the server and confirms the guest row was
    // stored before the baseline digest is taken.
    LockServerProcess::RunCommand(QStringLiteral("sqlite:") + m_db, {QStringLiteral("records")}, &records);
    ASSERT_NE(records.indexOf(u"Li Wei"), -1) << records.toStdString();
    const QByteArray before = DatabaseDigest();

    const QString sqlCard =
        QStringLiteral("Select * From MakeCardRecord Where (cardstatus=0) And (Rom='78563412')");
    // Each entry is a sequence of messages. Only the first message should ever be answered, with a
    // refusal. Every later message must get no answer, because the server closes the connection
    // after refusing.
    const QList<QList<QJsonObject>> attacks{
        // read guest names and card serials, and which rooms are occupied
        {Message(QStringLiteral("open"), QStringLiteral("dsp_writecheckinrecord"),
                 QStringLiteral("select top 1 * from GuestInRecord")),
         Message(QStringLiteral("open"), QStringLiteral("dsp_public"), sqlCard)},
        // close an occupied room's stay
        {Message(QStringLiteral("execute"), QStringLiteral("dsp_writecheckoutrecord"),
                 QStringLiteral("Update GuestInRecord Set enOverride=1,LeaveTime='2024-05-22 11:58:03' Where "
                                "(Room =101)and(enOverride=0)"))},
        // forge an open stay, and a card record
        {Message(QStringLiteral("open"), QStringLiteral("dsp_writecheckinrecord"),
                 QStringLiteral("select top 1 * from GuestInRecord")),
         Rows(QStringLiteral("dsp_writecheckinrecord"), {QJsonArray{QStringLiteral("Room"), 102}})},
        {Message(QStringLiteral("open"), QStringLiteral("dsp_writemakerecord"),
                 QStringLiteral("select top 1 * from MakeCardRecord")),
         Rows(QStringLiteral("dsp_writemakerecord"),
              {QJsonArray{QStringLiteral("Rom"), QStringLiteral("AB")},
               QJsonArray{QStringLiteral("Holder"), QStringLiteral("X")}})},
    };
    const QJsonObject plainHello{{QStringLiteral("op"), QStringLiteral("hello")},
                                 {QStringLiteral("server"), LockServerName},
                                 {QStringLiteral("protocol"), 1}};
    // Each sequence is sent in four ways. Way 0 sends no hello at all. Way 1 sends a hello without
    // nonce or proof. Way 2 sends a made-up proof. Way 3 sends a proof built with the right key
    // but over a server nonce that this connection's greeting never held.
    for (int way = 0; way < 4; ++way) {
        for (const QList<QJsonObject> &attack : attacks) {
            SCOPED_TRACE(way);
            RawPeer peer(server->Port());
            // The server's greeting says it requires station keys before the peer sends anything.
            EXPECT_TRUE(peer.greeting.value(QStringLiteral("stationKey")).toBool());
            QList<QJsonObject> messages = attack;
            QJsonObject hello = plainHello;
            if (way >= 2) {
                const QString nonce = sk::NewNonce();
                hello.insert(QStringLiteral("nonce"), nonce);
                // way 2: a proof made up; way 3: a proof replayed from another connection's nonce
                hello.insert(QStringLiteral("proof"),
                             way == 2 ? QString(64, u'0')
                                      : sk::Proof(FrontKey, sk::Role::Station, sk::NewNonce(), nonce));
            }
            if (way >= 1)
                messages.prepend(hello);
            // takeFirst removes the message being sent, so the loop below sends only what follows
            // it. The reply must be a refusal with an error text and no rows.
            const QJsonObject first = peer.Call(messages.takeFirst());
            EXPECT_FALSE(first.value(QStringLiteral("ok")).toBool());
            EXPECT_FALSE(first.value(QStringLiteral("error")).toString().isEmpty());
            EXPECT_FALSE(first.contains(QStringLiteral("rows")));
            for (const QJsonObject &m : messages)
                EXPECT_TRUE(peer.Call(m).isEmpty()) << "after the refusal the connection is closed";
        }
    }
    // Across all 16 connections, neither the main file nor the -wal file changed.
    EXPECT_EQ(DatabaseDigest(), before) << "the database is byte for byte as it was";
}

// With keys, the station is the one its key names: a hello that names another
// is refused, one that names none or the key's own is served.
TEST_F(StationKeyTest, AHelloCannotNameAnotherStationThanItsKeys)
{
    auto server = StartServer({QStringLiteral("--key-file"), m_serverKeys});
    // Every hello carries a valid proof over the greeting's nonce and a fresh station nonce. Only
    // the "station" field varies: backoffice, frontdesk, or absent.
    for (const QString &named : {QStringLiteral("backoffice"), QStringLiteral("frontdesk"), QString()}) {
        SCOPED_TRACE(named.toStdString());
        RawPeer peer(server->Port());
        const QString nonce = sk::NewNonce();
        QJsonObject hello{{QStringLiteral("op"), QStringLiteral("hello")},
                          {QStringLiteral("server"), LockServerName},
                          {QStringLiteral("protocol"), proto::ProtocolVersion},
                          {QStringLiteral("nonce"), nonce},
                          {QStringLiteral("proof"),
                           sk::Proof(FrontKey, sk::Role::Station,
                                     peer.greeting.value(QStringLiteral("nonce")).toString(), nonce)}};
        if (!named.isEmpty())
            hello.insert(QStringLiteral("station"), named);
        const QJsonObject answer = peer.Call(hello);
        if (named == u"backoffice") {
            EXPECT_EQ(answer.value(QStringLiteral("error")).toString(),
                      "The hello names station 'backoffice', but its station key is that of station "
                      "'frontdesk'");
            // After refusing a hello that names a different station, the server closes the
            // connection within five seconds.
            EXPECT_TRUE(peer.ClosedWithin(5000));
        } else {
            EXPECT_TRUE(answer.value(QStringLiteral("ok")).toBool())
                << answer.value("error").toString().toStdString();
        }
    }
}

TEST_F(StationKeyTest, NetworkAddressNeedsKeysAndTlsOrInsecure)
{
    const QString url = QStringLiteral("sqlite:") + m_db;
    QString printed;
    // tls-keygen writes lockserver.crt and lockserver.key into the tls folder, and these serve as
    // --tls-cert and --tls-key below.
    ASSERT_EQ(LockServerProcess::RunCommand(
                  url, {QStringLiteral("tls-keygen"), m_folder.file(QStringLiteral("tls"))}, &printed),
              0)
        << printed.toStdString();
    const QStringList keys{QStringLiteral("--key-file"), m_serverKeys};
    const QStringList tls{QStringLiteral("--tls-cert"), m_folder.file(QStringLiteral("tls/lockserver.crt")),
                          QStringLiteral("--tls-key"), m_folder.file(QStringLiteral("tls/lockserver.key"))};
    const struct
    {
        QStringList options;
        const char *refusal; // empty: it serves
    } cases[] = {
        {{}, "lockserver: Refusing to listen on 0.0.0.0 without --key-file"},
        {keys, "lockserver: Refusing to listen on 0.0.0.0 with --key-file but without TLS"},
        {tls, "lockserver: Refusing to listen on 0.0.0.0 without --key-file"},
        {keys + tls, ""},
        {{QStringLiteral("--insecure")}, ""},
        {keys + QStringList{QStringLiteral("--insecure")}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options.join(u' ').toStdString());
        // Port 0 lets the system pick a free port, so cases that are served do not collide with
        // each other.
        const QStringList options =
            QStringList{QStringLiteral("--listen"), QStringLiteral("0.0.0.0:0")} + c.options;
        if (*c.refusal) {
            QString output;
            EXPECT_EQ(LockServerProcess::RunServer(url, options, &output), 1);
            EXPECT_NE(output.indexOf(QLatin1String(c.refusal)), -1) << output.toStdString();
            // Only the keys-without-TLS case reaches this check. The tls case begins with
            // --tls-cert instead. Its refusal text must mention the tls-keygen command.
            if (!c.options.isEmpty() && c.options.first() == u"--key-file") {
                EXPECT_NE(output.indexOf(u"lockserver tls-keygen"), -1) << "the line names the fix";
            }
        } else {
            LockServerProcess server(url, options);
            EXPECT_NE(server.Start(), 0) << server.Output().toStdString();
        }
    }
}

// A station with a key reaches a records store beyond this computer only over
// TLS; on this computer it needs none. It refuses before it sends anything.
TEST_F(StationKeyTest, StationWithAKeyReachesNoOtherComputerWithoutTls)
{
    TSocketConnection station;
    Point(station, 2008);
    station.KeyFile = m_stationKey;
    station.Address = QStringLiteral("192.0.2.1"); // a documentation address: nothing is sent there
    // Because the station holds a key, has no TLS and the address is not on this computer, Open
    // fails before it connects.
    EXPECT_NE(ErrorOf([&] { station.Open(); })
                  .find("Refusing to reach the records store at 192.0.2.1:2008 without "
                        "TLS"),
              std::string::npos);

    auto server = StartServer({QStringLiteral("--key-file"), m_serverKeys});
    Point(station, server->Port());
    station.Address = QStringLiteral("localhost");
    EXPECT_EQ(RoomRows(station), 1) << "loopback keeps working without TLS";
}

// The commands that read ("records", "rooms list") make no database where
// there is none, and name a database file they may not open.
TEST_F(StationKeyTest, CommandsThatReadMakeNoDatabaseAndNameOneTheyMayNotOpen)
{
    // Run in a folder of their own, with the default sqlite:lock.db and with a path.
    const QString folder = m_folder.file(QStringLiteral("empty"));
    QDir().mkpath(folder);
    // This runs lockserver in the empty folder, optionally behind a prefix command. It returns the
    // exit code, or -1 if the process crashed. stdout and stderr are merged into output.
    const auto run = [&](const QStringList &args, QString &output, const QStringList &prefix = {}) {
        QProcess p;
        p.setWorkingDirectory(folder);
        const QStringList all = prefix + QStringList{testproc::Program(QStringLiteral("lockserver"))} + args;
        p.start(all.first(), all.mid(1));
        p.waitForFinished(30000);
        output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    const QString missing = folder + QStringLiteral("/missing.db");
    for (const QStringList &command : {QStringList{QStringLiteral("records")},
                                       QStringList{QStringLiteral("rooms"), QStringLiteral("list")}}) {
        SCOPED_TRACE(command.join(u' ').toStdString());
        QString output;
        // With no --database, the command looks for sqlite:lock.db relative to the working folder.
        // It exits 1 with exactly this line.
        EXPECT_EQ(run(command, output), 1);
        EXPECT_EQ(output, "lockserver: The database sqlite:lock.db does not exist\n");
        EXPECT_EQ(
            run(QStringList{QStringLiteral("--database"), QStringLiteral("sqlite:") + missing} + command,
                output),
            1);
        EXPECT_EQ(output, QStringLiteral("lockserver: The database sqlite:%1 does not exist\n").arg(missing));
    }
    // Neither lock.db nor missing.db was created by the failed reads.
    EXPECT_EQ(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{})
        << "nothing made";

    // A file its user may not read: as another user when the test runs as
    // root (whom no file mode keeps out).
    QFile::setPermissions(m_db, QFile::Permissions());
    // m_db is left with no permissions at all. Its folder gets mode 0705 so another user can reach
    // the file, which means the refusal comes from the file's own mode rather than from the
    // folder.
    QFile::setPermissions(m_folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadOther | QFile::ExeOther);
    // When running as root, setpriv runs lockserver under another uid and gid with no
    // supplementary groups. Otherwise the current user is already kept out by the 0000 mode.
    const QStringList asOther = ::geteuid() == 0
                                    ? QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                                                  QStringLiteral("--regid=65534"),
                                                  QStringLiteral("--clear-groups"), QStringLiteral("--")}
                                    : QStringList{};
    // Both a reading command and a writing one ("rooms add 103") must fail with the same message
    // naming the path.
    for (const QStringList &command :
         {QStringList{QStringLiteral("records")},
          QStringList{QStringLiteral("rooms"), QStringLiteral("add"), QStringLiteral("103")}}) {
        SCOPED_TRACE(command.join(u' ').toStdString());
        QString output;
        EXPECT_EQ(run(QStringList{QStringLiteral("--database"), QStringLiteral("sqlite:") + m_db} + command,
                      output, asOther),
                  1);
        EXPECT_EQ(output,
                  QStringLiteral("lockserver: Could not open the database sqlite:%1: permission denied\n")
                      .arg(m_db));
    }
}

TEST_F(StationKeyTest, DatabaseFilesAreTheOwnersOnly)
{
    // Writing a card record makes the server create the main, -wal and -shm files. All three are
    // checked while the server still runs.
    auto server = StartServer({});
    TSocketConnection station;
    Point(station, server->Port());
    station.Call(Message(QStringLiteral("open"), QStringLiteral("dsp_writemakerecord"),
                         QStringLiteral("select top 1 * from MakeCardRecord")));
    station.Call(Rows(QStringLiteral("dsp_writemakerecord"),
                      {QJsonArray{QStringLiteral("Rom"), QStringLiteral("AB")}}));
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        SCOPED_TRACE(suffix.toStdString());
        EXPECT_EQ(ModeOf(m_db + suffix), 0600u);
    }
}

} // namespace

namespace {

// The station's TLS settings against a lockserver with a certificate made by tls-keygen.
class TlsTest : public StationKeyTest
{
protected:
    void SetUp() override
    {
        // The base setup runs first, so m_db, m_serverKeys and m_stationKey exist before the
        // certificate is made.
        StationKeyTest::SetUp();
        QString printed;
        ASSERT_EQ(LockServerProcess::RunCommand(
                      QStringLiteral("sqlite:") + m_db,
                      {QStringLiteral("tls-keygen"), m_folder.file(QStringLiteral("tls"))}, &printed),
                  0)
            << printed.toStdString();
        const qsizetype at = printed.indexOf(u"fingerprint ");
        ASSERT_NE(at, -1) << printed.toStdString();
        // The fingerprint is the text after "fingerprint ". That prefix is 12 characters, hence at
        // + 12.
        m_fingerprint = printed.mid(at + 12).trimmed();
        // The TLS private key must be written readable and writable by its owner only.
        EXPECT_EQ(ModeOf(m_folder.file(QStringLiteral("tls/lockserver.key"))), 0600u);
        // The server requires both station keys and TLS. Every TlsTest station therefore proves
        // frontdesk's key over TLS.
        m_server =
            StartServer({QStringLiteral("--key-file"), m_serverKeys, QStringLiteral("--tls-cert"),
                         m_folder.file(QStringLiteral("tls/lockserver.crt")), QStringLiteral("--tls-key"),
                         m_folder.file(QStringLiteral("tls/lockserver.key"))});
        Point(m_station, m_server->Port());
        m_station.KeyFile = m_stationKey;
        m_station.Tls = true;
    }

    QString m_fingerprint;
    std::unique_ptr<LockServerProcess> m_server;
    TSocketConnection m_station;
};

TEST_F(TlsTest, StationChecksTheCertificateAgainstItsFingerprint)
{
    // In the form openssl prints it: upper case with colons.
    QString colons;
    // The fingerprint is regrouped into upper-case pairs joined by colons. For example, "ab12cd"
    // becomes "AB:12:CD". The station must accept this form as equal to the plain one.
    for (qsizetype i = 0; i < m_fingerprint.size(); i += 2)
        colons += (i ? QStringLiteral(":") : QString()) + m_fingerprint.mid(i, 2).toUpper();
    m_station.TlsFingerprint = colons;
    EXPECT_EQ(RoomRows(m_station), 1);

    // Closing first makes the next Open perform a new handshake, so the changed fingerprint is
    // what gets checked.
    m_station.Close();
    m_station.TlsFingerprint = QString(64, u'a');
    EXPECT_NE(ErrorOf([&] {
                  m_station.Open();
              }).find("presented a certificate whose fingerprint is not TlsFingerprint"),
              std::string::npos);
    EXPECT_FALSE(m_station.Connected());

    // With no fingerprint set, the self-signed certificate must pass ordinary verification. It
    // fails, and the error names the records store's address.
    m_station.TlsFingerprint.clear(); // a self-signed certificate is in no trust store
    EXPECT_NE(ErrorOf([&] { m_station.Open(); }).find("TLS with the records store at 127.0.0.1"),
              std::string::npos);
}

TEST_F(TlsTest, PlainPeerGetsNothingFromATlsServer)
{
    QTcpSocket plain;
    plain.connectToHost(QStringLiteral("127.0.0.1"), m_server->Port());
    ASSERT_TRUE(plain.waitForConnected(5000));
    // The peer sends a protocol hello as plain bytes to a server that expects a TLS handshake. If
    // nothing arrives within a second, readAll is empty, and the check still passes.
    plain.write(proto::EncodeMessage(QJsonObject{{QStringLiteral("op"), QStringLiteral("hello")}}));
    plain.waitForReadyRead(1000);
    EXPECT_EQ(plain.readAll().indexOf("LockInterfaceServer"), -1) << "no greeting in the clear";
}

TEST_F(StationKeyTest, PasswordFileIsReadButNeverShown)
{
    // The password file sits behind a postgresql URL on port 1. The first file has mode 0604 and
    // is refused by mode, with the path named in the message.
    const QString url = QStringLiteral("postgresql://kandrilox@127.0.0.1:1/lock");
    const QString open = WritePrivate(m_folder, QStringLiteral("open.pw"), "Secret-Pw-1\n",
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    QString output;
    EXPECT_EQ(LockServerProcess::RunCommand(
                  url,
                  {QStringLiteral("--password-file"), open, QStringLiteral("rooms"), QStringLiteral("list")},
                  &output),
              1);
    EXPECT_NE(output.indexOf(QStringLiteral("Password file %1 can be read or changed by others").arg(open)),
              -1)
        << output.toStdString();

    // An owner-only file passes the mode check, so the command goes on to connect and fails there.
    // The output must carry the lockserver prefix but never the password itself.
    const QString good = WritePrivate(m_folder, QStringLiteral("good.pw"), "Secret-Pw-1\n");
    EXPECT_EQ(LockServerProcess::RunCommand(
                  url,
                  {QStringLiteral("--password-file"), good, QStringLiteral("rooms"), QStringLiteral("list")},
                  &output),
              1)
        << "nothing listens on port 1";
    EXPECT_EQ(output.indexOf(u"Secret-Pw-1"), -1) << output.toStdString();
    EXPECT_NE(output.indexOf(u"lockserver: "), -1) << output.toStdString();
}

} // namespace
