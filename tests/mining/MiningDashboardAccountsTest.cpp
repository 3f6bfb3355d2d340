// The mining dashboard with a wallet engine: the mining address, the own
// balance and the own hash rate follow the store's lock and accounts, and
// the Copy button and the miner use the mining address.

#include "mining/MiningDashboardWidget.h"

#include "localnet/LocalNode.h"
#include "localnet/LocalPool.h"
#include "rpc/VelmoraRpcClient.h"

#include "DashboardView.h"
#include "EngineTestSupport.h"
#include "TestEnvironment.h"

#include "VelmoraBuildConfig.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>

namespace {

// Compared exactly against the address label, so any change to the widget's wording breaks
// engineWithoutAccounts.
const QString kNoAccount = QStringLiteral("no account yet — create one in the Accounts tab");
// The address label's text while the store is locked, checked both when the dashboard is built
// locked and when a lock comes after it was built.
const QString kLocked = QStringLiteral("wallet locked — unlock to mine");

} // namespace

// Node, client, engine and both accounts live for the whole run, while each test gets a fresh pool
// from init and a fresh dashboard from make; tests that change balances or the default account put
// them back, so each test starts at 3.75 VLM with the second account as default.
class MiningDashboardAccountsTest : public QObject
{
    Q_OBJECT

private:
    // An empty directory used as PATH, so a lookup on the path finds nothing; init puts it back
    // after builtLockedThenUnlocked points PATH elsewhere.
    QTemporaryDir emptyBin;
    QTemporaryDir* work = nullptr;
    LocalNode* node = nullptr;
    VelmoraRpcClient* client = nullptr;
    WalletEngine* engine = nullptr;
    WalletAccount first;
    WalletAccount second;
    std::unique_ptr<LocalPool> pool;
    std::unique_ptr<MiningDashboardWidget> dash;
    DashboardView view;

    // Returns only once the screen has settled: training status has left "checking…", the pool has
    // served at least one stats request, and no QNetworkReply is still a child of the dashboard.
    void make(WalletEngine* withEngine)
    {
        dash = std::make_unique<MiningDashboardWidget>(withEngine, client, pool->url(), nullptr);
        view.dash = dash.get();
        QTRY_VERIFY(view.trainStatus()->text() != QStringLiteral("checking…"));
        QTRY_VERIFY(pool->requestCount(LocalPool::UvoStatsPath) >= 1);
        QTRY_COMPARE(view.outstandingReplies(), 0);
    }

    // Waits until the engine itself reports the new amount, so the dashboard can read it; a
    // failing QVERIFY here returns only from this helper, and the calling test is already marked
    // failed.
    void setBalance(const QString& address, quint64 amount)
    {
        node->setBalance(address, amount);
        QVERIFY(refreshBalancesUntil(*engine, [&] { return engine->getBalances().value(address).amount == amount; }));
    }

private Q_SLOTS:
    void initTestCase()
    {
        qRegisterMetaType<Balance>();
        QVERIFY(emptyBin.isValid());
        TestEnvironment::setVar("PATH", emptyBin.path().toUtf8());
        setWalletEncryption(false);
        // Holds only the separate wallet file that engineWithoutAccounts opens under "empty/".
        work = new QTemporaryDir(TestEnvironment::tempDir() + QStringLiteral("/acc-XXXXXX"));
        QVERIFY(work->isValid());
        node = new LocalNode;
        QVERIFY(node->listen());
        client = new VelmoraRpcClient;
        client->setEndpoint(node->url());
        engine = new WalletEngine(client);
        // In the data directory, where the miner stand-in looks for the mining address.
        const QString file = QDir(TestEnvironment::dataDir()).filePath(QStringLiteral("wallets.json"));
        QVERIFY2(engine->openWallet(file), qPrintable(lastErrorOf(*engine)));
        first = engine->createAccount(QStringLiteral("First"), 4099);
        second = engine->createAccount(QStringLiteral("Second"), 4099);
        QVERIFY(!first.address.isEmpty() && !second.address.isEmpty());
        // The sum is 1500000000 + 2250000000 = 3750000000 units, which the balance card shows as
        // "3.75 VLM", i.e. 10^9 units to one VLM.
        setBalance(first.address, 1500000000ULL);
        setBalance(second.address, 2250000000ULL);
        // The second account is the default one.
        QVERIFY(engine->setDefaultAccount(second.accountId).isDefault);
    }

    void cleanupTestCase()
    {
        // The engine is deleted before the client it was built with, and the client before the
        // node it points at.
        delete engine;
        delete client;
        delete node;
        delete work;
    }

    void init()
    {
        pool = std::make_unique<LocalPool>();
        QVERIFY(pool->listen());
        // Reset here because builtLockedThenUnlocked changes PATH and does not put it back.
        TestEnvironment::setVar("PATH", emptyBin.path().toUtf8());
        // A test that failed between lockWallet and unlockWallet would otherwise leave every later
        // test locked.
        if (engine->locked)
            QVERIFY(engine->unlockWallet(QString()));
    }

    void cleanup()
    {
        dash.reset();
        // The dashboard goes before the pool whose URL it was built with.
        pool.reset();
    }

    void addressAndBalance()
    {
        make(engine);
        // The second account is the default, so its address is the mining address.
        QCOMPARE(view.address()->text(), second.address);
        QTRY_COMPARE(view.card("YOUR BALANCE"), QStringLiteral("3.75 VLM"));

        // Balances reach the card on refresh.
        setBalance(first.address, 998500000000ULL);
        QTest::mouseClick(view.button(QStringLiteral("Refresh")), Qt::LeftButton);
        // 998.5 + 2.25 = 1000.75 VLM, which the card shortens to "1.0k VLM".
        QTRY_COMPARE(view.card("YOUR BALANCE"), QStringLiteral("1.0k VLM"));
        QTRY_COMPARE(view.outstandingReplies(), 0);
        // Restored so later tests again sum to 3.75 VLM.
        setBalance(first.address, 1500000000ULL);
    }

    // Balances come from the node: their sum past 64 bits must not wrap
    // around to a smaller balance.
    void balanceSumPastSixtyFourBits()
    {
        make(engine);
        // The guard restores both balances even when a QTRY below fails and returns early.
        const auto restore = qScopeGuard([this] {
            setBalance(first.address, 1500000000ULL);
            setBalance(second.address, 2250000000ULL);
        });
        const quint64 largest = std::numeric_limits<quint64>::max();
        setBalance(first.address, largest);
        setBalance(second.address, largest);
        QTest::mouseClick(view.button(QStringLiteral("Refresh")), Qt::LeftButton);
        // Two times 18446744073709551615 units is 36893488147419103230 units, about 36.89 billion
        // VLM; a sum wrapped at 64 bits would show about 18.45B instead.
        QTRY_COMPARE(view.card("YOUR BALANCE"), QStringLiteral("36.89B VLM"));
        QTRY_COMPARE(view.outstandingReplies(), 0);
    }

    void copyTakesTheMiningAddress()
    {
        make(engine);
        // Overwriting the label shows that Copy takes the mining address itself, not whatever text
        // the label holds.
        view.address()->setText(QStringLiteral("something else"));
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::mouseClick(view.button(QStringLiteral("Copy")), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), second.address);
    }

    void ownHashrate_data()
    {
        QTest::addColumn<QString>("items"); // JSON array; OWN stands for the mining address
        QTest::addColumn<QString>("hashrate");
        // Own rate 1500 gives "1.50 kH/s"; the other miner's 9 must not be added.
        QTest::newRow("by address") << R"([{"address":"velm1x","hashrate_1h":9},{"address":"OWN","hashrate_1h":1500}])"
                                    << "1.50 kH/s";
        // Matched through worker_id rather than address, with the rate given as a string: 2500000
        // gives "2.50 MH/s".
        QTest::newRow("by worker id") << R"([{"address":"velm1x","worker_id":"OWN","hashrate_1h":"2500000"}])"
                                      << "2.50 MH/s";
        // No entry matches the mining address, so the card shows zero rather than the other
        // miner's 5.
        QTest::newRow("not listed") << R"([{"address":"velm1x","hashrate_1h":5}])" << "0.00 H/s";
    }

    void ownHashrate()
    {
        QFETCH(QString, items);
        QFETCH(QString, hashrate);
        items.replace(QStringLiteral("OWN"), second.address);
        const QJsonArray array = QJsonDocument::fromJson(items.toUtf8()).array();
        QVERIFY(!array.isEmpty());
        pool->setMiners(array);
        pool->setAccounting(1, 1, 1, -1);
        make(engine);
        QTRY_COMPARE(view.card("YOUR HASHRATE"), hashrate);
        // ACTIVE MINERS counts every entry in the list: 2, 1 and 1 for the three rows.
        QTRY_COMPARE(view.card("ACTIVE MINERS"), QString::number(array.size()));
    }

    void engineWithoutAccounts()
    {
        // An engine with no client and its own wallet file, so it starts with no accounts at all.
        WalletEngine empty(nullptr);
        QVERIFY(empty.openWallet(work->filePath(QStringLiteral("empty/wallets.json"))));
        make(&empty);
        QCOMPARE(view.address()->text(), kNoAccount);
        QTRY_COMPARE(view.card("YOUR HASHRATE"), QStringLiteral("0.00 H/s"));
        QCOMPARE(view.card("YOUR BALANCE"), QStringLiteral("—"));

        // The first account shows up without a click on Refresh.
        const WalletAccount made = empty.createAccount(QStringLiteral("Made"), 4099);
        QVERIFY(!made.address.isEmpty());
        QTRY_COMPARE(view.address()->text(), made.address);
        // The dashboard holds a pointer to this stack engine, so it is destroyed here, before the
        // engine goes out of scope, rather than in cleanup.
        dash.reset();
    }

    // Built while the store is locked, then unlocked: the default account's
    // address is shown and is the one the miner is started for, and the
    // miner's worker at the pool brings YOUR HASHRATE.
    void builtLockedThenUnlocked()
    {
        engine->lockWallet();
        QVERIFY(engine->locked);
        make(engine);
        QCOMPARE(view.address()->text(), kLocked);
        QCOMPARE(view.card("YOUR BALANCE"), QStringLiteral("—"));

        QVERIFY(engine->unlockWallet(QString()));
        QTRY_COMPARE(view.address()->text(), second.address);
        QTRY_COMPARE(view.card("YOUR BALANCE"), QStringLiteral("3.75 VLM"));

        // The miner found on this PATH is pointed at this test's pool through the environment.
        TestEnvironment::setVar("PATH", VELMORA_SOURCE_DIR "/localnet/bin");
        TestEnvironment::setVar("VELMORA_LOCALNET_POOL_URL", pool->url().toUtf8());
        TestEnvironment::setVar("VELMORA_LOCALNET_TICK_MS", "50");
        QTest::mouseClick(view.mine(), Qt::LeftButton);
        QTRY_COMPARE(view.mine()->text(), QStringLiteral("Stop Mining"));
        // The launch line names the second account, so the miner was started for the default
        // account.
        QVERIFY(view.logged(QStringLiteral("Launching bundled velmora miner for %1…").arg(second.address)));
        QTRY_VERIFY(view.loggedStart(QStringLiteral("worker localnet-rig-")));
        // The worker id is read back from the pool's first registered worker, so the log must name
        // the same worker and address.
        QVERIFY(view.logged(QStringLiteral("worker %1 registered for %2")
                                .arg(pool->registeredWorkers().first().toObject().value("worker_id").toString(),
                                     second.address)));
        QTest::mouseClick(view.button(QStringLiteral("Refresh")), Qt::LeftButton);
        QTRY_COMPARE(view.card("YOUR HASHRATE"), QStringLiteral("1.25 MH/s"));

        // Stopping the miner unregisters its worker at the pool, and after a refresh the own hash
        // rate is back to zero.
        QTest::mouseClick(view.mine(), Qt::LeftButton);
        QTRY_COMPARE(view.mine()->text(), QStringLiteral("Start Mining"));
        QTRY_VERIFY(pool->registeredWorkers().isEmpty());
        QTest::mouseClick(view.button(QStringLiteral("Refresh")), Qt::LeftButton);
        QTRY_COMPARE(view.card("YOUR HASHRATE"), QStringLiteral("0.00 H/s"));
        TestEnvironment::unsetVar("VELMORA_LOCALNET_POOL_URL");
    }

    // A lock takes the address and the balance off the screen; an unlock brings them back.
    void lockHidesTheAccount()
    {
        make(engine);
        QTRY_COMPARE(view.card("YOUR BALANCE"), QStringLiteral("3.75 VLM"));
        engine->lockWallet();
        QTRY_COMPARE(view.address()->text(), kLocked);
        QCOMPARE(view.card("YOUR BALANCE"), QStringLiteral("—"));
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::mouseClick(view.button(QStringLiteral("Copy")), Qt::LeftButton);
        // While locked, Copy leaves the clipboard unchanged.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QVERIFY(engine->unlockWallet(QString()));
        QTRY_COMPARE(view.address()->text(), second.address);
        QTRY_COMPARE(view.card("YOUR BALANCE"), QStringLiteral("3.75 VLM"));
    }

    // A new default account and a removed account reach the dashboard at
    // once, and a removed account's balance no longer counts.
    void accountChangesFollowTheEngine()
    {
        make(engine);
        QTRY_COMPARE(view.card("YOUR BALANCE"), QStringLiteral("3.75 VLM"));
        // A new default must replace the shown address without a Refresh click.
        QVERIFY(engine->setDefaultAccount(first.accountId).isDefault);
        QTRY_COMPARE(view.address()->text(), first.address);

        const WalletAccount third = engine->createAccount(QStringLiteral("Third"), 4099);
        setBalance(third.address, 5000000000ULL);
        // Checked at once, with no refresh yet: the third account's 5 VLM has not been added.
        QCOMPARE(view.card("YOUR BALANCE"), QStringLiteral("3.75 VLM"));
        QVERIFY(engine->removeAccount(third.accountId));
        QTRY_COMPARE(engine->listAccounts().size(), 2);
        QTest::mouseClick(view.button(QStringLiteral("Refresh")), Qt::LeftButton);
        QTest::qWait(100); // a few animation ticks: a wrong sum would start to show
        // Had the removed account still counted, the card would move toward 8.75 VLM.
        QCOMPARE(view.card("YOUR BALANCE"), QStringLiteral("3.75 VLM"));
        // Puts the second account back as default for the tests that follow.
        QVERIFY(engine->setDefaultAccount(second.accountId).isDefault);
        QTRY_COMPARE(view.address()->text(), second.address);
    }
};

VELMORA_TEST_MAIN(MiningDashboardAccountsTest)
#include "MiningDashboardAccountsTest.moc"
