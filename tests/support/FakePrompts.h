#pragma once

#include "ui/Prompts.h"

#include <QList>
#include <QVariant>

// A scripted stand-in for every dialog. Each prompt takes the next scripted
// answer, which must be of the same kind; a prompt nobody scripted fails the
// running test and is answered as if cancelled. Installed for its lifetime.
class FakePrompts : public Prompts
{
public:
    struct Shown
    {
        PromptKind kind;
        QString title;
        QString text;
        QString informativeText;
        QStringList buttons; // texts of custom buttons, or the directory/filter of a chooser
        QWidget* parent = nullptr;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton; // of message boxes
    };

    FakePrompts();
    ~FakePrompts() override;

    // Script the next answer. The value: a QMessageBox::StandardButton for
    // message boxes, a button index for choices, a QString for text, item and
    // file prompts (a null QString means cancelled), a bool for openUrl.
    // About boxes take no value.
    FakePrompts& answer(PromptKind kind, const QVariant& value = {});

    const QList<Shown>& shown() const { return m_shown; }
    int pending() const { return int(m_script.size()); }
    QList<QUrl> openedUrls() const { return m_urls; }
    QStringList titles() const;

    QMessageBox::StandardButton message(PromptKind kind, QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override;
    int choice(PromptKind kind, QWidget* parent, const QString& title, const QString& text,
               const QString& informativeText, const QList<PromptButton>& buttons, int defaultIndex) override;
    void about(QWidget* parent, const QString& title, const QString& text) override;
    void aboutQt(QWidget* parent, const QString& title) override;
    QString text(QWidget* parent, const QString& title, const QString& label, QLineEdit::EchoMode mode,
                 const QString& initial, bool* ok) override;
    QString item(QWidget* parent, const QString& title, const QString& label, const QStringList& items, int current,
                 bool editable, bool* ok) override;
    QString openFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;
    QString saveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;
    QString existingDirectory(QWidget* parent, const QString& caption, const QString& dir) override;
    bool openUrl(const QUrl& url) override;

private:
    QVariant next(PromptKind kind, const QString& title, bool* found);

    struct Step
    {
        PromptKind kind;
        QVariant value;
    };
    QList<Step> m_script;
    QList<Shown> m_shown;
    QList<QUrl> m_urls;
};
