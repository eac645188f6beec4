#include "cardjournal.h"

#include "platform/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QtEndian>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {

namespace {

// The entries as the slots hold them, little-endian: their count (32 bits),
// then for each its kind and step (8 bits each), card type (32 bits), start
// and end (64-bit floating point), and its id, room, holder and card as
// lengths (32 bits) followed by their bytes.
class PayloadWriter
{
public:
    template <typename T> void Number(T value)
    {
        const qsizetype at = m_bytes.size();
        m_bytes.resize(at + qsizetype(sizeof value));
        qToLittleEndian<T>(value, m_bytes.data() + at);
    }
    void Bytes(const char *data, qsizetype size)
    {
        Number<quint32>(quint32(size));
        m_bytes.append(data, size);
    }
    void Bytes(const QByteArray &bytes) { Bytes(bytes.constData(), bytes.size()); }
    QByteArray Take() { return std::move(m_bytes); }

private:
    QByteArray m_bytes;
};

class PayloadReader
{
public:
    explicit PayloadReader(const QByteArray &bytes) : m_bytes(bytes) {}
    template <typename T> bool Number(T &value)
    {
        if (m_bytes.size() - m_at < qsizetype(sizeof value))
            return false;
        value = qFromLittleEndian<T>(m_bytes.constData() + m_at);
        m_at += qsizetype(sizeof value);
        return true;
    }
    bool Bytes(QByteArray &bytes)
    {
        quint32 size = 0;
        if (!Number(size) || m_bytes.size() - m_at < qsizetype(size))
            return false;
        bytes = m_bytes.mid(m_at, size);
        m_at += size;
        return true;
    }
    bool AtEnd() const { return m_at == m_bytes.size(); }

private:
    const QByteArray &m_bytes;
    qsizetype m_at = 0;
};

QByteArray Payload(const QList<JournalEntry> &entries)
{
    PayloadWriter out;
    out.Number<quint32>(quint32(entries.size()));
    for (const JournalEntry &e : entries) {
        out.Number<quint8>(quint8(e.kind));
        out.Number<quint8>(quint8(e.step));
        out.Number<qint32>(e.cardType);
        out.Number<double>(e.request.GuestInTime);
        out.Number<double>(e.request.GuestLeaveTime);
        out.Bytes(e.id.toLatin1());
        out.Bytes(e.request.Room);
        out.Bytes(e.request.GuestName);
        out.Bytes(reinterpret_cast<const char *>(&e.card), sizeof e.card);
    }
    return out.Take();
}

// False for a payload that is not whole entries.
bool ReadPayload(const QByteArray &payload, QList<JournalEntry> &entries)
{
    PayloadReader in(payload);
    quint32 count = 0;
    if (!in.Number(count))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        JournalEntry e;
        quint8 kind = 0, step = 0;
        QByteArray id, card;
        if (!in.Number(kind) || !in.Number(step) || !in.Number(e.cardType) ||
            !in.Number(e.request.GuestInTime) || !in.Number(e.request.GuestLeaveTime) || !in.Bytes(id) ||
            !in.Bytes(e.request.Room) || !in.Bytes(e.request.GuestName) || !in.Bytes(card))
            return false;
        if (kind > quint8(JournalEntry::Kind::KeyCard) || step > quint8(JournalEntry::Step::CardErasing) ||
            card.size() != qsizetype(sizeof e.card))
            return false;
        e.kind = JournalEntry::Kind(kind);
        e.step = JournalEntry::Step(step);
        e.id = QString::fromLatin1(id);
        std::memcpy(&e.card, card.constData(), sizeof e.card);
        entries << e;
    }
    return in.AtEnd();
}

[[noreturn]] void RaiseFileError(const QString &what, const QString &path)
{
    throw Error(QStringLiteral("Could not %1 the card journal %2: %3")
                    .arg(what, path, QString::fromLocal8Bit(std::strerror(errno))));
}

// A slot: "KXJ2", a CRC-32 of everything after it, the sequence number (64
// bits), the payload's length (32 bits), all little-endian, then the payload
// (the entries).
constexpr char SlotMagic[4] = {'K', 'X', 'J', '2'};
constexpr qsizetype SlotHeaderSize = 20;
constexpr qint64 SlotSizeStep = 4096;

quint32 SlotChecksum(const char *from, qsizetype size)
{
    return quint32(::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(from), uInt(size)));
}

QByteArray SlotBytes(quint64 sequence, const QByteArray &payload)
{
    QByteArray slot(SlotHeaderSize, '\0');
    std::memcpy(slot.data(), SlotMagic, 4);
    qToLittleEndian<quint64>(sequence, slot.data() + 8);
    qToLittleEndian<quint32>(quint32(payload.size()), slot.data() + 16);
    slot.append(payload);
    qToLittleEndian<quint32>(SlotChecksum(slot.constData() + 8, slot.size() - 8), slot.data() + 4);
    return slot;
}

// The sequence number and payload of a slot, or false for a slot that holds
// none (never written, or torn by a crash while it was written).
bool ParseSlot(const QByteArray &slot, quint64 &sequence, QByteArray &payload)
{
    if (slot.size() < SlotHeaderSize || std::memcmp(slot.constData(), SlotMagic, 4) != 0)
        return false;
    const quint32 length = qFromLittleEndian<quint32>(slot.constData() + 16);
    if (length > slot.size() - SlotHeaderSize)
        return false;
    if (SlotChecksum(slot.constData() + 8, SlotHeaderSize - 8 + length) !=
        qFromLittleEndian<quint32>(slot.constData() + 4))
        return false;
    sequence = qFromLittleEndian<quint64>(slot.constData() + 8);
    payload = slot.mid(SlotHeaderSize, length);
    return true;
}

bool WriteAll(int fd, const QByteArray &data, qint64 offset)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.constData() + done, size_t(data.size() - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Makes a rename in dir survive a crash.
void SyncFolder(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes a new journal file of two slots of slotSize bytes, the first holding
// payload, synced and renamed over path: a crash leaves the old file or the new.
void ReplaceFile(const QString &path, qint64 slotSize, quint64 sequence, const QByteArray &payload)
{
    // Every block is written now, so that a later write allocates none.
    QByteArray data(2 * slotSize, '\0');
    const QByteArray slot = SlotBytes(sequence, payload);
    data.replace(0, slot.size(), slot);
    const QString next = path + QStringLiteral(".new");
    const QByteArray nextName = QFile::encodeName(next);
    const int fd = ::open(nextName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        RaiseFileError(QStringLiteral("write"), next);
    ::fchmod(fd, 0600); // a file left by an older run keeps no wider mode
    if (!WriteAll(fd, data, 0) || ::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        RaiseFileError(QStringLiteral("write"), next);
    }
    ::close(fd);
    if (::rename(nextName.constData(), QFile::encodeName(path).constData()) != 0)
        RaiseFileError(QStringLiteral("write"), path);
    SyncFolder(QFileInfo(path).absolutePath());
}

} // namespace

QString JournalEntry::CardSerial() const
{
    const bool read = kind != Kind::CheckOut || step == Step::CardErasing;
    return read ? MakeRomText(card.CardRom) : QStringLiteral("unknown");
}

CardJournal::CardJournal(QString path) : m_path(std::move(path)) {}

CardJournal::~CardJournal()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void CardJournal::OpenFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    const QByteArray name = QFile::encodeName(m_path);
    m_fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0 && errno == ENOENT) {
        ReplaceFile(m_path, SlotSizeStep, 1, Payload({}));
        m_fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    }
    if (m_fd < 0)
        RaiseFileError(QStringLiteral("read"), m_path);
    ::fchmod(m_fd, 0600);
    struct stat info;
    if (::fstat(m_fd, &info) != 0)
        RaiseFileError(QStringLiteral("read"), m_path);
    m_slotSize = info.st_size / 2;
    if (info.st_size % 2 != 0 || m_slotSize < SlotHeaderSize)
        throw Error(QStringLiteral("The card journal %1 is damaged: it is %2 bytes long")
                        .arg(m_path)
                        .arg(info.st_size));
}

QList<JournalEntry> &CardJournal::Entries()
{
    if (m_loaded)
        return m_entries;
    OpenFile();
    // The newer of the two slots that hold a whole copy.
    QByteArray newest;
    bool found = false;
    for (int i = 0; i < 2; ++i) {
        QByteArray slot(m_slotSize, '\0');
        if (::pread(m_fd, slot.data(), size_t(m_slotSize), i * m_slotSize) != m_slotSize)
            RaiseFileError(QStringLiteral("read"), m_path);
        quint64 sequence = 0;
        QByteArray payload;
        if (ParseSlot(slot, sequence, payload) && (!found || sequence > m_sequence)) {
            m_sequence = sequence;
            m_durableSlot = i;
            newest = payload;
            found = true;
        }
    }
    if (!found)
        throw Error(QStringLiteral("The card journal %1 is damaged: neither copy is whole").arg(m_path));
    QList<JournalEntry> entries;
    if (!ReadPayload(newest, entries))
        throw Error(QStringLiteral("The card journal %1 holds an entry it cannot read").arg(m_path));
    // What was read is on the disk from here on, so that the writes of this
    // run may leave that slot alone.
    ::fdatasync(m_fd);
    m_entries = entries;
    m_loaded = true;
    return m_entries;
}

void CardJournal::Save(Sync sync)
{
    // Until it has been written, what the file holds is read again at the next use.
    m_loaded = false;
    const QByteArray payload = Payload(m_entries);
    if (SlotHeaderSize + payload.size() > m_slotSize) {
        // More leftovers than a slot holds: a file with larger slots.
        const qint64 slotSize =
            (SlotHeaderSize + payload.size() + SlotSizeStep - 1) / SlotSizeStep * SlotSizeStep;
        ReplaceFile(m_path, slotSize, m_sequence + 1, payload);
        OpenFile();
        m_sequence += 1;
        m_durableSlot = 0;
        m_loaded = true;
        return;
    }
    // Every write goes to the slot that does not hold the last synced copy,
    // which a crash in the middle of a write, or a power cut before the next
    // sync, thus never touches; a synced write becomes that copy.
    const int slot = 1 - m_durableSlot;
    if (!WriteAll(m_fd, SlotBytes(m_sequence + 1, payload), slot * m_slotSize) ||
        (sync == Sync::Now && ::fdatasync(m_fd) != 0))
        RaiseFileError(QStringLiteral("write"), m_path);
    m_sequence += 1;
    if (sync == Sync::Now)
        m_durableSlot = slot;
    m_loaded = true;
}

void CardJournal::Put(const JournalEntry &entry, Sync sync)
{
    QList<JournalEntry> &entries = Entries();
    bool replaced = false;
    for (JournalEntry &e : entries) {
        if (e.id == entry.id) {
            e = entry;
            replaced = true;
        }
    }
    if (!replaced)
        entries << entry;
    Save(sync);
}

void CardJournal::Begin(const JournalEntry &entry)
{
    JournalEntry started = entry;
    started.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    Put(started, Sync::Now); // on disk before the encoder is asked to write
    m_current = started.id;
}

void CardJournal::Update(const JournalEntry &entry)
{
    if (m_current.isEmpty())
        return Begin(entry);
    JournalEntry updated = entry;
    updated.id = m_current;
    Put(updated, Sync::Later);
}

void CardJournal::Finish()
{
    if (m_current.isEmpty())
        return;
    const QString id = std::exchange(m_current, QString());
    Entries().removeIf([&id](const JournalEntry &e) { return e.id == id; });
    Save(Sync::Later);
}

QList<JournalEntry> CardJournal::Leftovers()
{
    QList<JournalEntry> entries = Entries();
    entries.removeIf([this](const JournalEntry &e) { return e.id == m_current; });
    return entries;
}

void CardJournal::Remove(const QString &id)
{
    Entries().removeIf([&id](const JournalEntry &e) { return e.id == id; });
    Save(Sync::Now);
}

} // namespace kx
