// One copy of the wallet, started as main() starts it, for the tests that run
// two copies on one data folder (see StartupTest). Every message box is
// answered with Ok and printed as "prompt <kind> <title>: <text>"; any other
// prompt is cancelled and printed alike. Once the main window shows, it prints
// "running" and, given the argument "quit", ends the event loop. Last it
// prints "exit <code>" and exits with the start-up's exit code. Given the
// argument "gate", it prints "ready" once the application object is built and
// starts the wallet only when a line comes on its standard input, so that a
// test can let several copies go at one instant.

#include "app/WalletStartup.h"
#include "ui/Prompts.h"

#include <QApplication>
#include <QMainWindow>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

void print(const QString& line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

class PrintedPrompts : public Prompts
{
public:
    QMessageBox::StandardButton message(PromptKind kind, QWidget*, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        print(QStringLiteral("prompt %1 %2: %3").arg(int(kind)).arg(title, text));
        return QMessageBox::Ok;
    }
    int choice(PromptKind kind, QWidget*, const QString& title, const QString& text, const QString&,
               const QList<PromptButton>&, int) override
    {
        print(QStringLiteral("prompt %1 %2: %3").arg(int(kind)).arg(title, text));
        return -1;
    }
    void about(QWidget*, const QString& title, const QString&) override { unexpected(title); }
    void aboutQt(QWidget*, const QString& title) override { unexpected(title); }
    QString text(QWidget*, const QString& title, const QString&, QLineEdit::EchoMode, const QString&,
                 bool* ok) override
    {
        unexpected(title);
        if (ok)
            *ok = false;
        return QString();
    }
    QString item(QWidget*, const QString& title, const QString&, const QStringList&, int, bool,
                 bool* ok) override
    {
        unexpected(title);
        if (ok)
            *ok = false;
        return QString();
    }
    QString openFileName(QWidget*, const QString& caption, const QString&, const QString&) override
    {
        unexpected(caption);
        return QString();
    }
    QString saveFileName(QWidget*, const QString& caption, const QString&, const QString&) override
    {
        unexpected(caption);
        return QString();
    }
    QString existingDirectory(QWidget*, const QString& caption, const QString&) override
    {
        unexpected(caption);
        return QString();
    }
    bool openUrl(const QUrl& url) override
    {
        unexpected(url.toString());
        return false;
    }

private:
    static void unexpected(const QString& title) { print(QStringLiteral("prompt other %1").arg(title)); }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    WalletStartup::applyIdentity(app);
    PrintedPrompts prompts;
    Prompts::install(&prompts);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const bool quit = arguments.contains(QLatin1String("quit"));

    // The program's own event loop, not one of the nested ones in which the
    // screens wait for the node while they are built.
    QTimer running;
    running.setInterval(0);
    QObject::connect(&running, &QTimer::timeout, [&running, quit] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMainWindow*>(top) && top->isVisible() &&
                QThread::currentThread()->loopLevel() == 1) {
                running.stop();
                print(QStringLiteral("running"));
                if (quit)
                    QCoreApplication::exit(0);
                return;
            }
        }
    });
    running.start();

    if (arguments.contains(QLatin1String("gate"))) {
        print(QStringLiteral("ready"));
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 2;
    }
    const int code = WalletStartup::run(app);
    Prompts::install(nullptr);
    print(QStringLiteral("exit %1").arg(code));
    return code;
}
