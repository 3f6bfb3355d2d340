// The mining dashboard's statistics: the screen it starts with, number
// formats and easing of the cards, the pool API replies (parsed and fetched
// from a local pool), the pool pill and the link buttons. No wallet engine.

#include "mining/MiningDashboardWidget.h"

#include "localnet/LocalPool.h"

#include "FakePrompts.h"
#include "ScopedGuards.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

QJsonDocument doc(const QByteArray& json)
{
    return QJsonDocument::fromJson(json);
}

QPushButton* buttonWithText(QWidget* root, const QString& text)
{
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

class MiningDashboardStatsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalPool> pool;
    std::unique_ptr<MiningDashboardWidget> dash;
    QTemporaryDir emptyBin;

    MiningDashboardWidget* make(const QString& baseUrl = QString())
    {
        dash.reset(new MiningDashboardWidget(nullptr, nullptr, baseUrl.isEmpty() ? pool->url() : baseUrl, nullptr));
        return dash.get();
    }

    // Lets the start-up refresh and probe run, then waits for every reply to be handled.
    void settle()
    {
        QTRY_VERIFY(dash->trainState != MiningDashboardWidget::Checking);
        QTRY_VERIFY(dash->networkManager->findChildren<QNetworkReply*>().isEmpty());
        dash->statsTimer->stop();
        dash->animTimer->stop();
    }

    // Polls once and waits until all three answers are handled.
    void pollAndWait()
    {
        const int before = pool->requestCount();
        dash->pollStats();
        QTRY_VERIFY(pool->requestCount() >= before + 3); // a followed redirect adds one
        QTRY_VERIFY(dash->networkManager->findChildren<QNetworkReply*>().isEmpty());
        dash->tickAnimations();
    }

    QString card(int index) const { return dash->stats.at(index).valueLabel->text(); }

    // Lands every card on its target.
    void tickUntilSettled()
    {
        for (int i = 0; i < 100; ++i)
            dash->tickAnimations();
    }

    void fillPool()
    {
        pool->setPoolHashrate(2500000);
        pool->setAccounting(42, 1234567, 3500000000000LL, 7);
        pool->setMiners(QJsonArray{QJsonObject{{"address", "velm1other"}, {"hashrate_1h", 10.0}},
                                   QJsonObject{{"address", "velm1more"}, {"hashrate_1h", 20.0}}});
        pool->setUvoStats(1500, 999, 3000000000LL);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // No Python or tool: the start-up probe settles at once and nothing real is run.
        QVERIFY(emptyBin.isValid());
        TestEnvironment::setVar("PATH", emptyBin.path().toUtf8());
    }

    void init()
    {
        pool.reset(new LocalPool);
        QVERIFY(pool->listen());
    }

    void cleanup()
    {
        dash.reset();
        pool.reset();
    }

    void startsWithDashes()
    {
        make();
        QCOMPARE(dash->stats.size(), 10);
        const QStringList titles{"YOUR BALANCE",  "YOUR HASHRATE",    "POOL HASHRATE",     "BLOCKS FOUND",
                                 "SHARES ACCEPTED", "ACTIVE MINERS",  "TOTAL PAID OUT",    "UVO CONTRIBUTORS",
                                 "UVO TRAINING RUNS", "UVO VERIFIED JOBS"};
        const QList<int> indices{dash->balanceStat,  dash->hashrateStat, dash->poolHashrateStat, dash->blocksStat,
                                 dash->sharesStat,   dash->minersStat,   dash->paidOutStat,      dash->contributorsStat,
                                 dash->trainingRunsStat, dash->verifiedJobsStat};
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(indices.at(i), i);
            const MiningDashboardWidget::Stat& s = dash->stats.at(i);
            QCOMPARE(s.card->objectName(), QStringLiteral("StatCard"));
            QCOMPARE(s.valueLabel->text(), QStringLiteral("—"));
            QVERIFY(!s.hasValue);
            QVERIFY(s.card->findChild<QLabel*>() != nullptr);
            bool titled = false;
            for (QLabel* l : s.card->findChildren<QLabel*>())
                titled = titled || (l->objectName() == "StatTitle" && l->text() == titles.at(i));
            QVERIFY2(titled, qPrintable(titles.at(i)));
        }
        QCOMPARE(dash->poolPill->text(), QStringLiteral("●  127.0.0.1"));
        QCOMPARE(dash->addressLabel->text(), QStringLiteral("—"));
        QCOMPARE(dash->mineButton->text(), QStringLiteral("Start Mining"));
        QCOMPARE(dash->minerStatusLabel->text(), QStringLiteral("Idle"));
        QCOMPARE(dash->trainStatusLabel->text(), QStringLiteral("checking…"));
        QVERIFY(dash->enableTrainingButton->isEnabled());
        QVERIFY(!dash->startTrainingButton->isEnabled());
        QCOMPARE(dash->logView->toPlainText(),
                 QStringLiteral("Stats stream from 127.0.0.1. Click “Start Mining” to run the bundled velmora 1.9.12 "
                                "miner with your default account.\n"));
        QCOMPARE(dash->logView->maximumBlockCount(), 2000);
        for (QPushButton* b : dash->findChildren<QPushButton*>())
            QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(dash->statsTimer->interval(), 12000);
        QVERIFY(dash->statsTimer->isActive());
        QCOMPARE(dash->animTimer->interval(), 33);
        QVERIFY(dash->animTimer->isActive());

        // 300 ms later the first refresh: address text and one poll of three requests.
        settle();
        QCOMPARE(dash->addressLabel->text(), QStringLiteral("no account yet — create one in the Accounts tab"));
        QCOMPARE(pool->requestCount(LocalPool::StatusPath), 1);
        QCOMPARE(pool->requestCount(LocalPool::MinersPath), 1);
        QCOMPARE(pool->requestCount(LocalPool::UvoStatsPath), 1);
        QCOMPARE(pool->requestCount(LocalPool::PoolListPath), 0);
        QCOMPARE(dash->trainState, MiningDashboardWidget::NotInstalled);
    }

    void formats_data()
    {
        QTest::addColumn<QString>("card"); // compact, hashrate or vlm
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("compact 999.4") << "compact" << 999.4 << "999";
        QTest::newRow("compact 999.5") << "compact" << 999.5 << "1000";
        QTest::newRow("compact 999.6") << "compact" << 999.6 << "1000";
        QTest::newRow("compact -2.5") << "compact" << -2.5 << "-3";
        QTest::newRow("compact 1000") << "compact" << 1000.0 << "1.0k";
        QTest::newRow("compact 1500") << "compact" << 1500.0 << "1.5k";
        QTest::newRow("compact 1234567") << "compact" << 1234567.0 << "1.23M";
        QTest::newRow("compact 2500000") << "compact" << 2500000.0 << "2.50M";
        QTest::newRow("compact 3e9") << "compact" << 3e9 << "3.00B";
        QTest::newRow("compact -4500") << "compact" << -4500.0 << "-4.5k";
        QTest::newRow("hashrate 999") << "hashrate" << 999.0 << "999.00 H/s";
        QTest::newRow("hashrate 1000") << "hashrate" << 1000.0 << "1.00 kH/s";
        QTest::newRow("hashrate 2500000") << "hashrate" << 2500000.0 << "2.50 MH/s";
        QTest::newRow("hashrate negative") << "hashrate" << -5000.0 << "-5000.00 H/s";
        QTest::newRow("vlm 12.345") << "vlm" << 12.345 << "12.35 VLM";
        QTest::newRow("vlm 999.999") << "vlm" << 999.999 << "1000.00 VLM";
        QTest::newRow("vlm 1000") << "vlm" << 1000.0 << "1.0k VLM";
        QTest::newRow("vlm 1234.5") << "vlm" << 1234.5 << "1.2k VLM";
        QTest::newRow("vlm 0") << "vlm" << 0.0 << "0.00 VLM";
    }

    void formats()
    {
        QFETCH(QString, card);
        QFETCH(double, value);
        QFETCH(QString, text);
        make();
        settle();
        const int index = card == "compact" ? dash->blocksStat
                          : card == "hashrate" ? dash->poolHashrateStat
                                               : dash->paidOutStat;
        dash->clearStat(index);
        QCOMPARE(this->card(index), QStringLiteral("—"));
        dash->setStat(index, value);
        // The first value of a card shows on the next tick, without easing.
        dash->tickAnimations();
        QCOMPARE(this->card(index), text);
    }

    void cardsEaseToTheirTarget()
    {
        make();
        settle();
        const int index = dash->sharesStat;
        dash->clearStat(index);
        dash->setStat(index, 0);
        dash->tickAnimations();
        QCOMPARE(card(index), QStringLiteral("0"));
        dash->setStat(index, 100);
        dash->tickAnimations();
        QCOMPARE(card(index), QStringLiteral("18"));
        for (int tick = 2; tick <= 26; ++tick) {
            dash->tickAnimations();
            QVERIFY2(dash->stats.at(index).shown < 100, qPrintable(QString::number(tick)));
        }
        dash->tickAnimations();
        QCOMPARE(dash->stats.at(index).shown, 100.0);
        QCOMPARE(card(index), QStringLiteral("100"));

        // A card without a formatter shows the number with six significant digits.
        dash->stats[index].format = nullptr;
        dash->setStat(index, 1234567.0);
        tickUntilSettled();
        QCOMPARE(card(index), QStringLiteral("1.23457e+06"));

        // Indices out of range are ignored.
        dash->setStat(-1, 5);
        dash->setStat(10, 5);
        dash->clearStat(10);
    }

    void miningStatusReply_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("cards"); // pool hashrate, blocks, shares, paid out, miners
        QTest::newRow("full") << QByteArray(R"({"pool_hashrate":2500000,"health":{"accounting":{"accepted_blocks":42,
            "accepted_shares":1234567,"paid_out_total":3500000000000,"workers_with_balance":9}}})")
                              << QStringList{"2.50 MH/s", "42", "1.23M", "3.5k VLM", "9"};
        QTest::newRow("numbers as text") << QByteArray(R"({"pool_hashrate":" 12.5 ","health":{"accounting":{
            "accepted_blocks":"7","accepted_shares":"abc","paid_out_total":"2000000000"}}})")
                                         << QStringList{"12.50 H/s", "7", "0", "2.00 VLM", "5"};
        QTest::newRow("other kinds count as 0") << QByteArray(R"({"pool_hashrate":true,"health":{"accounting":{
            "accepted_blocks":null,"accepted_shares":[1],"paid_out_total":{},"workers_with_balance":"x"}}})")
                                                << QStringList{"0.00 H/s", "0", "0", "0.00 VLM", "0"};
        QTest::newRow("no accounting") << QByteArray(R"({"health":{}})")
                                       << QStringList{"0.00 H/s", "0", "0", "0.00 VLM", "5"};
        QTest::newRow("array document") << QByteArray("[1,2]")
                                        << QStringList{"0.00 H/s", "0", "0", "0.00 VLM", "5"};
    }

    // Without "workers_with_balance" ACTIVE MINERS keeps what the miners reply gave (5 here).
    void miningStatusReply()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, cards);
        make();
        settle();
        dash->setStat(dash->minersStat, 5);
        const QJsonDocument document = doc(body);
        QVERIFY(!document.isNull());
        dash->applyMiningStatus(document);
        tickUntilSettled();
        QCOMPARE((QStringList{card(dash->poolHashrateStat), card(dash->blocksStat), card(dash->sharesStat),
                              card(dash->paidOutStat), card(dash->minersStat)}),
                 cards);
    }

    void uvoStatsReply()
    {
        make();
        settle();
        dash->applyUvoStats(doc(R"({"contributors":1500,"training_runs_total":"999.6","jobs_verified":3e9})"));
        tickUntilSettled();
        QCOMPARE(card(dash->contributorsStat), QStringLiteral("1.5k"));
        QCOMPARE(card(dash->trainingRunsStat), QStringLiteral("1000"));
        QCOMPARE(card(dash->verifiedJobsStat), QStringLiteral("3.00B"));
        dash->applyUvoStats(doc("{}"));
        tickUntilSettled();
        QCOMPARE(card(dash->contributorsStat), QStringLiteral("0"));
    }

    // Without an engine there is no own entry: YOUR HASHRATE is 0, ACTIVE MINERS the item count.
    void minersReplyWithoutEngine()
    {
        make();
        settle();
        dash->applyMiners(doc(R"({"items":[{"address":"","worker_id":"","hashrate_1h":50},{"address":"velm1x"},7]})"));
        tickUntilSettled();
        QCOMPARE(card(dash->hashrateStat), QStringLiteral("0.00 H/s"));
        QCOMPARE(card(dash->minersStat), QStringLiteral("3"));
        dash->applyMiners(doc(R"({"no_items":true})"));
        tickUntilSettled();
        QCOMPARE(card(dash->minersStat), QStringLiteral("0"));
    }

    void fetchesFromThePool()
    {
        fillPool();
        make();
        settle();
        tickUntilSettled();
        QCOMPARE(card(dash->poolHashrateStat), QStringLiteral("2.50 MH/s"));
        QCOMPARE(card(dash->blocksStat), QStringLiteral("42"));
        QCOMPARE(card(dash->sharesStat), QStringLiteral("1.23M"));
        QCOMPARE(card(dash->paidOutStat), QStringLiteral("3.5k VLM"));
        QCOMPARE(card(dash->contributorsStat), QStringLiteral("1.5k"));
        QCOMPARE(card(dash->trainingRunsStat), QStringLiteral("999"));
        QCOMPARE(card(dash->verifiedJobsStat), QStringLiteral("3.00B"));
        QCOMPARE(card(dash->hashrateStat), QStringLiteral("0.00 H/s"));
        // Set by two replies; either may come last.
        QVERIFY(card(dash->minersStat) == "7" || card(dash->minersStat) == "2");
        QCOMPARE(card(dash->balanceStat), QStringLiteral("—"));
        QCOMPARE(dash->poolPill->text(), QStringLiteral("●  127.0.0.1"));
        QVERIFY(dash->poolPill->styleSheet().startsWith("color:#16d9c3;"));

        for (const LocalPool::Request& r : pool->requests()) {
            QCOMPARE(r.httpMethod, QByteArray("GET"));
            QCOMPARE(r.header("user-agent"), QByteArray("VelmoraMiner/1.0"));
            QVERIFY(r.header("authorization").isEmpty());
            QVERIFY(r.body.isEmpty());
        }

        // The miners reply handled last decides ACTIVE MINERS.
        pool->setHolding(LocalPool::MinersPath, true);
        dash->pollStats();
        QTRY_COMPARE(pool->heldCount(), 1);
        QTRY_COMPARE(dash->networkManager->findChildren<QNetworkReply*>().size(), 1);
        tickUntilSettled();
        QCOMPARE(card(dash->minersStat), QStringLiteral("7"));
        pool->setHolding(LocalPool::MinersPath, false);
        pool->releaseHeld();
        QTRY_VERIFY(dash->networkManager->findChildren<QNetworkReply*>().isEmpty());
        tickUntilSettled();
        QCOMPARE(card(dash->minersStat), QStringLiteral("2"));

        // Redirects within the same scheme are followed.
        pool->setRedirect(LocalPool::StatusPath, pool->url().toUtf8() + "/moved", 1);
        pool->setJson("/moved", QJsonObject{{"pool_hashrate", 1000}});
        pollAndWait();
        tickUntilSettled();
        QCOMPARE(card(dash->poolHashrateStat), QStringLiteral("1.00 kH/s"));
        QCOMPARE(pool->requestCount("/moved"), 1);
    }

    void failedStatusShowsOffline_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("HTTP 500") << "500";
        QTest::newRow("HTTP 404") << "404";
        QTest::newRow("not JSON") << "garbage";
        QTest::newRow("empty body") << "empty";
        QTest::newRow("pool gone") << "closed";
    }

    void failedStatusShowsOffline()
    {
        QFETCH(QString, failure);
        fillPool();
        make();
        settle();
        tickUntilSettled();
        const QString blocks = card(dash->blocksStat);
        QCOMPARE(blocks, QStringLiteral("42"));

        pool->setAccounting(50, 1, 1, 1);
        if (failure == "500")
            pool->setHttpStatus(LocalPool::StatusPath, 500, "Internal Server Error", 1);
        else if (failure == "404")
            pool->setHttpStatus(LocalPool::StatusPath, 404, "Not Found", 1);
        else if (failure == "garbage")
            pool->setRawBody(LocalPool::StatusPath, "<html>busy</html>", 1);
        else if (failure == "empty")
            pool->setRawBody(LocalPool::StatusPath, "", 1);

        if (failure == "closed") {
            const quint16 port = pool->port();
            pool.reset();
            dash->pollStats();
            QTRY_VERIFY(dash->poolPill->text().endsWith(" — offline"));
            QTRY_VERIFY(dash->networkManager->findChildren<QNetworkReply*>().isEmpty());
            pool.reset(new LocalPool);
            QVERIFY(pool->listen(port));
            fillPool();
        } else {
            pollAndWait();
        }
        QCOMPARE(dash->poolPill->text(), QStringLiteral("●  127.0.0.1 — offline"));
        QVERIFY(dash->poolPill->styleSheet().startsWith("color:#ff8a8a;"));
        tickUntilSettled();
        QCOMPARE(card(dash->blocksStat), blocks);

        // The next good reply brings the pill back.
        pollAndWait();
        QCOMPARE(dash->poolPill->text(), QStringLiteral("●  127.0.0.1"));
        QVERIFY(dash->poolPill->styleSheet().startsWith("color:#16d9c3;"));
    }

    void failedMinersOrUvoChangeNothing()
    {
        fillPool();
        make();
        settle();
        tickUntilSettled();
        const QString pill = dash->poolPill->text();
        const QString miners = card(dash->minersStat);
        const QString jobs = card(dash->verifiedJobsStat);
        pool->setHttpStatus(LocalPool::MinersPath, 503, "Service Unavailable");
        pool->setRawBody(LocalPool::UvoStatsPath, "{not json");
        pool->setUvoStats(1, 1, 1);
        pool->setAccounting(42, 1234567, 3500000000000LL, -1); // status no longer sets ACTIVE MINERS
        pollAndWait();
        tickUntilSettled();
        QCOMPARE(dash->poolPill->text(), pill);
        QCOMPARE(card(dash->minersStat), miners);
        QCOMPARE(card(dash->verifiedJobsStat), jobs);
        QCOMPARE(card(dash->hashrateStat), QStringLiteral("0.00 H/s"));
    }

    void linkButtonsOpenThePool()
    {
        make();
        settle();
        FakePrompts prompts;
        prompts.answer(PromptKind::OpenUrl, true).answer(PromptKind::OpenUrl, true);
        QPushButton* open = buttonWithText(dash.get(), "Open Pool Dashboard  ↗");
        QPushButton* training = buttonWithText(dash.get(), "UVO Training  ↗");
        QVERIFY(open && training);
        QCOMPARE(open->objectName(), QStringLiteral("Ghost"));
        QTest::mouseClick(open, Qt::LeftButton);
        QTest::mouseClick(training, Qt::LeftButton);
        QCOMPARE(prompts.openedUrls(),
                 (QList<QUrl>{QUrl(pool->url()), QUrl(pool->url() + QStringLiteral("/training-pools"))}));

        // Refresh polls again; Copy without an engine leaves the clipboard alone.
        const int before = pool->requestCount();
        QTest::mouseClick(buttonWithText(dash.get(), "Refresh"), Qt::LeftButton);
        QTRY_COMPARE(pool->requestCount(), before + 3);
        QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
        QTest::mouseClick(buttonWithText(dash.get(), "Copy"), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
    }

    // A reply still on its way when the dashboard goes is never handled.
    void destroyedWithRequestsOutstanding()
    {
        make();
        settle();
        pool->setSilent(true);
        const int before = pool->requestCount();
        dash->pollStats();
        QTRY_COMPARE(pool->requestCount(), before + 3);
        dash.reset();
        pool->setSilent(false);
        pool->close();
        QTest::qWait(20);
    }

    void grabForALook()
    {
        fillPool();
        make();
        dash->resize(1100, 900);
        dash->show();
        QVERIFY(QTest::qWaitForWindowExposed(dash.get()));
        settle();
        tickUntilSettled();
        // Lets the logo's fly-in get along for the picture; nothing is checked on it here.
        QTest::qWait(1200);
        QVERIFY(dash->grab().save(QStringLiteral("/tmp/mining-dashboard.png")));
    }
};

VELMORA_TEST_MAIN(MiningDashboardStatsTest)
#include "MiningDashboardStatsTest.moc"
