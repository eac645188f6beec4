/*
 * Turns notifier calls into Qt message boxes, and forwards operator lines to a standard-error
 * notifier. `ShowError` opens non-modal boxes that delete themselves when answered. It tracks them
 * through guarded pointers, which turn null on deletion, to skip duplicates and cap how many are
 * open; overflow goes to standard error.
 */
#include "messageboxnotifier.h"

#include "shell/system.h"

#include <QApplication>
#include <QMessageBox>
#include <utility>

namespace kx {
namespace {

QMessageBox::Icon ToBoxIcon(Notifier::Icon icon)
{
    switch (icon) {
    case Notifier::Icon::Information: return QMessageBox::Information;
    case Notifier::Icon::Warning: return QMessageBox::Warning;
    case Notifier::Icon::Error: return QMessageBox::Critical;
    }
    // Reached only for a value outside the three listed cases.
    return QMessageBox::NoIcon;
}

} // namespace

MessageBoxNotifier::~MessageBoxNotifier()
{
    // Boxes already answered are null here, and deleting null does nothing.
    for (const QPointer<QMessageBox> &box : std::as_const(m_errorBoxes))
        delete box;
}

void MessageBoxNotifier::ReportError(const QString &text)
{
    MessageBox(text, ApplicationTitle, Icon::Error);
}

void MessageBoxNotifier::ShowError(const QString &text)
{
    // Pruned first so that the duplicate check and the cap below count only boxes still open; for
    // example, with ten open, an eleventh distinct error goes to standard error.
    m_errorBoxes.removeAll(nullptr); // answered
    for (const QPointer<QMessageBox> &box : std::as_const(m_errorBoxes)) {
        if (box->text() == text)
            return;
    }
    if (m_errorBoxes.size() >= MaxOpenErrorBoxes) {
        m_stderr.ReportError(text);
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Critical, ApplicationTitle, text, QMessageBox::Ok, m_parent);
    box->setObjectName(QStringLiteral("MessageBox"));
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_errorBoxes.append(box);
    box->show();
}

void MessageBoxNotifier::MessageBox(const QString &text, const QString &caption, Icon icon)
{
    QMessageBox box(ToBoxIcon(icon), caption, text, QMessageBox::Ok, m_parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    // Blocks in a modal loop until the user answers.
    box.exec();
}

void MessageBoxNotifier::Beep()
{
    QApplication::beep();
}

void MessageBoxNotifier::LogLine(const QString &text)
{
    m_stderr.LogLine(text);
}

} // namespace kx
