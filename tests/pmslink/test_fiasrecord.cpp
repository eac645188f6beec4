/*
 * Tests the FIAS record layer from raw bytes to log text. Record::Parse splits a record into a
 * two-letter id and named fields. Framer cuts records out of a byte stream between STX and ETX,
 * keeping partial records across reads. MaskedText hides guest data before a record is logged.
 * AnswerStatus and ClearText turn a lock result into an answer status and a short text. Each test
 * builds its input inline, so the cases read as the format's rules.
 */
#include "fiasanswers.h"
#include "framer.h"
#include "linklog.h"
#include "record.h"

#include <gtest/gtest.h>

using fias::Framer;
using fias::Record;

TEST(FiasRecord, ParsesFieldsInAnyOrderAndRefusesWhatIsNoRecord)
{
    QByteArray error;
    // The record carries an unknown field ZZ and an empty G#. Parse keeps both, and fields are
    // looked up by their two-letter name, not by position.
    const std::optional<Record> kr = Record::Parse("KR|WS3|KC1|RN0101|KTN|G#|GNM\xfcller|ZZx|", error);
    ASSERT_TRUE(kr);
    EXPECT_EQ(kr->id(), "KR");
    EXPECT_EQ(kr->Value("RN"), "0101"); // leading zeros are the PMS's room text
    EXPECT_EQ(kr->Value("GN"), "M\xfcller");
    EXPECT_TRUE(kr->Has("G#"));
    // Has separates a field given empty from one that is absent: G# is present with empty text,
    // while GA is absent.
    EXPECT_EQ(kr->Value("G#"), "");
    EXPECT_FALSE(kr->Has("GA"));
    // Text gives the record back as received, so unknown fields and the field order survive a
    // round trip.
    EXPECT_EQ(kr->Text(), "KR|WS3|KC1|RN0101|KTN|G#|GNM\xfcller|ZZx|");

    // An id alone is accepted, with or without a trailing '|'. Refused are an id shorter than two
    // letters, a three-letter id, a field of one character, an empty field, and the control bytes
    // 0x01 and 0x7f inside a value.
    const std::pair<QByteArray, bool> cases[] = {
        {"LS", true},
        {"LS|", true},
        {"LA|DA240520|TI143102", true}, // a last field without its '|'
        {"L", false},
        {"", false},
        {"LSX|", false},
        {"KR|K|", false},
        {"KR||", false},
        {"KR|RN1\x01|", false},
        {"KR|RN1\x7f|", false},
    };
    // The hex dump in the failure message shows which case failed, control bytes included.
    for (const auto &[text, ok] : cases)
        EXPECT_EQ(Record::Parse(text, error).has_value(), ok) << text.toHex(' ').constData();
}

TEST(FiasRecord, FramerCutsAtStxEtxAcrossReadsAndSkipsWhatLiesOutside)
{
    Framer framer;
    // The two bytes before the first STX are reported as skipped and two complete records come
    // out. The trailing 'KR|RN1' has no ETX yet, so it stays buffered.
    Framer::Output out = framer.Feed("xx\x02LS|DA240520|\x03\x02LA|\x03\x02KR|RN1");
    EXPECT_EQ(out.records, (QList<QByteArray>{"LS|DA240520|", "LA|"}));
    EXPECT_EQ(out.dropped, (QList<QByteArray>{"2 bytes outside a record skipped"}));
    // The buffered 'KR|RN1' joins '01|' to give 'KR|RN101|'. The four bytes 'junk' after the ETX
    // are counted as skipped.
    out = framer.Feed("01|\x03junk");
    EXPECT_EQ(out.records, (QList<QByteArray>{"KR|RN101|"}));
    EXPECT_EQ(out.dropped, (QList<QByteArray>{"4 bytes outside a record skipped"}));

    // An STX that arrives while a record is still open drops that record and starts the next one.
    out = framer.Feed("\x02KR|RN1\x02KD|RN1|\x03");
    EXPECT_EQ(out.records, (QList<QByteArray>{"KD|RN1|"}));
    EXPECT_EQ(out.dropped, (QList<QByteArray>{"record without ETX skipped"}));

    // A record that grows past MaxRecordLength over two reads is dropped, together with its bytes
    // up to the ETX, and the message names 4096. The LS record after it still comes out.
    out = framer.Feed("\x02" + QByteArray(Framer::MaxRecordLength + 1, 'A'));
    out = framer.Feed(QByteArray(10000, 'A') + "\x03\x02LS|\x03");
    EXPECT_EQ(out.records, (QList<QByteArray>{"LS|"}));
    EXPECT_EQ(out.dropped, (QList<QByteArray>{"record longer than 4096 bytes skipped"}));

    out = framer.Feed("\x02" + QByteArray(Framer::MaxRecordLength, 'A') + "\x03");
    EXPECT_EQ(out.records.size(), 1); // exactly the limit is still a record
}

// Masking is checked on a record built with Add rather than parsed.
TEST(FiasRecord, LogShowsTheGuestNamesFirstLetterAndNoTrackData)
{
    using fias::Origin;
    // GN is given twice, the second time empty. CT holds a name, and $1 to $3 hold track data.
    const Record kr = Record("KR")
                          .Add("RN", "101")
                          .Add("GN", "Li")
                          .Add("$1", "t1")
                          .Add("$2", "t2")
                          .Add("$3", "t3")
                          .Add("CT", "Li Wei, VIP")
                          .Add("GN", "");
    // From the PMS side, GN and CT keep only their first character plus '***', so 'Li' becomes
    // 'L***'. The $ fields are left out, and the empty GN stays empty.
    EXPECT_EQ(fias::MaskedText(kr, Origin::Pms), "KR|RN101|GNL***|CTL***|GN|");
    // When the first character is a multi-byte UTF-8 sequence, no letter is shown at all, only
    // '***', so no broken character reaches the log.
    EXPECT_EQ(fias::MaskedText(Record("KZ").Add("GN", "\xc3\xa9mile"), Origin::KeySystem), "KZ|GN***|");
    // fiaslink's own clear text is a result text.
    EXPECT_EQ(
        fias::MaskedText(Record("KA").Add("AS", "OK").Add("CT", "Operation completed"), Origin::KeySystem),
        "KA|ASOK|CTOperation completed|");
}

TEST(FiasAnswers, ResultCodesMapToAnswerStatuses)
{
    // Codes 0, 1, 11 and 18 have their own statuses. Every other code listed, from 2 up to 255,
    // becomes UR.
    const std::pair<int, const char *> cases[] = {
        {0, "OK"}, {1, "RY"},  {11, "BY"}, {18, "NG"},  {2, "UR"},
        {5, "UR"}, {16, "UR"}, {17, "UR"}, {255, "UR"},
    };
    // Each code is checked with the operation letter 'I'.
    for (const auto &[code, answer] : cases)
        EXPECT_EQ(fias::AnswerStatus(code, 'I'), answer) << code;
    // A duplicate key for a room without a stay is a guest not found; for
    // check-in that code has no meaning of its own.
    EXPECT_EQ(fias::AnswerStatus(19, 'C'), "NG");
    EXPECT_EQ(fias::AnswerStatus(19, 'I'), "UR");
    // Code 20 with 'S' also falls through to UR.
    EXPECT_EQ(fias::AnswerStatus(20, 'S'), "UR");
}

TEST(FiasAnswers, ClearTextsKeepToFortyCharactersAtAWord)
{
    EXPECT_EQ(fias::ClearText(QStringLiteral("The room is occupied")), "The room is occupied");
    // The full text is 50 characters. It ends after 'and' at exactly 40 characters, because the
    // 41st character is a space.
    EXPECT_EQ(fias::ClearText(QStringLiteral("No card on the encoder: place a card and try again")),
              "No card on the encoder: place a card and");
    // Cutting at 40 would end inside 'not', so the text goes back to the end of 'could' (38
    // characters) and the space after it is dropped.
    EXPECT_EQ(fias::ClearText(QStringLiteral("The encoder's communication port could not be opened")),
              "The encoder's communication port could");
    // A text with no space in its first 40 characters is cut hard at 40.
    EXPECT_EQ(fias::ClearText(QString(50, QLatin1Char('x'))).size(), 40);
}
