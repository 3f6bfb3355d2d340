#pragma once

#include "rpc/Balance.h"
#include "wallet/WalletAccount.h"

#include <QPoint>
#include <QString>
#include <QWidget>

class QLabel;
class QMenu;
class QPushButton;
class QTableWidget;
class WalletEngine;

// The "Accounts" tab: the accounts of the open store with their balances and
// the per-account actions. The table is a mirror of the engine's account list,
// rebuilt on lock changes and patched on the engine's account and balance
// signals; each row's first cell carries the account id.
class AccountsWidget : public QWidget
{
    Q_OBJECT

public:
    AccountsWidget(WalletEngine* engine, QWidget* parent);

public Q_SLOTS:
    void refreshAccounts();

Q_SIGNALS:
    void createAccountRequested();
    void accountSelected(QString accountId);
    // Kept for receivers built against them; this tab runs those flows itself.
    void importAccountRequested();
    void exportAccountRequested(QString accountId);
    void viewAccountDetailsRequested(QString accountId);

private Q_SLOTS:
    void onCreateClicked();
    void onImportClicked();
    void onExportClicked();
    void onTableDoubleClicked(int row, int column);
    void onTableSelectionChanged();
    void onContextMenuRequested(QPoint pos);
    void onRenameAccount();
    void onSetDefaultAccount();
    void onRemoveAccount();
    void onCopyAddress();
    void onExportPublicInfo();
    void onExportSecretBackup();
    void handleAccountAdded(WalletAccount account);
    void handleAccountUpdated(WalletAccount account);
    void handleAccountRemoved(QString accountId);
    void handleBalanceUpdated(QString address, Balance balance);

private:
    void setupUi();
    void updateActionState();
    void updateAccountRow(int row, const WalletAccount& account);
    QString formatAddress(const QString& address) const;
    QString formatBalance(quint64 amount) const;
    int findAccountRow(const QString& accountId) const;
    QString selectedAccountId() const;
    void showAccountDetails(const WalletAccount& account);

    WalletEngine* engine = nullptr;
    QTableWidget* accountsTable = nullptr;
    QPushButton* createButton = nullptr;
    QPushButton* importButton = nullptr;
    QPushButton* exportButton = nullptr;
    QLabel* titleLabel = nullptr;
    QMenu* contextMenu = nullptr;
};
