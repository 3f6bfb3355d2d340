#pragma once

#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

// Every modal question the wallet asks goes through this one seam, so tests
// can answer it in advance and no test ever waits on a real dialog.
enum class PromptKind {
    Information,
    Warning,
    Critical,
    Question,
    About,
    AboutQt,
    Text,
    Item,
    OpenFile,
    SaveFile,
    Directory,
    OpenUrl,
};

// One button of a multi-button choice. A standard button (Cancel, ...) keeps
// its platform text; otherwise `text` and `role` describe it.
struct PromptButton
{
    QString text;
    QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
    QMessageBox::StandardButton standard = QMessageBox::NoButton;
};

class Prompts
{
public:
    virtual ~Prompts() = default;

    // The installed implementation, or the one that shows real dialogs.
    static Prompts& instance();
    // Tests install a scripted fake; nullptr restores the real dialogs.
    static void install(Prompts* prompts);

    virtual QMessageBox::StandardButton message(PromptKind kind, QWidget* parent, const QString& title,
                                                const QString& text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) = 0;
    // Returns the index of the pressed button in `buttons`, or -1 when the box was closed otherwise.
    virtual int choice(PromptKind kind, QWidget* parent, const QString& title, const QString& text,
                       const QString& informativeText, const QList<PromptButton>& buttons, int defaultIndex) = 0;
    virtual void about(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void aboutQt(QWidget* parent, const QString& title) = 0;
    virtual QString text(QWidget* parent, const QString& title, const QString& label, QLineEdit::EchoMode mode,
                         const QString& initial, bool* ok) = 0;
    virtual QString item(QWidget* parent, const QString& title, const QString& label, const QStringList& items,
                         int current, bool editable, bool* ok) = 0;
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter) = 0;
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter) = 0;
    // Directories only, symbolic links left as they are.
    virtual QString existingDirectory(QWidget* parent, const QString& caption, const QString& dir) = 0;
    virtual bool openUrl(const QUrl& url) = 0;

    // Shorthands for the common one-button boxes.
    static void information(QWidget* parent, const QString& title, const QString& text);
    static void warning(QWidget* parent, const QString& title, const QString& text);
    static void critical(QWidget* parent, const QString& title, const QString& text);
};

// The implementation that shows Qt's own dialogs.
class QtPrompts : public Prompts
{
public:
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
};
