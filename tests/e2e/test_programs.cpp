// What a new user types first: every program answers --help and --version
// without a display, and kandrilox without one, or with one that cannot be
// opened, says what to do instead. kandrilox-nox needs no display library.

#include "common/process.h"
#include "common/tempfolder.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

struct ProgramRun
{
    // exitCode stays -1, and both outputs stay empty, when the program doesn't finish within 20
    // seconds or doesn't exit normally.
    int exitCode = -1;
    QString out, err;
};

// Runs program without any display but those named in displays (variable,
// value...), in folder when one is given.
ProgramRun RunWithoutDisplay(const QString &program, const QStringList &args,
                             const QStringList &displays = {}, const QString &folder = {})
{
    // The test runner's own display variables are removed so they can't leak into the program;
    // only the given pairs are put back.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    // displays is read as name-value pairs; a name with no value after it is ignored.
    for (qsizetype i = 0; i + 1 < displays.size(); i += 2)
        env.insert(displays[i], displays[i + 1]);
    QProcess process;
    process.setProcessEnvironment(env);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(testproc::Program(program), args);
    ProgramRun run;
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// An X display that no server holds here: neither its socket nor its lock file exists.
QString UnservedXDisplay()
{
    // A display number is free when neither its socket nor its lock file exists. The first free
    // number is returned, or an empty string if every one is taken.
    for (int n = 77; n < 200; ++n) {
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
            !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return QStringLiteral(":%1").arg(n);
    }
    return {};
}

// The no-display message must be exactly one line on standard error, with exit code 1 and nothing
// on standard output.
void ExpectNoDisplayLine(const ProgramRun &run, const QString &why)
{
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_EQ(run.out, QString());
    EXPECT_EQ(run.err.count(u'\n'), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.startsWith(u"kandrilox: no display")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(why)) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(u"kandrilox --headless runs the service without windows"))
        << run.err.toStdString();
}

// What readelf tells of a program of the program folder with these options.
QString ReadElf(const QString &program, const QStringList &options)
{
    QProcess readelf;
    // --wide keeps each entry on one line, so the patterns below match within a single line.
    readelf.start(QStringLiteral("readelf"),
                  options + QStringList{QStringLiteral("--wide"), testproc::Program(program)});
    // A failed or timed-out readelf gives an empty string, which the callers assert against.
    if (!readelf.waitForFinished(20000) || readelf.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(readelf.readAllStandardOutput());
}

// The shared libraries a program names to be loaded with it (readelf's NEEDED entries).
QStringList NeededLibraries(const QString &program)
{
    // Captures the library name between the brackets of each NEEDED line.
    static const QRegularExpression needed(QStringLiteral("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]"));
    QStringList libraries;
    for (auto it = needed.globalMatch(ReadElf(program, {QStringLiteral("--dynamic")})); it.hasNext();)
        libraries << it.next().captured(1);
    return libraries;
}

} // namespace

TEST(Programs, AnswerHelpAndVersionWithoutADisplay)
{
    for (const char *name : {"kandrilox", "kandrilox-nox", "lockserver", "hotellock-card", "frontdesk"}) {
        const QString program = QString::fromLatin1(name);
        SCOPED_TRACE(name);
        const ProgramRun help = RunWithoutDisplay(program, {QStringLiteral("--help")});
        EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
        // Help starts with "usage: " and the program's own name, and mentions --version.
        EXPECT_TRUE(help.out.startsWith(QStringLiteral("usage: ") + program + u' '))
            << help.out.toStdString();
        EXPECT_TRUE(help.out.contains(u"--version")) << help.out.toStdString();
        EXPECT_EQ(help.err, QString());

        const ProgramRun version = RunWithoutDisplay(program, {QStringLiteral("--version")});
        EXPECT_EQ(version.exitCode, 0) << version.err.toStdString();
        // Version prints the program's name and the tested version on one line, with nothing on
        // standard error.
        EXPECT_EQ(version.out, program + u' ' + QStringLiteral(KANDRILOX_TEST_VERSION) + u'\n');
        EXPECT_EQ(version.err, QString());
    }
}

TEST(Programs, KandriloxWithoutADisplaySaysSoInOneLineAndExits1)
{
    // With every display variable removed, the message names both missing variables.
    ExpectNoDisplayLine(RunWithoutDisplay(QStringLiteral("kandrilox"), {}),
                        QStringLiteral("DISPLAY and WAYLAND_DISPLAY are not set"));
}

TEST(Programs, KandriloxWithADisplayThatCannotBeOpenedSaysSoInOneLineAndExits1)
{
    // The temporary folder serves as kandrilox's home and as XDG_RUNTIME_DIR, so no Wayland socket
    // exists there.
    TempFolder home;
    const QString x = UnservedXDisplay();
    ASSERT_FALSE(x.isEmpty()) << "every X display number from 77 to 199 is taken";
    // A Wayland display is a socket in XDG_RUNTIME_DIR; nothing is there.
    const QStringList wayland = {QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-77"),
                                 QStringLiteral("XDG_RUNTIME_DIR"), home.path()};
    const struct
    {
        const char *name;
        QStringList displays;
        QString why;
    } cases[] = {
        {"X", {QStringLiteral("DISPLAY"), x}, QStringLiteral("(cannot open display ") + x + u')'},
        {"Wayland", wayland, QStringLiteral("(cannot open Wayland display wayland-77)")},
        {"both", QStringList{QStringLiteral("DISPLAY"), x} + wayland,
         QStringLiteral("(cannot open display ") + x + QStringLiteral(" nor Wayland display wayland-77)")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // In every case the message names which display failed to open, both when both are set.
        ExpectNoDisplayLine(RunWithoutDisplay(QStringLiteral("kandrilox"),
                                              {QStringLiteral("--home"), home.path()}, c.displays),
                            c.why);
    }
}

TEST(Programs, KandriloxNamesAnUnknownOptionRatherThanTheMissingDisplay)
{
    const QString x = UnservedXDisplay();
    ASSERT_FALSE(x.isEmpty());
    // The unknown option is reported with exit 2 both with no display and with one that can't be
    // opened, and the message never mentions a display.
    for (const QStringList &displays : {QStringList{}, QStringList{QStringLiteral("DISPLAY"), x}}) {
        SCOPED_TRACE(displays.join(u'=').toStdString());
        const ProgramRun run =
            RunWithoutDisplay(QStringLiteral("kandrilox"), {QStringLiteral("--bogus")}, displays);
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.startsWith(u"kandrilox: Unknown option 'bogus'")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(u"usage: kandrilox ")) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(u"display")) << run.err.toStdString();
    }
}

TEST(Programs, KandriloxNoxNeedsNoDisplayLibrary)
{
    // The pattern is anchored at the start of the library name, so only display libraries match.
    static const QRegularExpression display(
        QStringLiteral("^lib(Qt6(Widgets|Gui|OpenGL|XcbQpa)|xcb|X11|GL|EGL|wayland-)"));
    const QStringList nox = NeededLibraries(QStringLiteral("kandrilox-nox"));
    // Requiring libQt6Core.so.6 shows the list was really read; an empty list would pass the loop
    // below without checking anything.
    ASSERT_TRUE(nox.contains(QStringLiteral("libQt6Core.so.6"))) << nox.join(u' ').toStdString();
    for (const QString &library : nox)
        EXPECT_FALSE(display.match(library).hasMatch()) << library.toStdString();
    // The same reading finds them where they are.
    EXPECT_TRUE(NeededLibraries(QStringLiteral("kandrilox")).contains(QStringLiteral("libQt6Widgets.so.6")));
}

TEST(Programs, KandriloxNoxTakesTheHeadlessOptionOfKandrilox)
{
    const ProgramRun run = RunWithoutDisplay(QStringLiteral("kandrilox-nox"),
                                             {QStringLiteral("--headless"), QStringLiteral("--bogus")});
    EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
    EXPECT_TRUE(run.err.startsWith(u"kandrilox-nox: Unknown option 'bogus'")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(u"usage: kandrilox-nox ")) << run.err.toStdString();
}

// A network service that parses outside input is built hardened: a
// position-independent executable, relocations read-only and bound at start,
// stack canaries, and in an optimised build the checked libc calls.
TEST(Programs, AreBuiltHardened)
{
    for (const char *name :
         {"kandrilox", "kandrilox-nox", "lockserver", "pmslink", "hotellock-card", "frontdesk"}) {
        SCOPED_TRACE(name);
        const QString elf =
            ReadElf(QString::fromLatin1(name), {QStringLiteral("--program-headers"),
                                                QStringLiteral("--dynamic"), QStringLiteral("--dyn-syms")});
        ASSERT_FALSE(elf.isEmpty());
        // PIE must appear in the FLAGS_1 entry and BIND_NOW in the FLAGS entry. GNU_RELRO is a
        // program header, and __stack_chk_fail shows stack canaries are in use.
        EXPECT_TRUE(elf.contains(QRegularExpression(QStringLiteral("\\(FLAGS_1\\).*\\bPIE\\b"))));
        EXPECT_TRUE(elf.contains(QRegularExpression(QStringLiteral("\\(FLAGS\\).*\\bBIND_NOW\\b"))));
        EXPECT_TRUE(elf.contains(u"GNU_RELRO"));
        EXPECT_TRUE(elf.contains(u"__stack_chk_fail"));
        // __printf_chk is required only when the build is fortified.
        if (KANDRILOX_TEST_FORTIFIED) {
            EXPECT_TRUE(elf.contains(u"__printf_chk"));
        }
    }
}

TEST(Programs, EveryProgramExits2ForAWrongCommandLineAnd1ForAFailure)
{
    TempFolder scratch;
    // The path lies in a subfolder that doesn't exist, so no database can be opened there.
    const QString missing = scratch.file(QStringLiteral("none/lock.db"));
    const struct
    {
        const char *program;
        QStringList args;
        int exitCode;
    } cases[] = {
        {"kandrilox", {"--bogus"}, 2},
        {"kandrilox-nox", {"--port", "port"}, 2},
        {"lockserver", {"--bogus"}, 2},
        {"lockserver", {"rooms", "add", "abc"}, 2},
        {"lockserver", {"frobnicate"}, 2},
        {"lockserver", {"--database", "sqlite:" + missing, "records"}, 1},
        {"lockserver", {"--check", "--database", "sqlite:" + missing}, 1},
        {"hotellock-card", {"fold"}, 2},
        {"hotellock-card",
         {"--ini", scratch.file(QStringLiteral("none/Kandrilox.ini")), "show"},
         1}, // no card
        {"frontdesk", {"--bogus"}, 2},
        {"frontdesk", {"--port", "1", "--timeout", "1000", "read"}, 1}, // nothing listens: no reply
        {"pmslink", {"--bogus"}, 2},
        {"pmslink", {"--encoder", "1=127.0.0.1:1", "--fias", "127.0.0.1:1", "--config", missing}, 1},
        {"fias-pms", {"--bogus"}, 2},
        {"fias-pms", {"--listen", "192.0.2.1:1"}, 1}, // not an address of this computer
    };
    for (const auto &c : cases) {
        const QString program = QString::fromLatin1(c.program);
        SCOPED_TRACE((program + u' ' + c.args.join(u' ')).toStdString());
        // Running in the scratch folder means any default lock.db would be created where the check
        // below looks.
        const ProgramRun run = RunWithoutDisplay(program, c.args, {}, scratch.path());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        // Each failure must print something on one of the two streams.
        EXPECT_FALSE((run.err + run.out).isEmpty()) << "no word of what went wrong";
    }
    // lockserver's default database is lock.db in the current folder.
    EXPECT_FALSE(QFile::exists(missing) || QFile::exists(scratch.file(QStringLiteral("lock.db"))))
        << "a wrong command line made a database";
}
