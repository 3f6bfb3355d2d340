/*
 * Builds the main window's menu bar and carries out each menu action through modal prompts. Import
 * and export of wallets.json ask for confirmation and pick a file, then hand the work to
 * WalletImporter or WalletExporter. The data-folder actions read and change the choice held by
 * DataDirManager. Every action returns quietly when the user declines or cancels a dialog. engine
 * and refresh are optional: engine, when set, reopens an imported file and blocks export while
 * locked, and refresh, when set, runs after each import that got as far as writing.
 */
#include "app/MainMenus.h"

#include "app/DataDirManager.h"
#include "rpc/RpcSettings.h"
#include "transfers/TransferPasswordGate.h"
#include "ui/Prompts.h"
#include "wallet/WalletEngine.h"
#include "wallet/WalletExporter.h"
#include "wallet/WalletImporter.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

// window and dataDirs are used by the actions without a null check, so both must be set and
// outlive this object.
MainMenus::MainMenus(QMainWindow* window, DataDirManager* dataDirs, QObject* parent)
    : QObject(parent), window(window), dataDirs(dataDirs)
{
}

// Call once: each call appends another File, Settings and Help menu to the bar.
void MainMenus::build()
{
    QMenuBar* bar = window->menuBar();

    QMenu* file = bar->addMenu(tr("&File"));
    QMenu* wallet = file->addMenu(tr("&Wallet"));
    connect(wallet->addAction(tr("&Import wallets.json...")), &QAction::triggered, this, &MainMenus::importWallets);
    connect(wallet->addAction(tr("&Export wallets.json...")), &QAction::triggered, this, &MainMenus::exportWallets);
    file->addSeparator();
    QAction* exitAction = file->addAction(tr("E&xit"));
    exitAction->setShortcut(QKeySequence::Quit);
    // Exit quits the application directly, with no confirmation of its own.
    connect(exitAction, &QAction::triggered, qApp, &QCoreApplication::quit);

    QMenu* settings = bar->addMenu(tr("&Settings"));
    connect(settings->addAction(tr("Show &Data Directory")), &QAction::triggered, this, &MainMenus::showDataDirectory);
    connect(settings->addAction(tr("&Change Data Directory...")), &QAction::triggered, this,
            &MainMenus::changeDataDirectory);

    QMenu* help = bar->addMenu(tr("&Help"));
    connect(help->addAction(tr("&About")), &QAction::triggered, this, &MainMenus::showAbout);
    connect(help->addAction(tr("About &Qt")), &QAction::triggered, this, &MainMenus::showAboutQt);
}

namespace {
// Passed through tr at each use so the label can be translated. The first filter matches
// wallets.json by name and any other .json file.
const char kWalletFilter[] = "Wallet Files (wallets.json *.json);;All Files (*)";
}

void MainMenus::importWallets()
{
    Prompts& prompts = Prompts::instance();
    const QString warning =
        tr("wallets.json contains private keys.\n\nImporting will add or replace wallet data in your Velmora Wallet "
           "data directory.\nAn automatic backup is created when wallets already exist.\n\nContinue?");
    // No is the default button, so pressing Enter abandons the import.
    if (prompts.message(PromptKind::Warning, window, tr("Import Wallets"), warning,
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;

    const QString source = prompts.openFileName(window, tr("Select wallets.json to import"), QDir::homePath(),
                                                tr(kWalletFilter));
    if (source.isEmpty())
        return;

    WalletImporter importer;
    // The chosen file is validated before the destination is looked at, so an invalid file is
    // refused without any question about conflicts.
    const WalletImporter::ValidationResult validation = importer.validateWalletFile(source);
    if (!validation.valid) {
        Prompts::critical(window, tr("Import Failed"), tr("Invalid wallet file:\n%1").arg(validation.error));
        return;
    }

    const QString target = dataDirs->getWalletsFilePath();
    // With no wallets.json in the data folder there is nothing to merge with, so the import writes
    // the file without asking.
    WalletImporter::ConflictResolution resolution = WalletImporter::Replace;
    if (WalletImporter::walletFileExists(target)) {
        const QList<PromptButton> buttons{
            {tr("Replace (backup created)"), QMessageBox::DestructiveRole},
            {tr("Merge (no duplicates)"), QMessageBox::AcceptRole},
            {QString(), QMessageBox::RejectRole, QMessageBox::Cancel},
        };
        const int picked =
            prompts.choice(PromptKind::Question, window, tr("Wallets Already Exist"),
                           tr("A wallets.json file already exists in your wallet data directory."),
                           tr("How would you like to proceed?"), buttons, 2);
        // Buttons are known by position in the list: 0 replaces, 1 merges, and any other result,
        // Cancel included, abandons the import.
        if (picked == 0)
            resolution = WalletImporter::Replace;
        else if (picked == 1)
            resolution = WalletImporter::Merge;
        else
            return;
    }

    const WalletImporter::ImportResult result = importer.importWallets(source, target, resolution);
    if (!result.success) {
        Prompts::critical(window, tr("Import Failed"), result.error);
        return;
    }

    // For 3 imported, 1 duplicate skipped and a backup made, the text reads "Successfully imported
    // 3 wallet(s).", then "1 duplicate(s) skipped.", then the backup path after a blank line.
    QString summary = tr("Successfully imported %1 wallet(s).").arg(result.imported);
    if (result.duplicatesSkipped > 0)
        summary += tr("\n%1 duplicate(s) skipped.").arg(result.duplicatesSkipped);
    if (!result.backupPath.isEmpty())
        summary += tr("\n\nBackup created:\n%1").arg(result.backupPath);

    // A file the wallet cannot open must not be reported as a successful
    // import; the engine has put the previous file back when there was one.
    bool reopened = true;
    QString openError;
    if (engine) {
        // backupPath is empty when the importer made no backup, so the engine has no earlier file
        // to fall back on.
        reopened = engine->reopenAfterImport(target, result.backupPath);
        if (!reopened)
            openError = engine->lastErrorText().trimmed();
    }
    // Runs whether or not the reopen worked, so the views show whichever file the engine holds
    // now.
    if (refresh)
        refresh();
    // Without an engine, reopened stays true and the import is reported as successful on the
    // importer's word alone.
    if (!reopened) {
        Prompts::critical(window, tr("Import Failed"),
                          tr("The wallet could not open the imported wallets.json.\n\n%1").arg(openError));
        return;
    }
    Prompts::information(window, tr("Import Successful"), summary);
}

void MainMenus::exportWallets()
{
    Prompts& prompts = Prompts::instance();
    const QString warning = tr("wallets.json contains private keys that control your funds.\n\nOnly export it to "
                               "secure storage that you control.\nNever share it or upload it to cloud "
                               "services.\n\nContinue?");
    if (prompts.message(PromptKind::Warning, window, tr("Export Wallets"), warning,
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;

    // The file holds every secret key: a locked store keeps them in, as the
    // engine's own secret backup does.
    if (engine && engine->isLoaded() && engine->locked) {
        Prompts::warning(window, tr("Export Failed"),
                         tr("Wallet store is locked. Unlock it to export keys."));
        return;
    }

    // The file is checked before the transfer password is asked, so a missing or unreadable store
    // is refused without one.
    WalletExporter exporter;
    const QString source = dataDirs->getWalletsFilePath();
    QString error;
    if (!exporter.canExport(source, error)) {
        Prompts::warning(window, tr("Export Failed"), error);
        return;
    }
    // Any outcome other than Allowed ends the export quietly, before a destination is chosen.
    if (TransferPasswordGate::ask(window, tr("Enter transfer password to export wallets.json:")) !=
        TransferPasswordGate::Outcome::Allowed)
        return;

    // The suggested destination is wallets.json in the home folder; the save dialog decides what
    // happens to a file already there.
    const QString destination = prompts.saveFileName(window, tr("Export wallets.json"),
                                                     QDir::homePath() + QStringLiteral("/wallets.json"),
                                                     tr(kWalletFilter));
    if (destination.isEmpty())
        return;

    const WalletExporter::ExportResult result = exporter.exportWallets(source, destination, true);
    if (result.success)
        Prompts::information(window, tr("Export Successful"),
                             tr("Wallet exported to:\n%1\n\nKeep this file secure.").arg(result.exportedPath));
    else
        Prompts::critical(window, tr("Export Failed"), result.error);
}

void MainMenus::showDataDirectory()
{
    const QString dir = dataDirs->getDataDir();
    // The path is inserted through arg before the explanatory sentence is appended, so a path
    // holding %-markers cannot disturb the rest of the text.
    const QString text = tr("Current data directory:\n\n%1\n\n").arg(dir) +
                         tr("This directory contains your wallet store, local wallet database, address book, and "
                            "logs.\n\nOpen this folder in the file manager?");
    const auto answer = Prompts::instance().message(PromptKind::Information, window, tr("Data Directory"), text,
                                                    QMessageBox::Open | QMessageBox::Cancel);
    // The folder opens only on Open; Cancel or closing the box leaves things as they are.
    if (answer == QMessageBox::Open)
        Prompts::instance().openUrl(QUrl::fromLocalFile(dir));
}

void MainMenus::changeDataDirectory()
{
    Prompts& prompts = Prompts::instance();
    const QString current = dataDirs->getDataDir();
    const QString choice = prompts.existingDirectory(window, tr("Choose Data Directory"), current);
    // Cancelling the picker gives an empty string. The match with the current folder is by text,
    // so another spelling of the same folder goes on.
    if (choice.isEmpty() || choice == current)
        return;

    QString error;
    // Validation may already create the chosen folder and a probe file in it, before the user
    // confirms the change.
    if (!dataDirs->validateDataDir(choice, error)) {
        Prompts::critical(window, tr("Invalid Directory"), error);
        return;
    }
    const QString question =
        tr("Change wallet data directory to:\n%1\n\nThis changes where the wallet stores wallets.json, address book "
           "data, wallet.db, and logs.\nRestart the wallet after saving the new path.\n\nCurrent directory:\n%2\n")
            .arg(choice, current);
    if (prompts.message(PromptKind::Question, window, tr("Change Data Directory"), question,
                        QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;

    // setDataDir validates once more, so a folder that changed after the first check is still
    // refused.
    if (!dataDirs->setDataDir(choice, true)) {
        Prompts::critical(window, tr("Error"), tr("Failed to update the wallet data directory."));
        return;
    }
    Prompts::information(window, tr("Restart Required"),
                         tr("Data directory changed.\n\nRestart Velmora Wallet to use the new location."));
    // Quits as soon as the message closes, so the new folder is used only from the next start.
    // Nothing here moves the old folder's files.
    QCoreApplication::quit();
}

void MainMenus::showAbout()
{
    // The endpoint is HTML-escaped because the body is rich text.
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
    Prompts::instance().about(window, tr("About Velmora Wallet"), body);
}

void MainMenus::showAboutQt()
{
    Prompts::instance().aboutQt(window, QString());
}
