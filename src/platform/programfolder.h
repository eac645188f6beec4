#pragma once

#include <QString>

namespace kx {

// The folder that holds the program's files (the executable's folder, or the
// one given with --home). Every path below it is resolved component by
// component without regard to letter case, so "Db" and "DB" are one folder.
class ProgramFolder
{
public:
    explicit ProgramFolder(const QString &dir);
    // settingsFile (when not empty) is the settings file of a folder that has
    // no Kandrilox.ini of its own: a station whose settings live under /etc.
    ProgramFolder(const QString &dir, const QString &settingsFile);

    // The folder of the running executable.
    static ProgramFolder OfExecutable();

    QString dir() const { return m_dir; }

    // relative uses '/' or '\' between components. Returns the existing entry
    // when one matches in any letter case; components that do not exist keep
    // the spelling given. The result is an absolute path.
    QString Resolve(const QString &relative) const;

    // "Kandrilox.ini" beside the program, resolved afresh on every call; in a
    // folder without one, the settings file it was given, if any.
    QString SettingsPath() const;

private:
    QString m_dir;
    QString m_settingsFile;
};

} // namespace kx
