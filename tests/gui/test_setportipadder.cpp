/*
 * Tests the network settings dialog Tfrm_setportipadder against a temporary program folder, a
 * settings file each test writes, and, where a connection is made, a real lockserver process. The
 * fixture hands the dialog the system info, the socket connection and a recording notifier, and
 * counts calls of its terminate callback; each test then inspects the file, these objects and the
 * notifier. The dialog has two modes, set by SetTerminateOnClose. In start-up mode, the mode a new
 * dialog has, pressing OK connects on FixedPort, and the close button or Esc asks for termination;
 * normal mode only saves. Parameterised suites cover how saved settings appear on first opening
 * and how each way of dismissing behaves in each mode.
 */
#include "common/recordingnotifier.h"
#include "common/tempfolder.h"
#include "modal.h"
#include "store/lockserverprocess.h"

#include "gui/setportipadder.h"
#include "platform/profile.h"
#include "platform/programfolder.h"
#include "shell/locksysteminfo.h"
#include "store/socketconnection.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString Section = QStringLiteral("SystemInfo");
// The text of the warning box shown when a start-up connection fails.
const QString ConnectFailed = QStringLiteral("wrong 1 Server connect failed,please reset");

// A port on loopback that nothing listens on.
quint16 ClosedPort()
{
    // Port 0 lets the system choose a free port; closing the listener right away leaves that port
    // with nothing listening on it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

class NetworkSettingsDialog : public ::testing::Test
{
protected:
    // programFolder is built from folder, which is declared before it and therefore already
    // exists.
    NetworkSettingsDialog() : programFolder(folder.path()) {}

    void WriteSettings(const QByteArray &text) { folder.write(QStringLiteral("Kandrilox.ini"), text); }
    kx::ProfileFile Settings() const { return kx::ProfileFile(programFolder.SettingsPath()); }

    std::unique_ptr<Tfrm_setportipadder> MakeDialog()
    {
        // The callback only counts requests, so the tests can check for termination without ending
        // the program.
        return std::make_unique<Tfrm_setportipadder>(programFolder, info, socketCon, notifier,
                                                     [this] { ++terminateRequests; });
    }

    TempFolder folder;
    kx::ProgramFolder programFolder;
    TLockSystemInfo info;
    TSocketConnection socketCon;
    RecordingNotifier notifier;
    int terminateRequests = 0;
};

// One first-opening case: the saved text, what the address field then shows, whether the
// local-server box is ticked, and the field's text after a single click on the box.
struct OpeningCase
{
    const char *name;
    QByteArray settings;
    QString shownText;
    bool checked;
    QString textAfterToggle;
};

class FirstOpening : public NetworkSettingsDialog, public ::testing::WithParamInterface<OpeningCase>
{
};

TEST_P(FirstOpening, ShowsTheSavedChoiceAndTogglingSwapsTheAddress)
{
    const OpeningCase &c = GetParam();
    WriteSettings(c.settings);
    auto dialog = MakeDialog();
    dialog->show();

    EXPECT_EQ(dialog->edt_ipadder->text(), c.shownText);
    EXPECT_EQ(dialog->chk_localserver->isChecked(), c.checked);
    EXPECT_EQ(dialog->edt_ipadder->isEnabled(), !c.checked);

    dialog->chk_localserver->click();
    EXPECT_EQ(dialog->edt_ipadder->text(), c.textAfterToggle);
    EXPECT_EQ(dialog->edt_ipadder->isEnabled(), c.checked);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FirstOpening,
    ::testing::Values(OpeningCase{"LocalServerOn", "[SystemInfo]\nServerIp=10.0.0.5\nLocalServer=1\n",
                                  "127.0.0.1", true, "10.0.0.5"},
                      OpeningCase{"LocalServerOff", "[SystemInfo]\nServerIp=10.0.0.5\nLocalServer=0\n",
                                  "10.0.0.5", false, "127.0.0.1"},
                      OpeningCase{"AnyNonZeroIsOn", "[systeminfo]\nserverip=10.0.0.5\nlocalserver=$10\n",
                                  "127.0.0.1", true, "10.0.0.5"},
                      OpeningCase{"NoSettingsFile", "", "127.0.0.1", true, "192.168.0.100"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NetworkSettingsDialog, CreationReadsTheSettingsWithTheFixedPortAndStartsInStartUpMode)
{
    WriteSettings("[SystemInfo]\nServerIp=10.0.0.5\nRmtPort=3000\nLocalServer=0\n");
    auto dialog = MakeDialog();
    // A new dialog is in start-up mode.
    EXPECT_TRUE(dialog->TerminateOnClose());
    EXPECT_EQ(info.ServerIp, QStringLiteral("10.0.0.5"));
    // Creation alone fills info from the file, and the port is the fixed one, not the RmtPort
    // saved there.
    EXPECT_EQ(info.ServerPort, 2008);
    EXPECT_EQ(info.LocalServer, 0);
}

TEST_F(NetworkSettingsDialog, LaterOpeningWithTheBoxAlreadyCheckedKeepsTheSavedAddress)
{
    WriteSettings("[SystemInfo]\nServerIp=10.0.0.5\nLocalServer=1\n");
    auto dialog = MakeDialog();
    dialog->SetTerminateOnClose(false);
    dialog->show();
    dialog->BitBtn2->click(); // closes without saving; the box stays checked
    ASSERT_FALSE(dialog->isVisible());

    dialog->show();
    // Unlike a first opening, a later one with the box ticked shows the saved address, disabled,
    // instead of loopback.
    EXPECT_EQ(dialog->edt_ipadder->text(), QStringLiteral("10.0.0.5"));
    EXPECT_FALSE(dialog->edt_ipadder->isEnabled());
    EXPECT_EQ(dialog->SavedServerIp(), QStringLiteral("10.0.0.5"));
}

TEST_F(NetworkSettingsDialog, OkInNormalModeSavesAndClosesWithoutTouchingTheConnection)
{
    WriteSettings("[SystemInfo]\nServerIp=10.0.0.5\nLocalServer=0\nRmtPort=3000\nHotelName=Grand\n");
    socketCon.Address = QStringLiteral("10.0.0.5");
    socketCon.Port = 3000;
    auto dialog = MakeDialog();
    dialog->SetTerminateOnClose(false);
    dialog->show();
    dialog->edt_ipadder->setText(QStringLiteral("10.9.8.7"));
    dialog->BitBtn1->click();

    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // A fresh ProfileFile is read from disk, so these checks see what was actually written.
    const kx::ProfileFile ini = Settings();
    EXPECT_EQ(ini.ReadString(Section, QStringLiteral("ServerIp"), {}), QStringLiteral("10.9.8.7"));
    EXPECT_EQ(ini.ReadInteger(Section, QStringLiteral("LocalServer"), -1), 0);
    EXPECT_EQ(ini.ReadInteger(Section, QStringLiteral("RmtPort"), -1), 3000);
    // Keys the dialog does not edit survive the save.
    EXPECT_EQ(ini.ReadString(Section, QStringLiteral("HotelName"), {}), QStringLiteral("Grand"));
    EXPECT_EQ(info.ServerIp, QStringLiteral("10.9.8.7"));
    EXPECT_EQ(info.LocalServer, 0);
    // Normal mode saves the new address but leaves the existing connection's address and port
    // alone and makes no connection.
    EXPECT_EQ(socketCon.Address, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(socketCon.Port, 3000);
    EXPECT_FALSE(socketCon.Connected());
    EXPECT_TRUE(notifier.boxes.isEmpty());
    EXPECT_TRUE(notifier.errors.isEmpty());
    EXPECT_EQ(terminateRequests, 0);
}

TEST_F(NetworkSettingsDialog, CheckedBoxSavesTheLocalAddressWhichLaterOpeningsRestore)
{
    WriteSettings("[SystemInfo]\nServerIp=10.0.0.5\nLocalServer=0\n");
    auto dialog = MakeDialog();
    dialog->SetTerminateOnClose(false);
    dialog->show();
    dialog->chk_localserver->click();
    dialog->BitBtn1->click();
    // With the box ticked, loopback is what gets saved as the server address.
    EXPECT_EQ(Settings().ReadString(Section, QStringLiteral("ServerIp"), {}), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Settings().ReadInteger(Section, QStringLiteral("LocalServer"), -1), 1);

    dialog->show();
    dialog->chk_localserver->click();
    // On the next opening the saved address is loopback, so unticking the box restores loopback
    // and enables the field.
    EXPECT_EQ(dialog->edt_ipadder->text(), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(dialog->edt_ipadder->isEnabled());
}

TEST_F(NetworkSettingsDialog, EmptyAddressIsSavedUnchanged)
{
    WriteSettings("[SystemInfo]\nServerIp=10.0.0.5\nLocalServer=0\n");
    auto dialog = MakeDialog();
    dialog->SetTerminateOnClose(false);
    dialog->show();
    dialog->edt_ipadder->clear();
    dialog->BitBtn1->click();
    // The "missing" default tells an empty saved value from an absent key.
    EXPECT_EQ(Settings().ReadString(Section, QStringLiteral("ServerIp"), QStringLiteral("missing")),
              QString());
    EXPECT_EQ(info.ServerIp, QString());
}

TEST_F(NetworkSettingsDialog, UnwritableSettingsFileIsReportedAndTheDialogStaysOpen)
{
    // A folder in the settings file's place cannot be written, whoever runs the test.
    QDir(folder.path()).mkdir(QStringLiteral("Kandrilox.ini"));
    auto dialog = MakeDialog();
    dialog->SetTerminateOnClose(false);
    dialog->show();
    dialog->chk_localserver->click();
    dialog->BitBtn1->click();

    // Exactly one error, raised by the failed write.
    ASSERT_EQ(notifier.errors.size(), 1);
    EXPECT_TRUE(notifier.errors.first().startsWith(QStringLiteral("Unable to write to ")));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(info.LocalServer, 1); // not re-read: the defaults of the creation stand
}

TEST_F(NetworkSettingsDialog, OkInStartUpModeConnectsOnTheFixedPortAndCloses)
{
    LockServerProcess server(QStringLiteral("sqlite:") + folder.file(QStringLiteral("lock.db")));
    const quint16 port = server.Start();
    ASSERT_NE(port, 0) << "lockserver did not start: " << server.Output().toStdString();
    // RmtPort names another port: start-up mode ignores it.
    WriteSettings("[SystemInfo]\nServerIp=10.0.0.5\nLocalServer=1\nRmtPort=1\n");
    auto dialog = MakeDialog();
    // Start-up mode connects on FixedPort, here the lockserver's port; the RmtPort of 1 is
    // ignored.
    dialog->FixedPort = port;
    dialog->show();
    // LocalServer=1 puts loopback in the field on first opening.
    ASSERT_EQ(dialog->edt_ipadder->text(), QStringLiteral("127.0.0.1"));
    dialog->BitBtn1->click();

    EXPECT_TRUE(notifier.boxes.isEmpty());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(socketCon.Connected());
    EXPECT_EQ(socketCon.Address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(socketCon.Port, port);
    // The name the connection reports shows it reached the lockserver, not just any listener.
    EXPECT_EQ(socketCon.ServerName(), QStringLiteral("LockInterfaceServer.TLockInterfaceServer"));
    EXPECT_EQ(terminateRequests, 0);
}

TEST_F(NetworkSettingsDialog, ListOfLockServersTheFieldEditsTheFirstAndOkKeepsTheRest)
{
    LockServerProcess server(QStringLiteral("sqlite:") + folder.file(QStringLiteral("lock.db")));
    const quint16 port = server.Start();
    ASSERT_NE(port, 0) << "lockserver did not start: " << server.Output().toStdString();
    // The rest of the list keeps its odd spacing, so the save below must copy it byte for byte.
    const QString rest = QStringLiteral(" 127.0.0.1:%1 ,lock3").arg(port);
    WriteSettings(
        QStringLiteral("[SystemInfo]\nServerIp=10.0.0.5:2010,%1\nLocalServer=0\n").arg(rest).toUtf8());
    auto dialog = MakeDialog();
    dialog->show();
    // The field shows and edits only the first entry of the comma-separated list.
    ASSERT_EQ(dialog->edt_ipadder->text(), QStringLiteral("10.0.0.5:2010"));
    // The new first entry points at a closed port, so the connection must fall through to the
    // lockserver's entry.
    const QString first = QStringLiteral("127.0.0.1:%1").arg(ClosedPort());
    dialog->edt_ipadder->setText(first);
    dialog->BitBtn1->click();

    // The edited first entry is joined back to the untouched rest with a comma.
    EXPECT_EQ(Settings().ReadString(Section, QStringLiteral("ServerIp"), {}), first + u',' + rest);
    // Start-up mode: the first that answers, in the order saved.
    EXPECT_TRUE(notifier.boxes.isEmpty());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(socketCon.Connected());
    EXPECT_EQ(socketCon.Port, port);
}

TEST_F(NetworkSettingsDialog, FailedConnectionInStartUpModeWarnsAndStaysOpenForAnotherTry)
{
    WriteSettings("[SystemInfo]\nServerIp=127.0.0.1\nLocalServer=0\n");
    auto dialog = MakeDialog();
    dialog->FixedPort = ClosedPort();
    dialog->show();
    // Focus is moved off the address field, so the check below shows that the dialog put focus
    // back there itself.
    dialog->chk_localserver->setFocus();
    dialog->BitBtn1->click();

    ASSERT_EQ(notifier.boxes.size(), 1);
    EXPECT_EQ(notifier.boxes[0].text, ConnectFailed);
    EXPECT_EQ(notifier.boxes[0].caption, QStringLiteral("wrong"));
    EXPECT_EQ(notifier.boxes[0].icon, kx::Notifier::Icon::Warning);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->focusWidget(), dialog->edt_ipadder);
    EXPECT_FALSE(socketCon.Connected());
    // The settings were saved before the attempt.
    EXPECT_EQ(Settings().ReadInteger(Section, QStringLiteral("LocalServer"), -1), 0);

    // A second OK tries again and warns again; a failure never asks for termination.
    dialog->BitBtn1->click();
    EXPECT_EQ(notifier.boxes.size(), 2);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(terminateRequests, 0);
}

// The three ways of dismissing: the dialog's close button, Esc in the address field, and close()
// as the window's close box does.
enum class Dismiss { CloseButton, EscKey, CloseBox };

struct DismissCase
{
    const char *name;
    bool startUpMode;
    Dismiss how;
    // How many terminate requests this case must produce.
    int terminateRequests;
};

class Dismissing : public NetworkSettingsDialog, public ::testing::WithParamInterface<DismissCase>
{
};

TEST_P(Dismissing, ClosesCancelledAndEndsTheProgramOnlyFromStartUpModesCloseButton)
{
    const DismissCase &c = GetParam();
    const QByteArray settings = "[SystemInfo]\nServerIp=10.0.0.5\nLocalServer=0\n";
    WriteSettings(settings);
    auto dialog = MakeDialog();
    dialog->SetTerminateOnClose(c.startUpMode);
    // Guards exec, which must return once the callback below has dismissed the dialog.
    ModalWatchdog watchdog;
    WhenModalLoopRuns([&] {
        // The field is edited first, so the unchanged file checked below proves that dismissing
        // saves nothing.
        dialog->edt_ipadder->setText(QStringLiteral("10.1.1.1"));
        switch (c.how) {
        case Dismiss::CloseButton: dialog->BitBtn2->click(); break;
        case Dismiss::EscKey: QTest::keyClick(dialog->edt_ipadder, Qt::Key_Escape); break;
        case Dismiss::CloseBox: dialog->close(); break;
        }
    });
    EXPECT_EQ(dialog->exec(), QDialog::Rejected);

    EXPECT_FALSE(watchdog.fired);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(terminateRequests, c.terminateRequests);
    // The file still holds exactly the bytes written at the start.
    EXPECT_EQ(folder.read(QStringLiteral("Kandrilox.ini")), settings);
}

INSTANTIATE_TEST_SUITE_P(Modes, Dismissing,
                         ::testing::Values(DismissCase{"StartUpClose", true, Dismiss::CloseButton, 1},
                                           DismissCase{"StartUpEsc", true, Dismiss::EscKey, 1},
                                           DismissCase{"StartUpCloseBox", true, Dismiss::CloseBox, 0},
                                           DismissCase{"NormalClose", false, Dismiss::CloseButton, 0},
                                           DismissCase{"NormalEsc", false, Dismiss::EscKey, 0},
                                           DismissCase{"NormalCloseBox", false, Dismiss::CloseBox, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(NetworkSettingsDialog, OpensCentredWithOkAsDefaultButtonFirstInTabOrder)
{
    auto dialog = MakeDialog();
    dialog->show();
    const QRect screen = dialog->screen()->availableGeometry();
    // Centred within 2 pixels of the available screen area, allowing for rounding.
    EXPECT_LE((dialog->frameGeometry().center() - screen.center()).manhattanLength(), 2);
    EXPECT_TRUE(dialog->BitBtn1->isDefault());
    // The dialog's own next focus widget is OK, so OK comes first in the tab order and Cancel
    // after it.
    EXPECT_EQ(dialog->nextInFocusChain(), dialog->BitBtn1);
    EXPECT_EQ(dialog->BitBtn1->nextInFocusChain(), dialog->BitBtn2);
}

} // namespace
