/*
 * Tests kx::GetResultText and kx::ResultKey, which turn a result code into a key and then into the
 * text stored under that key in the [1033] section of DB/encodemsg.INI in the program folder. The
 * tests write that file into a temporary folder. They check case-insensitive file names and keys,
 * the fallback to the unknown key for codes without one, empty text for empty or missing entries
 * and other languages, and that the file is read again on every call. Against the shipped file
 * they check that every code has a distinct, non-empty text.
 */
#include "common/tempfolder.h"

#include "frames/resulttext.h"

#include <gtest/gtest.h>

namespace {

// The [2052] section comes first, so a lookup that ignored the section would give "chinese ok" for
// code 0.
const QByteArray Texts = "[2052]\nrlOK=chinese ok\n"
                         "[1033]\n"
                         "rlOK=All done\n"
                         "rlReadWriteError=Read/write error\n"
                         "RLUNKNOWN=Something unknown\n" // keys match in any case
                         "rlroomisoccupied=Room occupied\n"
                         "rlInvalidroomnumber=No such room\n"
                         "rlPassError=\n";

TEST(ResultText, MapsCodesToTheirKeysInSection1033)
{
    TempFolder home;
    home.write("DB/encodemsg.INI", Texts); // the name matches in any letter case
    const kx::ProgramFolder folder(home.path());

    // Codes 16, 19, -1 and 32767 have no key of their own in the default scope and take the
    // unknown key's text. A missing key, as for code 3, gives an empty text rather than the
    // unknown text.
    const std::pair<qint16, const char *> cases[] = {
        {0, "All done"},
        {5, "Read/write error"},
        {17, "Room occupied"},
        {18, "No such room"},
        {16, "Something unknown"},
        {19, "Something unknown"},
        {-1, "Something unknown"},
        {32767, "Something unknown"},
        {14, ""}, // present but empty
        {3, ""},  // key missing
    };
    for (const auto &[code, text] : cases)
        EXPECT_EQ(kx::GetResultText(folder, code), QString::fromUtf8(text)) << code;
}

// Codes 19 and 20 have keys only in the key-request scope; the default and the stay scope give the
// unknown key for them.
TEST(ResultText, CodesOfTheKeyRequestsHaveKeysOnlyForThem)
{
    using kx::ResultScope;
    EXPECT_EQ(kx::ResultKey(19, ResultScope::KeyRequests), "rlroomnotoccupied");
    EXPECT_EQ(kx::ResultKey(20, ResultScope::KeyRequests), "rlInvalidkeyperiod");
    EXPECT_EQ(kx::ResultKey(18, ResultScope::KeyRequests), "rlInvalidroomnumber");
    EXPECT_EQ(kx::ResultKey(21, ResultScope::KeyRequests), "rlUnKnown");
    EXPECT_EQ(kx::ResultKey(19), "rlUnKnown");
    EXPECT_EQ(kx::ResultKey(20, ResultScope::StayRequests), "rlUnKnown");

    // The shipped file has a text for every key.
    const kx::ProgramFolder shipped(QStringLiteral(KANDRILOX_PROGRAM_FILES));
    for (qint16 code = 0; code <= 20; ++code)
        EXPECT_FALSE(kx::GetResultText(shipped, code, ResultScope::KeyRequests).isEmpty()) << code;
}

// The second lookup sees the rewritten value, so nothing is cached between calls.
TEST(ResultText, ReadsTheFileAfreshOnEveryCall)
{
    TempFolder home;
    home.write("Db/EncodeMsg.ini", "[1033]\nrlOK=first\n");
    const kx::ProgramFolder folder(home.path());
    EXPECT_EQ(kx::GetResultText(folder, 0), "first");
    home.write("Db/EncodeMsg.ini", "[1033]\nrlOK=second\n");
    EXPECT_EQ(kx::GetResultText(folder, 0), "second");
}

TEST(ResultText, OtherLanguagesOrNoFileGiveEmptyTexts)
{
    TempFolder other;
    other.write("Db/EncodeMsg.ini", "[2052]\nrlOK=ok\nrlUnKnown=unknown\n");
    TempFolder none;
    // Without a [1033] section, even unknown codes such as 99 give empty text; the unknown key's
    // text in [2052] is not used.
    for (const TempFolder *home : {&other, &none}) {
        const kx::ProgramFolder folder(home->path());
        for (qint16 code : {0, 5, 16, 17, 18, 99})
            EXPECT_EQ(kx::GetResultText(folder, code), QString()) << code;
    }
}

TEST(ResultText, ShippedFileHasATextForEveryCode)
{
    const kx::ProgramFolder shipped(QStringLiteral(KANDRILOX_PROGRAM_FILES));
    QStringList texts;
    for (qint16 code = 0; code <= 18; ++code) {
        const QString text = kx::GetResultText(shipped, code);
        EXPECT_FALSE(text.isEmpty()) << "code " << code << " key " << kx::ResultKey(code).toStdString();
        texts << text;
    }
    // removeDuplicates returns how many it removed, so 0 means the 19 texts for codes 0–18 are all
    // different.
    EXPECT_EQ(texts.removeDuplicates(), 0) << "two codes share a text";
}

} // namespace
