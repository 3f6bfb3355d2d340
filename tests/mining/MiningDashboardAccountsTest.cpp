// The mining dashboard with a wallet engine: the mining address, the own
// balance, the own hash rate and the Copy button.

#include "mining/MiningDashboardWidget.h"

#include "localnet/LocalNode.h"
#include "localnet/LocalPool.h"
#include "rpc/VelmoraRpcClient.h"

#include "EngineTestSupport.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

class MiningDashboardAccountsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir emptyBin;
    QTemporaryDir* work = nullptr;
    LocalNode* node = nullptr;
    VelmoraRpcClient* client = nullptr;
    WalletEngine* engine = nullptr;
    WalletAccount first;
    WalletAccount second;
    std::unique_ptr<LocalPool> pool;
    std::unique_ptr<MiningDashboardWidget> dash;

    void make(WalletEngine* withEngine)
    {
        dash.reset(new MiningDashboardWidget(withEngine, client, pool->url(), nullptr));
        QTRY_VERIFY(dash->trainState != MiningDashboardWidget::Checking);
        QTRY_VERIFY(dash->networkManager->findChildren<QNetworkReply*>().isEmpty());
        dash->statsTimer->stop();
        dash->animTimer->stop();
    }

    QString card(int index) const { return dash->stats.at(index).valueLabel->text(); }

    void tickUntilSettled()
    {
        for (int i = 0; i < 100; ++i)
            dash->tickAnimations();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
        QCoreApplication::setApplicationName(QStringLiteral("VelmoraWallet"));
        qRegisterMetaType<Balance>();
        QVERIFY(emptyBin.isValid());
        TestEnvironment::setVar("PATH", emptyBin.path().toUtf8());
        setWalletEncryption(false);
        work = new QTemporaryDir(TestEnvironment::tempDir() + QStringLiteral("/acc-XXXXXX"));
        QVERIFY(work->isValid());
        node = new LocalNode;
        QVERIFY(node->listen());
        client = new VelmoraRpcClient;
        client->setEndpoint(node->url());
        engine = new WalletEngine(client);
        QVERIFY2(engine->openWallet(work->filePath(QStringLiteral("wallets.json"))), qPrintable(lastErrorOf(*engine)));
        first = engine->createAccount(QStringLiteral("First"), 4099);
        second = engine->createAccount(QStringLiteral("Second"), 4099);
        QVERIFY(!first.address.isEmpty() && !second.address.isEmpty());
        node->setBalance(first.address, 1500000000ULL);
        node->setBalance(second.address, 2250000000ULL);
        engine->refreshBalances();
        QTRY_VERIFY(engine->getBalances().value(first.address).amount == 1500000000ULL &&
                    engine->getBalances().value(second.address).amount == 2250000000ULL);
        // The second account is the default one.
        QVERIFY(engine->setDefaultAccount(second.accountId).isDefault);
    }

    void cleanupTestCase()
    {
        delete engine;
        delete client;
        delete node;
        delete work;
    }

    void init()
    {
        pool = std::make_unique<LocalPool>();
        QVERIFY(pool->listen());
    }

    void cleanup()
    {
        dash.reset();
        pool.reset();
    }

    void addressAndBalance()
    {
        make(engine);
        QCOMPARE(dash->miningAddress(), second.address);
        QCOMPARE(dash->addressLabel->text(), second.address);
        tickUntilSettled();
        QCOMPARE(card(dash->balanceStat), QStringLiteral("3.75 VLM"));

        // Balances reach the card only on refresh.
        node->setBalance(first.address, 998500000000ULL);
        engine->refreshBalances();
        QTRY_COMPARE(engine->getBalances().value(first.address).amount, 998500000000ULL);
        tickUntilSettled();
        QCOMPARE(card(dash->balanceStat), QStringLiteral("3.75 VLM"));
        dash->refresh();
        tickUntilSettled();
        QCOMPARE(card(dash->balanceStat), QStringLiteral("1.0k VLM"));
        QTRY_VERIFY(dash->networkManager->findChildren<QNetworkReply*>().isEmpty());
        node->setBalance(first.address, 1500000000ULL);
        engine->refreshBalances();
        QTRY_COMPARE(engine->getBalances().value(first.address).amount, 1500000000ULL);
    }

    void copyTakesTheMiningAddress()
    {
        make(engine);
        dash->addressLabel->setText(QStringLiteral("something else"));
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QPushButton* copy = dash->findChild<QPushButton*>(QStringLiteral("Copy"));
        QVERIFY(copy);
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), second.address);
    }

    void ownHashrate_data()
    {
        QTest::addColumn<QString>("items"); // JSON array; OWN stands for the mining address
        QTest::addColumn<QString>("hashrate");
        QTest::newRow("by address") << R"([{"address":"velm1x","hashrate_1h":9},{"address":"OWN","hashrate_1h":1500}])"
                                    << "1.50 kH/s";
        QTest::newRow("by worker id") << R"([{"address":"velm1x","worker_id":"OWN","hashrate_1h":"2500000"}])"
                                      << "2.50 MH/s";
        QTest::newRow("15 minutes when 1 hour is 0")
            << R"([{"address":"OWN","hashrate_1h":0,"hashrate_15m":250}])" << "250.00 H/s";
        QTest::newRow("first match wins") << R"([{"address":"OWN","hashrate_1h":5},{"worker_id":"OWN","hashrate_1h":7}])"
                                          << "5.00 H/s";
        QTest::newRow("case matters") << R"([{"address":"UPPER","hashrate_1h":5}])" << "0.00 H/s";
        QTest::newRow("not listed") << R"([{"address":"velm1x","hashrate_1h":5}])" << "0.00 H/s";
    }

    void ownHashrate()
    {
        QFETCH(QString, items);
        QFETCH(QString, hashrate);
        make(engine);
        items.replace(QStringLiteral("OWN"), second.address);
        items.replace(QStringLiteral("UPPER"), second.address.toUpper());
        const QJsonArray array = QJsonDocument::fromJson(items.toUtf8()).array();
        QVERIFY(!array.isEmpty());
        pool->setMiners(array);
        pool->setAccounting(1, 1, 1, -1);
        dash->pollStats();
        QTRY_COMPARE(pool->requestCount(LocalPool::MinersPath), 2);
        QTRY_VERIFY(dash->networkManager->findChildren<QNetworkReply*>().isEmpty());
        tickUntilSettled();
        QCOMPARE(card(dash->hashrateStat), hashrate);
        QCOMPARE(card(dash->minersStat), QString::number(array.size()));
    }

    void engineWithoutAccounts()
    {
        WalletEngine empty(nullptr);
        QVERIFY(empty.openWallet(work->filePath(QStringLiteral("empty/wallets.json"))));
        make(&empty);
        QCOMPARE(dash->miningAddress(), QString());
        QCOMPARE(dash->addressLabel->text(), QStringLiteral("no account yet — create one in the Accounts tab"));
        tickUntilSettled();
        QCOMPARE(card(dash->balanceStat), QStringLiteral("—"));
        QCOMPARE(card(dash->hashrateStat), QStringLiteral("0.00 H/s"));
        dash.reset();
    }
};

VELMORA_TEST_MAIN(MiningDashboardAccountsTest)
#include "MiningDashboardAccountsTest.moc"
