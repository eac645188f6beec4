/*
 * Tests how ProgramFolder maps names written in any case and with either slash onto files that
 * exist, and where it finds its settings file. Also tests that SingleInstance lets only one holder
 * at a time claim a name in a folder.
 */
#include "common/tempfolder.h"
#include "platform/programfolder.h"
#include "platform/singleinstance.h"

#include <gtest/gtest.h>

using namespace kx;

TEST(ProgramFolder, ResolvesEveryComponentWithoutRegardToCase)
{
    TempFolder dir;
    dir.write("Db/EncodeMsg.ini", "x");
    const ProgramFolder folder(dir.path());
    // Each component is matched separately on disk, so the stored spellings Db and EncodeMsg.ini
    // come back.
    EXPECT_EQ(folder.Resolve("DB/encodemsg.INI"), dir.path() + "/Db/EncodeMsg.ini");
    EXPECT_EQ(folder.Resolve("db\\EncodeMsg.ini"), dir.path() + "/Db/EncodeMsg.ini");
    // A missing file keeps its spelling, inside the existing folder's.
    EXPECT_EQ(folder.Resolve("DB/Language.mdb"), dir.path() + "/Db/Language.mdb");
    // Neither pic nor the file exists, so the spelling given is kept.
    EXPECT_EQ(folder.Resolve("pic/HLS.ICO"), dir.path() + "/pic/HLS.ICO");
    EXPECT_EQ(folder.SettingsPath(), dir.path() + "/Kandrilox.ini");
    // SettingsPath is looked up again on each call, so the upper-case file now found wins over the
    // default name.
    dir.write("KANDRILOX.INI", "");
    EXPECT_EQ(folder.SettingsPath(), dir.path() + "/KANDRILOX.INI");
}

TEST(ProgramFolder, ASettingsFileGivenServesOnlyAFolderWithoutItsOwn)
{
    TempFolder dir, etc;
    etc.write("front1.ini", "");
    const ProgramFolder folder(dir.path(), etc.file("front1.ini"));
    EXPECT_EQ(folder.SettingsPath(), etc.file("front1.ini"));
    // Files of the folder stay the folder's.
    EXPECT_EQ(folder.Resolve("Db/EncodeMsg.ini"), dir.path() + "/Db/EncodeMsg.ini");
    // A station of an earlier version keeps the settings in its folder.
    dir.write("kandrilox.ini", "");
    // Once the folder has its own settings file, it wins over the file passed in.
    EXPECT_EQ(folder.SettingsPath(), dir.path() + "/kandrilox.ini");
}

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstEnds)
{
    TempFolder dir;
    auto first = std::make_unique<SingleInstance>("Hotel lock system interface client", dir.path());
    ASSERT_TRUE(first->Acquire());
    SingleInstance second("Hotel lock system interface client", dir.path());
    EXPECT_FALSE(second.Acquire());
    // Destroying the first holder gives up its claim, so the second Acquire now succeeds.
    first.reset();
    EXPECT_TRUE(second.Acquire());
}
