// The build graph from compile_commands.json: every product source (not a
// test, benchmark or fuzz target) is compiled into one target only, so that
// tests, fuzz targets and benchmarks try the code the programs run.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Product sources, relative to the source tree, and the targets that compile
// each. Generated files (mocs, resources, the version source) lie in the
// build tree and are each target's own: they are not counted.
QMap<QString, QSet<QString>> ProductSourceTargets(const QJsonArray &commands, const QDir &source,
                                                  const QDir &build)
{
    static const QRegularExpression objectOfTarget(QStringLiteral("CMakeFiles/([^/]+)\\.dir/"));
    static const QRegularExpression outputOption(QStringLiteral("(?:^|\\s)-o\\s+(\\S+)"));
    static const QStringList notProduct = {QStringLiteral("tests/"), QStringLiteral("bench/"),
                                           QStringLiteral("fuzz/")};
    QMap<QString, QSet<QString>> targets;
    for (const QJsonValue &entry : commands) {
        const QJsonObject command = entry.toObject();
        const QString file =
            QDir::cleanPath(QDir(command.value(QStringLiteral("directory")).toString())
                                .absoluteFilePath(command.value(QStringLiteral("file")).toString()));
        if (!build.relativeFilePath(file).startsWith(QStringLiteral("..")))
            continue; // generated
        const QString path = source.relativeFilePath(file);
        if (path.startsWith(QStringLiteral("..")))
            continue; // a system file
        if (std::any_of(notProduct.begin(), notProduct.end(),
                        [&](const QString &p) { return path.startsWith(p); }))
            continue;
        QString output = command.value(QStringLiteral("output")).toString();
        if (output.isEmpty())
            output = outputOption.match(command.value(QStringLiteral("command")).toString()).captured(1);
        targets[path].insert(objectOfTarget.match(output).captured(1));
    }
    return targets;
}

} // namespace

TEST(Build, EveryProductSourceCompiledOnce)
{
    const QDir source(QStringLiteral(KANDRILOX_SOURCE_DIR));
    const QDir build(QStringLiteral(KANDRILOX_BUILD_DIR));
    QFile file(build.filePath(QStringLiteral("compile_commands.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QJsonArray commands = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_FALSE(commands.isEmpty()) << "no compile commands in " << file.fileName().toStdString();

    const QMap<QString, QSet<QString>> targets = ProductSourceTargets(commands, source, build);
    // The tree's own libraries are there: what is read is the real build graph.
    EXPECT_TRUE(targets.contains(QStringLiteral("src/platform/datetime.cpp")));
    EXPECT_TRUE(targets.contains(QStringLiteral("appserver/clientsession.cpp")));
    for (auto it = targets.begin(); it != targets.end(); ++it) {
        QStringList names(it.value().begin(), it.value().end());
        names.sort();
        EXPECT_EQ(names.size(), 1) << it.key().toStdString() << " is compiled into "
                                   << names.join(QStringLiteral(", ")).toStdString();
    }
}
