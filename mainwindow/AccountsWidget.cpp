/*
 * Shows the wallet's accounts in a table, one row per account, with buttons and a context menu
 * that act on the selected row. Each row's account id is stored in the UserRole data of its
 * first-column item; findAccountRow and selectedAccountId read it back, so every action goes from
 * the selection to an id and then to the engine. Engine signals change single rows in place, while
 * lock, unlock and imports rebuild the whole table through refreshAccounts. updateActionState
 * makes the buttons follow loading, locking and selection. Exports, removal and renaming confirm
 * through Prompts first, and the secret backup must also pass the transfer password gate.
 */
#include "mainwindow/AccountsWidget.h"

#include "rpc/Amount.h"
#include "transfers/TransferPasswordGate.h"
#include "ui/ColumnDelegate.h"
#include "ui/Prompts.h"
#include "wallet/WalletEngine.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The order must match the header labels set in setupUi; ColumnCount comes last, so it equals the
// number of columns (6).
enum Column { DefaultColumn = 0, LabelColumn, AddressColumn, AlgorithmColumn, CreatedColumn, BalanceColumn, ColumnCount };

// An invalid time gives an empty cell rather than whatever toString returns for it.
QString isoOrEmpty(const QDateTime& time)
{
    return time.isValid() ? time.toString(Qt::ISODate) : QString();
}

// The editable flag is cleared on top of NoEditTriggers on the table, so no path opens an editor
// on a cell.
QTableWidgetItem* readOnlyItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// The label becomes a file name suggested in the home folder; separators in
// it would point the suggestion somewhere else.
QString fileNameSafe(QString label)
{
    // For example a label "cold/main" gives the suggestion "cold_main-wallet.json".
    label.replace(QLatin1Char('/'), QLatin1Char('_'));
    label.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return label;
}

} // namespace

// A null engine is allowed: no signals are connected, and refreshAccounts shows the unavailable
// state. setupUi must run first because refreshAccounts fills its table and title.
AccountsWidget::AccountsWidget(WalletEngine* walletEngine, QWidget* parent)
    : QWidget(parent)
    , engine(walletEngine)
{
    setupUi();
    if (engine) {
        connect(engine, &WalletEngine::accountAdded, this, &AccountsWidget::handleAccountAdded);
        connect(engine, &WalletEngine::accountUpdated, this, &AccountsWidget::handleAccountUpdated);
        connect(engine, &WalletEngine::accountRemoved, this, &AccountsWidget::handleAccountRemoved);
        connect(engine, &WalletEngine::balanceUpdated, this, &AccountsWidget::handleBalanceUpdated);
        connect(engine, &WalletEngine::walletLocked, this, &AccountsWidget::refreshAccounts);
        connect(engine, &WalletEngine::walletUnlocked, this, &AccountsWidget::refreshAccounts);
    }
    refreshAccounts();
}

void AccountsWidget::setupUi()
{
    auto* layout = new QVBoxLayout(this);

    titleLabel = new QLabel(this);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    titleLabel->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14px;"));
    layout->addWidget(titleLabel);

    accountsTable = new QTableWidget(0, ColumnCount, this);
    accountsTable->setObjectName(QStringLiteral("accountsTable"));
    accountsTable->setHorizontalHeaderLabels(
        {QString(), tr("Label"), tr("Address"), tr("Algorithm"), tr("Created"), tr("Balance")});
    QHeaderView* header = accountsTable->horizontalHeader();
    // The last section is the balance column, which takes what the fixed and content-sized columns
    // leave, alongside the stretched address.
    header->setStretchLastSection(true);
    header->setSectionResizeMode(DefaultColumn, QHeaderView::Fixed);
    // Fixed 30 px for the star that marks the default account.
    accountsTable->setColumnWidth(DefaultColumn, 30);
    // The short columns take what their texts need and the address shares
    // the rest with the balance. A label takes at most a capped width, so a
    // long one cannot squeeze the address. An address too long for its column
    // loses its middle, so both its start and its end stay readable; other
    // texts lose their end, an amount never its middle digits. A row stays
    // one line.
    header->setSectionResizeMode(LabelColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(AddressColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(AlgorithmColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(CreatedColumn, QHeaderView::ResizeToContents);
    accountsTable->setItemDelegateForColumn(
        LabelColumn,
        new ColumnDelegate(Qt::ElideRight, ColumnDelegate::labelWidth(accountsTable->fontMetrics()),
                           accountsTable));
    accountsTable->setItemDelegateForColumn(AddressColumn,
                                            new ColumnDelegate(Qt::ElideMiddle, 0, accountsTable));
    accountsTable->setTextElideMode(Qt::ElideRight);
    accountsTable->setWordWrap(false);
    accountsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With single selection, selectedAccountId only needs the row of the first selected item.
    accountsTable->setSelectionMode(QAbstractItemView::SingleSelection);
    // Right clicks go to onContextMenuRequested instead of a default menu.
    accountsTable->setContextMenuPolicy(Qt::CustomContextMenu);
    accountsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(accountsTable, &QTableWidget::doubleClicked, this,
            [this](const QModelIndex& index) { onTableDoubleClicked(index.row(), index.column()); });
    connect(accountsTable, &QTableWidget::itemSelectionChanged, this, &AccountsWidget::onTableSelectionChanged);
    connect(accountsTable, &QTableWidget::customContextMenuRequested, this, &AccountsWidget::onContextMenuRequested);
    layout->addWidget(accountsTable);

    auto* buttons = new QHBoxLayout;
    createButton = new QPushButton(tr("Create Account"), this);
    createButton->setObjectName(QStringLiteral("createButton"));
    importButton = new QPushButton(tr("Import"), this);
    importButton->setObjectName(QStringLiteral("importButton"));
    exportButton = new QPushButton(tr("Export"), this);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    // Export starts disabled; updateActionState enables it only when unlocked with a row selected.
    exportButton->setEnabled(false);
    buttons->addWidget(createButton);
    buttons->addWidget(importButton);
    buttons->addWidget(exportButton);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(createButton, &QPushButton::clicked, this, &AccountsWidget::onCreateClicked);
    connect(importButton, &QPushButton::clicked, this, &AccountsWidget::onImportClicked);
    connect(exportButton, &QPushButton::clicked, this, &AccountsWidget::onExportClicked);

    // One menu is built once and reused; its actions all act on the current selection.
    contextMenu = new QMenu(this);
    contextMenu->setObjectName(QStringLiteral("contextMenu"));
    contextMenu->addAction(tr("Rename"), this, &AccountsWidget::onRenameAccount);
    contextMenu->addAction(tr("Set as Default"), this, &AccountsWidget::onSetDefaultAccount);
    contextMenu->addSeparator();
    contextMenu->addAction(tr("Copy Address"), this, &AccountsWidget::onCopyAddress);
    contextMenu->addAction(tr("Export Public Info..."), this, &AccountsWidget::onExportPublicInfo);
    contextMenu->addAction(tr("Export Secret Backup..."), this, &AccountsWidget::onExportSecretBackup);
    contextMenu->addSeparator();
    contextMenu->addAction(tr("Remove"), this, &AccountsWidget::onRemoveAccount);
}

void AccountsWidget::refreshAccounts()
{
    // Clearing first means the unavailable and locked states show an empty table rather than stale
    // rows.
    accountsTable->setRowCount(0);
    if (!engine || !engine->isLoaded()) {
        titleLabel->setText(tr("Accounts (Unavailable)"));
    } else if (engine->locked) {
        titleLabel->setText(tr("Accounts (Locked)"));
    } else {
        const QList<WalletAccount> accounts = engine->listAccounts();
        // The title count comes from the engine list here, but from the table's row count in the
        // add and remove handlers.
        titleLabel->setText(tr("Accounts (%1)").arg(accounts.size()));
        for (const WalletAccount& account : accounts) {
            const int row = accountsTable->rowCount();
            accountsTable->insertRow(row);
            updateAccountRow(row, account);
        }
    }
    updateActionState();
}

void AccountsWidget::updateActionState()
{
    // Create needs an unlocked wallet, import only a loaded one (it also works while locked), and
    // export needs unlocked plus a selected row.
    const bool loaded = engine && engine->isLoaded();
    const bool unlocked = loaded && !engine->locked;
    const bool selected = !accountsTable->selectedItems().isEmpty();
    createButton->setEnabled(unlocked);
    importButton->setEnabled(loaded);
    exportButton->setEnabled(unlocked && selected);
}

void AccountsWidget::updateAccountRow(int row, const WalletAccount& account)
{
    // The mark item carries the account id in UserRole; findAccountRow and selectedAccountId
    // depend on it being set on column 0 of every row.
    auto* mark = readOnlyItem(account.isDefault ? QStringLiteral("★") : QString());
    mark->setTextAlignment(Qt::AlignCenter);
    mark->setData(Qt::UserRole, account.accountId);
    accountsTable->setItem(row, DefaultColumn, mark);
    QTableWidgetItem* label = readOnlyItem(account.label);
    // The tooltip keeps the full label, because the delegate may elide it within its capped width.
    label->setToolTip(account.label);
    accountsTable->setItem(row, LabelColumn, label);
    // The cell holds only a shortened address; Copy Address takes the full one from the engine.
    accountsTable->setItem(row, AddressColumn, readOnlyItem(formatAddress(account.address)));
    accountsTable->setItem(row, AlgorithmColumn, readOnlyItem(account.algName));
    accountsTable->setItem(row, CreatedColumn, readOnlyItem(isoOrEmpty(account.createdAt)));
    // The balance is read from the engine at fill time rather than carried with the account.
    accountsTable->setItem(row, BalanceColumn, readOnlyItem(formatBalance(engine->getBalance(account.address).amount)));
}

QString AccountsWidget::formatAddress(const QString& address) const
{
    // Up to 16 characters are shown whole; longer ones keep the first 10 and the last 6, so a
    // 40-character address becomes 10 + 3 + 6 = 19 characters.
    if (address.size() <= 16)
        return address;
    return address.left(10) + QStringLiteral("...") + address.right(6);
}

QString AccountsWidget::formatBalance(quint64 amount) const
{
    return Amount::withUnit(Amount::rounded(amount));
}

int AccountsWidget::findAccountRow(const QString& accountId) const
{
    // A linear scan of the first column's UserRole ids; -1 means the id has no row.
    for (int row = 0; row < accountsTable->rowCount(); ++row) {
        const QTableWidgetItem* first = accountsTable->item(row, DefaultColumn);
        if (first && first->data(Qt::UserRole).toString() == accountId)
            return row;
    }
    return -1;
}

QString AccountsWidget::selectedAccountId() const
{
    const QList<QTableWidgetItem*> selected = accountsTable->selectedItems();
    if (selected.isEmpty())
        return QString();
    // The selected item may be in any column, so the id is read from column 0 of its row.
    const QTableWidgetItem* first = accountsTable->item(selected.first()->row(), DefaultColumn);
    return first ? first->data(Qt::UserRole).toString() : QString();
}

// ---------------------------------------------------------------------------
// Engine signals

void AccountsWidget::handleAccountAdded(WalletAccount account)
{
    // New accounts are appended at the end rather than placed in the engine's order.
    const int row = accountsTable->rowCount();
    accountsTable->insertRow(row);
    updateAccountRow(row, account);
    titleLabel->setText(tr("Accounts (%1)").arg(accountsTable->rowCount()));
}

void AccountsWidget::handleAccountUpdated(WalletAccount account)
{
    // An update for an id with no row is ignored.
    const int row = findAccountRow(account.accountId);
    if (row >= 0)
        updateAccountRow(row, account);
}

void AccountsWidget::handleAccountRemoved(QString accountId)
{
    const int row = findAccountRow(accountId);
    if (row < 0)
        return;
    accountsTable->removeRow(row);
    titleLabel->setText(tr("Accounts (%1)").arg(accountsTable->rowCount()));
}

void AccountsWidget::handleBalanceUpdated(QString address, Balance balance)
{
    // The passed balance is not used; the cell is filled from engine->getBalance, the same source
    // updateAccountRow uses.
    Q_UNUSED(balance);
    const QList<WalletAccount> accounts = engine->listAccounts();
    // The address is mapped to an account through the engine's list, and the loop stops at the
    // first match, so only one row is updated.
    for (const WalletAccount& account : accounts) {
        if (account.address != address)
            continue;
        const int row = findAccountRow(account.accountId);
        if (row >= 0)
            accountsTable->setItem(row, BalanceColumn, readOnlyItem(formatBalance(engine->getBalance(address).amount)));
        return;
    }
}

// ---------------------------------------------------------------------------
// Selection, buttons and menu

void AccountsWidget::onTableSelectionChanged()
{
    updateActionState();
    // Clearing the selection only updates the buttons; accountSelected is emitted just for a
    // non-empty selection.
    if (!accountsTable->selectedItems().isEmpty())
        Q_EMIT accountSelected(selectedAccountId());
}

void AccountsWidget::onContextMenuRequested(QPoint pos)
{
    // Without a selected row there is no account for the menu's actions, so no menu is shown.
    if (accountsTable->selectedItems().isEmpty())
        return;
    // The position arrives in viewport coordinates, hence the mapping through the viewport rather
    // than the table.
    contextMenu->exec(accountsTable->viewport()->mapToGlobal(pos));
}

void AccountsWidget::onCreateClicked()
{
    Q_EMIT createAccountRequested();
}

void AccountsWidget::onExportClicked()
{
    // The Export button leads to the same guarded secret backup as the context menu entry.
    if (!selectedAccountId().isEmpty())
        onExportSecretBackup();
}

void AccountsWidget::onRenameAccount()
{
    const QString id = selectedAccountId();
    if (id.isEmpty())
        return;
    const WalletAccount account = engine->getAccount(id);
    bool ok = false;
    // The prompt starts with the current label; cancelling or clearing it leaves the account
    // unchanged.
    const QString entry = Prompts::instance().text(this, tr("Rename Account"), tr("Enter new label:"),
                                                   QLineEdit::Normal, account.label, &ok);
    if (!ok || entry.isEmpty())
        return;
    if (!engine->renameAccount(id, entry))
        Prompts::warning(this, tr("Error"), tr("Failed to rename account"));
}

void AccountsWidget::onSetDefaultAccount()
{
    const QString id = selectedAccountId();
    if (id.isEmpty())
        return;
    engine->setDefaultAccount(id);
}

void AccountsWidget::onCopyAddress()
{
    const QString id = selectedAccountId();
    if (id.isEmpty())
        return;
    // The full address comes from the engine, not the shortened cell text.
    QApplication::clipboard()->setText(engine->getAccount(id).address);
}

void AccountsWidget::onExportPublicInfo()
{
    const QString id = selectedAccountId();
    if (id.isEmpty())
        return;
    const QJsonObject info = engine->exportPublicInfo(id);
    // An empty object from the engine counts as a failure, so no empty file is offered.
    if (info.isEmpty()) {
        Prompts::warning(this, tr("Export Failed"), tr("Failed to export wallet public information."));
        return;
    }
    const QString path = Prompts::instance().saveFileName(
        this, tr("Export Wallet Public Info"), QDir::home().filePath(QStringLiteral("wallet-public.json")),
        tr("JSON Files (*.json)"));
    if (path.isEmpty())
        return;
    QFile file(path);
    // Truncate drops any longer old content, so nothing of an earlier file is left after the JSON.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Prompts::warning(this, tr("Export Failed"), tr("Failed to open the destination file."));
        return;
    }
    const QByteArray bytes = QJsonDocument(info).toJson(QJsonDocument::Indented);
    // No message means success here, so a short or failed write must not pass silently.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written)
        Prompts::warning(this, tr("Export Failed"), tr("Failed to write the destination file."));
}

void AccountsWidget::onExportSecretBackup()
{
    const QString id = selectedAccountId();
    if (id.isEmpty())
        return;
    const WalletAccount account = engine->getAccount(id);
    // No is the default button, so pressing Enter does not export.
    const QMessageBox::StandardButton answer = Prompts::instance().message(
        PromptKind::Warning, this, tr("Export Secret Backup"),
        tr("Export the secret material for '%1'?\n\nThis file grants control over the wallet and must be stored "
           "securely.")
            .arg(account.label),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // The password is asked only after confirmation and before a file is chosen; any outcome other
    // than Allowed stops the export.
    if (TransferPasswordGate::ask(this, tr("Enter transfer password to export the secret backup:")) !=
        TransferPasswordGate::Outcome::Allowed)
        return;
    const QString path = Prompts::instance().saveFileName(
        this, tr("Export Secret Wallet Backup"),
        QDir::home().filePath(fileNameSafe(account.label) + QStringLiteral("-wallet.json")),
        tr("Wallet Files (*.json)"));
    if (path.isEmpty())
        return;
    // The engine writes the file itself; the widget only reports a failure.
    if (!engine->exportSecretMaterial(id, path))
        Prompts::warning(this, tr("Export Failed"), tr("Failed to export wallet secret material."));
}

void AccountsWidget::onRemoveAccount()
{
    const QString id = selectedAccountId();
    if (id.isEmpty())
        return;
    const WalletAccount account = engine->getAccount(id);
    // No is the default button here too, so removal needs an explicit Yes.
    const QMessageBox::StandardButton answer = Prompts::instance().message(
        PromptKind::Question, this, tr("Remove Account"),
        tr("Remove account '%1'?\n\nThis cannot be undone unless you have a backup.").arg(account.label),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    if (!engine->removeAccount(id))
        Prompts::warning(this, tr("Error"), tr("Failed to remove account"));
}

void AccountsWidget::onImportClicked()
{
    const QString path = Prompts::instance().openFileName(this, tr("Import wallets.json"), QDir::homePath(),
                                                          tr("Wallet Files (wallets.json *.json);;All Files (*)"));
    if (path.isEmpty())
        return;
    enum { Merge = 0, Replace = 1 };
    // choice returns the index of the pressed button, with Merge as the default; the third, cancel
    // button gives 2.
    const int choice = Prompts::instance().choice(
        PromptKind::Question, this, tr("Import Wallets"),
        tr("Import the selected wallets.json into the current wallet store."), QString(),
        {PromptButton{tr("Merge"), QMessageBox::AcceptRole},
         PromptButton{tr("Replace"), QMessageBox::DestructiveRole},
         PromptButton{QString(), QMessageBox::RejectRole, QMessageBox::Cancel}},
        Merge);
    // Index 2 or any other value means cancel.
    if (choice != Merge && choice != Replace)
        return;
    // Merge passes true and Replace false; an import may change many accounts at once, so the
    // whole table is rebuilt rather than patched row by row.
    if (engine->importWalletsFile(path, choice == Merge))
        refreshAccounts();
    else
        Prompts::warning(this, tr("Import Failed"), tr("Failed to import the selected wallets.json file."));
}

// ---------------------------------------------------------------------------
// Details

void AccountsWidget::onTableDoubleClicked(int row, int column)
{
    Q_UNUSED(column);
    // The id is taken from column 0 of the clicked row, whichever column was clicked.
    const QTableWidgetItem* first = accountsTable->item(row, DefaultColumn);
    if (!first)
        return;
    showAccountDetails(engine->getAccount(first->data(Qt::UserRole).toString()));
}

void AccountsWidget::showAccountDetails(const WalletAccount& account)
{
    // An account with an empty id is not shown, so a lookup that found nothing opens no dialog.
    if (account.accountId.isEmpty())
        return;
    // One multi-argument fill, so a value holding "%2" is shown as typed.
    const QString text = tr("Label: %1\nAddress: %2\nAlgorithm: %3 (%4)\nCreated: %5\nDefault: %6\nBalance: %7")
                             .arg(account.label, account.address, account.algName, QString::number(account.algId),
                                  isoOrEmpty(account.createdAt), account.isDefault ? tr("Yes") : tr("No"),
                                  formatBalance(engine->getBalance(account.address).amount));
    Prompts::information(this, tr("Wallet Details"), text);
}
