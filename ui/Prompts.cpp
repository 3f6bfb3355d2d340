/*
 * Routes every modal dialog through one replaceable Prompts object. instance() returns an
 * installed fake when one is set, and otherwise a static QtPrompts that opens real Qt dialogs. The
 * static shorthands also go through instance(), so tests can script them. Message and choice boxes
 * bound their texts with BoundedText::shown and show them as plain text, while the other calls
 * pass straight to QInputDialog, QFileDialog and QDesktopServices.
 */
#include "ui/Prompts.h"

#include "rpc/BoundedText.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>

namespace {

// Not owned: install stores the pointer as given, so the caller keeps the fake alive until it
// installs nullptr again.
Prompts* g_installed = nullptr;

QMessageBox::Icon iconFor(PromptKind kind)
{
    switch (kind) {
    case PromptKind::Information:
        return QMessageBox::Information;
    case PromptKind::Warning:
        return QMessageBox::Warning;
    case PromptKind::Critical:
        return QMessageBox::Critical;
    case PromptKind::Question:
        return QMessageBox::Question;
    default:
        // Kinds that are not boxes reach here only if passed to message or choice, and they get a
        // box with no icon.
        return QMessageBox::NoIcon;
    }
}

// Box texts carry values from outside (account labels from an imported file,
// node and runtime messages): they are shown as written, never read as
// markup, which could hide the rest of a warning. Set after the informative
// text exists, so that label follows too. (Each text is also bounded as a
// whole, whatever sentence a screen put around such a value.)
void showAsPlainText(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText);
    // The label is found by Qt's internal object name; if it is not found, only the main text is
    // switched.
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
}

} // namespace

Prompts& Prompts::instance()
{
    // Built on the first call and kept for the program's life, so it is there whenever nothing is
    // installed.
    static QtPrompts real;
    return g_installed ? *g_installed : real;
}

void Prompts::install(Prompts* prompts)
{
    g_installed = prompts;
}

void Prompts::information(QWidget* parent, const QString& title, const QString& text)
{
    instance().message(PromptKind::Information, parent, title, text);
}

void Prompts::warning(QWidget* parent, const QString& title, const QString& text)
{
    instance().message(PromptKind::Warning, parent, title, text);
}

void Prompts::critical(QWidget* parent, const QString& title, const QString& text)
{
    instance().message(PromptKind::Critical, parent, title, text);
}

QMessageBox::StandardButton QtPrompts::message(PromptKind kind, QWidget* parent, const QString& title,
                                               const QString& text, QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(iconFor(kind), title, BoundedText::shown(text), buttons, parent);
    showAsPlainText(box);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    box.exec();
    // Maps the clicked button back to its standard value; a null or non-standard button gives
    // NoButton.
    return box.standardButton(box.clickedButton());
}

int QtPrompts::choice(PromptKind kind, QWidget* parent, const QString& title, const QString& text,
                      const QString& informativeText, const QList<PromptButton>& buttons, int defaultIndex)
{
    QMessageBox box(iconFor(kind), title, BoundedText::shown(text), QMessageBox::NoButton, parent);
    if (!informativeText.isEmpty())
        box.setInformativeText(BoundedText::shown(informativeText));
    showAsPlainText(box);
    // Kept in the same order as buttons, so a position here is the caller's index.
    QList<QAbstractButton*> added;
    for (const PromptButton& b : buttons) {
        // A standard value wins over text and role; for example, {text "Later", standard Cancel}
        // shows the platform's Cancel text.
        QAbstractButton* button = b.standard != QMessageBox::NoButton ? box.addButton(b.standard)
                                                                       : box.addButton(b.text, b.role);
        added.append(button);
    }
    // An out-of-range defaultIndex, such as -1, sets no default.
    if (defaultIndex >= 0 && defaultIndex < added.size())
        box.setDefaultButton(qobject_cast<QPushButton*>(added.at(defaultIndex)));
    box.exec();
    // indexOf gives -1 when the clicked button is null or is not one of the added ones.
    return added.indexOf(box.clickedButton());
}

// The About text is the application's own rich text and holds no values.
void QtPrompts::about(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::about(parent, title, text);
}

void QtPrompts::aboutQt(QWidget* parent, const QString& title)
{
    QMessageBox::aboutQt(parent, title);
}

QString QtPrompts::text(QWidget* parent, const QString& title, const QString& label, QLineEdit::EchoMode mode,
                        const QString& initial, bool* ok)
{
    return QInputDialog::getText(parent, title, label, mode, initial, ok);
}

QString QtPrompts::item(QWidget* parent, const QString& title, const QString& label, const QStringList& items,
                        int current, bool editable, bool* ok)
{
    return QInputDialog::getItem(parent, title, label, items, current, editable, ok);
}

QString QtPrompts::openFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString QtPrompts::saveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString QtPrompts::existingDirectory(QWidget* parent, const QString& caption, const QString& dir)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

bool QtPrompts::openUrl(const QUrl& url)
{
    // Returns false when the desktop could not open the URL, so callers can report it.
    return QDesktopServices::openUrl(url);
}
