#pragma once

#include "rpc/Balance.h"

#include <QString>
#include <QWidget>

class QAction;
class QFrame;
class QLabel;
class QTabWidget;
class QToolBar;
class RpcReply;
class TransactionMonitor;
class VelmoraRpcClient;
class WalletDatabase;
class WalletEngine;

class AccountsWidget;
class AddressBookWidget;
class ContractInteractionWidget;
class MiningDashboardWidget;
class ReceiveWidget;
class SendWidget;
class SettingsWidget;
class TransactionHistoryWidget;

// The main window's central widget: toolbar, connection banner, the tab set
// and a status bar. It follows the engine's lock state and balances and the
// client's connection signals, checks that the node serves the expected
// chain, runs the unlock and create-account flows and applies saved
// settings. Main thread only.
class WalletWidget : public QWidget
{
    Q_OBJECT

public:
    WalletWidget(WalletEngine* engine, VelmoraRpcClient* client, WalletDatabase* database,
                 TransactionMonitor* monitor, QWidget* parent);

    void setRpcEndpoint(const QString& url);
    void refresh();

Q_SIGNALS:
    void settingsRequested();

private Q_SLOTS:
    void onLockWalletAction();
    void onUnlockWalletAction();
    void onCreateAccountAction();
    void onRefreshAction();
    void handleWalletLocked();
    void handleWalletUnlocked();
    void handleBalanceUpdated(QString address, Balance balance);
    void handleSyncStatusChanged(bool syncing);
    void handleCreateAccountRequested();
    void updateStatus();
    void handleRpcConnected();
    void handleRpcDisconnected();
    void handleRpcError(QString message);
    void retryRpcProbe();
    // The settings tab's settingsApplied(explorerUrl, pollIntervalMs, timeoutMs).
    void handleSettingsApplied(const QString& explorerUrl, int pollIntervalMs, int timeoutMs);
    void handleTabChanged(int index);

private:
    void setupUi();
    // The account lists of the send, contracts and history tabs.
    void refreshAccountLists();
    void updateToolbarState();
    void probeRpcStatus();
    void handleProbeReply(RpcReply* reply);
    QString formatTotalBalance() const;
    bool requestWalletPassword(QString& password);
    void updateRpcStatusLabel(const QString& text, const QString& color);
    void setConnectionBanner(const QString& title, const QString& details);
    void clearConnectionBanner();
    QString engineError() const;

    WalletEngine* engine = nullptr;
    VelmoraRpcClient* client = nullptr;
    WalletDatabase* database = nullptr;
    TransactionMonitor* monitor = nullptr;
    QToolBar* toolbar = nullptr;
    QTabWidget* tabs = nullptr;
    QFrame* banner = nullptr;
    QLabel* bannerTitle = nullptr;
    QLabel* bannerDetails = nullptr;
    QLabel* statusLabel = nullptr;
    QLabel* totalBalanceLabel = nullptr;
    QLabel* rpcStatusLabel = nullptr;
    QLabel* endpointLabel = nullptr;
    QAction* retryRpcAction = nullptr;
    QAction* lockAction = nullptr;
    QAction* unlockAction = nullptr;
    QAction* createAccountAction = nullptr;
    QAction* refreshAction = nullptr;

    // The screens, created in setupUi as Qt children of this widget.
    MiningDashboardWidget* miningTab = nullptr;
    AccountsWidget* accountsTab = nullptr;
    AddressBookWidget* addressBookTab = nullptr;
    SendWidget* sendTab = nullptr;
    ReceiveWidget* receiveTab = nullptr;
    TransactionHistoryWidget* historyTab = nullptr;
    ContractInteractionWidget* contractsTab = nullptr;
    SettingsWidget* settingsTab = nullptr;
};
