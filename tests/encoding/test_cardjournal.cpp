#include "encoding/cardjournal.h"

#include "platform/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

kx::JournalEntry CheckIn(const char *room)
{
    kx::JournalEntry entry;
    entry.request.Room = room;
    entry.request.GuestName = "Li";
    entry.card.RoomDoors[0] = 101;
    return entry;
}

QStringList Rooms(const QList<kx::JournalEntry> &entries)
{
    QStringList rooms;
    for (const kx::JournalEntry &e : entries)
        rooms << QString::fromLatin1(e.request.Room);
    return rooms;
}

class CardJournalFileTest : public ::testing::Test
{
protected:
    // The journal as the station's next start reads it.
    QList<kx::JournalEntry> OnDisk() const { return kx::CardJournal(path).Leftovers(); }

    // Overwrites bytes of the file, as a crash in the middle of a write would.
    void Scribble(qint64 offset, int count)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(offset));
        file.write(QByteArray(count, '\x5a'));
    }

    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("CardJournal.dat"));
};

TEST_F(CardJournalFileTest, EveryStepIsInTheFileAndADoneOperationLeavesNothing)
{
    kx::CardJournal journal(path);
    journal.Begin(CheckIn("101"));
    ASSERT_EQ(Rooms(OnDisk()), QStringList{"101"});
    EXPECT_EQ(QFile(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    kx::JournalEntry written = CheckIn("101");
    written.step = kx::JournalEntry::Step::CardWritten;
    journal.Update(written);
    ASSERT_EQ(OnDisk().size(), 1);
    EXPECT_EQ(OnDisk()[0].step, kx::JournalEntry::Step::CardWritten);
    EXPECT_TRUE(journal.Leftovers().isEmpty()) << "the operation in progress is no leftover";

    journal.Finish();
    EXPECT_TRUE(OnDisk().isEmpty());
    const qint64 size = QFileInfo(path).size();
    for (int i = 0; i < 20; ++i) {
        journal.Begin(CheckIn("102"));
        journal.Finish();
    }
    EXPECT_EQ(QFileInfo(path).size(), size) << "written in place";
}

TEST_F(CardJournalFileTest, AWriteTornByACrashLeavesTheStateBeforeIt)
{
    {
        kx::CardJournal journal(path);
        journal.Begin(CheckIn("101"));
        journal.Abandon();
        journal.Begin(CheckIn("102"));
    }
    ASSERT_EQ(Rooms(OnDisk()), QStringList({"101", "102"}));
    // Tearing the older copy changes nothing; tearing the newer one leaves
    // the journal as it was before the last write.
    const qint64 half = QFileInfo(path).size() / 2;
    const QString whole = path + QStringLiteral(".whole");
    ASSERT_TRUE(QFile::copy(path, whole));
    QList<QStringList> seen;
    for (qint64 slot : {qint64(0), half}) {
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(whole, path));
        Scribble(slot + 30, 8);
        seen << Rooms(OnDisk());
    }
    std::sort(seen.begin(), seen.end(),
              [](const QStringList &a, const QStringList &b) { return a.size() < b.size(); });
    EXPECT_EQ(seen, QList<QStringList>({{"101"}, {"101", "102"}}));

    // Both copies torn: the file is reported as damaged, never read as empty.
    Scribble(30, 8);
    EXPECT_THROW(OnDisk(), kx::Error);
    kx::CardJournal damaged(path);
    EXPECT_THROW(damaged.Begin(CheckIn("103")), kx::Error) << "no card is written without its entry";
}

// A new operation's entry is synced; its later steps and its removal are
// not, so a power cut may lose them: they never overwrite the synced copy.
TEST_F(CardJournalFileTest, WritesThatAreNotSyncedLeaveTheLastSyncedCopyWhole)
{
    {
        kx::CardJournal journal(path);
        journal.Begin(CheckIn("101")); // synced
        kx::JournalEntry written = CheckIn("101");
        written.step = kx::JournalEntry::Step::CardWritten;
        journal.Update(written); // not synced
        journal.Finish();        // not synced
    }
    ASSERT_TRUE(OnDisk().isEmpty());
    // Either copy lost, as a power cut may lose one: what is left is the
    // newest, or the synced entry of the operation, never a step not synced.
    const qint64 half = QFileInfo(path).size() / 2;
    const QString whole = path + QStringLiteral(".whole");
    ASSERT_TRUE(QFile::copy(path, whole));
    QList<QList<kx::JournalEntry>> seen;
    for (qint64 slot : {qint64(0), half}) {
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(whole, path));
        Scribble(slot + 10, 8); // its sequence number, which its checksum covers
        seen << OnDisk();
    }
    std::sort(seen.begin(), seen.end(),
              [](const QList<kx::JournalEntry> &a, const QList<kx::JournalEntry> &b) {
                  return a.size() < b.size();
              });
    ASSERT_EQ(seen[0].size(), 0) << "the older copy torn: the newest is read";
    ASSERT_EQ(seen[1].size(), 1);
    EXPECT_EQ(seen[1][0].step, kx::JournalEntry::Step::CardWriting);
}

TEST_F(CardJournalFileTest, ManyLeftoversGrowTheFile)
{
    kx::CardJournal journal(path);
    for (int i = 0; i < 40; ++i) {
        journal.Begin(CheckIn(QByteArray::number(100 + i).constData()));
        journal.Abandon();
    }
    EXPECT_EQ(OnDisk().size(), 40);
    for (const kx::JournalEntry &entry : OnDisk())
        journal.Remove(entry.id);
    EXPECT_TRUE(OnDisk().isEmpty());
}

} // namespace
