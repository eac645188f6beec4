/*
 * Reads the encoder's settings from a Windows-style profile file: where the card file lies, what a
 * guest card write adds, and how long a write takes. Each public function opens and scans the file
 * afresh through ReadProfileString, so nothing is cached and a changed file counts from the next
 * call. Trim, SameName and ParseWord are private helpers. They make section and key names match
 * regardless of case and surrounding space, and turn profile numbers into 16-bit words.
 */
#include "cardslot.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace hotellock {

namespace {

// Strips leading and trailing whitespace; a string of spaces only gives an empty string, since
// first then lies at or past last.
std::string Trim(const std::string &s)
{
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    const auto first = std::find_if(s.begin(), s.end(), notSpace);
    const auto last = std::find_if(s.rbegin(), s.rend(), notSpace).base();
    return first < last ? std::string(first, last) : std::string();
}

// ASCII case-insensitive comparison for section and key names; strings of different lengths never
// match.
bool SameName(const std::string &a, const std::string &b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// A 16-bit word written as a profile integer: decimal, 0x... or $...
// hexadecimal, with an optional minus sign.
std::optional<std::int16_t> ParseWord(const std::string &text)
{
    std::string digits = Trim(text);
    bool negative = false;
    if (!digits.empty() && digits.front() == '-') {
        negative = true;
        digits.erase(0, 1);
    }
    int base = 10;
    // The 0x prefix needs at least one digit after it, so "0x" alone stays decimal and then fails
    // on the x; a lone "$" likewise fails.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.erase(0, 2);
    } else if (digits.size() > 1 && digits[0] == '$') {
        base = 16;
        digits.erase(0, 1);
    }
    // Six digits at most keep value well within long, and the range check below does the rest;
    // decimal digits count in both bases, letters only in base 16.
    if (digits.empty() || digits.size() > 6)
        return std::nullopt;
    long value = 0;
    for (const char c : digits) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                              ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                              : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * base + digit;
    }
    if (negative)
        value = -value;
    // A word: signed, or its unsigned 16-bit reading.
    if (value < -32768 || value > 65535)
        return std::nullopt;
    // Values above 32767 wrap through uint16, so 65535, 0xFFFF and -1 all give the word -1, and
    // 32768 gives -32768.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

} // namespace

// For example, /etc/kx/a.ini gives /etc/kx, and /a.ini gives / rather than an empty string.
std::string FolderOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ReadProfileString(const std::string &path, const std::string &section, const std::string &key,
                              const std::string &def)
{
    std::ifstream in(path);
    std::string line;
    bool inSection = false;
    // A file that cannot be opened yields no lines and falls through to def.
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';')
            continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            // A header without a closing bracket leaves the following keys outside any section
            // until the next good header.
            inSection = close != std::string::npos && SameName(Trim(line.substr(1, close - 1)), section);
            continue;
        }
        const std::size_t eq = line.find('=');
        // The first matching key of the section wins; a later duplicate, even in a repeated
        // section, is never reached.
        if (!inSection || eq == std::string::npos || !SameName(Trim(line.substr(0, eq)), key))
            continue;
        std::string value = Trim(line.substr(eq + 1));
        // One pair of matching quotes is stripped; a value with only an opening quote keeps it.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return def;
}

std::string CardFilePath(const std::string &settingsPath)
{
    std::string file = ReadProfileString(settingsPath, "Encoder", "CardFile", "");
    if (file.empty())
        file = DefaultCardFile;
    // A relative name joins the settings file's folder: settings /etc/kx/k.ini with CardFile
    // card.bin give /etc/kx/card.bin, and the check on / avoids a double slash.
    if (file.front() == '/')
        return file;
    const std::string folder = FolderOf(settingsPath);
    return folder == "/" ? folder + file : folder + "/" + file;
}

GuestCardSettings ReadGuestCardSettings(const std::string &settingsPath)
{
    GuestCardSettings settings;
    const std::string mode = Trim(ReadProfileString(settingsPath, "Encoder", "MakeCardMode", ""));
    if (!mode.empty()) {
        // A mode that does not parse marks the settings invalid, and MakeGuestCard then refuses
        // the call before writing.
        settings.cardMode = ParseWord(mode);
        settings.valid = settings.cardMode.has_value();
    }
    const std::string doors = Trim(ReadProfileString(settingsPath, "Encoder", "MakeCommonDoors", ""));
    if (!doors.empty()) {
        std::array<std::int16_t, 4> words{};
        std::size_t count = 0, from = 0;
        for (;;) {
            const std::size_t comma = doors.find(',', from);
            // When no comma is left, comma - from is huge and substr takes the rest of the string.
            const std::optional<std::int16_t> word = ParseWord(doors.substr(from, comma - from));
            if (!word || count == words.size()) {
                // Pushing count past four makes the check below fail, so "1,2,,4", "1,2,3,4,5" and
                // a trailing comma all mark the settings invalid, as do fewer than four words.
                count = words.size() + 1; // malformed
                break;
            }
            words[count++] = *word;
            if (comma == std::string::npos)
                break;
            from = comma + 1;
        }
        if (count == words.size())
            settings.commonDoors = words;
        else
            settings.valid = false;
    }
    return settings;
}

int WriteTimeMs(const std::string &settingsPath)
{
    const std::string text = Trim(ReadProfileString(settingsPath, "Encoder", "WriteTimeMs", ""));
    // A sign, inner space or decimal point gives 0, meaning no wait; at most five digits reach
    // stoi, so it cannot overflow.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    // A longer wait than a minute is a minute, however many digits it has.
    return text.size() > 5 ? 60000 : std::min(std::stoi(text), 60000);
}

} // namespace hotellock
