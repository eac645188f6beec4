#include "sqlitebackend.h"

#include "diagnostics.h"
#include "platform/errors.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSqlQuery>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lockserver {

namespace {
constexpr int BusyTimeoutMs = 10000;

// The byte of the liveness file that stands for a lockserver instance: 47
// bits of a hash of its id, so that two instances hardly ever share one (and
// when they do, a gone one only looks alive, and its claims run out).
off_t LivenessByte(const QString &instance)
{
    const QByteArray hash = QCryptographicHash::hash(instance.toUtf8(), QCryptographicHash::Sha256);
    quint64 place = 0;
    for (int i = 0; i < 6; ++i)
        place = place << 8 | quint8(hash[i]);
    return off_t(place >> 1);
}

// Locks, or asks about the lock on, the byte of instance in the open file fd.
// Open-file-description locks: held by the file this process opened, let go
// by the system when the process ends.
bool LockByte(int fd, const QString &instance, int command, flock &lock)
{
    lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = LivenessByte(instance);
    lock.l_len = 1;
    return ::fcntl(fd, command, &lock) == 0;
}

} // namespace

SqliteBackend::SqliteBackend(const QString &path)
    : SqlBackend(QStringLiteral("QSQLITE"), QStringLiteral("lockserver-sqlite")), m_path(path)
{
}

qint64 SqliteBackend::DatabaseSize()
{
    QSqlQuery size =
        Run(QStringLiteral("SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()"));
    return size.next() ? size.value(0).toLongLong() : 0;
}

QString SqliteBackend::Describe() const
{
    return QStringLiteral("sqlite:") + m_path;
}

void SqliteBackend::PrepareFile()
{
    // The file holds guest names. Made here for its owner only; SQLite gives
    // its -wal and -shm files the same mode, so a group set on the file (for
    // backups, with chmod 640) carries over to them too.
    if (m_path.startsWith(u':') || m_path.startsWith(QStringLiteral("file:")))
        return; // an in-memory database or a URI: no plain file to make
    const bool readOnly = OpenedFor() == Access::ReadOnly;
    const auto cannot = [this](const QString &what, int error) {
        // SQLite's own text for these is "unable to open database file".
        return kx::Error(QStringLiteral("Could not %1 the database %2: %3")
                             .arg(what, Describe(),
                                  error == EACCES ? QStringLiteral("permission denied")
                                                  : QString::fromLocal8Bit(std::strerror(error))));
    };
    const QByteArray path = QFile::encodeName(m_path);
    struct stat info;
    if (::stat(path.constData(), &info) != 0) {
        if (errno != ENOENT)
            throw cannot(QStringLiteral("open"), errno);
        // A command that only reads makes no database where none was.
        if (readOnly)
            throw kx::Error(QStringLiteral("The database %1 does not exist").arg(Describe()));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            throw cannot(QStringLiteral("create"), errno);
        if (fd >= 0)
            ::close(fd);
        return;
    }
    if (::access(path.constData(), readOnly ? R_OK : R_OK | W_OK) != 0)
        throw cannot(QStringLiteral("open"), errno);
    if (info.st_mode & (S_IROTH | S_IWOTH)) {
        qCWarning(lcLockServer, "warning: %s can be read by every user of this computer; chmod 600 %s",
                  path.constData(), path.constData());
    }
}

void SqliteBackend::Configure(QSqlDatabase &db)
{
    if (!m_prepared) {
        PrepareFile();
        m_prepared = true;
    }
    db.setDatabaseName(m_path);
    // The driver sets the busy timeout on every open, reconnections included.
    db.setConnectOptions(
        QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1%2")
            .arg(BusyTimeoutMs)
            .arg(OpenedFor() == Access::ReadOnly ? QStringLiteral(";QSQLITE_OPEN_READONLY") : QString()));
}

void SqliteBackend::AfterOpen()
{
    if (OpenedFor() == Access::ReadOnly)
        return; // the server that writes it chose the journal
    // journal_mode answers with the mode in force; anything but "wal" means the
    // file cannot keep a write-ahead log (for example on a read-only folder).
    QSqlQuery mode = Run(QStringLiteral("PRAGMA journal_mode=WAL"));
    if (!mode.next() || mode.value(0).toString().compare(QStringLiteral("wal"), Qt::CaseInsensitive) != 0)
        throw kx::Error(QStringLiteral("Could not switch %1 to write-ahead logging").arg(Describe()));
    Run(QStringLiteral("PRAGMA synchronous=FULL"));
}

void SqliteBackend::BeforeRelaxedTransaction()
{
    // In write-ahead-log mode a commit at NORMAL is not synced; the next
    // commit at FULL syncs the log with it. SQLite takes this setting only
    // outside a transaction, and applies it when it compiles the pragma, so
    // the pragma is not kept prepared.
    Run(QStringLiteral("PRAGMA synchronous=NORMAL"));
}

void SqliteBackend::AfterRelaxedTransaction()
{
    Run(QStringLiteral("PRAGMA synchronous=FULL"));
}

SqliteBackend::~SqliteBackend()
{
    if (m_liveness >= 0)
        ::close(m_liveness);
}

QString SqliteBackend::LivenessFile() const
{
    if (m_path.startsWith(u':') || m_path.startsWith(QStringLiteral("file:")))
        return QString();
    return m_path + QStringLiteral("-lockservers");
}

int SqliteBackend::OpenLivenessFile()
{
    if (m_liveness >= 0)
        return m_liveness;
    const QString path = LivenessFile();
    if (path.isEmpty())
        return -1;
    // It holds no data, only locks; made for the database's owner like the database.
    m_liveness = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return m_liveness;
}

void SqliteBackend::TakeLiveness()
{
    if (LivenessFile().isEmpty())
        return; // a database no other lockserver can share
    flock lock;
    if (OpenLivenessFile() < 0 || !LockByte(m_liveness, Instance(), F_OFD_SETLK, lock))
        throw kx::Error(QStringLiteral("Could not lock %1: %2")
                            .arg(LivenessFile(), QString::fromLocal8Bit(std::strerror(errno))));
}

bool SqliteBackend::LockServerAlive(const QString &instance)
{
    flock lock;
    if (OpenLivenessFile() < 0 || !LockByte(m_liveness, instance, F_OFD_GETLK, lock))
        return true; // cannot be told: the claims stay until they run out
    return lock.l_type != F_UNLCK;
}

bool SqliteBackend::HasColumn(const QString &table, const QString &column)
{
    QSqlQuery q =
        Run(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ? COLLATE NOCASE"),
            {table, column});
    return q.next() && q.value(0).toInt() > 0;
}

QString SqliteBackend::IdColumnSql() const
{
    return QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
}

QString SqliteBackend::TypeSql(ColumnType type) const
{
    switch (type) {
    case ColumnType::Integer: return QStringLiteral("INTEGER");
    case ColumnType::Text: return QStringLiteral("TEXT");
    case ColumnType::DateTime: return QStringLiteral("TIMESTAMP");
    }
    return QString();
}

} // namespace lockserver
