/*
 * Tests the main window in-process. The fixture wires a temporary program folder, an interface
 * server with canned card operations, a connection log and a recording notifier into Tfrm_main,
 * along with a factory for the network settings dialog and a callback that counts termination
 * requests. Each test drives the window through its buttons, actions or WMTrayNotify, then checks
 * visibility, modality, log rows and the fixture's counters. ModalWatchdog makes a modal loop that
 * nobody ends fail the test instead of hanging it. WhenModalLoopRuns queues the step that closes a
 * dialog before the click that opens it.
 */
#include "common/recordingnotifier.h"
#include "common/tempfolder.h"
#include "modal.h"

#include "gui/mainwindow.h"
#include "gui/setportipadder.h"
#include "platform/programfolder.h"
#include "server/cardoperations.h"
#include "server/connectionlog.h"
#include "server/interfaceserver.h"
#include "shell/locksysteminfo.h"
#include "store/socketconnection.h"

#include <QAction>
#include <QFrame>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTcpSocket>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

// The window tests send no requests; every operation fails if one arrives.
class NoCardOperations : public kx::CardOperations
{
public:
    // Fixed answers that do not depend on the card or room, and the record calls do nothing, so no
    // test here touches a real encoder or store.
    int CheckStay(const TCardInterface &) override { return 8; }
    int CheckRoom(int) override { return 17; }
    int CheckInCard(const TCardInterface &, int) override { return -1; }
    void AddCardRecord(const TCardInterface &, int) override {}
    void AddGuestRecord(const TCardInterface &, int) override {}
    int CheckOut(int) override { return 17; }
    int ReadCardInfo(TCardInterface &) override { return -1; }
    int DuplicateKey(const TCardInterface &, int) override { return -1; }
    int OneShotKey(const TCardInterface &, int) override { return -1; }
};

class MainWindow : public ::testing::Test
{
protected:
    // Members are built in declaration order, so the server and window are only constructed after
    // everything they are given exists. The lambdas capture this, so the dialog is built only when
    // the window first asks for it.
    MainWindow()
        : programFolder(folder.path()), server(ops, programFolder, log, notifier),
          window(
              log, server, [this]() -> Tfrm_setportipadder & { return NetworkSettings(); },
              [this] { ++terminateRequests; })
    {
    }

    Tfrm_setportipadder &NetworkSettings()
    {
        // Built at most once. networkSettingsCreated lets a test prove that later openings reuse
        // the same dialog. The dialog's own terminate callback feeds the same terminateRequests
        // counter as the window's.
        if (!networkSettings) {
            networkSettings = std::make_unique<Tfrm_setportipadder>(programFolder, info, socketCon, notifier,
                                                                    [this] { ++terminateRequests; });
            ++networkSettingsCreated;
        }
        return *networkSettings;
    }

    TempFolder folder;
    kx::ProgramFolder programFolder;
    RecordingNotifier notifier;
    NoCardOperations ops;
    kx::ConnectionLog log;
    kx::InterfaceServer server;
    TLockSystemInfo info;
    TSocketConnection socketCon;
    std::unique_ptr<Tfrm_setportipadder> networkSettings;
    int networkSettingsCreated = 0;
    int terminateRequests = 0;
    // Declared last so that it is constructed after, and destroyed before, the log, server and
    // dialog it refers to.
    Tfrm_main window;
};

TEST_F(MainWindow, ComponentsCarryTheirNamesAndLayout)
{
    EXPECT_EQ(window.objectName(), QStringLiteral("frm_main"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Brokan lock system interface client"));
    for (const char *name : {"lstview_connectionlist", "Splitter1", "Panel1", "BitBtn1", "BitBtn2", "BitBtn3",
                             "PopupMenu", "atn_Close", "atn_open", "atn_clean", "atn_networkseting"})
        EXPECT_NE(window.findChild<QObject *>(QLatin1String(name)), nullptr) << name;

    window.show();
    const QRect screen = window.screen()->availableGeometry();
    // Centred on the available screen area, allowing 2 pixels of rounding along x and y combined.
    EXPECT_LE((window.frameGeometry().center() - screen.center()).manhattanLength(), 2);
    EXPECT_EQ(window.Panel1->height(), 86);
    EXPECT_EQ(window.Splitter1->handleWidth(), 3);
    const struct
    {
        QPushButton *button;
        int left;
        QString caption;
    } buttons[] = {{window.BitBtn3, 112, QStringLiteral("Network setting")},
                   {window.BitBtn1, 240, QStringLiteral("Clean data")},
                   {window.BitBtn2, 368, QStringLiteral("Close")}};
    for (const auto &b : buttons) {
        EXPECT_EQ(b.button->parentWidget(), window.Panel1);
        EXPECT_EQ(b.button->geometry(), QRect(b.left, 16, 120, 60)) << b.caption.toStdString();
        EXPECT_EQ(b.button->text(), b.caption);
    }
    const QHeaderView *header = window.lstview_connectionlist->header();
    EXPECT_EQ(header->sectionSize(0), 100);
    EXPECT_EQ(header->sectionSize(1), 100);
    // The time column is 115 wide at least, and wide enough for a whole time;
    // the operation column takes what is left, so nothing scrolls sideways.
    const QString time = QStringLiteral("2026-12-11 12:37:00");
    // Column 3 holds the time and column 2 the operation text, which is why the check-in text is
    // read from column 2 below.
    EXPECT_GE(header->sectionSize(3), 115);
    EXPECT_GT(header->sectionSize(3), window.lstview_connectionlist->fontMetrics().horizontalAdvance(time));
    EXPECT_GE(header->sectionSize(2), 150);
    // The header fitting in the viewport means no horizontal scroll bar appears.
    EXPECT_LE(header->length(), window.lstview_connectionlist->viewport()->width());
    window.hide();
}

TEST_F(MainWindow, CleanDataEmptiesTheLogAndTheNextEventIsTheOnlyRow)
{
    log.AddLogRow(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"),
                  QStringLiteral("Client connection"));
    log.AddLogRow(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"),
                  QStringLiteral("Guest check in ok"));
    ASSERT_EQ(window.lstview_connectionlist->model()->rowCount(), 2);

    // BitBtn1 is "Clean data". The view shares its model with the log, so the rows disappear from
    // both.
    window.BitBtn1->click();
    EXPECT_EQ(window.lstview_connectionlist->model()->rowCount(), 0);

    log.AddLogRow(QStringLiteral("127.0.0.2"), QString(), QStringLiteral("Client disconnect"));
    const QAbstractItemModel *model = window.lstview_connectionlist->model();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->index(0, 2).data().toString(), QStringLiteral("Client disconnect"));
}

TEST_F(MainWindow, LogFollowsNewRowsWhileItsEndIsInView)
{
    QTreeView *view = window.lstview_connectionlist;
    const auto lastRowInView = [&] {
        const QModelIndex last = view->model()->index(view->model()->rowCount() - 1, 0);
        // The last row counts as in view only when its whole rectangle lies inside the viewport.
        return view->viewport()->rect().contains(view->visualRect(last));
    };
    const auto addRows = [&](int count) {
        for (int i = 0; i < count; ++i)
            log.AddLogRow(QStringLiteral("127.0.0.1"), QString(), QStringLiteral("Client connection"));
        // Lets the view process the model's inserts and any follow-up scrolling before the next
        // check.
        QCoreApplication::processEvents();
    };

    // Rows written while the window is hidden are in view when it opens.
    addRows(60);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    EXPECT_TRUE(lastRowInView());
    for (int round = 0; round < 3; ++round) {
        addRows(40);
        EXPECT_TRUE(lastRowInView()) << "round " << round;
    }

    // Scrolled back to the first rows, the view stays there.
    view->scrollToTop();
    addRows(5);
    // A scroll bar still at 0 shows that the rows added at the bottom did not pull the view down.
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(lastRowInView());
    // Back at the end, it follows again.
    view->scrollToBottom();
    addRows(5);
    EXPECT_TRUE(lastRowInView());
    window.hide();
}

TEST_F(MainWindow, MenuCloseStopsListeningDropsConnectionsAndRequestsTermination)
{
    server.Listen(QHostAddress::LocalHost, 0);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.ServerPort());
    ASSERT_TRUE(client.waitForConnected(5000));
    // Waits until the server has accepted the connection and logged it, so the close below has a
    // live connection to drop.
    QTRY_COMPARE(log.rowCount(), 1); // the server has taken the connection

    window.atn_Close->trigger();

    EXPECT_FALSE(server.IsListening());
    EXPECT_EQ(terminateRequests, 1);
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);

    // The action still asks for termination a second time even with no server left to stop.
    window.atn_Close->trigger(); // not listening any more: only the request
    EXPECT_EQ(terminateRequests, 2);
}

TEST_F(MainWindow, OpenShowsTheWindowWithoutAModalLoopAndCloseOnlyHidesIt)
{
    // A modal loop would hold trigger() until the watchdog closes the window.
    ModalWatchdog watchdog;
    for (const bool useCloseBox : {false, true}) {
        window.atn_open->trigger();
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(window.isModal());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        if (useCloseBox)
            window.close();
        else
            window.BitBtn2->click();
        EXPECT_FALSE(window.isVisible());
        // Both the Close button and the close box reject the dialog instead of accepting it, and
        // neither asks for termination.
        EXPECT_EQ(window.result(), QDialog::Rejected);
    }
    EXPECT_FALSE(watchdog.fired);
    EXPECT_EQ(terminateRequests, 0);
}

TEST_F(MainWindow, DoubleClickOpensTheHiddenWindowAndBringsBackTheShownOne)
{
    ModalWatchdog watchdog;
    // On the hidden window a double click shows it. The second double click below restores it from
    // minimised.
    window.WMTrayNotify(QSystemTrayIcon::DoubleClick);
    ASSERT_TRUE(window.isVisible());
    window.showMinimized();
    ASSERT_TRUE(window.isMinimized());

    window.WMTrayNotify(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_FALSE(watchdog.fired);
    window.BitBtn2->click();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(MainWindow, RightClickShowsTheMenuOnlyWhileTheWindowIsHidden)
{
    window.WMTrayNotify(QSystemTrayIcon::Context);
    // The menu shows asynchronously, so the test waits for it. The items are Close, a separator,
    // then Open.
    QTRY_VERIFY(window.PopupMenu->isVisible());
    const QList<QAction *> items = window.PopupMenu->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0], window.atn_Close);
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2], window.atn_open);
    EXPECT_TRUE(window.atn_open->isVisible());
    EXPECT_FALSE(window.isVisible());
    window.PopupMenu->hide();

    // Shown and minimised: the window comes back, and no menu opens.
    window.atn_open->trigger();
    window.showMinimized();
    // With the window shown, the context request restores it instead of opening the menu.
    // processEvents gives a queued popup the chance to appear if one were posted.
    window.WMTrayNotify(QSystemTrayIcon::Context);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.PopupMenu->isVisible());
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    window.BitBtn2->click();
}

TEST_F(MainWindow, OtherTrayActivityDoesNothing)
{
    // Only Context and DoubleClick act; these three reasons must leave the window and the menu
    // hidden.
    for (const auto reason :
         {QSystemTrayIcon::Trigger, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Unknown}) {
        window.WMTrayNotify(reason);
        QCoreApplication::processEvents();
        EXPECT_FALSE(window.isVisible()) << reason;
        EXPECT_FALSE(window.PopupMenu->isVisible()) << reason;
    }
}

TEST_F(MainWindow, NetworkSettingOpensTheOneDialogInNormalMode)
{
    folder.write(QStringLiteral("Kandrilox.ini"), "[SystemInfo]\nServerIp=10.0.0.5\nLocalServer=0\n");
    NetworkSettings(); // made at start-up, in start-up mode
    // Made this way, the dialog starts in start-up mode, where closing it ends the program.
    ASSERT_TRUE(networkSettings->TerminateOnClose());

    for (int opening = 0; opening < 2; ++opening) {
        ModalWatchdog watchdog;
        bool normalMode = false;
        // Queued before the click, so it runs only once the dialog's modal loop is turning events.
        // It records whether the dialog was open in normal mode, then clicks the button that ends
        // that loop and lets the BitBtn3 click return.
        WhenModalLoopRuns([&] {
            normalMode = networkSettings->isVisible() && !networkSettings->TerminateOnClose();
            networkSettings->BitBtn2->click();
        });
        window.BitBtn3->click();
        EXPECT_FALSE(watchdog.fired);
        EXPECT_TRUE(normalMode);
    }
    EXPECT_EQ(networkSettingsCreated, 1);
    // Closing from normal mode must not request termination, and both openings reuse the single
    // dialog.
    EXPECT_EQ(terminateRequests, 0);
}

TEST_F(MainWindow, WithoutNotificationAreaTheWindowOpensAndSaysWhy)
{
    // false stands for a missing notification area: the icon is still made, the window opens, and
    // the notifier gets exactly one line saying why.
    window.ShowInTray(notifier, false);
    ASSERT_NE(window.TrayIcon, nullptr);
    EXPECT_EQ(window.TrayIcon->toolTip(), QStringLiteral("Brokan lock system interface client"));
    EXPECT_FALSE(window.TrayIcon->icon().isNull());
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(notifier.lines.size(), 1);
    EXPECT_TRUE(notifier.lines.first().contains(QStringLiteral("notification area")));
    window.BitBtn2->click();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(MainWindow, WithNotificationAreaTheWindowStaysHidden)
{
    window.ShowInTray(notifier, true);
    ASSERT_NE(window.TrayIcon, nullptr);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(notifier.lines.isEmpty());
}

} // namespace
