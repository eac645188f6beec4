// docs/architecture.md's table of who may use whom against the build: every
// product library and program the build makes is in the table, with exactly
// the dependencies the build links it to (dependencies.txt, written at
// configure time by cmake/DependencyGraph.cmake). A new dependency, library
// or program fails here until the page says so.

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

using Graph = QMap<QString, QStringList>;

QString ReadText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// "TARGET: DEP DEP" lines.
Graph BuildGraph(const QString &text)
{
    Graph graph;
    for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(QLatin1StringView(": "));
        QStringList deps = line.mid(colon + 2).split(u' ', Qt::SkipEmptyParts);
        deps.sort();
        graph.insert(line.left(colon), deps);
    }
    return graph;
}

// The rows of the page's dependency table, in its section "Libraries and
// what each may use": "| `TARGET` | folder | what | `DEP`, `DEP` |".
Graph PageGraph(const QString &page)
{
    const qsizetype start = page.indexOf(QLatin1StringView("\n## Libraries and what each may use"));
    const qsizetype end = page.indexOf(QLatin1StringView("\n## "), start + 1);
    if (start < 0)
        return {};
    const QString text = page.mid(start, end < 0 ? -1 : end - start);
    static const QRegularExpression row(QStringLiteral("^\\| `([^`]+)` \\|.*\\|([^|]*)\\|\\s*$"),
                                        QRegularExpression::MultilineOption);
    static const QRegularExpression name(QStringLiteral("`([^`]+)`"));
    Graph graph;
    for (auto rows = row.globalMatch(text); rows.hasNext();) {
        const QRegularExpressionMatch m = rows.next();
        QStringList deps;
        for (auto names = name.globalMatch(m.captured(2)); names.hasNext();)
            deps << names.next().captured(1);
        deps.sort();
        graph.insert(m.captured(1), deps);
    }
    return graph;
}

TEST(Build, ArchitecturePageNamesEveryTargetWithTheDependenciesItLinks)
{
    const QString built =
        ReadText(QDir(QStringLiteral(KANDRILOX_BUILD_DIR)).filePath(QStringLiteral("dependencies.txt")));
    const QString page =
        ReadText(QDir(QStringLiteral(KANDRILOX_SOURCE_DIR)).filePath(QStringLiteral("docs/architecture.md")));
    ASSERT_FALSE(built.isEmpty()) << "dependencies.txt was not written at configure time";
    ASSERT_FALSE(page.isEmpty());
    const Graph build = BuildGraph(built);
    const Graph documented = PageGraph(page);
    ASSERT_GE(build.size(), 10) << built.toStdString();

    for (auto it = build.cbegin(); it != build.cend(); ++it) {
        ASSERT_TRUE(documented.contains(it.key()))
            << it.key().toStdString() << " is built but not in docs/architecture.md's table";
        EXPECT_EQ(documented.value(it.key()), it.value())
            << it.key().toStdString() << " links " << it.value().join(QStringLiteral(", ")).toStdString()
            << "; the page says " << documented.value(it.key()).join(QStringLiteral(", ")).toStdString();
    }
    for (auto it = documented.cbegin(); it != documented.cend(); ++it)
        EXPECT_TRUE(build.contains(it.key())) << it.key().toStdString() << " is in the page but not built";
}

} // namespace
