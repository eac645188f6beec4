#include "welcomeform.h"

#include "gui/windowplacement.h"
#include "language/language.h"
#include "platform/notifier.h"
#include "platform/programfolder.h"
#include "shell/locksysteminfo.h"

#include <QFile>
#include <QKeyEvent>
#include <QPainter>
#include <QShowEvent>
#include <QTimer>
#include <QtEndian>

#include <cstdlib>

namespace {

// How much of the file's start is looked at for the bitmap signature.
constexpr qint64 SignatureProbeBytes = 101;

// The colour of the text drawn on the window: cyan.
constexpr QColor CanvasColour(0, 255, 255);

quint32 Little32(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// False when a Windows bitmap file ends before the pixels its headers
// announce: Qt's reader takes such a file and leaves the missing rows black.
// Headers it cannot follow are left to the reader.
bool BitmapIsWhole(const QByteArray &file)
{
    constexpr int FileHeader = 14;
    if (!file.startsWith("BM") || file.size() < FileHeader + 4)
        return true;
    const qint64 pixelsAt = Little32(file, 10);
    const quint32 infoSize = Little32(file, FileHeader);
    qint64 width = 0, height = 0, bitCount = 0, compression = 0, imageSize = 0;
    if (infoSize == 12 && file.size() >= FileHeader + 12) { // the OS/2 header: 16-bit sizes
        width = qFromLittleEndian<quint16>(file.constData() + 18);
        height = qFromLittleEndian<quint16>(file.constData() + 20);
        bitCount = qFromLittleEndian<quint16>(file.constData() + 24);
    } else if (infoSize >= 40 && file.size() >= FileHeader + 40) {
        width = qFromLittleEndian<qint32>(file.constData() + 18);
        height = std::abs(qint64(qFromLittleEndian<qint32>(file.constData() + 22))); // negative: top-down
        bitCount = qFromLittleEndian<quint16>(file.constData() + 28);
        compression = Little32(file, 30);
        imageSize = Little32(file, 34);
    } else {
        return false; // the headers themselves are cut short
    }
    constexpr quint32 Uncompressed = 0, BitFields = 3, AlphaBitFields = 6;
    qint64 pixelBytes = imageSize; // compressed: as the header says
    if (compression == Uncompressed || compression == BitFields || compression == AlphaBitFields)
        pixelBytes = (width * bitCount + 31) / 32 * 4 * height; // rows padded to four bytes
    return pixelsAt + pixelBytes <= file.size();
}

} // namespace

TWelcomeForm::TWelcomeForm(const kx::ProgramFolder &folder, const TLockSystemInfo &info,
                           kx::Notifier &notifier, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), Timer1(new QTimer(this)), m_folder(folder),
      m_notifier(notifier)
{
    setObjectName(QStringLiteral("WelcomeForm"));
    setWindowTitle(QStringLiteral("欢迎使用．．．．．"));
    resize(PlainWidth, PlainHeight);

    // Button-face background, as the plain splash shows it.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);

    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(ShowMs);
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, &TWelcomeForm::Timer1Timer);

    Language1 = new TLanguage(this, m_folder);
    Language1->setObjectName(QStringLiteral("Language1"));

    Timer1->start();

    FormCreate(info);
}

TWelcomeForm::~TWelcomeForm() = default;

QString TWelcomeForm::NotBitmapText()
{
    return QStringLiteral("非BMP图片，请您重新替换welcome.bmp文件");
}

void TWelcomeForm::FormCreate(const TLockSystemInfo &info)
{
    Language1->SetLanguageID(info.LanguageID);
    LoadBgImg();
}

void TWelcomeForm::LoadBgImg()
{
    m_canvasFont = font();
    m_canvasFont.setPointSize(30);

    const QString path = m_folder.Resolve(QStringLiteral("pic/NetWorkWelCome.bmp"));
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_notifier.ReportError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
        return;
    }
    QByteArray head = file.read(SignatureProbeBytes);
    file.close();
    const qsizetype zero = head.indexOf('\0');
    if (zero >= 0)
        head.truncate(zero);

    if (!head.contains("BM")) {
        m_notice = NotBitmapText();
        update();
        return;
    }

    if (!file.open(QIODevice::ReadOnly)) {
        m_notifier.ReportError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
        return;
    }
    const QByteArray bitmap = file.readAll();
    QImage image;
    if (!BitmapIsWhole(bitmap) || !image.loadFromData(bitmap, "BMP") || image.isNull()) {
        m_notifier.ReportError(QStringLiteral("Bitmap image is not valid: \"%1\"").arg(path));
        return;
    }
    m_bitmap = std::move(image);
    // No frame, so the picture fills the window exactly.
    resize(m_bitmap->size());
    update();
}

void TWelcomeForm::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    QPainter painter(this);
    if (m_bitmap) {
        painter.drawImage(0, 0, *m_bitmap);
        return;
    }
    if (m_notice.isEmpty())
        return;
    painter.setFont(m_canvasFont);
    painter.setPen(CanvasColour);
    const QRect from(100, 100, qMax(0, width() - 100), qMax(0, height() - 100));
    painter.drawText(from, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, m_notice);
}

void TWelcomeForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        kx::CentreOnScreen(*this);
        // Its time ran out before it could be shown (an error box of the
        // picture stayed open that long): it closes at once.
        if (m_timeUp)
            QTimer::singleShot(0, this, &TWelcomeForm::close);
    }
}

void TWelcomeForm::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    FormClick();
}

void TWelcomeForm::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TWelcomeForm::Timer1Timer()
{
    // Not shown yet: closing now would leave the window that is shown next
    // open for good.
    if (!isVisible()) {
        m_timeUp = true;
        return;
    }
    close();
}

void TWelcomeForm::FormClick()
{
    close();
}

void TWelcomeForm::done(int result)
{
    if (m_closed)
        return;
    m_closed = true;
    Timer1->stop();
    FormClose();
    QDialog::done(result);
}

void TWelcomeForm::FormClose()
{
    m_bitmap.reset();
}
