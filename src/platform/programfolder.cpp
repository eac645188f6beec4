/*
 * Holds an absolute program folder and maps relative paths onto it without regard to letter case.
 * Resolve walks the path one component at a time. It keeps a component that exists as spelled and
 * otherwise scans that directory for a match in any letter case. SettingsPath resolves
 * Kandrilox.ini through it and falls back to the given settings file.
 */
#include "programfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace kx {

ProgramFolder::ProgramFolder(const QString &dir) : m_dir(QDir(dir).absolutePath()) {}

ProgramFolder::ProgramFolder(const QString &dir, const QString &settingsFile)
    : m_dir(QDir(dir).absolutePath()),
      m_settingsFile(settingsFile.isEmpty() ? QString() : QFileInfo(settingsFile).absoluteFilePath())
{
}

QString ProgramFolder::SettingsPath() const
{
    const QString own = Resolve(QStringLiteral("Kandrilox.ini"));
    // The folder's own Kandrilox.ini wins whenever it exists, even when a settings file was given.
    if (m_settingsFile.isEmpty() || QFileInfo::exists(own))
        return own;
    return m_settingsFile;
}

ProgramFolder ProgramFolder::OfExecutable()
{
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    // The /proc/self/exe link names the running executable, and its folder becomes the program
    // folder.
    return ProgramFolder(QFileInfo(exe.symLinkTarget()).absolutePath());
}

QString ProgramFolder::Resolve(const QString &relative) const
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]+"));
    // Empty parts are skipped, so "/Db//x" and "Db\x" give the same components; "." and ".." pass
    // through unchanged.
    const QStringList parts = relative.split(separators, Qt::SkipEmptyParts);
    QString path = m_dir;
    bool exists = true; // once a component is missing, the rest cannot exist either
    for (const QString &part : parts) {
        QString name = part;
        if (exists && !QFileInfo::exists(path + QLatin1Char('/') + part)) {
            const QStringList entries =
                QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            name.clear();
            for (const QString &entry : entries) {
                // When several entries differ only in case, the first one in the listing wins. For
                // example, "db\keys.txt" maps to DIR/DB/keys.txt.
                if (entry.compare(part, Qt::CaseInsensitive) == 0) {
                    name = entry;
                    break;
                }
            }
            if (name.isEmpty()) {
                name = part;
                // Once a component is missing, every later one is appended as given, without
                // listing any folder.
                exists = false;
            }
        }
        path += QLatin1Char('/') + name;
    }
    return path;
}

} // namespace kx
