#pragma once

#include "platform/notifier.h"

#include <QList>
#include <QPointer>

class QMessageBox;
class QWidget;

namespace kx {

// The windowed form of the notifier: modal message boxes, the system beep,
// and operator lines on standard error (the GUI has no log file either).
class MessageBoxNotifier : public Notifier
{
public:
    // The error boxes ShowError keeps open at once; beyond them an error goes
    // to standard error only, so that a flood of errors cannot bury the desk.
    static constexpr int MaxOpenErrorBoxes = 10;

    // parent: the window the boxes belong to; none gives boxes without an owner.
    explicit MessageBoxNotifier(QWidget *parent = nullptr) : m_parent(parent) {}
    // Closes the error boxes still open.
    ~MessageBoxNotifier() override;

    // A box with the error's text, the application's title (ApplicationTitle)
    // as caption and an error icon.
    void ReportError(const QString &text) override;
    // The same box, shown without a modal loop: it stays open until the user
    // answers it while everything goes on. An error whose box is still open
    // opens no second one.
    void ShowError(const QString &text) override;
    void MessageBox(const QString &text, const QString &caption, Icon icon) override;
    void Beep() override;
    void LogLine(const QString &text) override;

private:
    QWidget *m_parent;
    StderrNotifier m_stderr;
    QList<QPointer<QMessageBox>> m_errorBoxes; // open, from ShowError
};

} // namespace kx
