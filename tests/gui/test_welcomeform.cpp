/*
 * Tests the welcome splash TWelcomeForm. It loads an optional picture from the program folder and
 * takes a valid bitmap's size, otherwise keeping its plain size. It shows a notice for files that
 * are not bitmaps, and closes itself on a timer, a click or Esc. Pictures are made in memory by
 * encoding filled QImages, and damaged bitmaps by cutting or patching those bytes. Drawing is
 * checked through grabs of the shown window, and closing through the finished signal under a
 * watchdog. The last test swaps in a notifier whose error report runs its own event loop, to check
 * that the timer started at creation still governs closing after that delay.
 */
#include "common/recordingnotifier.h"
#include "common/tempfolder.h"
#include "modal.h"

#include "gui/welcomeform.h"
#include "platform/programfolder.h"
#include "shell/locksysteminfo.h"

#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

const QString PicturePath = QStringLiteral("pic/NetWorkWelCome.bmp");

QByteArray Encoded(const QImage &image, const char *format)
{
    // QImage::save writes into this array through the buffer; if encoding fails the array stays
    // empty.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage Filled(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The bounding box of the cyan pixels in a grab of the window.
QRect CyanArea(const QImage &grab)
{
    // A default QRect is null, and uniting it with a pixel gives that pixel, so the result stays
    // invalid only when no cyan pixel exists.
    QRect area;
    for (int y = 0; y < grab.height(); ++y)
        for (int x = 0; x < grab.width(); ++x)
            if (grab.pixelColor(x, y) == QColor(0, 255, 255))
                area |= QRect(x, y, 1, 1);
    return area;
}

class WelcomeForm : public ::testing::Test
{
protected:
    WelcomeForm() : programFolder(folder.path()) { info.LanguageID = 1033; }

    std::unique_ptr<TWelcomeForm> MakeForm()
    {
        return std::make_unique<TWelcomeForm>(programFolder, info, notifier);
    }

    TempFolder folder;
    kx::ProgramFolder programFolder;
    TLockSystemInfo info;
    RecordingNotifier notifier;
};

TEST_F(WelcomeForm, WithoutPictureIsPlainAndClosesByItselfAfterTwoSeconds)
{
    auto form = MakeForm();
    EXPECT_EQ(form->objectName(), QStringLiteral("WelcomeForm"));
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
    // The plain size used whenever there is no valid bitmap.
    EXPECT_EQ(form->size(), QSize(600, 360));
    EXPECT_FALSE(form->WelcomeBitmap().has_value());
    EXPECT_TRUE(form->NoticeText().isEmpty());
    EXPECT_TRUE(notifier.errors.isEmpty());
    EXPECT_EQ(form->Timer1->interval(), 2000);
    // The timer is already running after construction, before the form is shown.
    EXPECT_TRUE(form->Timer1->isActive());

    ModalWatchdog watchdog;
    // exec returns when the timer closes the form; the spy proves it finished exactly once.
    QSignalSpy finished(form.get(), &QDialog::finished);
    form->exec();
    EXPECT_FALSE(watchdog.fired);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(WelcomeForm, BitmapSetsTheWindowSizeAndFillsIt)
{
    folder.write(PicturePath, Encoded(Filled(400, 300, QColor(200, 40, 40)), "BMP"));
    auto form = MakeForm();
    ASSERT_TRUE(notifier.errors.isEmpty()) << notifier.errors.join(';').toStdString();
    ASSERT_TRUE(form->WelcomeBitmap().has_value());
    EXPECT_EQ(form->size(), QSize(400, 300));
    EXPECT_TRUE(form->NoticeText().isEmpty());

    form->show();
    const QImage grab = form->grab().toImage();
    // Both corner pixels carry the picture's colour, so the bitmap fills the whole window.
    EXPECT_EQ(grab.pixelColor(0, 0), QColor(200, 40, 40));
    EXPECT_EQ(grab.pixelColor(399, 299), QColor(200, 40, 40));
    const QRect screen = form->screen()->availableGeometry();
    EXPECT_LE((form->frameGeometry().center() - screen.center()).manhattanLength(), 2);
}

TEST_F(WelcomeForm, PictureFolderAndFileMatchInAnyLetterCase)
{
    // Folder, name and extension all differ in letter case from PicturePath.
    folder.write(QStringLiteral("PIC/networkwelcome.BMP"), Encoded(Filled(320, 200, Qt::blue), "BMP"));
    auto form = MakeForm();
    EXPECT_EQ(form->size(), QSize(320, 200));
}

TEST_F(WelcomeForm, NonBitmapShowsTheReplaceNoticeInCyanAt100_100)
{
    folder.write(PicturePath, Encoded(Filled(400, 300, Qt::red), "PNG"));
    auto form = MakeForm();
    EXPECT_TRUE(notifier.errors.isEmpty());
    EXPECT_EQ(form->size(), QSize(600, 360));
    // A PNG is not a bitmap, so the form keeps its plain size and shows this notice instead of
    // reporting an error.
    EXPECT_EQ(form->NoticeText(), QStringLiteral("非BMP图片，请您重新替换welcome.bmp文件"));
    EXPECT_EQ(form->CanvasFont().pointSize(), 30);

    form->show();
    const QRect cyan = CyanArea(form->grab().toImage());
    ASSERT_TRUE(cyan.isValid()) << "no text drawn";
    // The text's top-left may start no earlier than the point (100, 100), but no more than 10
    // pixels right of it or 30 below it, which allows for glyph bearing and ascent.
    EXPECT_GE(cyan.left(), 100);
    EXPECT_GE(cyan.top(), 100);
    EXPECT_LT(cyan.left(), 110);
    EXPECT_LT(cyan.top(), 130);
}

struct HeadCase
{
    const char *name;
    QByteArray content;
    bool reportsError; // taken for a bitmap, but none
    // Whether the replace notice is shown instead.
    bool showsNotice;
};

class PictureHead : public WelcomeForm, public ::testing::WithParamInterface<HeadCase>
{
};

TEST_P(PictureHead, OnlyTheTextBeforeTheFirstZeroOfTheFirst101BytesIsTested)
{
    const HeadCase &c = GetParam();
    folder.write(PicturePath, c.content);
    auto form = MakeForm();
    EXPECT_EQ(notifier.errors.size(), c.reportsError ? 1 : 0) << notifier.errors.join(';').toStdString();
    if (c.reportsError) {
        EXPECT_TRUE(notifier.errors.value(0).contains(QStringLiteral("Bitmap image is not valid")));
    }
    EXPECT_EQ(!form->NoticeText().isEmpty(), c.showsNotice);
    EXPECT_FALSE(form->WelcomeBitmap().has_value());
    EXPECT_EQ(form->size(), QSize(600, 360));
}

// Worked cases: "hello BM world" holds the signature before any zero byte, so it is taken for a
// bitmap and fails to load; in "ab\0BM" the signature follows a zero byte, and after 101 'x' bytes
// it starts at offset 101, so neither is seen and both get the notice.
INSTANTIATE_TEST_SUITE_P(
    Files, PictureHead,
    ::testing::Values(HeadCase{"ShortFileWithSignature", "BM", true, false},
                      HeadCase{"ShortFileWithout", "GIF8", false, true},
                      HeadCase{"EmptyFile", "", false, true},
                      HeadCase{"SignatureLaterInText", "hello BM world", true, false},
                      HeadCase{"SignatureAfterZero", QByteArray("ab\0BM", 5), false, true},
                      HeadCase{"SignatureBeyond101Bytes", QByteArray(101, 'x') + "BM", false, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(WelcomeForm, BitmapCutShortIsReportedAndThePlainWindowShown)
{
    // Taken as it stands, the missing rows would show black.
    const QByteArray whole = Encoded(Filled(400, 300, Qt::red), "BMP");
    const QByteArray topDown = [&] { // a negative height: rows stored from the top
        QByteArray bytes = whole;
        // Offset 22 is the BMP info header's height; writing -300 over 300 flips the row order
        // without changing how many pixel bytes there must be.
        qToLittleEndian<qint32>(-300, bytes.data() + 22);
        return bytes;
    }();
    for (const QByteArray &damaged :
         {whole.chopped(1000), topDown.chopped(1), whole.left(54), whole.left(30)}) {
        SCOPED_TRACE(damaged.size());
        folder.write(PicturePath, damaged);
        // The notifier is shared across iterations, so its errors are cleared before each form is
        // built.
        notifier.errors.clear();
        auto form = MakeForm();
        ASSERT_EQ(notifier.errors.size(), 1);
        EXPECT_TRUE(notifier.errors[0].startsWith(QStringLiteral("Bitmap image is not valid")));
        EXPECT_FALSE(form->WelcomeBitmap().has_value());
        EXPECT_TRUE(form->NoticeText().isEmpty());
        EXPECT_EQ(form->size(), QSize(600, 360));
    }
    folder.write(PicturePath, topDown);
    notifier.errors.clear();
    // The same top-down file, whole, loads and sets the window size.
    EXPECT_EQ(MakeForm()->size(), QSize(400, 300)) << "a whole top-down bitmap is shown";
    EXPECT_TRUE(notifier.errors.isEmpty());
}

TEST_F(WelcomeForm, ClickOrEscClosesAtOnceAndOnlyOnce)
{
    folder.write(PicturePath, Encoded(Filled(200, 100, Qt::green), "BMP"));
    for (const bool byKey : {false, true}) {
        auto form = MakeForm();
        QSignalSpy finished(form.get(), &QDialog::finished);
        ModalWatchdog watchdog;
        WhenModalLoopRuns([&] {
            if (byKey)
                QTest::keyClick(form.get(), Qt::Key_Escape);
            else
                QTest::mouseClick(form.get(), Qt::LeftButton, {}, QPoint(150, 50));
            // This second click lands after the form has already closed; finished must still have
            // been emitted once.
            QTest::mouseClick(form.get(), Qt::LeftButton, {}, QPoint(10, 10));
        });
        form->exec();
        EXPECT_FALSE(watchdog.fired);
        EXPECT_EQ(finished.count(), 1);
        // The stopped timer cannot close the form a second time later.
        EXPECT_FALSE(form->Timer1->isActive());
        // The bitmap is dropped when the form closes, not when it is destroyed.
        EXPECT_FALSE(form->WelcomeBitmap().has_value()) << "released on close";
    }
}

// The error box of a damaged picture, left open by the operator for a while:
// the message box's own modal loop runs meanwhile, timers included.
class BoxLeftOpen : public RecordingNotifier
{
public:
    explicit BoxLeftOpen(int openMs) : m_openMs(openMs) {}
    void ReportError(const QString &text) override
    {
        // Records the error first, then runs a nested event loop that quits after openMs; timers
        // fire while it runs.
        RecordingNotifier::ReportError(text);
        QEventLoop box;
        QTimer::singleShot(m_openMs, &box, &QEventLoop::quit);
        box.exec();
    }

private:
    int m_openMs;
};

TEST_F(WelcomeForm, ClosesWithinTwoSecondsAfterAnErrorBoxHowLongEverItWasOpen)
{
    folder.write(PicturePath, QByteArray("BM") + QByteArray(200, '\x7f')); // passes the test, no bitmap
    // The two lengths take the two branches below if ShowMs lies between them.
    for (const int openMs : {2500, 500}) {
        SCOPED_TRACE(openMs);
        BoxLeftOpen box(openMs);
        // Built directly with this notifier, so the error report, and with it the nested loop,
        // runs inside the constructor.
        TWelcomeForm form(programFolder, info, box);
        ASSERT_EQ(box.errors.size(), 1);
        EXPECT_FALSE(form.WelcomeBitmap().has_value());
        if (openMs > TWelcomeForm::ShowMs) {
            // Its time ran out while the box was open: nothing is left to
            // wait for, and it closes as soon as it is shown.
            EXPECT_FALSE(form.Timer1->isActive());
        } else {
            // Its two seconds count from before the box, not again after it
            // (the box was open for at least openMs).
            EXPECT_TRUE(form.Timer1->isActive());
            // With a 2000 ms show time and a 500 ms box, less than 1750 ms may remain; demanding
            // only half the box's time leaves slack for timer precision.
            EXPECT_LT(form.Timer1->remainingTime(), TWelcomeForm::ShowMs - openMs / 2);
        }

        // 6000 ms is well beyond the show time, so the watchdog firing means the form never closed
        // by itself.
        ModalWatchdog watchdog(6000); // ends the test instead of hanging it
        QSignalSpy finished(&form, &QDialog::finished);
        form.exec();
        EXPECT_FALSE(watchdog.fired) << "the splash stayed open";
        EXPECT_EQ(finished.count(), 1);
        EXPECT_FALSE(form.isVisible());
    }
}

} // namespace
