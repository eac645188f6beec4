/*
 * Turns a result code into the key of its text and reads that text from the result profile.
 * ResultKey picks the key from the scope and a table indexed by code; GetResultText looks the key
 * up in one fixed section of the profile file in the program folder.
 */
#include "resulttext.h"

#include "platform/profile.h"

#include <array>

namespace kx {

namespace {

// Shared by code 16 and by every code outside the table.
const QString UnknownKey = QStringLiteral("rlUnKnown");

// Index = result code.
const std::array<QString, RoomNotFoundCode + 1> ResultKeys = {
    QStringLiteral("rlOK"),
    QStringLiteral("rlCardPlace"),
    QStringLiteral("rlMakeCardMachineConn"),
    QStringLiteral("rlCardUseForSys"),
    QStringLiteral("rlCardTypeError"),
    QStringLiteral("rlReadWriteError"),
    QStringLiteral("rlComProtOpenError"),
    QStringLiteral("rlDataCardReadOver"),
    QStringLiteral("rlParameterInvalid"),
    QStringLiteral("rlNonSupportDoing"),
    QStringLiteral("rlOtherError"),
    QStringLiteral("rlPortUseingError"),
    QStringLiteral("rlCorrespondenceError"),
    QStringLiteral("rlCardNotEmpty"),
    QStringLiteral("rlPassError"),
    QStringLiteral("rlOperationFailure"),
    UnknownKey,
    QStringLiteral("rlroomisoccupied"),
    QStringLiteral("rlInvalidroomnumber"),
};

// Result texts are always English (United States), whatever language the
// settings choose for the windows.
const QString ResultSection = QStringLiteral("1033");
const QString ResultFile = QStringLiteral("Db/EncodeMsg.ini");

} // namespace

QString ResultKey(qint16 code, ResultScope scope)
{
    // Checked before the table, whose last index is 18, so that 19 and 20 under KeyRequests get
    // their own keys.
    if (scope == ResultScope::KeyRequests && code == NoOpenStayCode)
        return QStringLiteral("rlroomnotoccupied");
    if (scope == ResultScope::KeyRequests && code == InvalidKeyPeriodCode)
        return QStringLiteral("rlInvalidkeyperiod");
    // Negative failure codes land here too: -5 gives "rlUnKnown", while 18 gives
    // "rlInvalidroomnumber".
    if (code < 0 || code >= static_cast<int>(ResultKeys.size()))
        return UnknownKey;
    return ResultKeys[static_cast<std::size_t>(code)];
}

QString GetResultText(const ProgramFolder &folder, qint16 code, ResultScope scope)
{
    // The profile is opened again on each call, so edits to the file show up on the next lookup.
    const ProfileFile file(folder.Resolve(ResultFile));
    return file.ReadString(ResultSection, ResultKey(code, scope), QString());
}

} // namespace kx
