// kandrilox as a person meets it: the real program on a virtual X display
// (Xvfb) with a window manager (openbox) and a notification area (trayer).
// What the window system shows is read over X; clicks and keys go through the
// X server (xdotool), so that a window blocking the tray icon shows here.

#include "common/process.h"
#include "common/tempfolder.h"
#include "frames/frames.h"
#include "store/lockserverprocess.h"
#include "xwindows.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

bool UnderCi()
{
    return qEnvironmentVariable("CI") == u"true";
}

template <typename Condition> bool WaitUntil(Condition condition, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

void Stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Xvfb, openbox and trayer, for the tests of this file.
class XSession
{
public:
    ~XSession()
    {
        for (QProcess *p : {&m_tray, &m_windowManager, &m_server})
            Stop(*p);
    }

    // Starts the three; gives what went wrong, empty when all runs.
    QString Start()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            m_noServer = true;
            return QStringLiteral("Xvfb is not installed (scripts/deps.sh installs it)");
        }
        // -displayfd 1: Xvfb picks a free display and writes its number on standard output.
        m_server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                              QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp")});
        const QDeadlineTimer deadline(10000);
        while (!m_server.canReadLine() && m_server.state() != QProcess::NotRunning && !deadline.hasExpired())
            m_server.waitForReadyRead(100);
        if (!m_server.canReadLine()) {
            m_noServer = true;
            return QStringLiteral("Xvfb did not start (state %1): %2")
                .arg(m_server.state())
                .arg(QString::fromLocal8Bit(m_server.readAllStandardError()));
        }
        m_display = ':' + m_server.readLine().trimmed();

        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_display));
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir.path());
        // Qt takes the session bus's notification area where one exists, and a
        // platform named in the environment: neither would be this display's.
        for (const char *name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
            m_environment.remove(QString::fromLatin1(name));

        XWindows x(m_display);
        if (!x.Connected())
            return QStringLiteral("cannot connect to Xvfb on ") + QString::fromLatin1(m_display);
        if (QString error = StartHelper(m_windowManager, QStringLiteral("openbox"), {},
                                        [&] { return x.HasRootProperty("_NET_SUPPORTING_WM_CHECK"); });
            !error.isEmpty())
            return error;
        if (QString error =
                StartHelper(m_tray, QStringLiteral("trayer"),
                            {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                             QStringLiteral("right"), QStringLiteral("--widthtype"),
                             QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24")},
                            [&] { return x.SelectionOwner("_NET_SYSTEM_TRAY_S0") != XCB_NONE; });
            !error.isEmpty())
            return error;
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            return QStringLiteral("xdotool is not installed (scripts/deps.sh installs it)");
        return {};
    }

    // True when it was the X server itself that could not run.
    bool NoServer() const { return m_noServer; }
    const QByteArray &Display() const { return m_display; }
    const QProcessEnvironment &Environment() const { return m_environment; }

private:
    template <typename Ready>
    QString StartHelper(QProcess &process, const QString &name, const QStringList &arguments, Ready ready)
    {
        const QString program = QStandardPaths::findExecutable(name);
        if (program.isEmpty())
            return name + QStringLiteral(" is not installed (scripts/deps.sh installs it)");
        process.setProcessEnvironment(m_environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!WaitUntil([&] { return ready() || process.state() == QProcess::NotRunning; }) || !ready())
            return name + QStringLiteral(" did not come up: ") + QString::fromLocal8Bit(process.readAll());
        return {};
    }

    QProcess m_server;
    QProcess m_windowManager;
    QProcess m_tray;
    QTemporaryDir m_runtimeDir;
    QByteArray m_display;
    QProcessEnvironment m_environment;
    bool m_noServer = false;
};

class Desktop : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_session = new XSession;
        s_error = s_session->Start();
    }
    static void TearDownTestSuite()
    {
        delete s_session;
        s_session = nullptr;
    }

    void SetUp() override
    {
        if (!s_error.isEmpty()) {
            if (s_session->NoServer() && !UnderCi())
                GTEST_SKIP() << "no X server can run here: " << s_error.toStdString();
            FAIL() << s_error.toStdString();
        }
        m_x = std::make_unique<XWindows>(s_session->Display());
        ASSERT_TRUE(m_x->Connected());
        for (const char *name : {"Db/EncodeMsg.ini", "pic/HLS.ICO", "pic/NetWorkWelCome.bmp"}) {
            const QString file = QString::fromLatin1(name);
            QDir().mkpath(QFileInfo(m_home.file(file)).absolutePath());
            ASSERT_TRUE(QFile::copy(testproc::Program(file), m_home.file(file))) << name;
        }
    }

    void TearDown() override
    {
        for (auto &p : m_programs)
            Stop(*p);
    }

    void WriteSettings(quint16 storePort)
    {
        m_home.write(QStringLiteral("Kandrilox.ini"),
                     QStringLiteral("[SystemInfo]\nServerIp=127.0.0.1\nRmtPort=%1\n[Encoder]\nLibrary=%2\n"
                                    "CardFile=%3\n")
                         .arg(storePort)
                         .arg(testproc::Program(QStringLiteral("libhotellock.so")), m_home.file("card.bin"))
                         .toUtf8());
    }

    QProcess &StartKandrilox()
    {
        auto &process = m_programs.emplace_back(std::make_unique<QProcess>());
        process->setProcessEnvironment(s_session->Environment());
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(
            testproc::Program(QStringLiteral("kandrilox")),
            {QStringLiteral("--home"), m_home.path(), QStringLiteral("--port"), QStringLiteral("0")});
        EXPECT_TRUE(process->waitForStarted());
        return *process;
    }

    // Starts kandrilox and gives its front-desk port, once it serves.
    quint16 StartServing(QProcess *&process)
    {
        process = &StartKandrilox();
        QString earlier;
        const quint16 port = testproc::WaitForListening(*process, &earlier);
        EXPECT_NE(port, 0) << earlier.toStdString();
        return port;
    }

    // A records store with room 101 and a blank card on the encoder, named
    // in the settings.
    std::unique_ptr<LockServerProcess> StartStore(const QStringList &extra = {}, quint16 port = 0)
    {
        const QString url = QStringLiteral("sqlite:") + m_home.file(QStringLiteral("lock.db"));
        EXPECT_EQ(LockServerProcess::RunCommand(
                      url, {QStringLiteral("rooms"), QStringLiteral("add"), QStringLiteral("101")}),
                  0);
        auto store = std::make_unique<LockServerProcess>(url, extra);
        EXPECT_NE(store->Start(port), 0) << store->Output().toStdString();
        if (port == 0) {
            WriteSettings(store->Port());
            QProcess card;
            card.start(testproc::Program(QStringLiteral("hotellock-card")),
                       {QStringLiteral("--ini"), m_home.file(QStringLiteral("Kandrilox.ini")),
                        QStringLiteral("place"), QStringLiteral("--serial"), QStringLiteral("78563412")});
            EXPECT_TRUE(card.waitForFinished(10000) && card.exitCode() == 0);
        }
        return store;
    }

    // Sends one frame on the connection and gives the reply that comes within timeoutMs.
    static QByteArray Request(QTcpSocket &desk, const QByteArray &frame, int timeoutMs = 10000)
    {
        desk.write(frame);
        desk.flush();
        QByteArray reply;
        const QDeadlineTimer deadline(timeoutMs);
        while (reply.size() < 7 && !deadline.hasExpired()) {
            desk.waitForReadyRead(100);
            reply += desk.readAll();
        }
        return reply;
    }

    // The tray icon of the process: its window that the tray host embedded.
    xcb_window_t WaitForTrayIcon(const QProcess &process)
    {
        xcb_window_t icon = XCB_NONE;
        WaitUntil(
            [&] {
                for (const xcb_window_t w : m_x->VisibleWindowsOf(process.processId())) {
                    if (m_x->InsideClass(w, "trayer"))
                        icon = w;
                }
                return icon != XCB_NONE;
            },
            20000);
        return icon;
    }

    // The one dialog window (main window, message box, settings dialog) that
    // the process shows, other than except; XCB_NONE when none comes.
    xcb_window_t WaitForDialog(const QProcess &process, xcb_window_t except = XCB_NONE)
    {
        xcb_window_t shown = XCB_NONE;
        WaitUntil(
            [&] {
                std::vector<xcb_window_t> dialogs;
                for (const xcb_window_t w : m_x->VisibleWindowsOf(process.processId())) {
                    if (w != except && m_x->Types(w).contains(u"_NET_WM_WINDOW_TYPE_DIALOG"))
                        dialogs.push_back(w);
                }
                shown = dialogs.size() == 1 ? dialogs.front() : XCB_NONE;
                return shown != XCB_NONE;
            },
            20000);
        return shown;
    }

    // A pop-up menu of the process: a shown window that bypasses the window
    // manager and is neither the tray icon nor a tool tip.
    bool MenuShown(const QProcess &process, xcb_window_t icon)
    {
        for (const xcb_window_t w : m_x->VisibleWindowsOf(process.processId())) {
            if (w != icon && m_x->OverrideRedirect(w) &&
                !m_x->Types(w).contains(u"_NET_WM_WINDOW_TYPE_TOOLTIP"))
                return true;
        }
        return false;
    }

    bool ToolTipShown(const QProcess &process)
    {
        for (const xcb_window_t w : m_x->VisibleWindowsOf(process.processId())) {
            if (m_x->Types(w).contains(u"_NET_WM_WINDOW_TYPE_TOOLTIP"))
                return true;
        }
        return false;
    }

    static void Xdo(const QStringList &arguments)
    {
        QProcess xdotool;
        xdotool.setProcessEnvironment(s_session->Environment());
        xdotool.start(QStringLiteral("xdotool"), arguments);
        ASSERT_TRUE(xdotool.waitForFinished(10000));
        ASSERT_EQ(xdotool.exitCode(), 0)
            << arguments.join(u' ').toStdString() << ": " << xdotool.readAllStandardError().toStdString();
    }
    static QString Id(xcb_window_t w) { return QString::number(w); }
    static void Press(xcb_window_t w, const QString &key)
    {
        Xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), Id(w), QStringLiteral("key"), key});
    }
    // Clicks (twice: a double click) the middle of the 22 by 22 tray icon.
    static void Click(xcb_window_t icon, int button, int times = 1)
    {
        Xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), Id(icon), QStringLiteral("11"),
             QStringLiteral("11"), QStringLiteral("click"), QStringLiteral("--repeat"),
             QString::number(times), QStringLiteral("--delay"), QStringLiteral("80"),
             QString::number(button)});
    }

    static std::string Output(QProcess &process) { return process.readAll().toStdString(); }

    static XSession *s_session;
    static QString s_error;
    std::unique_ptr<XWindows> m_x;
    TempFolder m_home;
    std::vector<std::unique_ptr<QProcess>> m_programs;
};

XSession *Desktop::s_session = nullptr;
QString Desktop::s_error;

TEST_F(Desktop, CaptionsAreExactlyTheSystemsTexts)
{
    // No records store on port 1: the warning and the network settings come up.
    WriteSettings(1);
    QProcess &first = StartKandrilox();
    const xcb_window_t wrong = WaitForDialog(first);
    ASSERT_NE(wrong, XCB_NONE) << Output(first);
    EXPECT_EQ(m_x->Caption(wrong), "wrong");

    // A second copy for the same folder says so and ends.
    QProcess &second = StartKandrilox();
    const xcb_window_t sorry = WaitForDialog(second);
    ASSERT_NE(sorry, XCB_NONE) << Output(second);
    EXPECT_EQ(m_x->Caption(sorry), "Sorry!");
    Press(sorry, QStringLiteral("Return"));
    ASSERT_TRUE(second.waitForFinished(10000));
    // 1 (it was 0): the refused second copy did not start.
    EXPECT_EQ(second.exitCode(), 1);

    Press(wrong, QStringLiteral("Return"));
    const xcb_window_t settings = WaitForDialog(first, wrong);
    ASSERT_NE(settings, XCB_NONE) << Output(first);
    EXPECT_EQ(m_x->Caption(settings), "Network setting");
    Press(settings, QStringLiteral("Escape")); // "Close" in start-up: the program ends
    ASSERT_TRUE(first.waitForFinished(20000)) << Output(first);
    EXPECT_EQ(first.exitCode(), 0) << Output(first);

    // An error box has the application's title: a splash picture that passes
    // the bitmap test but is none, with a records store that answers.
    LockServerProcess store(QStringLiteral("sqlite:") + m_home.file(QStringLiteral("lock.db")));
    ASSERT_NE(store.Start(), 0) << store.Output().toStdString();
    WriteSettings(store.Port());
    m_home.write(QStringLiteral("pic/NetWorkWelCome.bmp"), QByteArray("BM") + QByteArray(200, '\x7f'));
    QProcess &third = StartKandrilox();
    const xcb_window_t error = WaitForDialog(third);
    ASSERT_NE(error, XCB_NONE) << Output(third);
    EXPECT_EQ(m_x->Caption(error), "Hotel lock system interface client");
    Press(error, QStringLiteral("Return"));
}

TEST_F(Desktop, TrayIconAnswersWhileTheMainWindowIsOpen)
{
    LockServerProcess store(QStringLiteral("sqlite:") + m_home.file(QStringLiteral("lock.db")));
    ASSERT_NE(store.Start(), 0) << store.Output().toStdString();
    WriteSettings(store.Port());
    QProcess &kandrilox = StartKandrilox();

    // The icon: the program's window that the tray host embedded, after the splash.
    const xcb_window_t icon = WaitForTrayIcon(kandrilox);
    ASSERT_NE(icon, XCB_NONE) << Output(kandrilox);

    // Window hidden: a right click opens the menu.
    Click(icon, 3);
    ASSERT_TRUE(WaitUntil([&] { return MenuShown(kandrilox, icon); })) << "no menu on a right click";
    Xdo({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(WaitUntil([&] { return !MenuShown(kandrilox, icon); }));

    // A double click opens the main window.
    Click(icon, 1, 2);
    const xcb_window_t window = WaitForDialog(kandrilox);
    ASSERT_NE(window, XCB_NONE) << Output(kandrilox);
    EXPECT_EQ(m_x->Caption(window), "Brokan lock system interface client");

    // Minimised, it comes back on a right click (with no menu) and on a double click.
    constexpr quint32 Normal = 1, Iconic = 3;
    for (const int clicks : {1, 2}) {
        SCOPED_TRACE(clicks == 1 ? "right click" : "double click");
        Xdo({QStringLiteral("windowminimize"), QStringLiteral("--sync"), Id(window)});
        ASSERT_TRUE(WaitUntil([&] { return m_x->WmState(window) == Iconic; }));
        Click(icon, clicks == 1 ? 3 : 1, clicks);
        EXPECT_TRUE(WaitUntil([&] { return m_x->WmState(window) == Normal && m_x->Viewable(window); }))
            << "the window stayed minimised";
        QThread::msleep(300); // time for a menu to show, were one opened
        EXPECT_FALSE(MenuShown(kandrilox, icon));
    }

    // The tool tip shows over the icon while the window is open.
    Xdo({QStringLiteral("mousemove"), QStringLiteral("400"), QStringLiteral("400")});
    Xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), Id(icon), QStringLiteral("10"),
         QStringLiteral("10")});
    EXPECT_TRUE(WaitUntil([&] { return ToolTipShown(kandrilox); })) << "no tool tip over the icon";

    kandrilox.terminate();
    ASSERT_TRUE(kandrilox.waitForFinished(10000));
    EXPECT_EQ(kandrilox.exitCode(), 0) << Output(kandrilox);
}

TEST_F(Desktop, AnOpenErrorBoxHoldsUpNoRequestAndFurtherErrorsShowBesideIt)
{
    auto store = StartStore();
    const quint16 storePort = store->Port();
    QProcess *kandrilox = nullptr;
    const quint16 port = StartServing(kandrilox);
    ASSERT_NE(port, 0);
    QTcpSocket desk;
    desk.connectToHost(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(desk.waitForConnected(5000));

    // The records store is gone: the check-in fails with an error box and no reply.
    store.reset();
    EXPECT_EQ(Request(desk, testframes::CheckInExample, 3000), QByteArray());
    const xcb_window_t first = WaitForDialog(*kandrilox);
    ASSERT_NE(first, XCB_NONE) << Output(*kandrilox);
    EXPECT_EQ(m_x->Caption(first), "Hotel lock system interface client");

    // With the box left open, the store back: the next check-in is served.
    store = StartStore({}, storePort);
    EXPECT_EQ(testframes::ToHex(Request(desk, testframes::CheckInExample)), "02 00 00 00 00 00 03")
        << Output(*kandrilox);

    // Another error shows beside the first, which is still open: a store that
    // asks for a station key this station does not have.
    store.reset();
    const QString keys = m_home.write(QStringLiteral("stations.keys"), "front 0123456789abcdef0123\n");
    QFile::setPermissions(keys, QFile::ReadOwner | QFile::WriteOwner);
    store = StartStore({QStringLiteral("--key-file"), keys}, storePort);
    EXPECT_EQ(Request(desk, testframes::Frame('B', "|R101"), 3000), QByteArray());
    const xcb_window_t second = WaitForDialog(*kandrilox, first);
    ASSERT_NE(second, XCB_NONE) << Output(*kandrilox);
    EXPECT_TRUE(m_x->Viewable(first));
    Press(second, QStringLiteral("Return"));
    Press(first, QStringLiteral("Return"));
}

TEST_F(Desktop, CloseWhileARequestWaitsForTheStoreEndsTheProgramAtOnceAndItStartsAgain)
{
    auto store = StartStore();
    QProcess *kandrilox = nullptr;
    const quint16 port = StartServing(kandrilox);
    ASSERT_NE(port, 0);
    const xcb_window_t icon = WaitForTrayIcon(*kandrilox);
    ASSERT_NE(icon, XCB_NONE) << Output(*kandrilox);

    // A check-in; then the store stops answering, and a check-out waits for
    // it on the connection the check-in opened.
    QTcpSocket desk;
    desk.connectToHost(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(desk.waitForConnected(5000));
    ASSERT_EQ(testframes::ToHex(Request(desk, testframes::CheckInExample)), "02 00 00 00 00 00 03");
    ASSERT_EQ(::kill(pid_t(store->Pid()), SIGSTOP), 0);
    EXPECT_EQ(Request(desk, testframes::Frame('B', "|R101"), 1000), QByteArray());

    // "Close" from the tray menu: the program ends at once, not when the store's timeout has passed.
    Click(icon, 3);
    ASSERT_TRUE(WaitUntil([&] { return MenuShown(*kandrilox, icon); })) << "no menu on a right click";
    Xdo({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")});
    EXPECT_TRUE(kandrilox->waitForFinished(5000)) << "still running";
    EXPECT_EQ(kandrilox->exitCode(), 0) << Output(*kandrilox);
    ::kill(pid_t(store->Pid()), SIGCONT);

    // A new start for the same folder is not refused as "already running".
    QProcess *again = nullptr;
    EXPECT_NE(StartServing(again), 0) << Output(*again);
}

TEST_F(Desktop, ASplashPictureCutShortGivesAnErrorBoxAndThePlainWindow)
{
    // A red bitmap of 400 by 300 (24 bits, rows of 1200 bytes) with its last
    // kilobyte cut off: shown as it stands, its missing rows would be black.
    QByteArray bitmap(54, '\0');
    const auto put = [&](int at, quint32 value, int size) {
        for (int i = 0; i < size; ++i)
            bitmap[at + i] = char(value >> (8 * i));
    };
    bitmap[0] = 'B';
    bitmap[1] = 'M';
    put(2, 54 + 1200 * 300, 4); // file size
    put(10, 54, 4);             // where the pixels begin
    put(14, 40, 4);             // the header's size
    put(18, 400, 4);
    put(22, 300, 4);
    put(26, 1, 2);  // planes
    put(28, 24, 2); // bits per pixel
    for (int i = 0; i < 400 * 300; ++i)
        bitmap += QByteArray("\x00\x00\xff", 3);
    m_home.write(QStringLiteral("pic/NetWorkWelCome.bmp"), bitmap.chopped(1024));
    auto store = StartStore();

    QProcess &kandrilox = StartKandrilox();
    const xcb_window_t error = WaitForDialog(kandrilox);
    ASSERT_NE(error, XCB_NONE) << Output(kandrilox);
    EXPECT_EQ(m_x->Caption(error), "Hotel lock system interface client");
    Press(error, QStringLiteral("Return"));
    const xcb_window_t splash = WaitForDialog(kandrilox, error);
    ASSERT_NE(splash, XCB_NONE) << Output(kandrilox);
    EXPECT_EQ(m_x->Caption(splash), "欢迎使用．．．．．");
    EXPECT_EQ(m_x->Size(splash), std::make_pair(600, 360)) << "the plain window";
}

} // namespace
