// hotellock-card: lays a card on the virtual encoder, takes it away, and
// shows what it holds.
//   hotellock-card [--ini PATH] place [--serial HEX8] | remove | show [--json]
// Exit codes: 0 done, 1 no card on the encoder (show) or a card file that
// cannot be read or written, 2 a command line it does not take.

#include "cardimage.h"
#include "cardslot.h"
#include "platform/exitcodes.h"
#include "platform/programversion.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QTextStream>

#include <cctype>
#include <cstdio>

namespace {

// A missing card on show and an unusable card file share exit code 1, as the usage text says; only
// the printed message tells them apart.
constexpr int ExitOk = kx::ExitDone;
constexpr int ExitNoCard = kx::ExitFailure;
constexpr int ExitFailure = kx::ExitFailure;

// One stream on stdout, made at first use; QTextStream buffers, so main flushes it before the
// process exits.
QTextStream &Out()
{
    static QTextStream out(stdout);
    return out;
}

// Writes the reason to stderr with the program name and gives the failure code, so a caller can
// return Fail(...) in one step.
int Fail(const QString &message)
{
    std::fprintf(stderr, "hotellock-card: %s\n", qUtf8Printable(message));
    return ExitFailure;
}

// Printed to stdout for --help and to stderr after a usage error.
const char UsageText[] =
    "usage: hotellock-card [--ini PATH] place [--serial HEX8] | remove | show [--json]\n"
    "Lays a card on the virtual encoder, takes it away, or shows what it holds.\n"
    "  --ini PATH       the settings file the encoder library is given (default Kandrilox.ini)\n"
    "  place            lay a blank card (the serial as the Rom text shows it, else a random one)\n"
    "  remove           take the card away\n"
    "  show [--json]    print what the card holds\n"
    "  --help, --version  print this text, or the version\n"
    "exit codes: 0 done, 1 no card (show) or a card file it cannot use, 2 wrong command line\n";

// Prints the reason, then the usage text, and gives the usage exit code, 2 per the text.
int Usage(const QString &message)
{
    Fail(message);
    std::fputs(UsageText, stderr);
    return kx::ExitUsage;
}

// The serial as the interface client's Rom text shows it: byte 3 first.
QString SerialText(const hotellock::CardImage &card)
{
    // Serial bytes 78 56 34 12 (index 0 first) print as 12345678.
    return QString::asprintf("%02X%02X%02X%02X", card.serial[3], card.serial[2], card.serial[1],
                             card.serial[0]);
}

// Inverse of SerialText: "12345678" stores 0x12 in serial[3] and 0x78 in serial[0]. Every
// character is checked before any byte is written, so on false serial is left untouched.
bool ParseSerial(const QString &text, std::uint8_t serial[4])
{
    if (text.size() != 8)
        return false;
    // ASCII only: QChar::isDigit() also admits other scripts' digits, which
    // toUInt() then turns into 0 without a word.
    for (QChar c : text) {
        if (c.unicode() >= 128 || !std::isxdigit(c.unicode()))
            return false;
    }
    for (int i = 0; i < 4; ++i)
        serial[3 - i] = static_cast<std::uint8_t>(text.mid(i * 2, 2).toUInt(nullptr, 16));
    return true;
}

// "yyyy-mm-dd hh:nn" from the words as stored; an all-zero time is no time.
QJsonValue LockTimeValue(const std::int16_t time[6])
{
    // The words are printed without checking that they form a real date, and the sixth word is not
    // shown.
    if (hotellock::IsZeroLockTime(time))
        return QJsonValue::Null;
    return QString::asprintf("%04d-%02d-%02d %02d:%02d", time[0], time[1], time[2], time[3], time[4]);
}

// Decimal words separated by spaces: {5, -1, 0} gives "5 -1 0".
QString Words(const std::int16_t *words, int count)
{
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts << QString::number(words[i]);
    return parts.join(QLatin1Char(' '));
}

int Place(const std::string &cardPath, const QStringList &args)
{
    std::uint8_t serial[4];
    if (args.isEmpty()) {
        // Without --serial a 32-bit random number gives the serial, its low byte in serial[0].
        const quint32 random = QRandomGenerator::global()->generate();
        for (int i = 0; i < 4; ++i)
            serial[i] = static_cast<std::uint8_t>(random >> (8 * i));
    } else if (args.size() != 2 || args[0] != QLatin1String("--serial")) {
        return Usage(QStringLiteral("place takes only --serial HEX8"));
    } else if (!ParseSerial(args[1], serial)) {
        return Usage(QStringLiteral("the serial must be eight hexadecimal digits, not \"%1\"").arg(args[1]));
    }
    // Checked before saving, since the save overwrites it; a damaged or unknown-version file also
    // counts as a card that lay there.
    const bool replaced = hotellock::LoadCardFile(cardPath).status != hotellock::LoadStatus::NoCard;
    const hotellock::CardImage card = hotellock::CardImage::Blank(serial);
    std::string error;
    // SaveCardFile replaces the whole file with a fresh two-copy file, so a damaged old file does
    // not stop a new card being placed.
    if (!hotellock::SaveCardFile(cardPath, card, error))
        return Fail(QString::fromStdString(error));
    Out() << "Blank card " << SerialText(card) << " placed on the encoder"
          << (replaced ? " (the card that lay there was taken away)" : "") << " ("
          << QString::fromStdString(cardPath) << ")\n";
    return ExitOk;
}

int Remove(const std::string &cardPath)
{
    // Any status but NoCard, a damaged file included, counts as a card for the message; the file
    // is deleted either way.
    const bool present = hotellock::LoadCardFile(cardPath).status != hotellock::LoadStatus::NoCard;
    std::string error;
    if (!hotellock::RemoveCardFile(cardPath, error))
        return Fail(QString::fromStdString(error));
    Out() << (present ? "Card removed from the encoder\n" : "No card on the encoder; nothing to remove\n");
    return ExitOk;
}

int Show(const std::string &cardPath, const QStringList &args)
{
    // Only an empty list or exactly --json is taken; any other option is a usage error.
    const bool json = args == QStringList{QStringLiteral("--json")};
    if (!json && !args.isEmpty())
        return Usage(QStringLiteral("show takes only --json"));
    const hotellock::LoadResult loaded = hotellock::LoadCardFile(cardPath);
    // An unreadable card file is a failure with its reason, not an empty slot.
    if (loaded.status == hotellock::LoadStatus::Damaged ||
        loaded.status == hotellock::LoadStatus::UnknownVersion)
        return Fail(QStringLiteral("the card on the encoder cannot be read: %1")
                        .arg(QString::fromStdString(loaded.error)));

    const bool present = loaded.status == hotellock::LoadStatus::Present;
    const hotellock::CardImage &card = loaded.card;
    if (json) {
        // Every key starts as null so the object has the same keys whether a card is present or
        // not.
        QJsonObject object{{QStringLiteral("present"), present},
                           {QStringLiteral("serial"), QJsonValue::Null},
                           {QStringLiteral("room"), QJsonValue::Null},
                           {QStringLiteral("start"), QJsonValue::Null},
                           {QStringLiteral("end"), QJsonValue::Null},
                           {QStringLiteral("commonDataSector"), QJsonValue::Null}};
        if (present) {
            object[QStringLiteral("serial")] = SerialText(card);
            object[QStringLiteral("room")] = card.roomDoors[0];
            object[QStringLiteral("start")] = LockTimeValue(card.lockStart);
            object[QStringLiteral("end")] = LockTimeValue(card.lockEnd);
            if (card.hasCommonData)
                object[QStringLiteral("commonDataSector")] = card.commonDataSector;
        }
        Out() << QJsonDocument(object).toJson(QJsonDocument::Compact) << "\n";
        // The JSON is printed even with no card; the exit code still reports the empty slot.
        return present ? ExitOk : ExitNoCard;
    }
    if (!present) {
        Out() << "No card on the encoder (" << QString::fromStdString(cardPath) << ")\n";
        return ExitNoCard;
    }
    // Reuses LockTimeValue's format and shows an all-zero time as none.
    const auto timeText = [](const std::int16_t time[6]) {
        const QJsonValue value = LockTimeValue(time);
        return value.isNull() ? QStringLiteral("none") : value.toString();
    };
    Out() << "Card " << SerialText(card) << (card.IsBlank() ? " (blank)" : "") << "\n"
          << "  Room:               " << card.roomDoors[0] << "\n"
          << "  Valid from:         " << timeText(card.lockStart) << "\n"
          << "  Valid until:        " << timeText(card.lockEnd) << "\n"
          << "  Room/door words:    " << Words(card.roomDoors, 17) << "\n"
          << "  Card mode:          " << Words(card.cardMode, 9) << "\n"
          << "  Override:           " << card.enOverride << "\n"
          << "  Common data sector: "
          << (card.hasCommonData ? QString::number(card.commonDataSector) : QStringLiteral("none")) << "\n";
    return ExitOk;
}

int Run(QStringList args)
{
    // --help, -h and --version count only as the sole argument.
    if (args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        Out() << UsageText;
        return ExitOk;
    }
    if (args.size() == 1 && args[0] == QLatin1String("--version")) {
        kx::PrintVersion("hotellock-card");
        return ExitOk;
    }
    QString ini = QStringLiteral("Kandrilox.ini");
    // --ini must come before the command; what follows its path belongs to the command.
    if (!args.isEmpty() && args[0] == QLatin1String("--ini")) {
        if (args.size() < 2)
            return Usage(QStringLiteral("--ini needs a path"));
        ini = args[1];
        args = args.mid(2);
    }
    if (args.isEmpty())
        return Usage(QStringLiteral("no command given"));

    // The default settings name is relative to the current directory; making it absolute lets
    // CardFilePath resolve a relative CardFile against that folder, and encodeName gives the path
    // in the file system's encoding.
    const QString settingsPath = QFileInfo(ini).absoluteFilePath();
    const std::string cardPath = hotellock::CardFilePath(QFile::encodeName(settingsPath).toStdString());
    // Temporaries left by killed writers are removed before any command runs, even one later
    // refused as unknown.
    hotellock::RemoveStaleTemporaries(cardPath);
    // The command is taken off the list, so each handler sees only its own options.
    const QString command = args.takeFirst();
    if (command == QLatin1String("place"))
        return Place(cardPath, args);
    if (command == QLatin1String("remove"))
        return args.isEmpty() ? Remove(cardPath) : Usage(QStringLiteral("remove takes no options"));
    if (command == QLatin1String("show"))
        return Show(cardPath, args);
    return Usage(QStringLiteral("unknown command \"%1\"").arg(command));
}

} // namespace

int main(int argc, char *argv[])
{
    // QCoreApplication must exist before arguments() is read; mid(1) drops the program name.
    QCoreApplication app(argc, argv);
    const int rc = Run(app.arguments().mid(1));
    // Out() buffers, so flushing here puts all output out before the exit code is returned.
    Out().flush();
    return rc;
}
