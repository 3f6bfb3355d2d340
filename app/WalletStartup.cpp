/*
 * Brings the wallet up once the application object exists and takes it down again. run() prepares
 * the data folder and takes its lock before anything else. Only then does it build the main
 * window, the RPC client, the wallet engine, the activity database, the transaction monitor and
 * the central widget, with the engine, monitor and widget all using the one client. It hands the
 * menus the engine and a guarded refresh of the widget, runs the event loop, and deletes the
 * components in a fixed order. applyIdentity only sets the names and the icon.
 */
#include "app/WalletStartup.h"

#include "VelmoraBuildConfig.h"
#include "app/DataDirLock.h"
#include "app/DataDirManager.h"
#include "app/LaunchEnvironment.h"
#include "app/MainMenus.h"
#include "ledger/TransactionMonitor.h"
#include "ledger/WalletDatabase.h"
#include "mainwindow/WalletWidget.h"
#include "rpc/RpcSettings.h"
#include "rpc/VelmoraRpcClient.h"
#include "ui/Prompts.h"
#include "wallet/WalletEngine.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>

#include <memory>

namespace {
const char kIconPath[] = ":/icons/velmora-wallet.png";
}

void WalletStartup::applyIdentity(QApplication& app)
{
    QApplication::setApplicationName(QStringLiteral("VelmoraWallet"));
    QApplication::setApplicationVersion(QStringLiteral("0.2.0"));
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationDomain(QStringLiteral(VELMORA_ORG_DOMAIN));
    app.setWindowIcon(QIcon(QString::fromLatin1(kIconPath)));
}

int WalletStartup::run(QApplication& app)
{
    LaunchEnvironment::dropRelativePathEntries();
    auto dataDirs = std::make_unique<DataDirManager>();
    // A folder that cannot be prepared ends the run with exit code 1 before any window exists, so
    // the prompt has no parent.
    if (!dataDirs->ensureDirectoriesExist()) {
        Prompts::critical(nullptr, QApplication::tr("Startup Error"),
                          QApplication::tr("Failed to prepare the Velmora Wallet data directory."));
        return 1;
    }
    // Before any of the folder's files is opened; held until the end of the run.
    DataDirLock folderLock(dataDirs->getDataDir());
    // Unavailable lets start-up go on without a lock. Only a folder held by another copy, or a
    // lock path that is not a lock file, stops the run with exit code 1.
    switch (folderLock.take()) {
    case DataDirLock::Outcome::HeldByAnotherCopy:
        Prompts::critical(nullptr, QApplication::tr("Startup Error"),
                          QApplication::tr("Velmora Wallet is already running with this data folder."));
        return 1;
    case DataDirLock::Outcome::NotALockFile:
        Prompts::critical(nullptr, QApplication::tr("Startup Error"), folderLock.problem());
        return 1;
    case DataDirLock::Outcome::Held:
    case DataDirLock::Outcome::Unavailable:
        break;
    }

    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(QApplication::tr("Velmora Wallet"));
    window->setWindowIcon(QIcon(QString::fromLatin1(kIconPath)));
    window->setMinimumSize(960, 680);

    // The long-lived components, in the order their users need them.
    auto client = std::make_unique<VelmoraRpcClient>();
    client->setEndpoint(RpcSettings::canonicalRpcUrl());
    auto engine = std::make_unique<WalletEngine>(client.get());

    // The database is parented to the window, so its explicit delete below must come before
    // window.reset(). A failed initialize only warns, and start-up continues with it.
    auto* database =
        new WalletDatabase(QDir(dataDirs->getDataDir()).filePath(QStringLiteral("wallet.db")), window.get());
    if (!database->initialize())
        Prompts::warning(window.get(), QApplication::tr("Wallet Error"),
                         QApplication::tr("Failed to initialize the wallet activity database."));

    auto* monitor = new TransactionMonitor(client.get(), database, window.get());
    monitor->start();

    // A failed open is not fatal: the window still opens, showing the engine's own error text or,
    // when that is blank, a generic message.
    if (!engine->openWallet(dataDirs->getWalletsFilePath())) {
        const QString error = engine->lastErrorText().trimmed();
        Prompts::warning(window.get(), QApplication::tr("Wallet Error"),
                         error.isEmpty() ? QApplication::tr("Failed to initialize the canonical wallets.json store.")
                                         : error);
    }

    auto* walletWidget = new WalletWidget(engine.get(), client.get(), database, monitor, window.get());
    walletWidget->setRpcEndpoint(RpcSettings::canonicalRpcUrl());
    window->setCentralWidget(walletWidget);

    MainMenus menus(window.get(), dataDirs.get());
    menus.setWalletEngine(engine.get());
    // Guarded: the widget goes before the menus at shutdown.
    menus.setRefresh([widget = QPointer<WalletWidget>(walletWidget)] {
        if (widget)
            widget->refresh();
    });
    menus.build();

    window->show();
    const int code = app.exec();

    // Explicit order, not parent order: the screens first, then the monitor
    // (its timers), the database, the engine (its balance polling) and the
    // client they all use; the window and the manager last.
    delete window->takeCentralWidget();
    delete monitor;
    delete database;
    engine.reset();
    client.reset();
    window.reset();
    dataDirs.reset();
    return code;
}
