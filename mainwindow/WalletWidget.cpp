/*
 * Builds the main wallet view: a toolbar, a connection banner, tabs for each wallet task, and a
 * status bar. Engine signals drive the toolbar and status line, and a timer refreshes the status
 * every five seconds. Node state comes from the client's signals and from a chain-ID probe, and
 * either can set the RPC label and show the banner. refresh() reloads each tab's lists, asks the
 * engine for balances, probes the node and redraws the status. The unlock and create-account paths
 * ask for a password through Prompts when encryption is on. Applying settings points the client
 * and engine at the canonical endpoint, may lock the store again, and then refreshes.
 */
#include "mainwindow/WalletWidget.h"

#include "mainwindow/CreateAccountDialog.h"
#include "rpc/Amount.h"
#include "rpc/BalanceTracker.h"
#include "rpc/BoundedText.h"
#include "rpc/ChainId.h"
#include "rpc/RpcReply.h"
#include "rpc/RpcSettings.h"
#include "rpc/VelmoraRpcClient.h"
#include "ui/Prompts.h"
#include "wallet/WalletEngine.h"
#include "wallet/WalletSecuritySettings.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <limits>

#include "mainwindow/AccountsWidget.h"
#include "mainwindow/AddressBookWidget.h"
#include "mainwindow/SettingsWidget.h"
#include "mining/MiningDashboardWidget.h"
#include "transfers/ContractInteractionWidget.h"
#include "transfers/ReceiveWidget.h"
#include "transfers/SendWidget.h"
#include "transfers/TransactionHistoryWidget.h"

namespace {

// These are the RPC label colours: one while a probe is in flight, one for a confirmed connection,
// and one shared by every kind of failure.
const char kCheckingColor[] = "#92400e";
const char kConnectedColor[] = "#15803d";
const char kFailureColor[] = "#b91c1c";

} // namespace

// The engine is used without a null check everywhere, so it must be given. The client is checked
// each time and may be null. The database and monitor are only passed on to the Send tab.
WalletWidget::WalletWidget(WalletEngine* engine, VelmoraRpcClient* client, WalletDatabase* database,
                           TransactionMonitor* monitor, QWidget* parent)
    : QWidget(parent), engine(engine), client(client), database(database), monitor(monitor)
{
    // setupUi has to run first, because the handlers connected below write to the actions and
    // labels it creates.
    setupUi();

    connect(engine, &WalletEngine::walletLocked, this, &WalletWidget::handleWalletLocked);
    connect(engine, &WalletEngine::walletUnlocked, this, &WalletWidget::handleWalletUnlocked);
    connect(engine, &WalletEngine::balanceUpdated, this, &WalletWidget::handleBalanceUpdated);
    connect(engine, &WalletEngine::syncStatusChanged, this, &WalletWidget::handleSyncStatusChanged);
    // The count and the total follow the accounts at once, not at the next tick.
    connect(engine, &WalletEngine::accountAdded, this, &WalletWidget::updateStatus);
    connect(engine, &WalletEngine::accountRemoved, this, &WalletWidget::updateStatus);

    if (client) {
        connect(client, &VelmoraRpcClient::connected, this, &WalletWidget::handleRpcConnected);
        connect(client, &VelmoraRpcClient::disconnected, this, &WalletWidget::handleRpcDisconnected);
        connect(client, &VelmoraRpcClient::error, this, &WalletWidget::handleRpcError);
        setRpcEndpoint(client->endpoint.toString());
    }

    engine->setExplorerUrl(SettingsWidget::storedExplorerUrl());

    // With encryption on, a store that opened unlocked is locked before the view is first shown.
    if (WalletSecuritySettings::walletEncryptionEnabled() && engine->isLoaded() && !engine->locked)
        engine->lockWallet();

    updateToolbarState();
    updateStatus();

    auto* statusTimer = new QTimer(this);
    connect(statusTimer, &QTimer::timeout, this, &WalletWidget::updateStatus);
    // The status line is redrawn every 5000 ms, in addition to the redraws triggered by signals.
    statusTimer->start(5000);

    // The first full refresh waits for the event loop, so start-up finishes
    // building the window before any node request goes out.
    QTimer::singleShot(0, this, &WalletWidget::refresh);
}

void WalletWidget::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    toolbar = new QToolBar(tr("Wallet Toolbar"), this);
    toolbar->setMovable(false);
    // updateToolbarState shows at most one of Unlock and Lock at a time, depending on the store's
    // state.
    unlockAction = toolbar->addAction(tr("Unlock Wallet"));
    unlockAction->setToolTip(tr("Unlock the wallet store for account management"));
    connect(unlockAction, &QAction::triggered, this, &WalletWidget::onUnlockWalletAction);
    lockAction = toolbar->addAction(tr("Lock Wallet"));
    lockAction->setToolTip(tr("Lock the wallet store for this session"));
    connect(lockAction, &QAction::triggered, this, &WalletWidget::onLockWalletAction);
    toolbar->addSeparator();
    createAccountAction = toolbar->addAction(tr("Create Account"));
    createAccountAction->setToolTip(tr("Create a new wallet entry"));
    connect(createAccountAction, &QAction::triggered, this, &WalletWidget::onCreateAccountAction);
    toolbar->addSeparator();
    refreshAction = toolbar->addAction(tr("Refresh"));
    refreshAction->setToolTip(tr("Refresh balances and connection state"));
    connect(refreshAction, &QAction::triggered, this, &WalletWidget::onRefreshAction);
    // Both this action and the banner's Retry button only re-run the chain-ID probe; neither
    // reloads the tabs or balances.
    retryRpcAction = toolbar->addAction(tr("Retry RPC"));
    retryRpcAction->setToolTip(tr("Retry the hosted Velmora RPC connection"));
    connect(retryRpcAction, &QAction::triggered, this, &WalletWidget::retryRpcProbe);
    layout->addWidget(toolbar);

    banner = new QFrame(this);
    banner->setObjectName(QStringLiteral("connectionBanner"));
    // The rule names the banner itself: a QLabel is a QFrame too, and each of
    // the banner's lines would get the orange rule under it.
    banner->setStyleSheet(
        QStringLiteral("QFrame#connectionBanner { background-color: #fff4e5; border-bottom: 1px solid #f59e0b; }"
                       "QLabel#connectionBannerTitle { font-weight: 600; color: #9a3412; }"
                       "QLabel#connectionBannerDetails { color: #7c2d12; }"
                       "QPushButton { padding: 6px 12px; }"));
    auto* bannerLayout = new QHBoxLayout(banner);
    bannerLayout->setContentsMargins(16, 12, 16, 12);
    bannerLayout->setSpacing(12);
    auto* bannerText = new QVBoxLayout;
    bannerText->setContentsMargins(0, 0, 0, 0);
    bannerText->setSpacing(4);
    // The banner repeats failure texts that can carry words of the node's
    // answer; they are shown as they are, never interpreted as markup.
    bannerTitle = new QLabel(banner);
    bannerTitle->setObjectName(QStringLiteral("connectionBannerTitle"));
    bannerTitle->setTextFormat(Qt::PlainText);
    bannerDetails = new QLabel(banner);
    bannerDetails->setObjectName(QStringLiteral("connectionBannerDetails"));
    bannerDetails->setTextFormat(Qt::PlainText);
    bannerDetails->setWordWrap(true);
    bannerText->addWidget(bannerTitle);
    bannerText->addWidget(bannerDetails);
    // The text column gets stretch factor 1, so the Retry button stays at the right edge.
    bannerLayout->addLayout(bannerText, 1);
    auto* retryButton = new QPushButton(tr("Retry"), banner);
    connect(retryButton, &QPushButton::clicked, this, &WalletWidget::retryRpcProbe);
    bannerLayout->addWidget(retryButton);
    // The banner stays hidden until setConnectionBanner first shows it.
    banner->hide();
    layout->addWidget(banner);

    tabs = new QTabWidget(this);
    miningTab = new MiningDashboardWidget(engine, client, this);
    accountsTab = new AccountsWidget(engine, this);
    addressBookTab = new AddressBookWidget(engine, this);
    sendTab = new SendWidget(engine, client, database, monitor, this);
    receiveTab = new ReceiveWidget(engine, this, nullptr); // the tab makes its own QR service
    historyTab = new TransactionHistoryWidget(engine, this);
    contractsTab = new ContractInteractionWidget(engine, this);
    settingsTab = new SettingsWidget(engine->walletFilePath, engine->walletDir, this);
    tabs->addTab(miningTab, tr("Mining"));
    tabs->addTab(accountsTab, tr("Accounts"));
    tabs->addTab(addressBookTab, tr("Address Book"));
    tabs->addTab(sendTab, tr("Send"));
    tabs->addTab(receiveTab, tr("Receive"));
    tabs->addTab(historyTab, tr("History"));
    tabs->addTab(contractsTab, tr("Contracts"));
    tabs->addTab(settingsTab, tr("Settings"));
    tabs->setCurrentIndex(0);
    connect(accountsTab, &AccountsWidget::createAccountRequested, this,
            &WalletWidget::handleCreateAccountRequested);
    connect(settingsTab, &SettingsWidget::settingsApplied, this, &WalletWidget::handleSettingsApplied);
    // Connected after the tabs exist, so filling the tab set refreshes nothing.
    connect(tabs, &QTabWidget::currentChanged, this, &WalletWidget::handleTabChanged);
    layout->addWidget(tabs);

    auto* statusBar = new QWidget(this);
    statusBar->setStyleSheet(
        QStringLiteral("QWidget { background-color: #f5f5f5; border-top: 1px solid #d0d0d0; }"));
    auto* statusLayout = new QHBoxLayout(statusBar);
    statusLayout->setContentsMargins(8, 4, 8, 4);
    statusLabel = new QLabel(statusBar);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    // This text stays until the first probe reply or client signal replaces it.
    rpcStatusLabel = new QLabel(tr("RPC: Connecting"), statusBar);
    rpcStatusLabel->setObjectName(QStringLiteral("rpcStatusLabel"));
    endpointLabel = new QLabel(statusBar);
    endpointLabel->setObjectName(QStringLiteral("endpointLabel"));
    endpointLabel->setStyleSheet(QStringLiteral("color: #666;"));
    endpointLabel->setTextFormat(Qt::PlainText);
    totalBalanceLabel = new QLabel(statusBar);
    totalBalanceLabel->setObjectName(QStringLiteral("totalBalanceLabel"));
    statusLayout->addWidget(statusLabel);
    statusLayout->addStretch();
    statusLayout->addWidget(rpcStatusLabel);
    statusLayout->addWidget(endpointLabel);
    statusLayout->addWidget(totalBalanceLabel);
    layout->addWidget(statusBar);
}

void WalletWidget::setRpcEndpoint(const QString& url)
{
    // This updates only the label and the engine. handleSettingsApplied retargets the client
    // separately.
    endpointLabel->setText(tr("Endpoint: %1").arg(url));
    engine->setRpcEndpoint(url);
}

void WalletWidget::refresh()
{
    if (accountsTab)
        accountsTab->refreshAccounts();
    if (addressBookTab)
        addressBookTab->refreshContacts();
    // A store that opened locked built these lists empty; unlocking, an
    // import and a settings save all come through here.
    refreshAccountLists();
    if (receiveTab)
        receiveTab->refresh();
    if (historyTab)
        historyTab->refresh();
    // The total changes again as balanceUpdated signals arrive, through handleBalanceUpdated.
    engine->refreshBalances();
    probeRpcStatus();
    // The status line is redrawn last, after the tab lists and the probe have started.
    updateStatus();
}

void WalletWidget::refreshAccountLists()
{
    if (sendTab)
        sendTab->refreshAccounts();
    if (contractsTab)
        contractsTab->refreshWallets();
    if (historyTab)
        historyTab->populateWalletFilter();
}

void WalletWidget::handleTabChanged(int index)
{
    QWidget* current = tabs->widget(index);
    if (!current)
        return;
    // Only the History and Receive tabs reload when selected; the other tabs are reloaded only
    // through refresh().
    if (historyTab && current == historyTab) {
        historyTab->refresh();
        return;
    }
    if (receiveTab && current == receiveTab)
        receiveTab->refresh();
}

QString WalletWidget::engineError() const
{
    return engine->lastErrorText().trimmed();
}

void WalletWidget::updateToolbarState()
{
    const bool loaded = engine->isLoaded();
    // There are three states. With no store loaded, both Unlock and Lock are hidden and Create
    // Account is disabled. A locked store shows only Unlock, and an unlocked store shows Lock and
    // enables Create Account.
    const bool unlocked = loaded && !engine->locked;
    const bool locked = loaded && engine->locked;
    createAccountAction->setEnabled(unlocked);
    lockAction->setEnabled(unlocked);
    lockAction->setVisible(unlocked);
    unlockAction->setEnabled(locked);
    unlockAction->setVisible(locked);
    // Refresh and Retry stay usable whatever the store's state, since they concern the node rather
    // than the store.
    refreshAction->setEnabled(true);
    retryRpcAction->setEnabled(true);
}

void WalletWidget::updateStatus()
{
    // A missing store takes precedence over a locked one, and only an unlocked store shows the
    // account count.
    if (!engine->isLoaded())
        statusLabel->setText(tr("Wallet store unavailable"));
    else if (engine->locked)
        statusLabel->setText(tr("Wallet store locked"));
    else
        statusLabel->setText(tr("Wallets: %1").arg(engine->listAccounts().size()));
    totalBalanceLabel->setText(formatTotalBalance());
}

QString WalletWidget::formatTotalBalance() const
{
    // A missing or locked store shows a dash instead of a sum.
    if (!engine->isLoaded() || engine->locked)
        return tr("Total: —");
    // The tracker keeps the last balance of every address it followed in this
    // run, accounts removed since included: count the store's accounts only.
    QSet<QString> current;
    for (const WalletAccount& account : engine->listAccounts())
        current.insert(account.address);
    const QMap<QString, Balance> tracked = engine->getBalances();
    QList<Balance> balances;
    for (auto it = tracked.cbegin(); it != tracked.cend(); ++it) {
        if (current.contains(it.key()))
            balances.append(it.value());
    }
    quint64 sum = 0;
    bool overflowed = false;
    for (const Balance& balance : balances) {
        // This compares the amount against the headroom left instead of adding first. For example,
        // with sum at max minus 10, an amount of 11 exceeds 10 and stops the loop before the sum
        // wraps.
        if (balance.amount > std::numeric_limits<quint64>::max() - sum) {
            overflowed = true;
            break;
        }
        sum += balance.amount;
    }
    if (!overflowed)
        return tr("Total: %1 VLM").arg(Amount::rounded(sum));
    // Amounts come from the node; a sum past the 64-bit range must not wrap
    // around to a small total.
    double total = 0;
    // Adding as double cannot wrap. It rounds instead, which is why the inexact formatter is used.
    for (const Balance& balance : balances)
        total += double(balance.amount);
    return tr("Total: %1 VLM").arg(Amount::roundedInexact(total));
}

void WalletWidget::handleWalletLocked()
{
    // Unlike an unlock, locking does not run a full refresh, so no probe or balance request goes
    // out.
    updateToolbarState();
    updateStatus();
    if (accountsTab)
        accountsTab->refreshAccounts();
    // A locked store shows no account data anywhere.
    refreshAccountLists();
}

void WalletWidget::handleWalletUnlocked()
{
    updateToolbarState();
    updateStatus();
    refresh();
}

void WalletWidget::handleBalanceUpdated(QString address, Balance balance)
{
    // The total is recomputed from all tracked balances, so the address and amount passed here are
    // not needed.
    Q_UNUSED(address);
    Q_UNUSED(balance);
    updateStatus();
}

void WalletWidget::handleSyncStatusChanged(bool syncing)
{
    // Sync state has no display in this view.
    Q_UNUSED(syncing);
}

void WalletWidget::onRefreshAction()
{
    refresh();
}

void WalletWidget::retryRpcProbe()
{
    probeRpcStatus();
}

void WalletWidget::onLockWalletAction()
{
    // Lock does nothing when no store is loaded or the store is already locked.
    if (engine->isLoaded() && !engine->locked)
        engine->lockWallet();
}

void WalletWidget::onCreateAccountAction()
{
    handleCreateAccountRequested();
}

bool WalletWidget::requestWalletPassword(QString& password)
{
    // The output is cleared first, so a false return never leaves an earlier password behind.
    password.clear();
    // With encryption off, this succeeds at once and the caller unlocks with an empty password.
    if (!WalletSecuritySettings::walletEncryptionEnabled())
        return true;
    bool ok = false;
    const QString entry =
        Prompts::instance().text(this, tr("Wallet Password"), tr("Enter wallet password to unlock:"),
                                 QLineEdit::Password, QString(), &ok);
    // Cancelling returns false without a message; only a wrong password shows a warning.
    if (!ok)
        return false;
    if (WalletSecuritySettings::verifyTransferPassword(entry)) {
        password = entry;
        return true;
    }
    Prompts::warning(this, tr("Unlock Failed"), tr("Wallet password is incorrect."));
    return false;
}

void WalletWidget::onUnlockWalletAction()
{
    if (!engine->isLoaded()) {
        const QString error = engineError();
        Prompts::warning(this, tr("Wallet Unavailable"),
                         error.isEmpty() ? tr("The wallet store is unavailable.") : error);
        return;
    }
    QString password;
    if (!requestWalletPassword(password))
        return;
    // A successful unlock shows nothing here; any screen update comes from handleWalletUnlocked.
    if (!engine->unlockWallet(password)) {
        const QString error = engineError();
        Prompts::warning(this, tr("Unlock Failed"),
                         error.isEmpty() ? tr("The wallet store could not be unlocked.")
                                         : tr("The wallet store could not be unlocked.\n\n%1").arg(error));
    }
}

void WalletWidget::handleCreateAccountRequested()
{
    if (!engine->isLoaded()) {
        const QString error = engineError();
        Prompts::warning(this, tr("Wallet Unavailable"),
                         error.isEmpty() ? tr("The wallet store is unavailable. The application could not "
                                              "open or create wallets.json.")
                                         : error);
        return;
    }
    // A locked store must be unlocked, through the same password check, before the create dialog
    // opens.
    if (engine->locked) {
        QString password;
        if (!requestWalletPassword(password))
            return;
        if (!engine->unlockWallet(password)) {
            const QString error = engineError();
            Prompts::warning(
                this, tr("Unlock Failed"),
                error.isEmpty()
                    ? tr("The wallet store could not be unlocked for account creation.")
                    : tr("The wallet store could not be unlocked for account creation.\n\n%1").arg(error));
            return;
        }
    }

    CreateAccountDialog dialog(engine, this);
    // The Accounts tab reloads only when the dialog is accepted, and the address is shown only if
    // the dialog reports one.
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (accountsTab)
        accountsTab->refreshAccounts();
    if (!dialog.createdAddress.isEmpty())
        Prompts::information(this, tr("Success"),
                             tr("Account created.\n\nAddress:\n%1").arg(dialog.createdAddress));
}

void WalletWidget::updateRpcStatusLabel(const QString& text, const QString& color)
{
    rpcStatusLabel->setText(text);
    rpcStatusLabel->setStyleSheet(QStringLiteral("color: %1;").arg(color));
}

void WalletWidget::setConnectionBanner(const QString& title, const QString& details)
{
    bannerTitle->setText(title);
    // The details carry the node's own words, of any length.
    bannerDetails->setText(BoundedText::shown(details));
    banner->show();
}

void WalletWidget::clearConnectionBanner()
{
    // Both texts are cleared along with hiding the banner, so a later showing carries no stale
    // words.
    banner->hide();
    bannerTitle->clear();
    bannerDetails->clear();
}

void WalletWidget::handleRpcConnected()
{
    clearConnectionBanner();
    updateRpcStatusLabel(tr("RPC: Connected"), QString::fromLatin1(kConnectedColor));
}

void WalletWidget::handleRpcDisconnected()
{
    updateRpcStatusLabel(tr("RPC: Unreachable"), QString::fromLatin1(kFailureColor));
    // The banner names the canonical RPC URL, not the label's endpoint text.
    setConnectionBanner(tr("Cannot reach the Velmora network."),
                        tr("The wallet could not contact %1. Check internet access and retry.")
                            .arg(RpcSettings::canonicalRpcUrl()));
}

void WalletWidget::handleRpcError(QString message)
{
    updateRpcStatusLabel(tr("RPC: Error"), QString::fromLatin1(kFailureColor));
    const QString endpoint = RpcSettings::canonicalRpcUrl();
    // A case-insensitive prefix match separates a server-side outage from a transport failure. A
    // message starting "hosted rpc unavailable" takes the first branch.
    if (message.startsWith(QLatin1String("Hosted RPC unavailable"), Qt::CaseInsensitive)) {
        setConnectionBanner(
            tr("Hosted RPC temporarily unavailable."),
            tr("%1\n\nThe wallet reached %2, but the service behind it failed. This is a server-side "
               "outage; retry again shortly.")
                .arg(message, endpoint));
    } else {
        setConnectionBanner(
            tr("Cannot reach the Velmora network."),
            tr("The wallet could not complete a request to %2.\n\n%1").arg(message, endpoint));
    }
}

void WalletWidget::probeRpcStatus()
{
    if (!client) {
        setConnectionBanner(tr("RPC client unavailable."),
                            tr("The wallet cannot create requests for the hosted Velmora RPC endpoint."));
        return;
    }
    updateRpcStatusLabel(tr("RPC: Checking"), QString::fromLatin1(kCheckingColor));
    RpcReply* reply = client->getChainId();
    // A reply that failed before reaching the network has already emitted finished(), so it is
    // handled at once instead of through a connection.
    if (reply->done) {
        // Failed before reaching the network: finished() has already gone.
        handleProbeReply(reply);
        return;
    }
    connect(reply, &RpcReply::finished, this, [this, reply] { handleProbeReply(reply); });
    // Released even when this widget is gone before the answer comes.
    connect(reply, &RpcReply::finished, reply, &QObject::deleteLater);
}

void WalletWidget::handleProbeReply(RpcReply* reply)
{
    // A transport failure takes the same banner path as the client's error signal.
    if (reply->networkError != 0) {
        handleRpcError(reply->errorMessage);
        reply->deleteLater();
        return;
    }
    // The chain ID is read from the object's "result" member, and ChainId::parse decides which
    // forms count as valid.
    const QJsonDocument document = QJsonDocument::fromJson(reply->responseBody);
    if (!document.isObject()) {
        setConnectionBanner(
            tr("Unexpected RPC response."),
            tr("The hosted endpoint returned malformed JSON while checking mainnet connectivity."));
        updateRpcStatusLabel(tr("RPC: Error"), QString::fromLatin1(kFailureColor));
    } else {
        int chainId = 0;
        const int expected = RpcSettings::canonicalChainId();
        if (!ChainId::parse(document.object().value(QStringLiteral("result")), &chainId)) {
            setConnectionBanner(tr("Unexpected RPC response."),
                                tr("The hosted endpoint did not return a valid chain ID."));
            updateRpcStatusLabel(tr("RPC: Error"), QString::fromLatin1(kFailureColor));
        } else if (chainId == expected) {
            clearConnectionBanner();
            updateRpcStatusLabel(tr("RPC: Connected"), QString::fromLatin1(kConnectedColor));
        } else {
            setConnectionBanner(
                tr("Wrong network detected."),
                tr("The wallet expects Velmora mainnet (chain ID %1) but the RPC returned chain ID %2.")
                    .arg(expected)
                    .arg(chainId));
            updateRpcStatusLabel(tr("RPC: Wrong Network"), QString::fromLatin1(kFailureColor));
        }
    }
    reply->deleteLater();
}

void WalletWidget::handleSettingsApplied(const QString& explorerUrl, int pollIntervalMs, int timeoutMs)
{
    // The settings pass no RPC URL here; the client, the engine and the label are all pointed at
    // the canonical one.
    const QString canonical = RpcSettings::canonicalRpcUrl();
    if (client) {
        client->setEndpoint(canonical);
        client->setTimeoutMs(timeoutMs);
    }
    engine->setRpcEndpoint(canonical);
    engine->setExplorerUrl(explorerUrl);
    // The poll interval applies only when the engine has a balance tracker, and the timeout only
    // when there is a client.
    if (engine->balanceTracker)
        engine->balanceTracker->setPollingInterval(pollIntervalMs);
    setRpcEndpoint(canonical);
    // With encryption on, applying settings locks an unlocked store again before the refresh that
    // follows.
    if (WalletSecuritySettings::walletEncryptionEnabled() && engine->isLoaded() && !engine->locked)
        engine->lockWallet();
    refresh();
}
