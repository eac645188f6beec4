/*
 * Tests the virtual encoder's card image format and its card file slot. It covers the
 * serialization round trip, the detection of damaged bytes and of other format versions, and the
 * choice between the two copies of a two-copy file by wrapping sequence number. It also checks the
 * CRC-32 checksum, lock time validation, and the file operations that save, update, load and
 * remove a card, clear stale temporaries, and find the card file and write time through the
 * settings file. SampleCard sets fields to unusual values, including both int16 limits, so that a
 * round trip shows each one is kept. RoomCard marks a copy by its first room door, and CardFiles
 * gives each test a fresh temporary folder.
 */
#include "cardimage.h"
#include "cardslot.h"
#include "common/goneprocess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace hotellock;

CardImage SampleCard()
{
    const std::uint8_t serial[4] = {0x12, 0x34, 0x56, 0x78};
    CardImage card = CardImage::Blank(serial);
    // The doors start at -5 and rise in steps of 3, so neighbouring doors differ and negative
    // values are included: door 0 holds -5 and door 16 holds 43.
    for (int i = 0; i < 17; ++i)
        card.roomDoors[i] = static_cast<std::int16_t>(i * 3 - 5);
    card.romExtra[4] = -2;
    card.cardDataA[0] = 1;
    // -32768 and 32767 are the int16 limits, so the round trip also covers the extremes.
    card.cardWord = -32768;
    card.cardDataB[8] = 32767;
    card.cardDataC[2] = 9;
    card.cardMode[1] = 2;
    card.enOverride = 1;
    card.cardDataD[4] = -9;
    // The six fields are year, month, day, hour, minute and second.
    const std::int16_t start[6] = {2024, 5, 20, 14, 0, 0};
    const std::int16_t end[6] = {2024, 5, 22, 12, 0, 0};
    std::copy(start, start + 6, card.lockStart);
    std::copy(end, end + 6, card.lockEnd);
    card.hasCommonData = true;
    card.commonDataSector = 3;
    return card;
}

TEST(CardImage, RoundTripsEveryField)
{
    const std::string bytes = SerializeCard(SampleCard());
    // FileSize is the size of a whole single-copy file, and the file opens with the four-byte
    // magic text.
    ASSERT_EQ(bytes.size(), FileSize);
    EXPECT_EQ(bytes.substr(0, 4), "KXCD");
    const LoadResult parsed = ParseCard(bytes);
    ASSERT_EQ(parsed.status, LoadStatus::Present) << parsed.error;
    // Serializing the parsed card gives back identical bytes, so no field is lost or changed.
    EXPECT_EQ(SerializeCard(parsed.card), bytes);
    EXPECT_FALSE(parsed.card.IsBlank());
    EXPECT_TRUE(CardImage::Blank(parsed.card.serial).IsBlank());
}

TEST(CardImage, EveryCorruptedByteIsDetected)
{
    const std::string good = SerializeCard(SampleCard());
    // Each byte in turn has its 0x40 bit flipped, one byte at a time; every such change must make
    // the parse fail and give an error text, so no byte of the file goes unchecked.
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::string bad = good;
        bad[i] = static_cast<char>(bad[i] ^ 0x40);
        const LoadResult parsed = ParseCard(bad);
        EXPECT_NE(parsed.status, LoadStatus::Present) << "byte " << i;
        EXPECT_FALSE(parsed.error.empty());
    }
    // Truncated input and empty input both read as Damaged, not as NoCard.
    EXPECT_EQ(ParseCard(good.substr(0, 10)).status, LoadStatus::Damaged);
    EXPECT_EQ(ParseCard(std::string()).status, LoadStatus::Damaged);
}

TEST(CardImage, AnotherFormatVersionIsReportedAsSuch)
{
    std::string bytes = SerializeCard(SampleCard());
    // Changing byte 4, just after the magic, gives UnknownVersion rather than Damaged.
    bytes[4] = 3;
    EXPECT_EQ(ParseCard(bytes).status, LoadStatus::UnknownVersion);
}

CardImage RoomCard(std::int16_t room)
{
    CardImage card = SampleCard();
    card.roomDoors[0] = room;
    return card;
}

// The newer valid copy of a two-copy file is the card; sequence numbers wrap.
TEST(CardImage, TwoCopyFileGivesTheNewerValidCopy)
{
    // first and second are the sequence numbers of the two copies, the break flags spoil a copy,
    // and copy is the index that should win. The pair 65535/0 shows the wrap: 0 counts as newer
    // than 65535, so the second copy wins, and the reversed pair makes the first copy win.
    const struct
    {
        std::uint16_t first, second;
        bool breakFirst, breakSecond;
        int copy; // -1: damaged
    } cases[] = {
        {1, 0, false, false, 0},     {7, 8, false, false, 1}, {65535, 0, false, false, 1},
        {0, 65535, false, false, 0}, {8, 7, true, false, 1},  {7, 8, false, true, 0},
        {7, 8, true, true, -1},
    };
    for (const auto &c : cases) {
        std::string first = SerializeCopy(RoomCard(1), c.first);
        std::string second = SerializeCopy(RoomCard(2), c.second);
        // Byte 40 lies inside the first copy, and the last byte of the second copy is spoilt.
        // Either way that copy fails and the other one is taken even when its number is older, as
        // in 8/7 with the first copy broken.
        if (c.breakFirst)
            first[40] = static_cast<char>(first[40] ^ 1);
        if (c.breakSecond)
            second[CopySize - 1] = static_cast<char>(second[CopySize - 1] ^ 1);
        const LoadResult parsed = ParseCard(first + second);
        const std::string label = std::to_string(c.first) + "/" + std::to_string(c.second);
        if (c.copy < 0) {
            EXPECT_EQ(parsed.status, LoadStatus::Damaged) << label;
            continue;
        }
        ASSERT_EQ(parsed.status, LoadStatus::Present) << label << ": " << parsed.error;
        EXPECT_EQ(parsed.copy, c.copy) << label;
        // Copy 0 holds room 1 and copy 1 holds room 2, so the room shows which copy was read.
        EXPECT_EQ(parsed.card.roomDoors[0], c.copy + 1) << label;
    }
    // A single copy without its twin is not a valid file.
    EXPECT_EQ(ParseCard(SerializeCopy(RoomCard(1), 0)).status, LoadStatus::Damaged); // one copy only
}

TEST(CardImage, ChecksumIsStandardCrc32)
{
    const std::string text = "123456789";
    // 0xCBF43926 is the standard CRC-32 check value for the text 123456789.
    EXPECT_EQ(Crc32(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()), 0xCBF43926u);
}

TEST(CardImage, LockTimesAreZeroOrRealDatesAndTimes)
{
    // Zero in every field means no time. Otherwise the date must exist, with 29 February valid
    // only in leap years (2024 and 2000 pass, 2023 and 1900 fail). The hour must be 0 to 23, the
    // minute 0 to 59, and the year and month may be neither zero nor negative.
    const struct
    {
        std::int16_t time[6];
        bool valid;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0}, true},       {{2024, 2, 29, 23, 59, 0}, true}, {{2023, 2, 29, 10, 0, 0}, false},
        {{2024, 4, 31, 10, 0, 0}, false}, {{2024, 5, 20, 24, 0, 0}, false}, {{2024, 5, 20, 10, 60, 0}, false},
        {{0, 5, 20, 10, 0, 0}, false},    {{2024, 0, 20, 10, 0, 0}, false}, {{1900, 2, 29, 0, 0, 0}, false},
        {{2000, 2, 29, 0, 0, 0}, true},   {{-1, 1, 1, 0, 0, 0}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsValidLockTime(c.time), c.valid)
            << c.time[0] << "-" << c.time[1] << "-" << c.time[2] << " " << c.time[3] << ":" << c.time[4];
}

class CardFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so after the call pattern holds the name of the
        // new folder.
        char pattern[] = "/tmp/cardimage-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void WriteFile(const std::string &name, const std::string &text)
    {
        std::ofstream(dir + "/" + name) << text;
    }

    std::string dir;
};

TEST_F(CardFiles, SaveLoadAndRemove)
{
    const std::string path = dir + "/card.bin";
    // A missing file means an empty slot, NoCard, not an error.
    EXPECT_EQ(LoadCardFile(path).status, LoadStatus::NoCard);
    std::string error;
    ASSERT_TRUE(SaveCardFile(path, SampleCard(), error)) << error;
    const LoadResult loaded = LoadCardFile(path);
    ASSERT_EQ(loaded.status, LoadStatus::Present);
    EXPECT_EQ(SerializeCard(loaded.card), SerializeCard(SampleCard()));
    ASSERT_TRUE(RemoveCardFile(path, error));
    EXPECT_EQ(LoadCardFile(path).status, LoadStatus::NoCard);
    EXPECT_TRUE(RemoveCardFile(path, error)); // removing from an empty slot is no error
}

std::string FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as binary, or returns an empty string if the file cannot be opened.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each write goes over the older copy only, so a write cut short (here: the
// copy it wrote is spoilt afterwards) leaves the card as the write before it left it.
TEST_F(CardFiles, UpdateWritesTheOlderCopyAndACutWriteKeepsThePreviousCard)
{
    const std::string path = dir + "/card.bin";
    std::string error;
    ASSERT_TRUE(SaveCardFile(path, RoomCard(101), error)) << error;
    // A save writes a two-copy file from the start.
    ASSERT_EQ(FileBytes(path).size(), TwoCopyFileSize);
    for (std::int16_t room = 102; room <= 105; ++room) {
        const LoadResult before = LoadCardFile(path);
        ASSERT_EQ(before.status, LoadStatus::Present) << before.error;
        const std::string old = FileBytes(path);
        ASSERT_TRUE(UpdateCardFile(path, before, RoomCard(room), error)) << error;
        const std::string now = FileBytes(path);
        // kept is the offset of the copy the update must leave alone, which is the newer copy that
        // was loaded: the first half when before.copy is 0, the second half when it is 1.
        const std::size_t kept = before.copy == 0 ? 0 : CopySize;
        EXPECT_EQ(now.substr(kept, CopySize), old.substr(kept, CopySize)) << "room " << room;
        const LoadResult after = LoadCardFile(path);
        ASSERT_EQ(after.status, LoadStatus::Present) << after.error;
        EXPECT_EQ(after.card.roomDoors[0], room);
        // The copy just written becomes the newer one, so the copy index alternates from one
        // update to the next.
        EXPECT_NE(after.copy, before.copy);

        std::string cut = now;
        // CopySize - kept points into the copy just written. Spoiling its byte 20 stands for a cut
        // write, and the parse then falls back to the kept copy, which still holds the previous
        // room.
        cut[CopySize - kept + 20] = static_cast<char>(cut[CopySize - kept + 20] ^ 0x55);
        EXPECT_EQ(ParseCard(cut).card.roomDoors[0], room - 1) << "room " << room;
    }
}

TEST_F(CardFiles, VersionOneFileIsReadAndReplacedAtItsFirstWrite)
{
    const std::string path = dir + "/card.bin";
    // A plain SerializeCard output is the single-copy version-one file.
    std::ofstream(path, std::ios::binary) << SerializeCard(RoomCard(101));
    const LoadResult loaded = LoadCardFile(path);
    ASSERT_EQ(loaded.status, LoadStatus::Present) << loaded.error;
    EXPECT_EQ(loaded.card.roomDoors[0], 101);
    // copy -1 marks a card read from a single-copy file.
    EXPECT_EQ(loaded.copy, -1);
    std::string error;
    ASSERT_TRUE(UpdateCardFile(path, loaded, RoomCard(102), error)) << error;
    // The first update rewrites the file in two-copy form.
    EXPECT_EQ(FileBytes(path).size(), TwoCopyFileSize);
    EXPECT_EQ(LoadCardFile(path).card.roomDoors[0], 102);
}

TEST_F(CardFiles, OpeningTheSlotRemovesTemporariesOfWritersThatAreGone)
{
    // GoneProcessId gives the id of a process that no longer runs, so a temporary named with it
    // belongs to a writer that is gone, while one named with this process's id is kept.
    const pid_t gone = GoneProcessId();
    ASSERT_GT(gone, 0);
    const std::string stale = "card.bin.tmp-" + std::to_string(gone) + "-a1b2c3";
    const std::string ours = "card.bin.tmp-" + std::to_string(getpid()) + "-a1b2c3";
    // A name that does not say whose file it is stays, as an operator's copy
    // ("card.bin.backup") or an older version's temporary ("card.bin.Ab12Cd").
    const std::vector<std::string> kept{ours,
                                        "card.bin.backup",
                                        "card.bin.Ab12Cd",
                                        "card.bin.tmp-notapid-a1b2c3",
                                        "other.bin.tmp-1-a1b2c3",
                                        "card.bin",
                                        "card.bin.Ab12C",
                                        "card.bin.Ab-2Cd",
                                        "card.binXAb12Cd",
                                        "other.bin.Ab12Cd",
                                        "card.bin.Big123"};
    // The kept files get a full two-copy size, so they look like card files and only their names
    // can decide that they stay.
    WriteFile(stale, "x");
    for (const std::string &name : kept)
        WriteFile(name, std::string(TwoCopyFileSize, 'x'));

    // Only the temporary named with the card file, .tmp-, the id of a gone process and a suffix is
    // removed. Every name that differs in prefix, id text or pattern stays.
    RemoveStaleTemporaries(dir + "/card.bin");
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + stale));
    for (const std::string &name : kept)
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + name)) << name;

    // A save leaves nothing beside the card file.
    std::string error;
    // After the save, the folder holds exactly the kept files, card.bin among them, so the save
    // left no temporary behind.
    ASSERT_TRUE(SaveCardFile(dir + "/card.bin", SampleCard(), error)) << error;
    int files = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir))
        ++files;
    EXPECT_EQ(files, int(kept.size()));
}

TEST_F(CardFiles, FailedSaveReportsThePath)
{
    std::string error;
    // The folder does not exist, so the save fails and the error text names the path.
    EXPECT_FALSE(SaveCardFile(dir + "/missing-folder/card.bin", SampleCard(), error));
    EXPECT_NE(error.find("missing-folder"), std::string::npos) << error;
}

TEST_F(CardFiles, CardFileIsFoundThroughTheSettingsFile)
{
    const std::string ini = dir + "/Kandrilox.ini";
    // With no settings file, the card file is encoder-card.bin in the folder of the ini file.
    EXPECT_EQ(CardFilePath(ini), dir + "/encoder-card.bin"); // no settings file

    // Only the Encoder section counts. Its name matches regardless of case and surrounding spaces,
    // and so does the key. Comments are skipped and the value is trimmed, and the CardFile entry
    // in Config is ignored.
    WriteFile("Kandrilox.ini",
              "[Config]\nCardFile=elsewhere.bin\n[ ENCODER ]\n; comment\n  cardFILE = slot.bin \n");
    EXPECT_EQ(CardFilePath(ini), dir + "/slot.bin");

    // A quoted absolute path keeps its space and is used as given instead of being joined to the
    // folder.
    WriteFile("Kandrilox.ini", "[Encoder]\nCardFile=\"/var/tmp/slot card.bin\"\n");
    EXPECT_EQ(CardFilePath(ini), "/var/tmp/slot card.bin");

    // An empty value falls back to the default name.
    WriteFile("Kandrilox.ini", "[Encoder]\nCardFile=\n");
    EXPECT_EQ(CardFilePath(ini), dir + "/encoder-card.bin");

    // An ini path with no folder resolves to the current folder, and one at the root resolves to
    // the root.
    EXPECT_EQ(CardFilePath("Kandrilox.ini"), "./encoder-card.bin");
    EXPECT_EQ(CardFilePath("/Kandrilox.ini"), "/encoder-card.bin");
}

TEST_F(CardFiles, WriteTimeIsAWholeNumberOfMillisecondsUpToAMinute)
{
    const std::string ini = dir + "/Kandrilox.ini";
    EXPECT_EQ(WriteTimeMs(ini), 0); // no settings file
    // Values are read as whole decimal numbers after trimming. Empty, negative, fractional, hex
    // and word values all give 0, and values above 60000 are capped at 60000, as 99999 and 123456
    // show.
    const std::pair<const char *, int> cases[] = {
        {"", 0},           {"250", 250}, {" 20 ", 20}, {"60000", 60000}, {"99999", 60000},
        {"123456", 60000}, {"-5", 0},    {"1.5", 0},   {"0x10", 0},      {"fast", 0},
    };
    for (const auto &[value, ms] : cases) {
        WriteFile("Kandrilox.ini", std::string("[Encoder]\nWriteTimeMs=") + value + "\n");
        EXPECT_EQ(WriteTimeMs(ini), ms) << "'" << value << "'";
    }
}

} // namespace
