#include "cardservice.h"

#include "encoderbinding.h"
#include "platform/programfolder.h"
#include "platform/stationsettings.h"
#include "store/recordsstore.h"

#include <QFile>

#include <sys/stat.h>

namespace kx {

int CardService::CheckOut(int room)
{
    MendLeftovers();

    // Closing the records before the card is erased: a crash between the two
    // leaves a card that still opens the room, which the journal reports.
    JournalEntry entry{JournalEntry::Kind::CheckOut, JournalEntry::Step::RecordsClosing, {}, {}, {}};
    entry.request.Room = QByteArray::number(room);
    if (m_journal)
        m_journal->Begin(entry);

    // Each statement takes the time afresh, so the two texts may differ.
    const records::WallClock leaveTime = WallClockOf(m_clock.Now());
    m_store.CloseStay(room, leaveTime, WallClockOf(m_clock.Now()));

    // The database stays changed when the card cannot be read or erased.
    const Word read = m_work.ReadWorkCard();
    if (read != EncoderCallSuccess)
        return read; // the front desk hears of it from the reply
    if (m_journal) {
        entry.step = JournalEntry::Step::CardErasing;
        entry.card = m_work.CardWorkArea;
        m_journal->Update(entry);
    }
    const Word erased = m_binding.ClearCardData(m_work.CardWorkArea);
    WriteM1CommonData();
    return erased;
}

namespace {

qint64 ModifiedNs(const struct stat &info)
{
    return qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

} // namespace

int CardService::CommonDataSector()
{
    // The setting is read afresh whenever the file may have changed: its
    // inode, size or modification time tells, without reading it each time.
    // Its path is found again when the folder changed (a file renamed in it).
    struct stat info;
    SettingsSeen seen;
    if (::stat(QFile::encodeName(m_folder.dir()).constData(), &info) == 0)
        seen.folderModified = ModifiedNs(info);
    seen.path = seen.folderModified >= 0 && seen.folderModified == m_settingsSeen.folderModified
                    ? m_settingsSeen.path
                    : m_folder.SettingsPath();
    if (::stat(QFile::encodeName(seen.path).constData(), &info) == 0) {
        seen.inode = qint64(info.st_ino);
        seen.size = qint64(info.st_size);
        seen.modified = ModifiedNs(info);
    }
    if (seen.inode >= 0 && seen.path == m_settingsSeen.path && seen.inode == m_settingsSeen.inode &&
        seen.size == m_settingsSeen.size && seen.modified == m_settingsSeen.modified)
        return m_settingsSeen.sector;
    seen.sector = StationSettings(seen.path).Read(setting::M1CommonDataSector);
    m_settingsSeen = seen;
    return seen.sector;
}

int CardService::WriteM1CommonData()
{
    const Word sector = static_cast<Word>(CommonDataSector() & 0xFFFF);
    Word block[49] = {};
    block[0] = sector;
    if (sector == 0)
        return 1;
    return m_binding.M1WriteCommonData(block);
}

} // namespace kx
