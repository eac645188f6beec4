/*
 * Tests kx::EncoderBinding against the real libhotellock.so, with the hotellock-card tool run as a
 * separate process to place, remove and show the virtual card. Each VirtualEncoder test gets its
 * own settings file and card file in a temp folder, and the library is initialised on that
 * settings file before the test body runs. The tests check the library's result codes: 1 on
 * success, -1 with no card placed, -2 before EncodeInit or when the library is not loaded, -5 for
 * a damaged card image and -8 for a refused argument. The tests also check the card bytes that
 * come back. The last tests cover loading failures and how the library path is found from the
 * settings file.
 */
#include "cardtoolrun.h"
#include "common/goneprocess.h"
#include "common/tempfolder.h"
#include "encoding/cardwork.h"
#include "encoding/encoderbinding.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

// Runs the real hotellock-card against the given settings file.
CardToolRun RunWithIni(const QString &ini, const QStringList &args)
{
    // The --ini pair goes first, so every run reads the same settings file as the in-process
    // encoder.
    return RunCardTool(QStringList{QStringLiteral("--ini"), ini} + args);
}

QJsonObject ShowJson(const QString &ini)
{
    return RunWithIni(ini, {QStringLiteral("show"), QStringLiteral("--json")}).json();
}

// A blank card read back: its serial and zeros in all eleven fields the
// library fills. The flags and gaps it is not given keep the caller's bytes.
void ExpectBlankCard(const TLock_Make &card, const char *serial)
{
    EXPECT_EQ(MakeRomText(card.CardRom), QLatin1String(serial));
    TLock_Make expected{};
    // Only the first four CardRom words hold the serial, so any higher words that come back from
    // the library must be zero.
    std::copy(card.CardRom, card.CardRom + 4, expected.CardRom);
    // The copied span runs from OverrideFlag up to, but not including, CardDataD. Whatever lies
    // between them is exempt from the zero check.
    std::memcpy(&expected.OverrideFlag, &card.OverrideFlag,
                offsetof(TLock_Make, CardDataD) - offsetof(TLock_Make, OverrideFlag));
    std::memcpy(expected.Gap2, card.Gap2, sizeof card.Gap2);
    // The comparison covers the whole struct, padding included, which is why callers fill the card
    // with a non-zero byte before reading.
    EXPECT_EQ(std::memcmp(&card, &expected, sizeof card), 0);
}

// A fresh settings file in a temp folder and the real virtual encoder,
// initialised with it. The slot is the default card file beside the settings.
class VirtualEncoder : public testing::Test
{
protected:
    void SetUp() override
    {
        // The settings file is written before EncodeInit because the library takes the card file's
        // place from it when initialised.
        ini = folder.write(QStringLiteral("Kandrilox.ini"), "[Config]\nM1CommonDataSector=0\n");
        cardFile = folder.file(QStringLiteral("encoder-card.bin"));
        const QString library = testproc::Program(QStringLiteral("libhotellock.so"));
        // ASSERT in SetUp stops the test before EncodeInit if the library cannot be loaded.
        ASSERT_TRUE(encoder.Load(library)) << qPrintable(encoder.LoadError());
        encoder.EncodeInit(ini);
    }

    void Place(const char *serial)
    {
        const CardToolRun run =
            RunWithIni(ini, {QStringLiteral("place"), QStringLiteral("--serial"), QLatin1String(serial)});
        ASSERT_EQ(run.exitCode, 0) << qPrintable(run.err);
    }

    // A guest card's worth of data, with a distinct value in every carried field.
    static TLock_Make GuestCard()
    {
        TLock_Make card{};
        for (int i = 0; i < 9; ++i) {
            // Distinct values in CardRom[4..8] let the read-back show that only the first four
            // serial words are replaced.
            card.CardRom[i] = static_cast<Word>(0x70 + i);
            card.CardDataB[i] = static_cast<Word>(200 + i);
            card.CardMode[i] = static_cast<Word>(i == 0 ? 0 : 300 + i);
        }
        for (int i = 0; i < 5; ++i) {
            card.CardDataA[i] = static_cast<Word>(100 + i);
            card.CardDataC[i] = static_cast<Word>(-400 - i);
            card.CardDataD[i] = static_cast<Word>(500 + i);
        }
        card.CardWord = -1234;
        card.RoomDoors[0] = 101;
        card.RoomDoors[9] = 0x22;
        card.EnOverride = 1;
        card.LockStartTime = TLockTime{{2024, 5, 20, 14, 0, 0}};
        card.LockEndTime = TLockTime{{2024, 5, 22, 12, 0, 0}};
        return card;
    }

    TempFolder folder;
    QString ini;
    QString cardFile;
    kx::EncoderBinding encoder;
};

TEST_F(VirtualEncoder, ReadWithNoCardGivesCardPlaceFailure)
{
    TLock_Make card{};
    EXPECT_EQ(encoder.ReadCard(card), -1);
    TLock_Make guest = GuestCard();
    EXPECT_EQ(encoder.MakeGuestCard(guest), -1);
    EXPECT_EQ(encoder.ClearCardData(card), -1);
    // Only block[0] is 3 and the other 48 words are zero.
    std::array<Word, 49> block{3};
    EXPECT_EQ(encoder.M1WriteCommonData(block.data()), -1);
    EXPECT_FALSE(QFile::exists(cardFile)); // no call lays a card by itself
}

TEST_F(VirtualEncoder, PlacedCardReadsBlankWithItsSerial)
{
    Place("78563412");
    TLock_Make card;
    // The 0x77 fill proves that ReadCard writes the zeros itself instead of leaving the earlier
    // bytes.
    std::memset(&card, 0x77, sizeof card);
    ASSERT_EQ(encoder.ReadCard(card), 1);
    // The serial text lists the bytes from last to first. For example, CardRom {0x12, 0x34, 0x56,
    // 0x78} is shown as "78563412".
    EXPECT_EQ(card.CardRom[0], 0x12);
    EXPECT_EQ(card.CardRom[3], 0x78);
    ExpectBlankCard(card, "78563412");
}

TEST_F(VirtualEncoder, GuestCardWrittenThroughCardWorkReadsBackAndShows)
{
    Place("78563412");
    kx::CardWork work(encoder);
    // The work area is read from the card first, then replaced whole by the guest card before it
    // is written.
    ASSERT_EQ(work.ReadWorkCard(), 1);
    const TLock_Make written = GuestCard();
    work.CardWorkArea = written;
    ASSERT_EQ(work.WriteWorkCard(), 1);

    TLock_Make back{};
    ASSERT_EQ(encoder.ReadCard(back), 1);
    // The serial is the card's own; everything else is what was written.
    EXPECT_EQ(MakeRomText(back.CardRom), QStringLiteral("78563412"));
    // The expected card keeps the written CardRom[4..8] (0x74..0x78) and takes only the first four
    // words from the card's serial.
    TLock_Make expected = written;
    expected.CardRom[0] = 0x12;
    expected.CardRom[1] = 0x34;
    expected.CardRom[2] = 0x56;
    expected.CardRom[3] = 0x78;
    EXPECT_EQ(std::memcmp(&back, &expected, sizeof back), 0);

    const QJsonObject shown = ShowJson(ini);
    EXPECT_EQ(shown.value(QStringLiteral("present")).toBool(), true);
    EXPECT_EQ(shown.value(QStringLiteral("serial")).toString(), QStringLiteral("78563412"));
    // The room shown is RoomDoors[0], and the times are shown to the minute.
    EXPECT_EQ(shown.value(QStringLiteral("room")).toInt(), 101);
    EXPECT_EQ(shown.value(QStringLiteral("start")).toString(), QStringLiteral("2024-05-20 14:00"));
    EXPECT_EQ(shown.value(QStringLiteral("end")).toString(), QStringLiteral("2024-05-22 12:00"));
    // The sector stays null because no common data has been written, even though the settings file
    // sets M1CommonDataSector=0.
    EXPECT_TRUE(shown.value(QStringLiteral("commonDataSector")).isNull());

    ASSERT_EQ(RunWithIni(ini, {QStringLiteral("remove")}).exitCode, 0);
    // Once the tool removes the card, reading through CardWork gives the same -1 as never having
    // placed one.
    EXPECT_EQ(work.ReadWorkCard(), -1);
}

TEST_F(VirtualEncoder, WriteOfALockTimeThatDoesNotExistIsRefusedAndChangesNothing)
{
    Place("00000001");
    // The raw file bytes are kept so that the end of the test can show that a refused write leaves
    // the image untouched.
    const QByteArray before = folder.read(QStringLiteral("encoder-card.bin"));
    TLock_Make card = GuestCard();
    // 2024 has no 30 February, so the end time does not exist.
    card.LockEndTime = TLockTime{{2024, 2, 30, 12, 0, 0}};
    EXPECT_EQ(encoder.MakeGuestCard(card), -8);
    card = GuestCard();
    // Hour 24 is out of range, while 23 would be accepted.
    card.LockStartTime.w[3] = 24;
    EXPECT_EQ(encoder.MakeGuestCard(card), -8);
    EXPECT_EQ(folder.read(QStringLiteral("encoder-card.bin")), before);
}

TEST_F(VirtualEncoder, ClearMakesTheCardBlankAndKeepsItsSerial)
{
    Place("0A0B0C0D");
    TLock_Make card = GuestCard();
    ASSERT_EQ(encoder.MakeGuestCard(card), 1);
    // The guest card is read back first so that ClearCardData is given the card as it is held on
    // the card.
    ASSERT_EQ(encoder.ReadCard(card), 1);
    ASSERT_EQ(encoder.ClearCardData(card), 1);

    TLock_Make blank;
    // The 0x11 fill plays the same role as the 0x77 fill above.
    std::memset(&blank, 0x11, sizeof blank);
    ASSERT_EQ(encoder.ReadCard(blank), 1);
    ExpectBlankCard(blank, "0A0B0C0D");
    const QJsonObject shown = ShowJson(ini);
    // With the times cleared, show reports them as null rather than as a zero date.
    EXPECT_TRUE(shown.value(QStringLiteral("start")).isNull());
    EXPECT_TRUE(shown.value(QStringLiteral("end")).isNull());
}

TEST_F(VirtualEncoder, CommonDataWriteRecordsTheSector)
{
    Place("12345678");
    std::array<Word, 49> block{};
    block[0] = 3;
    ASSERT_EQ(encoder.M1WriteCommonData(block.data()), 1);
    // The sector comes from block[0]. The default of -1 makes a missing key fail rather than read
    // as 0.
    EXPECT_EQ(ShowJson(ini).value(QStringLiteral("commonDataSector")).toInt(-1), 3);
    EXPECT_EQ(encoder.M1WriteCommonData(nullptr), -8);
}

TEST_F(VirtualEncoder, DamagedCardImageGivesReadWriteFailure)
{
    Place("12345678");
    const QByteArray good = folder.read(QStringLiteral("encoder-card.bin"));
    // The file holds two copies of the card: one spoilt copy is survived, so both are spoilt.
    QByteArray flipped = good;
    // One bit is flipped at offset 20 of each half, so the same offset is spoilt in both copies.
    for (const qsizetype at : {qsizetype(20), good.size() / 2 + 20})
        flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
    // The images are both copies spoilt, one byte short, one byte over, and text that is no card
    // image at all.
    const QByteArray images[] = {flipped, good.left(good.size() - 1), good + "x",
                                 QByteArray("not a card at all")};
    for (const QByteArray &image : images) {
        folder.write(QStringLiteral("encoder-card.bin"), image);
        TLock_Make card{};
        EXPECT_EQ(encoder.ReadCard(card), -5);
        TLock_Make guest = GuestCard();
        EXPECT_EQ(encoder.MakeGuestCard(guest), -5);
        EXPECT_EQ(encoder.ClearCardData(card), -5);
        EXPECT_EQ(folder.read(QStringLiteral("encoder-card.bin")),
                  image); // left for inspection, not overwritten
        // 1, a failure (it was 2, which every program keeps for a wrong command line).
        EXPECT_EQ(RunWithIni(ini, {QStringLiteral("show")}).exitCode, 1);
    }
}

TEST_F(VirtualEncoder, CardFileComesFromTheSettingsFile)
{
    // The settings file is overwritten, so the M1CommonDataSector entry is gone.
    folder.write(QStringLiteral("Kandrilox.ini"), "[encoder]\ncardfile=slot/card.img\n");
    encoder.EncodeInit(ini); // the library reads the card file's place here
    QDir(folder.path()).mkdir(QStringLiteral("slot"));
    Place("00000042");
    // The relative cardfile value is resolved against the settings file's folder.
    EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("slot/card.img"))));
    TLock_Make card{};
    ASSERT_EQ(encoder.ReadCard(card), 1);
    EXPECT_EQ(card.CardRom[0], 0x42);
}

TEST_F(VirtualEncoder, EncodeInitRemovesTheTemporariesOfKilledWriters)
{
    const pid_t gone = GoneProcessId();
    ASSERT_GT(gone, 0);
    // Temporary names are the card file's name, then .tmp-, the writer's process id and a suffix.
    const QStringList stale{QStringLiteral("encoder-card.bin.tmp-%1-a1b2c3").arg(gone)};
    // A temporary named with this test's own id stands for a writer that is still running.
    const QString alive = QStringLiteral("encoder-card.bin.tmp-%1-a1b2c3").arg(getpid());
    for (const QString &name : stale + QStringList{alive})
        folder.write(name, "x");

    // EncodeInit removes only the temporaries whose process id is no longer running.
    encoder.EncodeInit(ini);
    for (const QString &name : stale)
        EXPECT_FALSE(QFile::exists(folder.file(name))) << qPrintable(name);
    EXPECT_TRUE(QFile::exists(folder.file(alive))) << "its writer is still at work";
}

TEST(EncoderLibrary, CallsBeforeEncodeInitGiveMachineConnectionFailure)
{
    // A process loads a library once, so this uses a copy that no other test
    // has initialised.
    TempFolder folder;
    const QString copy = folder.file(QStringLiteral("libhotellock-copy.so"));
    ASSERT_TRUE(QFile::copy(testproc::Program(QStringLiteral("libhotellock.so")), copy));
    kx::EncoderBinding encoder;
    ASSERT_TRUE(encoder.Load(copy)) << qPrintable(encoder.LoadError());
    TLock_Make card{};
    EXPECT_EQ(encoder.ReadCard(card), -2);
    EXPECT_EQ(encoder.MakeGuestCard(card), -2);
    EXPECT_EQ(encoder.ClearCardData(card), -2);
    std::array<Word, 49> block{};
    EXPECT_EQ(encoder.M1WriteCommonData(block.data()), -2);

    // A path that does not fit the 256-byte buffer is refused before the
    // library is called: it stays uninitialised.
    const QString longPath = QLatin1Char('/') + QString(255, QLatin1Char('k'));
    try {
        encoder.EncodeInit(longPath);
        ADD_FAILURE() << "a 256-byte path was accepted";
    } catch (const kx::EncoderError &e) {
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf(QLatin1String("too long")), -1) << e.what();
    }
    EXPECT_EQ(encoder.ReadCard(card), -2);
    // An empty path is refused as well.
    EXPECT_THROW(encoder.EncodeInit(QString()), kx::EncoderError);
    // Bytes count, not characters: 128 two-byte characters do not fit.
    EXPECT_THROW(encoder.EncodeInit(QLatin1Char('/') + QString(128, QChar(0xE9))), kx::EncoderError);
    EXPECT_EQ(encoder.ReadCard(card), -2);

    // 255 bytes still fit.
    encoder.EncodeInit(longPath.left(255));
    // The result -1 (no card) in place of -2 shows that the library is now initialised.
    EXPECT_EQ(encoder.ReadCard(card), -1);
}

// This helper is shared by the load-failure tests: every card call gives -2 and EncodeInit throws
// when no library is loaded.
void ExpectUnavailable(kx::EncoderBinding &encoder)
{
    EXPECT_FALSE(encoder.IsLoaded());
    TLock_Make card{};
    EXPECT_EQ(encoder.ReadCard(card), -2);
    EXPECT_EQ(encoder.MakeGuestCard(card), -2);
    EXPECT_EQ(encoder.ClearCardData(card), -2);
    std::array<Word, 49> block{};
    EXPECT_EQ(encoder.M1WriteCommonData(block.data()), -2);
    EXPECT_THROW(encoder.EncodeInit(QStringLiteral("/tmp/Kandrilox.ini")), kx::EncoderError);
}

TEST(EncoderBinding, MissingLibraryIsReportedAndEveryCallGivesUnavailable)
{
    kx::EncoderBinding encoder;
    const QString path = QStringLiteral("/nonexistent/libhotellock.so");
    EXPECT_FALSE(encoder.Load(path));
    EXPECT_NE(encoder.LoadError().indexOf(path), -1) << qPrintable(encoder.LoadError());
    ExpectUnavailable(encoder);
}

TEST(EncoderBinding, LibraryWithoutOneOfTheFiveCallsIsRefused)
{
    kx::EncoderBinding encoder;
    // PARTIAL_ENCODER_PATH is a library that lacks M1WriteCommonData, as the expected message
    // names.
    const QString path = QStringLiteral(PARTIAL_ENCODER_PATH);
    EXPECT_FALSE(encoder.Load(path));
    EXPECT_EQ(encoder.LoadError(),
              QStringLiteral("The encoder library %1 has no function M1WriteCommonData").arg(path));
    ExpectUnavailable(encoder);
}

TEST(EncoderBinding, FailedReloadLeavesNoHalfLoadedLibrary)
{
    kx::EncoderBinding encoder;
    ASSERT_TRUE(encoder.Load(testproc::Program(QStringLiteral("libhotellock.so"))));
    // A failed reload unloads the library that worked before, rather than keeping it.
    EXPECT_FALSE(encoder.Load(QStringLiteral(PARTIAL_ENCODER_PATH)));
    ExpectUnavailable(encoder);
}

TEST(EncoderLibraryPath, DefaultRelativeAndAbsoluteValues)
{
    TempFolder folder;
    const QString ini = folder.file(QStringLiteral("Kandrilox.ini"));
    // The settings file does not exist yet, so the path falls back to libhotellock.so in the given
    // folder.
    EXPECT_EQ(kx::EncoderLibraryPath(ini, folder.path()), folder.file(QStringLiteral("libhotellock.so")));

    // Section and key names are matched without regard to case. A relative value resolves against
    // the folder argument.
    folder.write(QStringLiteral("Kandrilox.ini"), "[ENCODER]\nlibrary=vendor/libvendor.so\n");
    EXPECT_EQ(kx::EncoderLibraryPath(ini, folder.path()), folder.file(QStringLiteral("vendor/libvendor.so")));

    folder.write(QStringLiteral("Kandrilox.ini"), "[Encoder]\nLibrary=/opt/vendor/libvendor.so\n");
    EXPECT_EQ(kx::EncoderLibraryPath(ini, folder.path()), QStringLiteral("/opt/vendor/libvendor.so"));

    // An empty value falls back to the default just as a missing one does.
    folder.write(QStringLiteral("Kandrilox.ini"), "[Encoder]\nLibrary=\n");
    EXPECT_EQ(kx::EncoderLibraryPath(ini, folder.path()), folder.file(QStringLiteral("libhotellock.so")));
}

} // namespace
