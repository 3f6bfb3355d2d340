// The wallet widget against a wallet engine on the stand-in runtime and an
// in-process local node.

#include "mainwindow/AccountsWidget.h"
#include "mainwindow/CreateAccountDialog.h"
#include "mainwindow/SettingsWidget.h"
#include "mainwindow/WalletWidget.h"
#include "mining/MiningDashboardWidget.h"
#include "transfers/ContractInteractionWidget.h"
#include "transfers/ReceiveWidget.h"
#include "transfers/SendWidget.h"
#include "transfers/TransactionHistoryWidget.h"
#include "mainwindow/AddressBookWidget.h"

#include "BackgroundWait.h"
#include "EngineTestSupport.h"
#include "FakePrompts.h"
#include "ModalDriver.h"
#include "WidgetLookup.h"

#include "localnet/LocalNode.h"
#include "rpc/BalanceTracker.h"
#include "rpc/RpcReply.h"
#include "rpc/RpcSettings.h"
#include "rpc/VelmoraRpcClient.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <limits>

namespace {

// The exact style sheets the RPC status label carries after a successful probe and after any
// failure; they are compared as literal strings, so even a change of spacing in the widget fails
// these tests.
const char kConnected[] = "color: #15803d;";
const char kFailure[] = "color: #b91c1c;";

// Builds a compact JSON-RPC 2.0 success body with id 1; QJsonObject sorts its keys, so
// resultBody(2) gives {"id":1,"jsonrpc":"2.0","result":2}.
QByteArray resultBody(const QJsonValue& result)
{
    return QJsonDocument(QJsonObject{{"jsonrpc", "2.0"}, {"id", 1}, {"result", result}}).toJson(QJsonDocument::Compact);
}

// The wallet widget's own label of that name: the screens in its tabs may
// name labels of their own alike.
QLabel* labelNamed(QWidget& w, const char* name)
{
    // Looks at every QLabel with that object name and returns the first one outside the tab
    // widget; with no tab widget the first match wins, and with no match it returns nullptr.
    const QTabWidget* tabs = w.findChild<QTabWidget*>();
    for (QLabel* label : w.findChildren<QLabel*>(QLatin1String(name))) {
        if (!tabs || !tabs->isAncestorOf(label))
            return label;
    }
    return nullptr;
}

// Returns the first QAction anywhere under w whose text matches exactly, or nullptr; the toolbar's
// actions are found this way.
QAction* actionNamed(QWidget& w, const QString& text)
{
    for (QAction* a : w.findChildren<QAction*>())
        if (a->text() == text)
            return a;
    return nullptr;
}

// Same search for push buttons; it walks the whole subtree, so it also finds buttons inside the
// banner or inside a dialog passed as w.
QPushButton* buttonNamed(QWidget& w, const QString& text)
{
    for (QPushButton* b : w.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QFrame* bannerOf(QWidget& w)
{
    return w.findChild<QFrame*>(QStringLiteral("connectionBanner"));
}

// Uses isHidden rather than isVisible, so it reports the banner's own shown or hidden state even
// when the wallet widget was never put on screen, as in most slots here.
bool bannerShown(QWidget& w)
{
    return !bannerOf(w)->isHidden();
}

QString bannerTitle(QWidget& w)
{
    return labelNamed(w, "connectionBannerTitle")->text();
}

QString bannerDetails(QWidget& w)
{
    return labelNamed(w, "connectionBannerDetails")->text();
}

QString rpcStatus(QWidget& w)
{
    return labelNamed(w, "rpcStatusLabel")->text();
}

QString rpcColor(QWidget& w)
{
    return labelNamed(w, "rpcStatusLabel")->styleSheet();
}

QString statusText(QWidget& w)
{
    return labelNamed(w, "statusLabel")->text();
}

QString totalText(QWidget& w)
{
    return labelNamed(w, "totalBalanceLabel")->text();
}

// The details text expected after the client reports a disconnect; it names the canonical URL from
// RpcSettings, not the test node's URL.
QString unreachableDetails()
{
    return QStringLiteral("The wallet could not contact %1. Check internet access and retry.")
        .arg(RpcSettings::canonicalRpcUrl());
}

// The details text for a server-side failure: the client's message first, a blank line, then the
// explanation naming the canonical URL.
QString outageDetails(const QString& message)
{
    return QStringLiteral("%1\n\nThe wallet reached %2, but the service behind it failed. This is a server-side "
                          "outage; retry again shortly.")
        .arg(message, RpcSettings::canonicalRpcUrl());
}

// The details text for any other request failure: the explanation first, then the client's message
// after a blank line.
QString requestFailedDetails(const QString& message)
{
    return QStringLiteral("The wallet could not complete a request to %1.\n\n%2")
        .arg(RpcSettings::canonicalRpcUrl(), message);
}

// Formats an amount already in whole VLM with six decimals; the row "sub-unit amounts" gives
// 1750000001 units, 1.750000001 VLM, shown as "Total: 1.750000 VLM".
QString totalOf(double vlm)
{
    return QStringLiteral("Total: %1 VLM").arg(vlm, 0, 'f', 6);
}

// The tabs wait for their background tasks when they are destroyed, and the
// history tab's first refresh asks this process's own node through the
// runtime: let those tasks finish while the event loop still serves the node.
class SettledWalletWidget : public WalletWidget
{
public:
    using WalletWidget::WalletWidget;
    // settleWatchers runs in this derived destructor, before WalletWidget's own destructor and
    // before the tabs are torn down.
    ~SettledWalletWidget() override { settleWatchers(*this, 120000); }
};

// Every text that a screen shows in a label or a list, mining excepted.
QStringList shownTexts(QTabWidget* tabs)
{
    // Collects label texts, combo item texts and the string form of each combo item's data from
    // every page but mining. The lock checks search these for addresses and balances.
    QStringList out;
    for (int i = 0; i < tabs->count(); ++i) {
        QWidget* page = tabs->widget(i);
        if (qobject_cast<MiningDashboardWidget*>(page))
            continue;
        for (const QLabel* label : page->findChildren<QLabel*>())
            out << label->text();
        for (const QComboBox* combo : page->findChildren<QComboBox*>()) {
            out << comboTexts(combo);
            for (int j = 0; j < combo->count(); ++j)
                out << combo->itemData(j).toString();
        }
    }
    return out;
}

} // namespace

// init gives each slot a fresh fixture, local node and client, and cleanup deletes them, so every
// slot starts with an empty store and zero request counts.
class WalletWidgetTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<EngineFixture> fixture;
    // Owned by the test through a raw pointer: created in init, deleted in cleanup after the
    // client.
    LocalNode* node = nullptr;
    // Points at the local node's URL for every slot; the tests read its endpoint and timeoutMs to
    // see what settings changes did.
    VelmoraRpcClient* client = nullptr;

    // What building the store asked of the runtime is none of these tests' concern.
    void openWithAccounts(WalletEngine& engine, const QStringList& labels)
    {
        // Clearing the recorded runtime calls after setup means later checks on knobs.calls see
        // only what the widget and the engine did afterwards.
        fixture->openWithAccounts(engine, labels);
        fixture->knobs.clearCalls();
    }

    // The probe that the first refresh starts has been answered and handled.
    void waitForFirstProbe()
    {
        // Waits until the node has counted exactly one chain.getChainId request, then until the
        // client holds no RpcReply children. The tests take that as the reply having been handled.
        QTRY_COMPARE(node->requestCount(QStringLiteral("chain.getChainId")), 1);
        waitForReplies();
    }

    // The client keeps no RpcReply children once every reply it started has gone, so this waits
    // for all replies in flight.
    void waitForReplies() { QTRY_VERIFY(client->findChildren<RpcReply*>().isEmpty()); }

    // The widget in a main window with menus, shown at the window's smallest
    // size; null when the window never showed.
    WalletWidget* showAtSmallestSize(QMainWindow& window, WalletEngine& engine)
    {
        // The two menus give the menu bar its height, so the widget gets the height a real main
        // window leaves it.
        window.menuBar()->addMenu(QStringLiteral("File"));
        window.menuBar()->addMenu(QStringLiteral("Help"));
        // The minimum size and the size are the same 960 by 680, so the window sits at its
        // smallest size.
        window.setMinimumSize(960, 680);
        // The widget is parented to the window, so it dies with the window at the end of the slot,
        // and its settling destructor runs then.
        auto* w = new SettledWalletWidget(&engine, client, nullptr, nullptr, &window);
        window.setCentralWidget(w);
        window.resize(960, 680);
        window.show();
        // Returns nullptr if the window is never exposed, so callers check with QVERIFY before
        // touching any tab.
        return QTest::qWaitForWindowExposed(&window) ? w : nullptr;
    }

    // The page of tab `index` of the widget shown at the window's smallest
    // size, made the current tab; null when the window never showed.
    QWidget* tabAtSmallestSize(QMainWindow& window, WalletEngine& engine, int index)
    {
        // Shows the window first, then makes the tab current and returns its page.
        WalletWidget* w = showAtSmallestSize(window, engine);
        if (!w)
            return nullptr;
        auto* tabs = w->findChild<QTabWidget*>();
        tabs->setCurrentIndex(index);
        return tabs->widget(index);
    }

    // Puts texts on screen that no handler writes, so a handler that does nothing shows.
    static void markScreen(WalletWidget& w)
    {
        // "sentinel" is a text no handler writes, and the banner is forced on; a reply path that
        // updates nothing leaves them in place and the following comparisons fail.
        labelNamed(w, "rpcStatusLabel")->setText(QStringLiteral("sentinel"));
        labelNamed(w, "connectionBannerTitle")->setText(QStringLiteral("sentinel"));
        bannerOf(w)->show();
    }

private Q_SLOTS:
    // Registers Balance with the meta-type system once for the run, before any slot builds an
    // engine or a widget.
    void initTestCase() { qRegisterMetaType<Balance>(); }

    // QVERIFY2 fails the slot with the node's error string when the node cannot listen, before any
    // engine is built.
    void init()
    {
        fixture = std::make_unique<EngineFixture>();
        node = new LocalNode;
        QVERIFY2(node->listen(), qPrintable(node->errorString()));
        // Every address starts at a zero balance unless a slot sets one, which gives the
        // "0.000000" totals below.
        node->setStartingBalance(0);
        client = new VelmoraRpcClient;
        client->setEndpoint(node->url());
        client->setRetryPolicy(0, 0);
    }

    // The client is deleted before the node it points at, and the fixture last.
    void cleanup()
    {
        delete client;
        client = nullptr;
        delete node;
        node = nullptr;
        fixture.reset();
    }

    // The stored explorer URL reaches the runtime only when it is a web
    // address an explorer link may open.
    void storedExplorerUrlAtStartUp_data()
    {
        // The stored URL is written to QSettings, and each row gives what must reach the runtime's
        // arguments.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("sent"); // empty: no "explorer_url" at all
        QTest::newRow("https") << "https://explorer.example/tx/" << "https://explorer.example/tx/";
        QTest::newRow("http to this computer") << "http://127.0.0.1:18547/" << "http://127.0.0.1:18547/";
        QTest::newRow("file share") << "smb://attacker.example/share" << "";
        QTest::newRow("user and password") << "http://user:pw@evil.example/" << "";
        QTest::newRow("plain http elsewhere") << "http://explorer.example/" << "";
        // Handed on as it was checked, never as stored.
        QTest::newRow("no scheme") << "localhost:8080/tx/" << "http://localhost:8080/tx/";
        QTest::newRow("a line feed inside") << "https://explorer.example/\nhttps://evil.example/" << "";
    }
    // The setting is written before the widget is built, so this covers the value read at
    // construction; supportedAlgorithms makes one runtime call whose arguments lastArgs returns.
    void storedExplorerUrlAtStartUp()
    {
        QFETCH(QString, stored);
        QFETCH(QString, sent);
        QSettings().setValue(QStringLiteral("WalletQt/explorerUrl"), stored);
        WalletEngine engine(client);
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);
        engine.supportedAlgorithms();
        const QJsonObject args = lastArgs(fixture->knobs);
        // Both presence and value are checked: an absent key gives an empty string from toString,
        // which matches the rows with no URL sent.
        QCOMPARE(args.contains(QStringLiteral("explorer_url")), !sent.isEmpty());
        QCOMPARE(args.value(QStringLiteral("explorer_url")).toString(), sent);
    }

    void layoutAndConstruction()
    {
        QSettings().setValue(QStringLiteral("WalletQt/explorerUrl"), QStringLiteral("https://explorer.example/tx/"));
        WalletEngine engine(client);
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);

        // Top to bottom: toolbar, banner, tab set, status bar.
        QLayout* layout = w.layout();
        // Exactly four layout items with no margins and no spacing: toolbar, banner, tab widget
        // and status bar, in that order.
        QCOMPARE(layout->count(), 4);
        QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(layout->spacing(), 0);
        auto* toolbar = qobject_cast<QToolBar*>(layout->itemAt(0)->widget());
        QVERIFY(toolbar);
        QCOMPARE(layout->itemAt(1)->widget(), bannerOf(w));
        auto* tabs = qobject_cast<QTabWidget*>(layout->itemAt(2)->widget());
        QVERIFY(tabs);
        QWidget* statusBar = layout->itemAt(3)->widget();
        // The status label must sit directly in the fourth item, the status bar widget.
        QCOMPARE(labelNamed(w, "statusLabel")->parentWidget(), statusBar);
        QCOMPARE(statusBar->styleSheet(),
                 QStringLiteral("QWidget { background-color: #f5f5f5; border-top: 1px solid #d0d0d0; }"));

        QCOMPARE(toolbar->windowTitle(), QStringLiteral("Wallet Toolbar"));
        QVERIFY(!toolbar->isMovable());
        // Separators add "-" to texts but nothing to tips, so 7 texts match only 5 tooltips.
        QStringList texts, tips;
        for (QAction* a : toolbar->actions()) {
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
            if (!a->isSeparator())
                tips << a->toolTip();
        }
        QCOMPARE(texts, (QStringList{"Unlock Wallet", "Lock Wallet", "-", "Create Account", "-", "Refresh", "Retry RPC"}));
        QCOMPARE(tips, (QStringList{"Unlock the wallet store for account management",
                                    "Lock the wallet store for this session", "Create a new wallet entry",
                                    "Refresh balances and connection state",
                                    "Retry the hosted Velmora RPC connection"}));

        QVERIFY(!bannerShown(w));
        // startsWith leaves the widget free to add more rules after the banner's frame rule.
        QVERIFY(bannerOf(w)->styleSheet().startsWith(
            QStringLiteral("QFrame#connectionBanner { background-color: #fff4e5; border-bottom: 1px solid #f59e0b; }")));
        QVERIFY(buttonNamed(w, QStringLiteral("Retry")));
        QCOMPARE(buttonNamed(w, QStringLiteral("Retry"))->parentWidget(), bannerOf(w));

        // What construction wrote before the event loop ran.
        QCOMPARE(rpcStatus(w), QStringLiteral("RPC: Connecting"));
        QCOMPARE(rpcColor(w), QString());
        QCOMPARE(labelNamed(w, "endpointLabel")->text(), QStringLiteral("Endpoint: %1").arg(node->url()));
        QCOMPARE(labelNamed(w, "endpointLabel")->styleSheet(), QStringLiteral("color: #666;"));
        QCOMPARE(statusText(w), QStringLiteral("Wallet store unavailable"));
        QCOMPARE(totalText(w), QStringLiteral("Total: —"));
        // FindDirectChildrenOnly skips timers owned by the tabs, so this counts only the wallet
        // widget's own 5000 ms repeating status timer.
        const QList<QTimer*> timers = w.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(timers.size(), 1);
        QCOMPARE(timers.at(0)->interval(), 5000);
        QVERIFY(timers.at(0)->isActive());
        QVERIFY(!timers.at(0)->isSingleShot());

        // The full refresh waits for the event loop.
        QCOMPARE(node->requestCount(QStringLiteral("chain.getChainId")), 0);
        waitForFirstProbe();
        QCOMPARE(rpcStatus(w), QStringLiteral("RPC: Connected"));

        // The stored explorer URL reached the runtime's requests.
        engine.supportedAlgorithms();
        QCOMPARE(lastArgs(fixture->knobs).value(QStringLiteral("explorer_url")).toString(),
                 QStringLiteral("https://explorer.example/tx/"));

        // The banner's own button probes again.
        buttonNamed(w, QStringLiteral("Retry"))->click();
        QCOMPARE(rpcStatus(w), QStringLiteral("RPC: Checking"));
        QCOMPARE(rpcColor(w), QStringLiteral("color: #92400e;"));
        QTRY_COMPARE(node->requestCount(QStringLiteral("chain.getChainId")), 2);
        waitForReplies();
        QCOMPARE(rpcStatus(w), QStringLiteral("RPC: Connected"));
    }

    // One row per store state: none opened, opened then locked, and unlocked with two accounts.
    // Unlock shows only when locked, Lock only when unlocked, and Create only when unlocked.
    void toolbarAndStatus_data()
    {
        QTest::addColumn<QString>("state"); // "none", "locked" or "unlocked"
        QTest::addColumn<bool>("unlockShown");
        QTest::addColumn<bool>("lockShown");
        QTest::addColumn<bool>("createEnabled");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("total");
        QTest::newRow("no store") << "none" << false << false << false << "Wallet store unavailable" << "Total: —";
        QTest::newRow("locked") << "locked" << true << false << false << "Wallet store locked" << "Total: —";
        QTest::newRow("unlocked") << "unlocked" << false << true << true << "Wallets: 2" << "Total: 0.000000 VLM";
    }
    void toolbarAndStatus()
    {
        QFETCH(QString, state);
        QFETCH(bool, unlockShown);
        QFETCH(bool, lockShown);
        QFETCH(bool, createEnabled);
        QFETCH(QString, status);
        QFETCH(QString, total);
        WalletEngine engine(client);
        // The store is opened with two accounts for both locked and unlocked rows; the locked row
        // then locks it before the widget exists.
        if (state != QLatin1String("none"))
            openWithAccounts(engine, {QStringLiteral("A"), QStringLiteral("B")});
        if (state == QLatin1String("locked"))
            engine.lockWallet();
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);

        QAction* unlock = actionNamed(w, QStringLiteral("Unlock Wallet"));
        QAction* lock = actionNamed(w, QStringLiteral("Lock Wallet"));
        // Visibility and enabled state move together on both actions, so a hidden action can never
        // be triggered through a shortcut.
        QCOMPARE(unlock->isVisible(), unlockShown);
        QCOMPARE(unlock->isEnabled(), unlockShown);
        QCOMPARE(lock->isVisible(), lockShown);
        QCOMPARE(lock->isEnabled(), lockShown);
        QCOMPARE(actionNamed(w, QStringLiteral("Create Account"))->isEnabled(), createEnabled);
        QVERIFY(actionNamed(w, QStringLiteral("Refresh"))->isEnabled());
        QVERIFY(actionNamed(w, QStringLiteral("Retry RPC"))->isEnabled());
        QCOMPARE(statusText(w), status);
        QCOMPARE(totalText(w), total);

        // After the first refresh (balances polled at zero) the texts stand.
        QTRY_COMPARE(node->requestCount(QStringLiteral("chain.getChainId")), 1);
        QCOMPARE(statusText(w), status);
        QCOMPARE(totalText(w), total);
    }

    // Amounts are in units of 1e-9 VLM. The last row's expected text adds the two maxima as
    // doubles, so it holds a value no quint64 sum could reach.
    void totalSumsTrackedBalances_data()
    {
        QTest::addColumn<quint64>("first");
        QTest::addColumn<quint64>("second");
        QTest::addColumn<QString>("total");
        constexpr quint64 max = std::numeric_limits<quint64>::max();
        QTest::newRow("sub-unit amounts") << quint64(1500000000) << quint64(250000001) << totalOf(1.750000001);
        QTest::newRow("zero") << quint64(0) << quint64(0) << "Total: 0.000000 VLM";
        // Past the 64-bit range the sum must not wrap around to a small number.
        QTest::newRow("sum past 64 bits") << max << max << totalOf((double(max) + double(max)) / 1e9);
    }
    // Balances are set on the node before the widget exists; the retries wait for the tracker's
    // polls before comparing the total.
    void totalSumsTrackedBalances()
    {
        QFETCH(quint64, first);
        QFETCH(quint64, second);
        QFETCH(QString, total);
        WalletEngine engine(client);
        openWithAccounts(engine, {QStringLiteral("A"), QStringLiteral("B")});
        const QList<WalletAccount> accounts = engine.listAccounts();
        QCOMPARE(accounts.size(), 2);
        node->setBalance(accounts.at(0).address, first);
        node->setBalance(accounts.at(1).address, second);
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);

        QTRY_COMPARE(engine.getBalance(accounts.at(0).address).amount, first);
        QTRY_COMPARE(engine.getBalance(accounts.at(1).address).amount, second);
        QTRY_COMPARE(totalText(w), total);
    }

    // The tracker keeps the last balance of an account removed in this run;
    // the total is what the store's accounts hold now, whatever refreshes.
    void totalCountsTheStoresAccountsOnly()
    {
        // 1000 VLM in units of 1e-9.
        constexpr quint64 thousand = 1000ull * 1000000000ull;
        WalletEngine engine(client);
        openWithAccounts(engine, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        const QList<WalletAccount> accounts = engine.listAccounts();
        QCOMPARE(accounts.size(), 3);
        for (const WalletAccount& account : accounts)
            node->setBalance(account.address, thousand);
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);
        QTRY_COMPARE(totalText(w), QStringLiteral("Total: 3000.000000 VLM"));

        // updateStatus is invoked by name as a slot. After the removal the tracker still holds
        // three balances, yet the total counts only the two accounts left.
        QVERIFY2(engine.removeAccount(accounts.at(1).accountId), qPrintable(lastErrorOf(engine)));
        QVERIFY(QMetaObject::invokeMethod(&w, "updateStatus"));
        QCOMPARE(statusText(w), QStringLiteral("Wallets: 2"));
        QCOMPARE(engine.getBalances().size(), 3);
        QCOMPARE(totalText(w), QStringLiteral("Total: 2000.000000 VLM"));

        // A full refresh, seen through a second probe, must not bring the removed account's
        // balance back into the total.
        actionNamed(w, QStringLiteral("Refresh"))->trigger();
        waitForReplies();
        QTRY_COMPARE(node->requestCount(QStringLiteral("chain.getChainId")), 2);
        QCOMPARE(totalText(w), QStringLiteral("Total: 2000.000000 VLM"));

        // Locked shows "—"; unlocking again shows 2000 while the tracker still holds three
        // entries.
        engine.lockWallet();
        QCOMPARE(totalText(w), QStringLiteral("Total: —"));
        QVERIFY2(engine.unlockWallet(QString()), qPrintable(lastErrorOf(engine)));
        QCOMPARE(engine.getBalances().size(), 3);
        QCOMPARE(totalText(w), QStringLiteral("Total: 2000.000000 VLM"));
    }

    // The status line follows an account added or removed at once; the
    // status timer is stopped, so no tick can bring it up to date.
    void statusFollowsAccountChanges_data()
    {
        // Removing account B leaves 2000 across two accounts; creating D adds a zero-balance
        // account, so four accounts still total 3000.
        QTest::addColumn<bool>("remove"); // Remove -> Yes on the accounts tab, else an account created
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("total");
        QTest::newRow("account removed") << true << "Accounts (2)" << "Wallets: 2" << "Total: 2000.000000 VLM";
        QTest::newRow("account added") << false << "Accounts (4)" << "Wallets: 4" << "Total: 3000.000000 VLM";
    }
    // The one status timer is stopped after the first probe, so only the account signals can bring
    // the status line and total up to date.
    void statusFollowsAccountChanges()
    {
        QFETCH(bool, remove);
        QFETCH(QString, title);
        QFETCH(QString, status);
        QFETCH(QString, total);
        constexpr quint64 thousand = 1000ull * 1000000000ull;
        WalletEngine engine(client);
        openWithAccounts(engine, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        for (const WalletAccount& account : engine.listAccounts())
            node->setBalance(account.address, thousand);
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);
        QTRY_COMPARE(totalText(w), QStringLiteral("Total: 3000.000000 VLM"));
        waitForFirstProbe();
        QCOMPARE(statusText(w), QStringLiteral("Wallets: 3"));
        const QList<QTimer*> timers = w.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(timers.size(), 1);
        timers.at(0)->stop();

        auto* accountsTab = w.findChild<AccountsWidget*>();
        // Removal goes through the accounts tab's own UI: row 1 selected, the Remove action of its
        // context menu triggered, and the confirmation answered Yes.
        if (remove) {
            childNamed<QTableWidget>(accountsTab, "accountsTable")->selectRow(1);
            QAction* removeAction = nullptr;
            for (QAction* action : childNamed<QMenu>(accountsTab, "contextMenu")->actions())
                if (action->text() == QLatin1String("Remove"))
                    removeAction = action;
            QVERIFY(removeAction);
            FakePrompts prompts;
            prompts.answer(PromptKind::Question, int(QMessageBox::Yes));
            removeAction->trigger();
            // No prompt answer left unused: the Remove action asked exactly the one question.
            QCOMPARE(prompts.pending(), 0);
        } else {
            QVERIFY2(!engine.createAccount(QStringLiteral("D"), 4099).accountId.isEmpty(),
                     qPrintable(lastErrorOf(engine)));
        }

        // The accounts tab's title and the wallet widget's status both show the new count without
        // a tick.
        QCOMPARE(childNamed<QLabel>(accountsTab, "titleLabel")->text(), title);
        QCOMPARE(statusText(w), status);
        QCOMPARE(totalText(w), total);
    }

    // Each row is a raw body for chain.getChainId and the status, banner title and details it must
    // lead to; an empty title means the banner is hidden.
    void probeReplies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("title"); // empty: the banner is hidden
        QTest::addColumn<QString>("details");

        const QString invalid = QStringLiteral("The hosted endpoint did not return a valid chain ID.");
        const QString malformed =
            QStringLiteral("The hosted endpoint returned malformed JSON while checking mainnet connectivity.");
        const QString unexpected = QStringLiteral("Unexpected RPC response.");
        const QString error = QStringLiteral("RPC: Error");
        const QString ok = QStringLiteral("RPC: Connected");
        // The wrong-network details for a given chain id, e.g. wrong(2) for a result of 2.
        const auto wrong = [](int id) {
            return QStringLiteral("The wallet expects Velmora mainnet (chain ID 1) but the RPC returned chain ID %1.")
                .arg(id);
        };

        // How the id itself is read is ChainIdTest's; these rows cover what
        // the probe makes of each outcome.
        QTest::newRow("number 1") << resultBody(1) << ok << "" << "";
        QTest::newRow("-1") << resultBody(-1) << error << unexpected << invalid;
        QTest::newRow("no result member")
            << QByteArray(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"no such method"}})") << error
            << unexpected << invalid;

        QTest::newRow("number 2") << resultBody(2) << "RPC: Wrong Network" << "Wrong network detected." << wrong(2);
        // A hex string result is read as a number, 0x2a as 42, and is still the wrong network.
        QTest::newRow("hex 0x2a") << resultBody("0x2a") << "RPC: Wrong Network" << "Wrong network detected."
                                  << wrong(42);

        // A top-level array and a body that is not JSON at all both take the malformed-JSON path,
        // not the invalid-id path.
        QTest::newRow("JSON array body") << QByteArray("[1]") << error << unexpected << malformed;
        QTest::newRow("no JSON at all") << QByteArray("chain id is 1") << error << unexpected << malformed;
    }
    // The first probe is answered normally, then the screen is marked so that the second probe's
    // handling must overwrite every text checked.
    void probeReplies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, status);
        QFETCH(QString, title);
        QFETCH(QString, details);
        WalletEngine engine(client);
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);
        waitForFirstProbe();
        markScreen(w);

        node->setRawBody(QStringLiteral("chain.getChainId"), body, 1);
        actionNamed(w, QStringLiteral("Retry RPC"))->trigger();
        // Triggering Retry RPC sets "RPC: Checking" at once, before the reply with the planned
        // body arrives.
        QCOMPARE(rpcStatus(w), QStringLiteral("RPC: Checking"));
        QTRY_COMPARE(node->requestCount(QStringLiteral("chain.getChainId")), 2);
        waitForReplies();

        QCOMPARE(rpcStatus(w), status);
        // Only "RPC: Connected" takes the connected style; every other status takes the failure
        // style.
        QCOMPARE(rpcColor(w), QString::fromLatin1(status == QLatin1String("RPC: Connected") ? kConnected : kFailure));
        QCOMPARE(bannerShown(w), !title.isEmpty());
        QCOMPARE(bannerTitle(w), title);
        QCOMPARE(bannerDetails(w), details);
    }

    // An HTTP 503 from the node against a closed node, and the banner title each must give.
    void failedProbeReply_data()
    {
        QTest::addColumn<bool>("serverError"); // an HTTP 503, else nothing listening
        QTest::addColumn<QString>("title");
        QTest::newRow("server-side outage") << true << "Hosted RPC temporarily unavailable.";
        QTest::newRow("connection refused") << false << "Cannot reach the Velmora network.";
    }
    // The client's error signal is recorded from here on, after the first probe, so only messages
    // from the failed retry are counted.
    void failedProbeReply()
    {
        QFETCH(bool, serverError);
        QFETCH(QString, title);
        WalletEngine engine(client);
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);
        waitForFirstProbe();
        QCOMPARE(rpcStatus(w), QStringLiteral("RPC: Connected"));
        QStringList messages;
        connect(client, &VelmoraRpcClient::error, this, [&messages](const QString& m) { messages << m; });

        // A 503 is planned for the next chain.getChainId; closing the node makes the request fail
        // with nothing listening.
        if (serverError)
            node->setHttpStatus(QStringLiteral("chain.getChainId"), 503, "Service Unavailable", 1);
        else
            node->close();
        actionNamed(w, QStringLiteral("Retry RPC"))->trigger();
        waitForReplies();

        // The client went from connected to unreachable first; the probe's own
        // handling runs last and its error texts stay.
        QCOMPARE(messages.size(), 1);
        const QString message = messages.at(0);
        // Only the 503 case yields a message starting "Hosted RPC unavailable", the wording
        // errorWording treats as an outage.
        QCOMPARE(message.startsWith(QStringLiteral("Hosted RPC unavailable")), serverError);
        QCOMPARE(rpcStatus(w), QStringLiteral("RPC: Error"));
        QCOMPARE(rpcColor(w), QString::fromLatin1(kFailure));
        QVERIFY(bannerShown(w));
        QCOMPARE(bannerTitle(w), title);
        // The banner details are built around the very message the client emitted.
        QCOMPARE(bannerDetails(w), serverError ? outageDetails(message) : requestFailedDetails(message));
    }

    // A node's reason phrase of any length: the client's error and the
    // banner built around it each show 4 KiB of UTF-8, marked as cut.
    void longNodeReasonIsCut()
    {
        // A 6000-byte reason phrase on a 503 probe reply is longer than the 4 KiB limit.
        WalletEngine engine(client);
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);
        waitForFirstProbe();
        QStringList messages;
        connect(client, &VelmoraRpcClient::error, this, [&messages](const QString& m) { messages << m; });
        node->setHttpStatus(QStringLiteral("chain.getChainId"), 503, QByteArray(6000, 'r'), 1);
        actionNamed(w, QStringLiteral("Retry RPC"))->trigger();
        waitForReplies();

        const QString marker = QStringLiteral("\n[cut at 4 KiB]");
        QCOMPARE(messages.size(), 1);
        QVERIFY(bannerShown(w));
        QCOMPARE(bannerTitle(w), QStringLiteral("Hosted RPC temporarily unavailable."));
        // The client's message and the banner details each must fit in 4096 UTF-8 bytes yet exceed
        // 4094, so the cut fills the budget to within a byte, and each ends with the marker.
        for (const QString& shown : {messages.at(0), bannerDetails(w)}) {
            QVERIFY2(shown.toUtf8().size() <= 4096, qPrintable(QString::number(shown.toUtf8().size())));
            QVERIFY2(shown.toUtf8().size() > 4096 - 2, qPrintable(QString::number(shown.toUtf8().size())));
            QVERIFY(shown.startsWith(QStringLiteral("Hosted RPC unavailable (HTTP 503 rrrr")));
            QVERIFY(shown.endsWith(QStringLiteral("rrrr") + marker));
        }
    }

    // With no client, no probe can run: the endpoint label stays empty, the status stays "RPC:
    // Connecting", and the banner reports the missing client once the event loop has run.
    void withoutClient()
    {
        WalletEngine engine(nullptr);
        SettledWalletWidget w(&engine, nullptr, nullptr, nullptr, nullptr);
        QCOMPARE(labelNamed(w, "endpointLabel")->text(), QString());
        QTRY_VERIFY(bannerShown(w));
        QCOMPARE(bannerTitle(w), QStringLiteral("RPC client unavailable."));
        QCOMPARE(bannerDetails(w), QStringLiteral("The wallet cannot create requests for the hosted Velmora RPC endpoint."));
        QCOMPARE(rpcStatus(w), QStringLiteral("RPC: Connecting"));

        // A settings save skips the client and still reaches the engine and the label.
        QVERIFY(QMetaObject::invokeMethod(&w, "handleSettingsApplied", Q_ARG(QString, QString()), Q_ARG(int, 6000),
                                          Q_ARG(int, 4000)));
        QCOMPARE(labelNamed(w, "endpointLabel")->text(),
                 QStringLiteral("Endpoint: %1").arg(RpcSettings::canonicalRpcUrl()));
        QCOMPARE(engine.balanceTracker->pollingInterval(), 6000);
        // The settings save leaves the missing-client banner as it was.
        QCOMPARE(bannerTitle(w), QStringLiteral("RPC client unavailable."));
    }

    // The outage wording applies only when the message begins with "hosted rpc unavailable" in any
    // letter case; the same words later in the message, or other wording, give the request-failed
    // banner.
    void errorWording_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("outage");
        QTest::newRow("client wording for a server failure") << "Hosted RPC unavailable (503 Service Unavailable)."
                                                              << true;
        QTest::newRow("lower case") << "hosted rpc unavailable (502)" << true;
        QTest::newRow("upper case") << "HOSTED RPC UNAVAILABLE" << true;
        QTest::newRow("request failure") << "Hosted RPC request failed." << false;
        QTest::newRow("words not at the start") << "The hosted RPC unavailable" << false;
        QTest::newRow("markup stays text") << "<b>bold</b> <a href=\"x\">link</a>" << false;
    }
    // Emitting the client's error and connected signals directly drives the widget's handlers
    // without any network reply.
    void errorWording()
    {
        QFETCH(QString, message);
        QFETCH(bool, outage);
        WalletEngine engine(client);
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);
        waitForFirstProbe();

        Q_EMIT client->error(message);
        QCOMPARE(rpcStatus(w), QStringLiteral("RPC: Error"));
        QCOMPARE(rpcColor(w), QString::fromLatin1(kFailure));
        QVERIFY(bannerShown(w));
        QCOMPARE(bannerTitle(w),
                 outage ? QStringLiteral("Hosted RPC temporarily unavailable.")
                        : QStringLiteral("Cannot reach the Velmora network."));
        QCOMPARE(bannerDetails(w), outage ? outageDetails(message) : requestFailedDetails(message));
        // Both banner labels use plain text, so the markup row shows its tags as written.
        QCOMPARE(labelNamed(w, "connectionBannerDetails")->textFormat(), Qt::PlainText);
        QCOMPARE(labelNamed(w, "connectionBannerTitle")->textFormat(), Qt::PlainText);

        // A connected signal hides the banner, empties both of its labels and restores the
        // connected status and style.
        Q_EMIT client->connected();
        QVERIFY(!bannerShown(w));
        QCOMPARE(bannerTitle(w), QString());
        QCOMPARE(bannerDetails(w), QString());
        QCOMPARE(rpcStatus(w), QStringLiteral("RPC: Connected"));
        QCOMPARE(rpcColor(w), QString::fromLatin1(kConnected));
    }

    // A disconnected signal gives "RPC: Unreachable" and the unreachable details that name the
    // canonical URL.
    void disconnectedBanner()
    {
        WalletEngine engine(client);
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);
        waitForFirstProbe();
        Q_EMIT client->disconnected();
        QCOMPARE(rpcStatus(w), QStringLiteral("RPC: Unreachable"));
        QCOMPARE(rpcColor(w), QString::fromLatin1(kFailure));
        QVERIFY(bannerShown(w));
        QCOMPARE(bannerTitle(w), QStringLiteral("Cannot reach the Velmora network."));
        QCOMPARE(bannerDetails(w), unreachableDetails());
    }

    // The banner's orange rule runs under the banner only, not under each of
    // its two lines (a QLabel is a QFrame too).
    void bannerRuleUnderTheBannerOnly()
    {
        WalletEngine engine(client);
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);
        w.resize(960, 680);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        waitForFirstProbe();
        Q_EMIT client->disconnected();
        QVERIFY(bannerShown(w));
        // Posted layout requests are flushed so the just-shown banner and its labels have their
        // final geometry before the grab.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

        QFrame* banner = bannerOf(w);
        // The grab is scaled by the device pixel ratio, so at() maps logical coordinates to image
        // pixels.
        const QImage image = banner->grab().toImage();
        QCOMPARE(image.size(), banner->size() * banner->devicePixelRatioF());
        const QColor rule(QStringLiteral("#f59e0b"));
        const QColor background(QStringLiteral("#fff4e5"));
        const auto at = [&image, banner](int x, int y) {
            const qreal ratio = banner->devicePixelRatioF();
            return image.pixelColor(int(x * ratio), int(y * ratio));
        };
        // The banner's bottom row carries the rule colour, while a point near its top-left corner
        // shows the background.
        QCOMPARE(at(banner->width() / 2, banner->height() - 1), rule);
        QCOMPARE(at(4, 4), background);

        for (const char* name : {"connectionBannerTitle", "connectionBannerDetails"}) {
            const QLabel* label = labelNamed(w, name);
            QCOMPARE(label->parentWidget(), banner);
            QVERIFY(!label->text().isEmpty());
            const QRect r = label->geometry();
            // Each label's bottom row must lie above the banner's last row, so the banner's own
            // rule is never counted against a label.
            QVERIFY(r.height() > 0 && r.bottom() < banner->height() - 1);
            int ruled = 0;
            for (int x = r.left(); x <= r.right(); ++x)
                ruled += at(x, r.bottom()) == rule ? 1 : 0;
            QVERIFY2(ruled == 0, qPrintable(QStringLiteral("%1: %2 orange pixels on its bottom line")
                                                .arg(QLatin1String(name))
                                                .arg(ruled)));
        }
    }

    // An invalid entry means no password prompt is answered. The cancelled row answers with a null
    // QString and the empty-password row with an empty one, and they expect different prompts.
    // lastText is the text of the last prompt shown, where %1 takes the engine's last error.
    void unlockFlows_data()
    {
        QTest::addColumn<bool>("encryption");
        QTest::addColumn<QVariant>("entry"); // invalid: no password prompt expected
        QTest::addColumn<bool>("reloadFails");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("lastText");
        QTest::addColumn<bool>("unlocked");
        QTest::newRow("encryption off: no dialog") << false << QVariant() << false << QStringList{} << "" << true;
        QTest::newRow("right password") << true << QVariant(QStringLiteral("correct horse")) << false
                                        << QStringList{"Wallet Password"} << "Enter wallet password to unlock:" << true;
        QTest::newRow("wrong password") << true << QVariant(QStringLiteral("Correct horse")) << false
                                        << QStringList{"Wallet Password", "Unlock Failed"}
                                        << "Wallet password is incorrect." << false;
        QTest::newRow("empty password") << true << QVariant(QStringLiteral("")) << false
                                        << QStringList{"Wallet Password", "Unlock Failed"}
                                        << "Wallet password is incorrect." << false;
        QTest::newRow("cancelled") << true << QVariant(QString()) << false << QStringList{"Wallet Password"}
                                   << "Enter wallet password to unlock:" << false;
        QTest::newRow("store does not reload") << false << QVariant() << true << QStringList{"Unlock Failed"}
                                               << "The wallet store could not be unlocked.\n\n%1" << false;
    }
    // Every row starts from a locked store: with encryption on, construction locks it, and with
    // encryption off the toolbar's Lock does.
    void unlockFlows()
    {
        QFETCH(bool, encryption);
        QFETCH(QVariant, entry);
        QFETCH(bool, reloadFails);
        QFETCH(QStringList, titles);
        QFETCH(QString, lastText);
        QFETCH(bool, unlocked);
        // The encryption setting is written before the engine and the widget are built, so both
        // read the row's value.
        setWalletEncryption(encryption);
        WalletEngine engine(client);
        openWithAccounts(engine, {});
        if (!encryption) {
            // Encryption off: the store opens unlocked and the toolbar locks it.
            QVERIFY(!engine.locked);
        }
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);
        if (!encryption) {
            actionNamed(w, QStringLiteral("Lock Wallet"))->trigger();
            QVERIFY(engine.locked);
        }
        QCOMPARE(statusText(w), QStringLiteral("Wallet store locked"));
        QVERIFY(actionNamed(w, QStringLiteral("Unlock Wallet"))->isVisible());
        QVERIFY(!actionNamed(w, QStringLiteral("Lock Wallet"))->isVisible());
        // One planned failure of list_wallets makes the store's reload fail while unlocking.
        if (reloadFails)
            fixture->knobs.plan(QStringLiteral("list_wallets"),
                                Fault::failure(QStringLiteral("store is busy"), {}, 1));

        FakePrompts prompts;
        if (entry.isValid())
            prompts.answer(PromptKind::Text, entry);
        // A warning answer is queued only when the row expects the "Unlock Failed" box, so an
        // unexpected box is left unanswered.
        if (titles.contains(QStringLiteral("Unlock Failed")))
            prompts.answer(PromptKind::Warning, QMessageBox::Ok);
        actionNamed(w, QStringLiteral("Unlock Wallet"))->trigger();

        QCOMPARE(prompts.titles(), titles);
        // The %1 in the expected text takes the engine's trimmed last error, which exists only
        // after the failed reload.
        if (reloadFails)
            lastText = lastText.arg(lastErrorOf(engine).trimmed());
        if (!titles.isEmpty()) {
            QCOMPARE(prompts.shown().last().text, lastText);
            // Each prompt is parented to the wallet widget.
            QVERIFY(prompts.shown().last().parent == &w);
        }
        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(engine.locked, !unlocked);
        QCOMPARE(statusText(w), unlocked ? QStringLiteral("Wallets: 0") : QStringLiteral("Wallet store locked"));
        QCOMPARE(actionNamed(w, QStringLiteral("Lock Wallet"))->isVisible(), unlocked);
        QCOMPARE(actionNamed(w, QStringLiteral("Unlock Wallet"))->isVisible(), !unlocked);
        QCOMPARE(actionNamed(w, QStringLiteral("Create Account"))->isEnabled(), unlocked);
        // A successful unlock runs a full refresh, whose probe is still in flight, so the status
        // reads "RPC: Checking".
        if (unlocked) // the full refresh ran: its probe is on its way
            QCOMPARE(rpcStatus(w), QStringLiteral("RPC: Checking"));
    }

    // The store opens unlocked; encryption is turned on only afterwards, so it is the widget's
    // construction that locks it.
    void constructionLocksWhenEncryptionIsOn()
    {
        WalletEngine engine(client);
        openWithAccounts(engine, {QStringLiteral("A")});
        QVERIFY(!engine.locked);
        setWalletEncryption(true);
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);
        QVERIFY(engine.locked);
        QCOMPARE(statusText(w), QStringLiteral("Wallet store locked"));
        QCOMPARE(totalText(w), QStringLiteral("Total: —"));
        QVERIFY(actionNamed(w, QStringLiteral("Unlock Wallet"))->isVisible());
    }

    // The two slots fall back to different texts when the engine has no error; when opening
    // failed, both show the engine's own error instead.
    void unavailableStore_data()
    {
        QTest::addColumn<bool>("failedOpen");
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("fallback");
        const QString shortText = QStringLiteral("The wallet store is unavailable.");
        const QString longText =
            QStringLiteral("The wallet store is unavailable. The application could not open or create wallets.json.");
        QTest::newRow("unlock, never opened") << false << "onUnlockWalletAction" << shortText;
        QTest::newRow("unlock, open failed") << true << "onUnlockWalletAction" << shortText;
        QTest::newRow("create, never opened") << false << "handleCreateAccountRequested" << longText;
        QTest::newRow("create, open failed") << true << "handleCreateAccountRequested" << longText;
    }
    void unavailableStore()
    {
        QFETCH(bool, failedOpen);
        QFETCH(QString, slot);
        QFETCH(QString, fallback);
        WalletEngine engine(client);
        if (failedOpen) {
            // A regular file named blocker stands where wallets.json's directory would be, so
            // openWallet fails and leaves an error.
            const QString blocker = fixture->path(QStringLiteral("blocker"));
            TestFiles::writeBytes(blocker, "x");
            QVERIFY(!engine.openWallet(blocker + QStringLiteral("/wallets.json")));
        }
        const QString error = lastErrorOf(engine).trimmed();
        QCOMPARE(error.isEmpty(), !failedOpen);
        fixture->knobs.clearCalls();
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);
        QVERIFY(!actionNamed(w, QStringLiteral("Unlock Wallet"))->isVisible());
        QVERIFY(!actionNamed(w, QStringLiteral("Create Account"))->isEnabled());

        FakePrompts prompts;
        prompts.answer(PromptKind::Warning, QMessageBox::Ok);
        // The slot is invoked by its name; it must show only the "Wallet Unavailable" warning and
        // make no runtime call.
        QVERIFY(QMetaObject::invokeMethod(&w, slot.toLatin1().constData()));
        QCOMPARE(prompts.titles(), QStringList{"Wallet Unavailable"});
        QCOMPARE(prompts.shown().at(0).text, failedOpen ? error : fallback);
        QVERIFY(fixture->knobs.calls().isEmpty());
    }

    // onNextDialog handles the next CreateAccountDialog as it opens: it fills in the label and
    // presses Create, so the toolbar action returns with the account made.
    void createAccountFromTheToolbar()
    {
        WalletEngine engine(client);
        openWithAccounts(engine, {});
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);
        FakePrompts prompts;
        prompts.answer(PromptKind::Information, QMessageBox::Ok);
        bool opened = false;
        onNextDialog<CreateAccountDialog>([&opened](CreateAccountDialog* dialog) {
            opened = true;
            dialog->findChild<QLineEdit*>()->setText(QStringLiteral("Savings"));
            buttonNamed(*dialog, QStringLiteral("Create"))->click();
        });

        actionNamed(w, QStringLiteral("Create Account"))->trigger();

        QVERIFY(opened);
        const QList<WalletAccount> accounts = engine.listAccounts();
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(accounts.at(0).label, QStringLiteral("Savings"));
        QCOMPARE(prompts.titles(), QStringList{"Success"});
        QCOMPARE(prompts.shown().at(0).kind, PromptKind::Information);
        // The success box names the new account's address, and it is parented to the wallet
        // widget.
        QCOMPARE(prompts.shown().at(0).text, QStringLiteral("Account created.\n\nAddress:\n%1").arg(accounts.at(0).address));
        QVERIFY(prompts.shown().at(0).parent == &w);
    }

    void createAccountNotAccepted_data()
    {
        QTest::addColumn<bool>("createFirst"); // create, then press Close before the dialog closes itself
        QTest::newRow("cancelled") << false;
        QTest::newRow("closed after creating") << true;
    }
    // Neither cancelling nor pressing Close after a creation accepts the dialog, so no success box
    // appears; an account exists only in the second case.
    void createAccountNotAccepted()
    {
        QFETCH(bool, createFirst);
        WalletEngine engine(client);
        openWithAccounts(engine, {});
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);
        FakePrompts prompts; // no box is expected
        bool opened = false;
        onNextDialog<CreateAccountDialog>([&opened, createFirst](CreateAccountDialog* dialog) {
            opened = true;
            if (createFirst) {
                buttonNamed(*dialog, QStringLiteral("Create"))->click();
                // Inside the handler the test waits up to 20 s for the dialog to report the
                // created address before pressing Close.
                QTRY_VERIFY_WITH_TIMEOUT(!dialog->createdAddress.isEmpty(), 20000);
                buttonNamed(*dialog, QStringLiteral("Close"))->click();
            } else {
                buttonNamed(*dialog, QStringLiteral("Cancel"))->click();
            }
        });

        actionNamed(w, QStringLiteral("Create Account"))->trigger();

        QVERIFY(opened);
        QVERIFY(prompts.shown().isEmpty());
        QCOMPARE(engine.listAccounts().size(), createFirst ? 1 : 0);
    }

    void createAccountOnLockedStore()
    {
        setWalletEncryption(true);
        WalletEngine engine(client);
        openWithAccounts(engine, {});
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);
        QVERIFY(engine.locked);
        // updateStatus is invoked so the status line reads the locked state before the flow
        // starts.
        QMetaObject::invokeMethod(&w, "updateStatus");
        FakePrompts prompts;
        // The password answer is used first, by the unlock, and the information answer by the
        // success box that follows.
        prompts.answer(PromptKind::Text, QStringLiteral("correct horse")).answer(PromptKind::Information, QMessageBox::Ok);
        QString statusWhenOpened;
        onNextDialog<CreateAccountDialog>([&](CreateAccountDialog* dialog) {
            statusWhenOpened = statusText(w);
            buttonNamed(*dialog, QStringLiteral("Create"))->click();
        });

        // The accounts tab's request and the toolbar share this flow.
        QVERIFY(QMetaObject::invokeMethod(&w, "handleCreateAccountRequested"));

        QCOMPARE(prompts.titles(), (QStringList{"Wallet Password", "Success"}));
        // The status recorded while the dialog was open proves the store was unlocked and the
        // status refreshed before the dialog opened.
        QCOMPARE(statusWhenOpened, QStringLiteral("Wallets: 0")); // unlocked and refreshed before the dialog
        QVERIFY(!engine.locked);
        QCOMPARE(engine.listAccounts().size(), 1);
        // No label was entered in the dialog, so the account gets the label "Account 1".
        QCOMPARE(engine.listAccounts().at(0).label, QStringLiteral("Account 1"));
    }

    // Unlock refusals within account creation: a cancelled password, a wrong one, and a store
    // reload that fails; the last text uses its own wording for account creation.
    void createAccountUnlockRefused_data()
    {
        QTest::addColumn<bool>("encryption");
        QTest::addColumn<QVariant>("entry");
        QTest::addColumn<bool>("reloadFails");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("lastText");
        QTest::newRow("cancelled password") << true << QVariant(QString()) << false << QStringList{"Wallet Password"}
                                            << "Enter wallet password to unlock:";
        QTest::newRow("wrong password") << true << QVariant(QStringLiteral("nope")) << false
                                        << QStringList{"Wallet Password", "Unlock Failed"}
                                        << "Wallet password is incorrect.";
        QTest::newRow("store does not reload") << false << QVariant() << true << QStringList{"Unlock Failed"}
                                               << "The wallet store could not be unlocked for account creation.\n\n%1";
    }
    // The store is locked before the widget exists, so handleCreateAccountRequested has to unlock
    // first and must stop when that fails.
    void createAccountUnlockRefused()
    {
        QFETCH(bool, encryption);
        QFETCH(QVariant, entry);
        QFETCH(bool, reloadFails);
        QFETCH(QStringList, titles);
        QFETCH(QString, lastText);
        setWalletEncryption(encryption);
        WalletEngine engine(client);
        openWithAccounts(engine, {});
        engine.lockWallet();
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);
        if (reloadFails)
            fixture->knobs.plan(QStringLiteral("list_wallets"),
                                Fault::failure(QStringLiteral("store is busy"), {}, 1));
        FakePrompts prompts;
        if (entry.isValid())
            prompts.answer(PromptKind::Text, entry);
        if (titles.contains(QStringLiteral("Unlock Failed")))
            prompts.answer(PromptKind::Warning, QMessageBox::Ok);

        // No dialog may open: a modal dialog here would block until the test times out.
        QVERIFY(QMetaObject::invokeMethod(&w, "handleCreateAccountRequested"));

        QCOMPARE(prompts.titles(), titles);
        if (reloadFails)
            lastText = lastText.arg(lastErrorOf(engine).trimmed());
        QCOMPARE(prompts.shown().last().text, lastText);
        QVERIFY(engine.locked);
        // No create_wallet call reached the runtime.
        QVERIFY(fixture->knobs.callsOf(QStringLiteral("create_wallet")).isEmpty());
    }

    // Start-up with "Encrypt wallet" on: the store opens locked and the
    // tabs are built with no accounts. Unlocking fills every account list,
    // a rename reaches every label, and locking again empties them all.
    void tabSetFollowsTheStore()
    {
        {
            // The first engine writes two accounts to the store and gives the first one 3 VLM; it
            // is destroyed at the end of this block before the store is reopened with encryption
            // on.
            WalletEngine first(client);
            openWithAccounts(first, {QStringLiteral("Main"), QStringLiteral("Savings")});
            node->setBalance(first.listAccounts().at(0).address, 3 * 1000000000ULL);
        }
        setWalletEncryption(true);
        WalletEngine engine(client);
        QVERIFY2(engine.openWallet(fixture->storePath()), qPrintable(lastErrorOf(engine)));
        QVERIFY(engine.locked);
        QVERIFY(engine.listAccounts().isEmpty());
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);
        QTRY_VERIFY(node->requestCount(QStringLiteral("chain.getChainId")) >= 1);
        auto* tabs = w.findChild<QTabWidget*>();
        // Tabs 3, 5 and 6 are Send, History and Contracts, in the order tabSetWiring checks.
        auto* send = qobject_cast<SendWidget*>(tabs->widget(3));
        auto* history = qobject_cast<TransactionHistoryWidget*>(tabs->widget(5));
        auto* contracts = qobject_cast<ContractInteractionWidget*>(tabs->widget(6));
        QVERIFY(send && history && contracts);
        auto* sendAccounts = childNamed<QComboBox>(send, "accountCombo");
        auto* signing = childNamed<QComboBox>(contracts, "walletCombo");
        auto* walletFilter = childNamed<QComboBox>(history, "walletFilter");
        QCOMPARE(sendAccounts->count(), 0);
        QCOMPARE(signing->count(), 0);
        QCOMPARE(comboTexts(walletFilter), QStringList{"All Wallets"});

        FakePrompts prompts;
        prompts.answer(PromptKind::Text, QStringLiteral("correct horse"));
        actionNamed(w, QStringLiteral("Unlock Wallet"))->trigger();
        QVERIFY(!engine.locked);
        const QList<WalletAccount> accounts = engine.listAccounts();
        QCOMPARE(accounts.size(), 2);
        // The retry waits up to 20 s for the tracker to pick up the first account's 3 VLM after
        // the unlock.
        QTRY_COMPARE_WITH_TIMEOUT(engine.getBalance(accounts.at(0).address).amount, 3 * 1000000000ULL, 20000);

        // The expected items: Send shows "label | address" with " (Default)" after the default
        // account's label, signing shows labels only, and the history filter puts "All Wallets"
        // first.
        QStringList sendItems, signingItems, filterItems{"All Wallets"};
        for (const WalletAccount& a : accounts) {
            sendItems << QStringLiteral("%1 | %2").arg(a.isDefault ? a.label + " (Default)" : a.label, a.address);
            signingItems << a.label;
            filterItems << a.label;
        }
        QCOMPARE(comboTexts(sendAccounts), sendItems);
        QCOMPARE(comboTexts(signing), signingItems);
        // Signing items carry the address as data, while filter items carry the account id.
        QCOMPARE(signing->itemData(0).toString(), accounts.at(0).address);
        QCOMPARE(comboTexts(walletFilter), filterItems);
        QCOMPARE(walletFilter->itemData(1).toString(), accounts.at(0).accountId);
        QTRY_VERIFY(childNamed<QLabel>(send, "balanceLabel")->text().contains(QStringLiteral("3.000000000")));

        // A renamed account shows its new label in every list of labels.
        QVERIFY2(engine.renameAccount(accounts.at(1).accountId, QStringLiteral("Rainy Day")),
                 qPrintable(lastErrorOf(engine)));
        QVERIFY(comboTexts(sendAccounts).contains(QStringLiteral("Rainy Day | %1").arg(accounts.at(1).address)));
        QCOMPARE(comboTexts(signing), (QStringList{accounts.at(0).label, "Rainy Day"}));
        QCOMPARE(comboTexts(walletFilter), (QStringList{"All Wallets", accounts.at(0).label, "Rainy Day"}));
        QVERIFY(comboTexts(childNamed<QComboBox>(tabs->widget(4), "receiveAccountCombo"))
                    .contains(QStringLiteral("Rainy Day")));

        // After locking, no text on any page but mining may hold an address or "3.000000", and the
        // Send button is disabled.
        actionNamed(w, QStringLiteral("Lock Wallet"))->trigger();
        QVERIFY(engine.locked);
        const QStringList texts = shownTexts(tabs);
        for (const WalletAccount& a : accounts) {
            for (const QString& text : texts)
                QVERIFY2(!text.contains(a.address), qPrintable(text));
        }
        for (const QString& text : texts)
            QVERIFY2(!text.contains(QStringLiteral("3.000000")), qPrintable(text));
        QCOMPARE(sendAccounts->count(), 0);
        QCOMPARE(childNamed<QLabel>(send, "balanceLabel")->text(), QStringLiteral("Balance: unavailable"));
        QVERIFY(!childNamed<QPushButton>(send, "sendButton")->isEnabled());
        QCOMPARE(signing->count(), 0);
        QCOMPARE(comboTexts(walletFilter), QStringList{"All Wallets"});
        QCOMPARE(prompts.pending(), 0);
    }

    // The tab set as the wallet widget builds and wires it, driven through
    // the screens' own buttons and the tab bar.
    void tabSetWiring()
    {
        // The first probe is awaited before the tab checks, so its reply cannot land in the middle
        // of the counts below.
        WalletEngine engine(client);
        openWithAccounts(engine, {QStringLiteral("Main")});
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);
        waitForFirstProbe();
        auto* tabs = w.findChild<QTabWidget*>();
        QStringList titles;
        for (int i = 0; i < tabs->count(); ++i)
            titles << tabs->tabText(i);
        QCOMPARE(titles, (QStringList{"Mining", "Accounts", "Address Book", "Send", "Receive", "History", "Contracts",
                                      "Settings"}));
        QCOMPARE(tabs->currentIndex(), 0);
        QVERIFY(qobject_cast<MiningDashboardWidget*>(tabs->widget(0)));
        QVERIFY(qobject_cast<AccountsWidget*>(tabs->widget(1)));
        QVERIFY(qobject_cast<AddressBookWidget*>(tabs->widget(2)));
        QVERIFY(qobject_cast<SendWidget*>(tabs->widget(3)));
        QVERIFY(qobject_cast<ReceiveWidget*>(tabs->widget(4)));
        QVERIFY(qobject_cast<TransactionHistoryWidget*>(tabs->widget(5)));
        QVERIFY(qobject_cast<ContractInteractionWidget*>(tabs->widget(6)));
        QVERIFY(qobject_cast<SettingsWidget*>(tabs->widget(7)));
        // Each page has a parent once it is in the tab widget.
        for (int i = 0; i < tabs->count(); ++i)
            QCOMPARE(tabs->widget(i)->parent() == nullptr, false);

        // Wait for the start-up history fetch before counting.
        auto* historyRefresh = childNamed<QPushButton>(tabs->widget(5), "refreshButton");
        // The history tab's refresh button is disabled during a fetch, so its re-enabling marks
        // the start-up fetch done; only then is fetch_history counted.
        QTRY_VERIFY_WITH_TIMEOUT(historyRefresh->isEnabled(), 60000);
        const auto fetches = [this] {
            return fixture->knobs.callsOf(QStringLiteral("fetch_history")).size();
        };
        const int fetchesBefore = fetches();

        // Other tabs cause nothing when selected.
        tabs->setCurrentIndex(3);
        tabs->setCurrentIndex(6);
        QCOMPARE(fetches(), fetchesBefore);
        QVERIFY(historyRefresh->isEnabled());

        // History fetches each time it becomes current.
        tabs->setCurrentIndex(5);
        QVERIFY(!historyRefresh->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(historyRefresh->isEnabled(), 60000);
        QCOMPARE(fetches(), fetchesBefore + 1);

        // Receive rebuilds its account list each time it becomes current.
        auto* receiveAccounts = childNamed<QComboBox>(tabs->widget(4), "receiveAccountCombo");
        // A stale item added by hand disappears when Receive becomes current, leaving only the one
        // account.
        receiveAccounts->addItem(QStringLiteral("stale entry"));
        tabs->setCurrentIndex(4);
        QCOMPARE(comboTexts(receiveAccounts), QStringList{"Main (Default)"});

        // Saving in the settings tab reaches the wallet widget once per save.
        waitForReplies();
        tabs->setCurrentIndex(7);
        childNamed<QSpinBox>(tabs->widget(7), "pollIntervalSpin")->setValue(9000);
        childNamed<QSpinBox>(tabs->widget(7), "timeoutSpin")->setValue(4000);
        // One save applies the polling interval, the client's timeout and the canonical endpoint,
        // and starts exactly one probe.
        childNamed<QPushButton>(tabs->widget(7), "saveButton")->click();
        QCOMPARE(engine.balanceTracker->pollingInterval(), 9000);
        QCOMPARE(client->timeoutMs, 4000);
        QCOMPARE(client->endpoint.toString(), RpcSettings::canonicalRpcUrl());
        QCOMPARE(rpcStatus(w), QStringLiteral("RPC: Checking"));
        int probes = 0;
        for (RpcReply* reply : client->findChildren<RpcReply*>())
            probes += reply->payload.contains("chain.getChainId") ? 1 : 0;
        QCOMPARE(probes, 1);

        // The accounts tab's create button runs the wallet widget's flow.
        FakePrompts prompts;
        bool opened = false;
        onNextDialog<CreateAccountDialog>([&opened](CreateAccountDialog* dialog) {
            opened = true;
            buttonNamed(*dialog, QStringLiteral("Cancel"))->click();
        });
        // The accounts tab's create button opens the same CreateAccountDialog flow; Cancel there
        // shows no box.
        childNamed<QPushButton>(tabs->widget(1), "createButton")->click();
        QVERIFY(opened);
        QVERIFY(prompts.shown().isEmpty());
    }

    // At the window's smallest size nothing is drawn over the receive QR code.
    void receiveQrUncoveredAtSmallestWindow()
    {
        // The amount 1.5 is entered, and the slot waits until the save-QR button is enabled before
        // measuring the 220 by 220 QR label.
        WalletEngine engine(client);
        openWithAccounts(engine, {QStringLiteral("Main")});
        QMainWindow window;
        QWidget* receive = tabAtSmallestSize(window, engine, 4);
        QVERIFY(receive);
        auto* qr = childNamed<QLabel>(receive, "receiveQrCodeLabel");
        childNamed<QLineEdit>(receive, "receiveAmountEdit")->setText(QStringLiteral("1.5"));
        QTRY_VERIFY_WITH_TIMEOUT(childNamed<QPushButton>(receive, "receiveSaveQrButton")->isEnabled(), 30000);
        QCOMPARE(window.size(), QSize(960, 680));
        QCOMPARE(qr->size(), QSize(220, 220));

        // Geometries in the coordinates of the QR code's own parent.
        QWidget* frame = qr->parentWidget();
        const QRect qrRect = qr->geometry();
        int compared = 0;
        // Every other visible widget in the QR code's parent frame, other than its own ancestors
        // and descendants, is mapped into the frame's coordinates and must not intersect the code.
        for (QWidget* other : frame->findChildren<QWidget*>()) {
            if (other == qr || !other->isVisible() || qr->isAncestorOf(other) || other->isAncestorOf(qr))
                continue;
            const QRect rect(other->mapTo(frame, QPoint(0, 0)), other->size());
            QVERIFY2(!rect.intersects(qrRect),
                     qPrintable(QStringLiteral("%1 %2 at %3,%4 %5x%6 covers the QR code at %7,%8")
                                    .arg(QString::fromLatin1(other->metaObject()->className()), other->objectName())
                                    .arg(rect.x())
                                    .arg(rect.y())
                                    .arg(rect.width())
                                    .arg(rect.height())
                                    .arg(qrRect.x())
                                    .arg(qrRect.y())));
            ++compared;
        }
        // At least eight widgets were compared, so the check did not pass on an empty frame.
        QVERIFY(compared >= 8);
    }

    // At the window's smallest size, with the connection banner taking its
    // share of the height, the longer tabs scroll instead of squeezing their
    // controls below their size or into one another.
    void noControlSqueezedAtSmallestWindow_data()
    {
        // The three tabs checked: Send, Contracts and Settings.
        QTest::addColumn<int>("tab");
        QTest::newRow("Send") << 3;
        QTest::newRow("Contracts") << 6;
        QTest::newRow("Settings") << 7;
    }
    void noControlSqueezedAtSmallestWindow()
    {
        QFETCH(int, tab);
        WalletEngine engine(client);
        openWithAccounts(engine, {QStringLiteral("Main")});
        // With the node closed every request fails, so the banner stays up and takes its share of
        // the height.
        node->close(); // every request fails, so the banner stays
        QMainWindow window;
        WalletWidget* w = showAtSmallestSize(window, engine);
        QVERIFY(w);
        QTRY_VERIFY(bannerShown(*w));
        auto* tabs = w->findChild<QTabWidget*>();
        tabs->setCurrentIndex(tab);
        QWidget* page = tabs->widget(tab);
        QTRY_VERIFY(page->isVisible() && bannerOf(*w)->height() > 0);
        // Layout requests are flushed so each input has its final geometry before measuring.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(window.size(), QSize(960, 680));

        // The inputs, each once: the editor inside a spin or combo box is part of it.
        const auto isInput = [](const QWidget* widget) {
            return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
                   qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QComboBox*>(widget) ||
                   qobject_cast<const QPlainTextEdit*>(widget);
        };
        QList<QWidget*> inputs;
        // Only visible inputs count, and an input with an input between it and the page, such as a
        // spin box's editor, is skipped so each control is measured once.
        for (QWidget* widget : page->findChildren<QWidget*>()) {
            if (!widget->isVisible() || !isInput(widget))
                continue;
            bool inner = false;
            for (QWidget* up = widget->parentWidget(); up && up != page; up = up->parentWidget())
                inner = inner || isInput(up);
            if (!inner)
                inputs << widget;
        }
        // At least eight inputs, so the checks below cannot pass on a near-empty page.
        QVERIFY2(inputs.size() >= 8, qPrintable(QString::number(inputs.size())));

        const auto describe = [page](const QWidget* widget) {
            const QRect r(widget->mapTo(page, QPoint(0, 0)), widget->size());
            return QStringLiteral("%1 %2 at %3,%4 %5x%6")
                .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName())
                .arg(r.x())
                .arg(r.y())
                .arg(r.width())
                .arg(r.height());
        };
        for (int i = 0; i < inputs.size(); ++i) {
            const QWidget* input = inputs.at(i);
            // The least size is the larger of minimumSizeHint and minimumSize in each dimension;
            // each input must reach it, and no two inputs may overlap in page coordinates.
            const QSize least = input->minimumSizeHint().expandedTo(input->minimumSize());
            QVERIFY2(input->width() >= least.width() && input->height() >= least.height(),
                     qPrintable(QStringLiteral("%1 is below its minimum %2x%3")
                                    .arg(describe(input))
                                    .arg(least.width())
                                    .arg(least.height())));
            const QRect rect(input->mapTo(page, QPoint(0, 0)), input->size());
            for (int j = i + 1; j < inputs.size(); ++j) {
                const QWidget* other = inputs.at(j);
                const QRect otherRect(other->mapTo(page, QPoint(0, 0)), other->size());
                QVERIFY2(!rect.intersects(otherRect),
                         qPrintable(QStringLiteral("%1 overlaps %2").arg(describe(input), describe(other))));
            }
        }
    }

    // At the window's smallest size the "From Wallet" box shows the whole
    // address of the paying account however long its label: the label is
    // cut as in the accounts table and reads whole, with the address, in
    // the item's tooltip; the page does not scroll sideways and the list
    // opens under the box, inside the screen.
    void fromWalletKeepsTheAddressInSight_data()
    {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<bool>("cut");
        // The long label is the sentence repeated four times and cut to 120 characters; the
        // wide-letter row uses 120 W characters.
        const QString household =
            QStringLiteral("Household savings for the years ahead, ").repeated(4).left(120);
        QTest::newRow("long label, first account")
            << QStringList{household, QStringLiteral("Main")} << 0 << true;
        QTest::newRow("long label, second account")
            << QStringList{QStringLiteral("Main"), household} << 1 << true;
        QTest::newRow("long label of wide letters")
            << QStringList{QString(120, QLatin1Char('W'))} << 0 << true;
        QTest::newRow("short label") << QStringList{QStringLiteral("Main")} << 0 << false;
    }
    // The combo box is set to the chosen account by its id. Its current text must end with " | "
    // and the whole address, and the label part in front is cut only for the long rows.
    void fromWalletKeepsTheAddressInSight()
    {
        QFETCH(QStringList, labels);
        QFETCH(int, chosen);
        QFETCH(bool, cut);
        WalletEngine engine(client);
        openWithAccounts(engine, labels);
        QMainWindow window;
        QWidget* page = tabAtSmallestSize(window, engine, 3);
        QVERIFY(page);
        QTRY_VERIFY(page->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(window.size(), QSize(960, 680));

        auto* combo = childNamed<QComboBox>(page, "accountCombo");
        const WalletAccount account = engine.listAccounts().at(chosen);
        combo->setCurrentIndex(combo->findData(account.accountId));
        QCOMPARE(combo->currentData().toString(), account.accountId);
        const QString label =
            account.isDefault ? account.label + QStringLiteral(" (Default)") : account.label;
        const QString text = combo->currentText();
        const QString separator = QStringLiteral(" | ");
        QVERIFY2(text.endsWith(separator + account.address), qPrintable(text));
        const QString shownLabel = text.chopped(separator.size() + account.address.size());
        if (cut) {
            const QChar ellipsis(0x2026);
            // A cut label is less than half as long as the full one, contains an ellipsis, starts
            // like the full label, and keeps " (Default)" only on the default account.
            QVERIFY2(shownLabel.size() < label.size() / 2, qPrintable(shownLabel));
            QVERIFY2(shownLabel.contains(ellipsis), qPrintable(shownLabel));
            QVERIFY2(label.startsWith(shownLabel.left(shownLabel.indexOf(ellipsis))), qPrintable(shownLabel));
            QCOMPARE(shownLabel.endsWith(QStringLiteral(" (Default)")), account.isDefault);
        } else {
            QCOMPARE(shownLabel, label);
        }
        // The tooltip holds the whole label, a newline, then the address.
        QCOMPARE(combo->itemData(combo->currentIndex(), Qt::ToolTipRole).toString(),
                 label + QLatin1Char('\n') + account.address);

        // What the closed box shows: its text from the left of its field, as
        // far as the field and the part of the page in sight reach.
        QStyleOptionComboBox option;
        // The edit-field rectangle comes from the combo box's style with an option built like the
        // box's own.
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        option.currentText = text;
        option.subControls = QStyle::SC_All;
        const QRect field =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        auto* scroll = childNamed<QScrollArea>(page, "sendScrollArea");
        // The field is mapped into the scroll area's viewport and clipped to it, and the text is
        // elided to that width less 2; the result must still show the address's first and last ten
        // characters.
        const QRect inSight = QRect(combo->mapTo(scroll->viewport(), field.topLeft()), field.size())
                                  .intersected(scroll->viewport()->rect());
        const QString shown = combo->fontMetrics().elidedText(text, Qt::ElideRight, inSight.width() - 2);
        QVERIFY2(shown.contains(account.address.left(10)) && shown.endsWith(account.address.right(10)),
                 qPrintable(shown));
        // A horizontal scroll bar maximum of 0 means the page cannot scroll sideways.
        QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);

        // The list is as wide as its widest item when that is wider than the
        // box; every item fits in the box, so the list opens under it.
        QVERIFY2(combo->view()->sizeHintForColumn(0) <= combo->width(),
                 qPrintable(QString::number(combo->view()->sizeHintForColumn(0))));
        combo->showPopup();
        QWidget* popup = combo->view()->window();
        QTRY_VERIFY(popup->isVisible());
        QVERIFY(combo->screen()->availableGeometry().contains(popup->geometry()));
        combo->hidePopup();
    }

    void settingsApplied_data()
    {
        QTest::addColumn<bool>("encryption");
        QTest::newRow("encryption off") << false;
        QTest::newRow("encryption on locks") << true;
    }
    // The node's URL differs from the canonical URL, so the switch of endpoint that the settings
    // save makes can be seen.
    void settingsApplied()
    {
        QFETCH(bool, encryption);
        const QString canonical = RpcSettings::canonicalRpcUrl();
        QVERIFY(node->url() != canonical);
        WalletEngine engine(client);
        openWithAccounts(engine, {QStringLiteral("A")});
        SettledWalletWidget w(&engine, client, nullptr, nullptr, nullptr);
        waitForFirstProbe();
        QVERIFY(!engine.locked);
        setWalletEncryption(encryption);

        // What every earlier step had done when the store was locked.
        QStringList atLock;
        // The lock handler records the endpoint, the timeout, the endpoint label and the polling
        // interval at the moment of locking; with encryption on, the new values must already be in
        // place.
        connect(&engine, &WalletEngine::walletLocked, this, [&] {
            atLock << client->endpoint.toString() << QString::number(client->timeoutMs)
                   << labelNamed(w, "endpointLabel")->text() << QString::number(engine.balanceTracker->pollingInterval());
        });

        QVERIFY(QMetaObject::invokeMethod(&w, "handleSettingsApplied",
                                          Q_ARG(QString, QStringLiteral("https://explorer.example/tx/")),
                                          Q_ARG(int, 7000), Q_ARG(int, 3000)));

        QCOMPARE(client->endpoint.toString(), canonical);
        QCOMPARE(client->timeoutMs, 3000);
        QCOMPARE(labelNamed(w, "endpointLabel")->text(), QStringLiteral("Endpoint: %1").arg(canonical));
        QCOMPARE(engine.balanceTracker->pollingInterval(), 7000);
        QCOMPARE(engine.locked, encryption);
        QCOMPARE(atLock, encryption ? (QStringList{canonical, "3000", QStringLiteral("Endpoint: %1").arg(canonical), "7000"})
                                    : QStringList{});
        // With encryption on the save locks the store, so the status reads locked; otherwise it
        // still counts the one account.
        QCOMPARE(statusText(w), encryption ? QStringLiteral("Wallet store locked") : QStringLiteral("Wallets: 1"));

        // The closing refresh probed the new endpoint with the new time-out.
        QCOMPARE(rpcStatus(w), QStringLiteral("RPC: Checking"));
        // A pending probe reply with a 3000 ms timeout shows the closing refresh used the new
        // timeout.
        bool probeWithNewTimeout = false;
        for (RpcReply* reply : client->findChildren<RpcReply*>())
            probeWithNewTimeout |= reply->payload.contains("chain.getChainId") && reply->timeoutMs == 3000;
        QVERIFY(probeWithNewTimeout);

        // The runtime now gets the canonical node and the new explorer.
        // (A history fetch of the first refresh may still be logged after it.)
        engine.supportedAlgorithms();
        // Only the last supported_algorithms call is read, since a history fetch from the first
        // refresh may be logged after it.
        const QJsonObject args = argsOfCalls(fixture->knobs, QStringLiteral("supported_algorithms")).last();
        QCOMPARE(args.value(QStringLiteral("rpc_url")).toString(), canonical);
        QCOMPARE(args.value(QStringLiteral("explorer_url")).toString(), QStringLiteral("https://explorer.example/tx/"));
    }
};

VELMORA_TEST_MAIN(WalletWidgetTest)
#include "WalletWidgetTest.moc"
