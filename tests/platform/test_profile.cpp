/*
 * Tests ProfileFile, the reader and writer of INI-style settings files. Section and key names
 * match in any case, and values are trimmed and cut at 2047 characters. Integers and times fall
 * back to the caller's default on any text they cannot parse. Writes change one key in place and
 * keep comments, blank lines, line endings and other sections. Each test builds its file in a
 * fresh TempFolder, writes are checked by reading the raw bytes back, and a failed write must
 * throw IniWriteError naming the path.
 */
#include "common/tempfolder.h"
#include "platform/errors.h"
#include "platform/profile.h"

#include <gtest/gtest.h>

using namespace kx;

TEST(ProfileFile, MatchesSectionsAndKeysInAnyCase)
{
    TempFolder dir;
    // The value has a trailing space and the lines end in CRLF; the expectations below show both
    // are stripped.
    const QString path =
        dir.write("a.ini", "[systeminfo]\r\nserverip = 10.0.0.5 \r\n[Other]\r\nServerIp=x\r\n");
    const ProfileFile ini(path);
    // Both spellings reach the ServerIp under [systeminfo], never the one under [Other].
    EXPECT_EQ(ini.ReadString("SystemInfo", "ServerIp", "d"), "10.0.0.5");
    EXPECT_EQ(ini.ReadString("SYSTEMINFO", "SERVERIP", "d"), "10.0.0.5");
    EXPECT_EQ(ini.ReadString("SystemInfo", "Missing", "d"), "d");
    EXPECT_EQ(ini.ReadString("NoSection", "ServerIp", "d"), "d");
    // A file that does not exist reads like an empty one: every key gives the default.
    EXPECT_EQ(ProfileFile(dir.file("none.ini")).ReadString("SystemInfo", "ServerIp", "d"), "d");
}

TEST(ProfileFile, ReadsIntegersInDecimalAndHexOrGivesTheDefault)
{
    // The default is 1, which no valid case yields. '$' marks hex as well as 0x, so $FFFFFFFF
    // wraps to -1 as a 32-bit value. A bare prefix, trailing text, a fraction, an empty value or a
    // number past int range all give the default.
    const struct
    {
        const char *text;
        int expected;
    } cases[] = {
        {"16", 16}, {"-3", -3}, {"0x10", 16}, {"0X1f", 31}, {"$10", 16}, {"$FFFFFFFF", -1},
        {"ten", 1}, {"0x", 1},  {"", 1},      {"12abc", 1}, {"1.5", 1},  {"99999999999", 1},
    };
    TempFolder dir;
    for (const auto &c : cases) {
        // The same file name is rewritten each round, so each ProfileFile sees only its own case's
        // value.
        const ProfileFile ini(dir.write("i.ini", QByteArray("[S]\nDayCount=") + c.text + "\n"));
        EXPECT_EQ(ini.ReadInteger("S", "DayCount", 1), c.expected) << c.text;
    }
}

TEST(ProfileFile, CutsLongValuesAt2047Characters)
{
    TempFolder dir;
    // 3000 characters go in; only the first 2047 come back.
    const ProfileFile ini(dir.write("l.ini", "[S]\nK=" + QByteArray(3000, 'a') + "\n"));
    EXPECT_EQ(ini.ReadString("S", "K", "").size(), 2047);
}

TEST(ProfileFile, ReadsTimesOrGivesTheDefault)
{
    TempFolder dir;
    // D has an hour out of range and E is empty; like the unparsable C and the absent key, both
    // must give the default.
    const ProfileFile ini(dir.write("t.ini", "[S]\nA=7:30\nB=23:59:59\nC=noon\nD=25:00\nE=\n"));
    const TDateTime def = EncodeTime(13, 0, 0, 0);
    EXPECT_DOUBLE_EQ(ini.ReadTime("S", "A", def), EncodeTime(7, 30, 0, 0));
    EXPECT_DOUBLE_EQ(ini.ReadTime("S", "B", def), EncodeTime(23, 59, 59, 0));
    for (const char *key : {"C", "D", "E", "Missing"})
        EXPECT_DOUBLE_EQ(ini.ReadTime("S", key, def), def) << key;
}

TEST(ProfileFile, WriteChangesOneKeyAndKeepsTheRest)
{
    TempFolder dir;
    // CRLF endings, a leading comment line and a blank line between sections; the expected text
    // shows all of them survive the writes.
    const QByteArray before =
        "; hotel settings\r\n[SystemInfo]\r\nHotelName=Sea View\r\nServerIp=10.0.0.5\r\n\r\n"
        "[Config]\r\nLockType=3\r\n";
    const QString path = dir.write("k.ini", before);
    ProfileFile ini(path);
    // Mixed-case names update the existing ServerIp line in place, and the line keeps its stored
    // spelling.
    ini.WriteString("systeminfo", "SERVERIP", "127.0.0.1");
    // A new key in an existing section goes after that section's last key, before the blank line.
    ini.WriteInteger("SystemInfo", "LocalServer", 1);
    // A new section is appended at the end of the file, with the file's CRLF endings.
    ini.WriteString("Encoder", "Library", "libhotellock.so");
    EXPECT_EQ(dir.read("k.ini").toStdString(),
              "; hotel settings\r\n[SystemInfo]\r\nHotelName=Sea View\r\nServerIp=127.0.0.1\r\n"
              "LocalServer=1\r\n\r\n[Config]\r\nLockType=3\r\n[Encoder]\r\nLibrary=libhotellock.so\r\n");
    // A fresh ProfileFile reads the value back, so it must have reached the file on disk.
    EXPECT_EQ(ProfileFile(path).ReadInteger("SystemInfo", "LocalServer", 0), 1);
}

TEST(ProfileFile, WriteCreatesAMissingFile)
{
    TempFolder dir;
    ProfileFile ini(dir.file("new.ini"));
    ini.WriteString("SystemInfo", "ServerIp", "");
    // A file made from nothing gets bare LF endings, and an empty value still writes its key.
    EXPECT_EQ(dir.read("new.ini").toStdString(), "[SystemInfo]\nServerIp=\n");
}

TEST(ProfileFile, FailedWriteRaisesUnableToWrite)
{
    TempFolder dir;
    // The folder in this path is never created, so opening the file for writing fails.
    const QString path = dir.file("no-such-folder/k.ini");
    ProfileFile ini(path);
    try {
        ini.WriteString("S", "K", "v");
        FAIL() << "write into a missing folder succeeded";
    } catch (const IniWriteError &e) {
        EXPECT_EQ(e.text(), "Unable to write to " + path);
    }
}
