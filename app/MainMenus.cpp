#include "app/MainMenus.h"

#include "app/DataDirManager.h"
#include "rpc/RpcSettings.h"
#include "ui/Prompts.h"

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

MainMenus::MainMenus(QMainWindow* window, DataDirManager* dataDirs, QObject* parent)
    : QObject(parent), m_window(window), m_dataDirs(dataDirs)
{
}

void MainMenus::build()
{
    QMenuBar* bar = m_window->menuBar();

    QMenu* file = bar->addMenu(tr("&File"));
    QAction* exitAction = file->addAction(tr("E&xit"));
    exitAction->setShortcut(QKeySequence::Quit);
    connect(exitAction, &QAction::triggered, qApp, &QCoreApplication::quit);

    QMenu* settings = bar->addMenu(tr("&Settings"));
    connect(settings->addAction(tr("Show &Data Directory")), &QAction::triggered, this, &MainMenus::showDataDirectory);
    connect(settings->addAction(tr("&Change Data Directory...")), &QAction::triggered, this,
            &MainMenus::changeDataDirectory);

    QMenu* help = bar->addMenu(tr("&Help"));
    connect(help->addAction(tr("&About")), &QAction::triggered, this, &MainMenus::showAbout);
    connect(help->addAction(tr("About &Qt")), &QAction::triggered, this, &MainMenus::showAboutQt);
}

void MainMenus::showDataDirectory()
{
    const QString dir = m_dataDirs->getDataDir();
    const QString text = tr("Current data directory:\n\n%1\n\n").arg(dir) +
                         tr("This directory contains your wallet store, local wallet database, address book, and "
                            "logs.\n\nOpen this folder in the file manager?");
    const auto answer = Prompts::instance().message(PromptKind::Information, m_window, tr("Data Directory"), text,
                                                    QMessageBox::Open | QMessageBox::Cancel);
    if (answer == QMessageBox::Open)
        Prompts::instance().openUrl(QUrl::fromLocalFile(dir));
}

void MainMenus::changeDataDirectory()
{
    Prompts& prompts = Prompts::instance();
    const QString current = m_dataDirs->getDataDir();
    const QString choice = prompts.existingDirectory(m_window, tr("Choose Data Directory"), current);
    if (choice.isEmpty() || choice == current)
        return;

    QString error;
    if (!m_dataDirs->validateDataDir(choice, error)) {
        Prompts::critical(m_window, tr("Invalid Directory"), error);
        return;
    }
    const QString question =
        tr("Change wallet data directory to:\n%1\n\nThis changes where the wallet stores wallets.json, address book "
           "data, wallet.db, and logs.\nRestart the wallet after saving the new path.\n\nCurrent directory:\n%2\n")
            .arg(choice, current);
    if (prompts.message(PromptKind::Question, m_window, tr("Change Data Directory"), question,
                        QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;

    if (!m_dataDirs->setDataDir(choice, true)) {
        Prompts::critical(m_window, tr("Error"), tr("Failed to update the wallet data directory."));
        return;
    }
    Prompts::information(m_window, tr("Restart Required"),
                         tr("Data directory changed.\n\nRestart Velmora Wallet to use the new location."));
    QCoreApplication::quit();
}

void MainMenus::showAbout()
{
    const QString body =
        tr("<h2>Velmora Wallet v%1</h2>"
           "<p>A remote Velmora desktop wallet for mainnet accounts.</p>"
           "<p><b>Default endpoint:</b> %2</p>"
           "<p><b>Features:</b></p>"
           "<ul>"
           "<li>Canonical wallets.json account management</li>"
           "<li>Balances, send, receive, history, and contracts over hosted RPC</li>"
           "<li>Fast startup without running a local node</li>"
           "</ul>")
            .arg(QCoreApplication::applicationVersion(), RpcSettings::canonicalRpcUrl().toHtmlEscaped());
    Prompts::instance().about(m_window, tr("About Velmora Wallet"), body);
}

void MainMenus::showAboutQt()
{
    Prompts::instance().aboutQt(m_window, QString());
}
