// The build graph from compile_commands.json: every product source (not a
// test, benchmark or fuzz target) is compiled into one target only, so that
// tests, fuzz targets and benchmarks try the code the programs run, and with
// the product's stricter settings.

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
#include <utility>

namespace {

// The compile commands of the product sources, each with the source's path
// relative to the source tree. Generated files (mocs, resources, the version
// source) lie in the build tree and are each target's own: they are not
// counted.
QList<std::pair<QString, QJsonObject>> ProductCommands(const QJsonArray &commands, const QDir &source,
                                                       const QDir &build)
{
    static const QStringList notProduct = {QStringLiteral("tests/"), QStringLiteral("bench/"),
                                           QStringLiteral("fuzz/")};
    QList<std::pair<QString, QJsonObject>> product;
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
        product.append({path, command});
    }
    return product;
}

// Product sources and the targets that compile each.
QMap<QString, QSet<QString>> ProductSourceTargets(const QJsonArray &commands, const QDir &source,
                                                  const QDir &build)
{
    static const QRegularExpression objectOfTarget(QStringLiteral("CMakeFiles/([^/]+)\\.dir/"));
    static const QRegularExpression outputOption(QStringLiteral("(?:^|\\s)-o\\s+(\\S+)"));
    QMap<QString, QSet<QString>> targets;
    for (const auto &[path, command] : ProductCommands(commands, source, build)) {
        QString output = command.value(QStringLiteral("output")).toString();
        if (output.isEmpty())
            output = outputOption.match(command.value(QStringLiteral("command")).toString()).captured(1);
        targets[path].insert(objectOfTarget.match(output).captured(1));
    }
    return targets;
}

// The build tree's compile commands; none when it has no readable file.
QJsonArray CompileCommands(const QDir &build)
{
    QFile file(build.filePath(QStringLiteral("compile_commands.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}

} // namespace

TEST(Build, EveryProductSourceCompiledOnce)
{
    const QDir source(QStringLiteral(KANDRILOX_SOURCE_DIR));
    const QDir build(QStringLiteral(KANDRILOX_BUILD_DIR));
    const QJsonArray commands = CompileCommands(build);
    ASSERT_FALSE(commands.isEmpty()) << "no compile commands in " << build.path().toStdString();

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

// Shadowed names, C casts, casts that drop const, hidden virtual overloads,
// unchecked format strings and implicit byte-text crossings are refused in
// every product source, including those of a product folder added later.
TEST(Build, EveryProductSourceCompiledWithTheStrictSettings)
{
    const QDir source(QStringLiteral(KANDRILOX_SOURCE_DIR));
    const QDir build(QStringLiteral(KANDRILOX_BUILD_DIR));
    const QJsonArray commands = CompileCommands(build);
    ASSERT_FALSE(commands.isEmpty()) << "no compile commands in " << build.path().toStdString();

    static const QStringList strict = {QStringLiteral("-Wshadow"),
                                       QStringLiteral("-Wold-style-cast"),
                                       QStringLiteral("-Wcast-qual"),
                                       QStringLiteral("-Woverloaded-virtual"),
                                       QStringLiteral("-Wformat=2"),
                                       QStringLiteral("-DQT_NO_CAST_FROM_ASCII"),
                                       QStringLiteral("-DQT_NO_CAST_TO_ASCII"),
                                       QStringLiteral("-DQT_NO_CAST_FROM_BYTEARRAY")};
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QList<std::pair<QString, QJsonObject>> product = ProductCommands(commands, source, build);
    ASSERT_FALSE(product.isEmpty());
    for (const auto &[path, command] : product) {
        const QStringList words = command.value(QStringLiteral("command")).toString().split(space);
        for (const QString &flag : strict)
            EXPECT_TRUE(words.contains(flag))
                << path.toStdString() << " compiles without " << flag.toStdString();
    }
}
