// The mining dashboard's statistics as the user sees them: the screen it
// starts with, the cards fed from a local pool, the pool pill, and the link
// buttons. No wallet engine.

#include "mining/MiningDashboardWidget.h"

#include "localnet/LocalPool.h"

#include "DashboardView.h"
#include "FakePrompts.h"
#include "TestEnvironment.h"

#include "VelmoraBuildConfig.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Every dashboard here is built without an engine, and PATH holds neither Python nor the tool, so
// the training card always settles at "not installed".
class MiningDashboardStatsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalPool> pool;
    // Declared after pool, but cleanup resets it before the pool.
    std::unique_ptr<MiningDashboardWidget> dash;
    DashboardView view;
    // Put on PATH once, for the whole test case.
    QTemporaryDir emptyBin;

    void make()
    {
        // No engine, and this test's pool URL in place of the default.
        dash = std::make_unique<MiningDashboardWidget>(nullptr, nullptr, pool->url(), nullptr);
        view.dash = dash.get();
    }

    // The start-up refresh and probe have run and every reply is handled.
    void settle()
    {
        // "not installed" because PATH finds nothing. At least one UVO stats request shows the
        // start-up refresh went out, and zero outstanding means its replies are handled.
        QTRY_COMPARE(view.trainStatus()->text(), QStringLiteral("not installed"));
        QTRY_VERIFY(pool->requestCount(LocalPool::UvoStatsPath) >= 1);
        QTRY_COMPARE(view.outstandingReplies(), 0);
    }

    // Refresh polls once; waits until its three answers are handled.
    void refreshAndWait()
    {
        // Counts requests before the click and waits for three more (status, miners, UVO stats, as
        // the start-up counts show), then for every reply to be handled.
        const int before = pool->requestCount();
        QTest::mouseClick(view.button(QStringLiteral("Refresh")), Qt::LeftButton);
        QTRY_VERIFY(pool->requestCount() >= before + 3);
        QTRY_COMPARE(view.outstandingReplies(), 0);
    }

    void fillPool()
    {
        // These figures become "2.50 MH/s" from 2,500,000 H/s, "42" blocks, "1.23M" from 1,234,567
        // shares, "3.5k VLM" from 3,500,000,000,000 paid, and 7 active miners. The miners list
        // holds two entries, which reads "2" when its reply is handled last. UVO stats become
        // "1.5k", "999" and "3.00B".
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
        // A fresh pool for each test; the dashboard built later takes its URL.
        pool = std::make_unique<LocalPool>();
        QVERIFY(pool->listen());
    }

    void cleanup()
    {
        dash.reset();
        pool.reset();
    }

    // Checked before any reply: ten cards in a fixed order, each showing a dash, plus the online
    // pill, the intro line, a log capped at 2,000 blocks, and a pointing-hand cursor on every
    // button.
    void startsWithDashes()
    {
        make();
        const QStringList titles{"YOUR BALANCE",      "YOUR HASHRATE",    "POOL HASHRATE",   "BLOCKS FOUND",
                                 "SHARES ACCEPTED",   "ACTIVE MINERS",    "TOTAL PAID OUT",  "UVO CONTRIBUTORS",
                                 "UVO TRAINING RUNS", "UVO VERIFIED JOBS"};
        const QList<QFrame*> cards = view.cards();
        QCOMPARE(cards.size(), 10);
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(view.cardTitle(cards.at(i)), titles.at(i));
            QCOMPARE(view.card(titles.at(i)), QStringLiteral("—"));
        }
        QCOMPARE(view.pill()->text(), QStringLiteral("●  127.0.0.1"));
        QCOMPARE(view.address()->text(), QStringLiteral("—"));
        QCOMPARE(view.mine()->text(), QStringLiteral("Start Mining"));
        QCOMPARE(view.minerStatus()->text(), QStringLiteral("Idle"));
        QCOMPARE(view.trainStatus()->text(), QStringLiteral("checking…"));
        QCOMPARE(view.enableTraining()->text(), QStringLiteral("Enable UVO Training  (~2 GB)"));
        QVERIFY(view.enableTraining()->isEnabled());
        QVERIFY(!view.startTraining()->isEnabled());
        QCOMPARE(view.logView()->toPlainText(),
                 QStringLiteral("Stats stream from 127.0.0.1. Click “Start Mining” to run the bundled velmora 1.9.12 "
                                "miner with your default account.\n"));
        QCOMPARE(view.logView()->maximumBlockCount(), 2000);
        for (QPushButton* b : dash->findChildren<QPushButton*>())
            QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);

        // 300 ms later the first refresh: address text and one poll of three requests.
        settle();
        QCOMPARE(view.address()->text(), QStringLiteral("no account yet — create one in the Accounts tab"));
        // One poll at start-up: one request on each stats path, and none for the pool list, since
        // no training was started.
        QCOMPARE(pool->requestCount(LocalPool::StatusPath), 1);
        QCOMPARE(pool->requestCount(LocalPool::MinersPath), 1);
        QCOMPARE(pool->requestCount(LocalPool::UvoStatsPath), 1);
        QCOMPARE(pool->requestCount(LocalPool::PoolListPath), 0);
        QCOMPARE(view.enableTraining()->text(), QStringLiteral("Enable UVO Training  (~2 GB)"));
        QVERIFY(view.enableTraining()->isEnabled());
    }

    void fetchesFromThePool()
    {
        fillPool();
        make();
        settle();
        // QTRY because the cards ease towards a new value rather than jumping to it.
        QTRY_COMPARE(view.card("POOL HASHRATE"), QStringLiteral("2.50 MH/s"));
        QTRY_COMPARE(view.card("BLOCKS FOUND"), QStringLiteral("42"));
        QTRY_COMPARE(view.card("SHARES ACCEPTED"), QStringLiteral("1.23M"));
        QTRY_COMPARE(view.card("TOTAL PAID OUT"), QStringLiteral("3.5k VLM"));
        QTRY_COMPARE(view.card("UVO CONTRIBUTORS"), QStringLiteral("1.5k"));
        QTRY_COMPARE(view.card("UVO TRAINING RUNS"), QStringLiteral("999"));
        QTRY_COMPARE(view.card("UVO VERIFIED JOBS"), QStringLiteral("3.00B"));
        QTRY_COMPARE(view.card("YOUR HASHRATE"), QStringLiteral("0.00 H/s"));
        // Set by two replies; either may come last.
        QTRY_VERIFY(view.card("ACTIVE MINERS") == "7" || view.card("ACTIVE MINERS") == "2");
        QCOMPARE(view.card("YOUR BALANCE"), QStringLiteral("—"));
        // The teal color marks the pool as online.
        QVERIFY(view.pill()->styleSheet().startsWith("color:#16d9c3;"));

        // The miners reply handled last decides ACTIVE MINERS.
        pool->setHolding(LocalPool::MinersPath, true);
        QTest::mouseClick(view.button(QStringLiteral("Refresh")), Qt::LeftButton);
        QTRY_COMPARE(pool->heldCount(), 1);
        QTRY_COMPARE(view.outstandingReplies(), 1);
        QTRY_COMPARE(view.card("ACTIVE MINERS"), QStringLiteral("7"));
        // Holding is turned off before the release, so later requests are answered at once.
        pool->setHolding(LocalPool::MinersPath, false);
        pool->releaseHeld();
        QTRY_COMPARE(view.card("ACTIVE MINERS"), QStringLiteral("2"));
    }

    // Text the pool sends for a number that is none ("nan", "inf") shows as
    // 0, and the next real value still eases in from there.
    void notANumberShowsZero()
    {
        // Every figure is a string, not a number, including " NaN " with spaces around it.
        const QJsonObject accounting{
            {"accepted_blocks", "inf"}, {"accepted_shares", "-inf"}, {"paid_out_total", "nan"}};
        pool->setJson(
            LocalPool::StatusPath,
            QJsonObject{{"pool_hashrate", " NaN "}, {"health", QJsonObject{{"accounting", accounting}}}}, 1);
        pool->setJson(LocalPool::UvoStatsPath, QJsonObject{{"contributors", "infinity"}}, 1);
        make();
        settle();
        // Each card shows zero in its own format: "0.00 H/s", "0", "0.00 VLM".
        QTRY_COMPARE(view.card("POOL HASHRATE"), QStringLiteral("0.00 H/s"));
        QCOMPARE(view.card("BLOCKS FOUND"), QStringLiteral("0"));
        QCOMPARE(view.card("SHARES ACCEPTED"), QStringLiteral("0"));
        QCOMPARE(view.card("TOTAL PAID OUT"), QStringLiteral("0.00 VLM"));
        QCOMPARE(view.card("UVO CONTRIBUTORS"), QStringLiteral("0"));

        // Real figures follow, and the cards climb from 0 to them.
        fillPool();
        refreshAndWait();
        QTRY_COMPARE(view.card("POOL HASHRATE"), QStringLiteral("2.50 MH/s"));
        QTRY_COMPARE(view.card("BLOCKS FOUND"), QStringLiteral("42"));
        QTRY_COMPARE(view.card("TOTAL PAID OUT"), QStringLiteral("3.5k VLM"));
        QTRY_COMPARE(view.card("UVO CONTRIBUTORS"), QStringLiteral("1.5k"));
    }

    // Figures from the two ends of the range, one after the other: the cards
    // land on the second instead of overflowing on the way, and move on with
    // the next figure. A card reading "inf" or "nan" never came back.
    void swingsAcrossTheRangeStayFinite()
    {
        // A single figure feeds both the pool hashrate and the blocks found.
        const auto status = [](double figure) {
            return QJsonObject{
                {"pool_hashrate", figure},
                {"health", QJsonObject{{"accounting", QJsonObject{{"accepted_blocks", figure}}}}}};
        };
        const auto finite = [](const QString& text) {
            return !text.contains(QStringLiteral("nan")) && !text.contains(QStringLiteral("inf"));
        };
        // -1e308 is close to the lowest finite double, so both cards start with "-1".
        pool->setJson(LocalPool::StatusPath, status(-1e308));
        make();
        settle();
        QTRY_VERIFY(view.card("POOL HASHRATE").startsWith(QStringLiteral("-1")));
        QTRY_VERIFY(view.card("BLOCKS FOUND").startsWith(QStringLiteral("-1")));

        // Cleared, so the next scripted status replaces the old one.
        pool->clearScripts();
        pool->setJson(LocalPool::StatusPath, status(1e308));
        // From -1e308 to 1e308 is a gap of 2e308, above the largest double (about 1.8e308), so
        // easing straight across it could overflow; the cards must still land finite.
        refreshAndWait();
        // 1e308 H/s is written in MH/s and 1e308 blocks in B, each with hundreds of digits.
        QTRY_VERIFY(view.card("POOL HASHRATE").startsWith(QStringLiteral("1")) &&
                    view.card("POOL HASHRATE").endsWith(QStringLiteral(" MH/s")) &&
                    finite(view.card("POOL HASHRATE")));
        QTRY_VERIFY(view.card("BLOCKS FOUND").startsWith(QStringLiteral("1")) &&
                    view.card("BLOCKS FOUND").endsWith(QStringLiteral("B")) &&
                    finite(view.card("BLOCKS FOUND")));
        // Recorded, so the test can see the next figure move them.
        const QString topRate = view.card("POOL HASHRATE");
        const QString topBlocks = view.card("BLOCKS FOUND");

        pool->clearScripts();
        pool->setJson(LocalPool::StatusPath, status(2500000));
        refreshAndWait();
        QTRY_VERIFY(view.card("POOL HASHRATE") != topRate);
        QTRY_VERIFY(view.card("BLOCKS FOUND") != topBlocks);
        QVERIFY2(finite(view.card("POOL HASHRATE")), qPrintable(view.card("POOL HASHRATE")));
        QVERIFY2(finite(view.card("BLOCKS FOUND")), qPrintable(view.card("BLOCKS FOUND")));
    }

    void failedStatusShowsOffline_data()
    {
        // Three ways a status reply fails: an HTTP 500, a body that is not JSON, and a pool that
        // is gone.
        QTest::addColumn<QString>("failure");
        QTest::newRow("HTTP 500") << "500";
        QTest::newRow("not JSON") << "garbage";
        QTest::newRow("pool gone") << "closed";
    }

    void failedStatusShowsOffline()
    {
        QFETCH(QString, failure);
        fillPool();
        make();
        settle();
        QTRY_COMPARE(view.card("BLOCKS FOUND"), QStringLiteral("42"));

        // Blocks are now 50, so a status that was handled despite the failure would show "50"; the
        // card must stay at 42.
        pool->setAccounting(50, 1, 1, 1);
        if (failure == "500")
            pool->setHttpStatus(LocalPool::StatusPath, 500, "Internal Server Error", 1);
        else if (failure == "garbage")
            pool->setRawBody(LocalPool::StatusPath, "<html>busy</html>", 1);

        if (failure == "closed") {
            // The pool is destroyed but its port is kept, so the refresh cannot connect. A new
            // pool then listens on that same port, where the dashboard's URL reaches it again, and
            // fillPool brings back 42.
            const quint16 port = pool->port();
            pool.reset();
            QTest::mouseClick(view.button(QStringLiteral("Refresh")), Qt::LeftButton);
            QTRY_COMPARE(view.outstandingReplies(), 0);
            pool = std::make_unique<LocalPool>();
            QVERIFY(pool->listen(port));
            fillPool();
        } else {
            refreshAndWait();
        }
        // The failure turns the pill red and offline, while the cards keep their last values.
        QCOMPARE(view.pill()->text(), QStringLiteral("●  127.0.0.1 — offline"));
        QVERIFY(view.pill()->styleSheet().startsWith("color:#ff8a8a;"));
        QCOMPARE(view.card("BLOCKS FOUND"), QStringLiteral("42"));

        // The next good reply brings the pill back.
        refreshAndWait();
        QCOMPARE(view.pill()->text(), QStringLiteral("●  127.0.0.1"));
        QVERIFY(view.pill()->styleSheet().startsWith("color:#16d9c3;"));
    }

    void failedMinersOrUvoChangeNothing()
    {
        fillPool();
        make();
        settle();
        QTRY_COMPARE(view.card("UVO VERIFIED JOBS"), QStringLiteral("3.00B"));
        pool->setAccounting(42, 1234567, 3500000000000LL, -1); // status no longer sets ACTIVE MINERS
        refreshAndWait();
        QTRY_COMPARE(view.card("ACTIVE MINERS"), QStringLiteral("2"));
        // The miners reply fails with 503 and the UVO reply is not JSON, while the pool's figures
        // change to an empty list and 1, 1, 1. If either failed reply were used, a card would
        // move.
        pool->setHttpStatus(LocalPool::MinersPath, 503, "Service Unavailable");
        pool->setRawBody(LocalPool::UvoStatsPath, "{not json");
        pool->setMiners(QJsonArray{});
        pool->setUvoStats(1, 1, 1);
        refreshAndWait();
        QTest::qWait(100); // a few animation ticks: nothing may move
        // Only a failing status takes the pill offline.
        QCOMPARE(view.pill()->text(), QStringLiteral("●  127.0.0.1"));
        QCOMPARE(view.card("ACTIVE MINERS"), QStringLiteral("2"));
        QCOMPARE(view.card("UVO VERIFIED JOBS"), QStringLiteral("3.00B"));
    }

    void linkButtonsOpenThePool()
    {
        make();
        settle();
        FakePrompts prompts;
        // Both OpenUrl prompts are answered true, and the URLs are recorded rather than opened.
        prompts.answer(PromptKind::OpenUrl, true).answer(PromptKind::OpenUrl, true);
        QPushButton* open = view.button(QStringLiteral("Open Pool Dashboard  ↗"));
        QPushButton* training = view.button(QStringLiteral("UVO Training  ↗"));
        QVERIFY(open && training);
        QCOMPARE(open->objectName(), QStringLiteral("Ghost"));
        QTest::mouseClick(open, Qt::LeftButton);
        QTest::mouseClick(training, Qt::LeftButton);
        // The dashboard link is the pool URL itself; the training link adds /training-pools.
        QCOMPARE(prompts.openedUrls(),
                 (QList<QUrl>{QUrl(pool->url()), QUrl(pool->url() + QStringLiteral("/training-pools"))}));

        // Copy without an engine leaves the clipboard alone.
        QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
        QTest::mouseClick(view.button(QStringLiteral("Copy")), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
    }

    // A reply still on its way when the dashboard goes is never handled.
    void destroyedWithRequestsOutstanding()
    {
        make();
        settle();
        // A silent pool takes requests without answering. Once three have arrived the dashboard is
        // destroyed, and the pool then stops being silent and closes. The 20 ms wait gives a late
        // reply its chance to be handled, and the test passes if nothing goes wrong.
        pool->setSilent(true);
        const int before = pool->requestCount();
        QTest::mouseClick(view.button(QStringLiteral("Refresh")), Qt::LeftButton);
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
        // A fixed size, so the picture is laid out the same way each run.
        dash->resize(1100, 900);
        dash->show();
        QVERIFY(QTest::qWaitForWindowExposed(dash.get()));
        settle();
        QTRY_COMPARE(view.card("BLOCKS FOUND"), QStringLiteral("42"));
        // Lets the logo's fly-in get along for the picture; nothing is checked on it here.
        QTest::qWait(1200);
        // Only the saving of the picture is checked.
        QVERIFY(dash->grab().save(TestEnvironment::tempDir() + QStringLiteral("/mining-dashboard.png")));
    }

    // Last: it changes the default pool for the rest of the process. The
    // dashboard the wallet builds asks a replaced pool, not the build's.
    void replacedDefaultPoolIsAsked()
    {
        // The default starts as the build's VELMORA_POOL_BASE_URL.
        QCOMPARE(MiningDashboardWidget::defaultPoolBaseUrl(), QStringLiteral(VELMORA_POOL_BASE_URL));
        fillPool();
        MiningDashboardWidget::replaceDefaultPoolBaseUrl(pool->url());
        QCOMPARE(MiningDashboardWidget::defaultPoolBaseUrl(), pool->url());
        // This constructor takes no pool URL, so it uses the replaced default; "42" blocks shows
        // it polled this test's pool.
        dash = std::make_unique<MiningDashboardWidget>(nullptr, nullptr, nullptr);
        view.dash = dash.get();
        settle();
        QTRY_COMPARE(view.card("BLOCKS FOUND"), QStringLiteral("42"));
    }
};

VELMORA_TEST_MAIN(MiningDashboardStatsTest)
#include "MiningDashboardStatsTest.moc"
