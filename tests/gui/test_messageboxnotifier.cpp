/*
 * Tests the message-box notifier by answering its boxes from inside their own modal loops.
 * AnswerNextBox hands WhenModalLoopRuns a callback that copies what the active message box shows
 * and presses its OK button, so that the blocking MessageBox and ReportError calls can return. A
 * ModalWatchdog guards each wait, so a box nobody answers fails the test instead of hanging it.
 * ShowError is checked another way: its boxes are non-modal, so the test scans the top-level
 * widgets after the calls return. It counts the visible boxes there, then checks that they are
 * gone once deferred deletes are delivered after the notifier is destroyed.
 */
#include "modal.h"

#include "gui/messageboxnotifier.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <gtest/gtest.h>

namespace {

// What one box displayed, copied out before the box is closed; the defaults remain when no message
// box was active as the callback ran.
struct Shown
{
    // NoIcon is never an expected value, so a box that was never read fails the icon check.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons;
};

// Reads the box that the notifier opens and presses its OK button.
Shown AnswerNextBox(const std::function<void()> &open)
{
    Shown shown;
    ModalWatchdog watchdog;
    WhenModalLoopRuns([&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // A modal widget that is not a message box is left alone, so nothing is copied and OK is
        // not pressed; the watchdog check below then fails.
        if (!box)
            return;
        shown = {box->icon(), box->windowTitle(), box->text(), box->standardButtons()};
        // Clicking OK ends the box's modal loop, and that is what lets open() return.
        box->button(QMessageBox::Ok)->click();
    });
    // Blocks until the box has been answered, or until the watchdog gives up.
    open();
    EXPECT_FALSE(watchdog.fired) << "the box was not answered";
    return shown;
}

TEST(MessageBoxNotifier, ShowsTheTextCaptionAndIconWithAnOkButton)
{
    kx::MessageBoxNotifier notifier;
    // Each notifier icon paired with the QMessageBox icon it must appear as; Error is shown as
    // Critical.
    const struct
    {
        kx::Notifier::Icon icon;
        QMessageBox::Icon expected;
    } cases[] = {{kx::Notifier::Icon::Information, QMessageBox::Information},
                 {kx::Notifier::Icon::Warning, QMessageBox::Warning},
                 {kx::Notifier::Icon::Error, QMessageBox::Critical}};
    for (const auto &c : cases) {
        const Shown shown = AnswerNextBox([&] {
            notifier.MessageBox(QStringLiteral("wrong 1 Server connect failed,please reset"),
                                QStringLiteral("wrong"), c.icon);
        });
        EXPECT_EQ(shown.icon, c.expected);
        EXPECT_EQ(shown.caption, QStringLiteral("wrong"));
        EXPECT_EQ(shown.text, QStringLiteral("wrong 1 Server connect failed,please reset"));
        // The box must carry exactly the OK button and no other standard button.
        EXPECT_EQ(shown.buttons, QMessageBox::Ok);
    }
}

TEST(MessageBoxNotifier, ReportsAnErrorWithItsTextUnderTheApplicationsTitle)
{
    // No application display name is set: the caption is the notifier's own.
    kx::MessageBoxNotifier notifier;
    // ReportError takes only a text; the icon and caption checked below come from the notifier
    // itself.
    const Shown shown = AnswerNextBox([&] { notifier.ReportError(QStringLiteral("Unable to write to /x")); });
    EXPECT_EQ(shown.icon, QMessageBox::Critical);
    EXPECT_EQ(shown.caption, QStringLiteral("Hotel lock system interface client"));
    EXPECT_EQ(shown.text, QStringLiteral("Unable to write to /x"));
}

TEST(MessageBoxNotifier, ShowsAnErrorWithoutWaitingAndEachTextOnce)
{
    // Armed for the whole test because ShowError must not enter a modal loop; if it did, the
    // watchdog would fire.
    ModalWatchdog watchdog; // a modal loop would hold this test up
    {
        kx::MessageBoxNotifier notifier;
        notifier.ShowError(QStringLiteral("Records store at 127.0.0.1:2008 did not answer within 30 s"));
        // A repeated text must not open a second box: the sorted list below holds it once.
        notifier.ShowError(QStringLiteral("Records store at 127.0.0.1:2008 did not answer within 30 s"));
        notifier.ShowError(QStringLiteral("Could not connect to the records store at 127.0.0.1:2008"));
        QStringList shown;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                EXPECT_EQ(box->windowTitle(), QStringLiteral("Hotel lock system interface client"));
                EXPECT_EQ(box->windowModality(), Qt::NonModal);
                shown << box->text();
            }
        }
        // Sorted because the order of the top-level widgets is not fixed.
        shown.sort();
        EXPECT_EQ(shown, QStringList({"Could not connect to the records store at 127.0.0.1:2008",
                                      "Records store at 127.0.0.1:2008 did not answer within 30 s"}));

        // Beyond the boxes it keeps open, errors go to standard error only.
        for (int i = 0; i < 2 * kx::MessageBoxNotifier::MaxOpenErrorBoxes; ++i)
            notifier.ShowError(QStringLiteral("error %1").arg(i));
        int open = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            open += qobject_cast<QMessageBox *>(w) && w->isVisible();
        // Twice the limit is sent on top of the two boxes already open, so the count matches only
        // if the surplus errors open no box at all.
        EXPECT_EQ(open, kx::MessageBoxNotifier::MaxOpenErrorBoxes);
    }
    // Delivers pending deleteLater requests, so that boxes scheduled for deletion by the
    // notifier's destruction leave the top-level list before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMessageBox *>(w)) << "the boxes close with the notifier";
    EXPECT_FALSE(watchdog.fired);
}

} // namespace
