/*
 * Tests FeeEstimator against a LocalNode that serves chain.getParams through a VelmoraRpcClient,
 * rebuilt by init and cleanup for every test function and data row. The tests check how the gas
 * price is found in the reply, the Slow, Normal and Fast multipliers, and the fallback base fee of
 * 1 with its error signal. They also check the caching of real and fallback values, overflow that
 * yields NoPrice, and the two fee formatters. Request counts kept by the node show when the
 * estimator asks the node again and when it serves a value from its cache.
 */
#include "rpc/FeeEstimator.h"
#include "localnet/LocalNode.h"
#include "rpc/VelmoraRpcClient.h"

#include "TestEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <limits>

namespace {
// Largest qint64, which the overflow rows are built around. For example, Max / 3 + 1 gas units at
// the Slow price of 3 no longer fit.
constexpr qint64 Max = std::numeric_limits<qint64>::max();
}

class FeeEstimatorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void findsThePrice_data();
    void findsThePrice();
    void tiers();
    void failuresFallBackToOne_data();
    void failuresFallBackToOne();
    void withoutClient();
    void silentNodeFallsBackAndIsCached();
    void cacheAndExpiry();
    void calculateFee_data();
    void calculateFee();
    void pricesPast64BitsAreNoPrice_data();
    void pricesPast64BitsAreNoPrice();
    void formatFee_data();
    void formatFee();
    void formatFeeVLM_data();
    void formatFeeVLM();
    void tierIsRegistered();

private:
    // Owned by the test and recreated for each function and row, so cache state and request counts
    // never carry over.
    LocalNode* node = nullptr;
    VelmoraRpcClient* client = nullptr;
    FeeEstimator* estimator = nullptr;
};

void FeeEstimatorTest::init()
{
    node = new LocalNode;
    QVERIFY(node->listen());
    client = new VelmoraRpcClient;
    client->setEndpoint(node->url());
    client->setRetryPolicy(2, 1);
    estimator = new FeeEstimator(client);
}

void FeeEstimatorTest::cleanup()
{
    // The estimator is deleted before the client it was built on, so it is never left holding a
    // deleted client.
    delete estimator;
    delete client;
    delete node;
}

void FeeEstimatorTest::findsThePrice_data()
{
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<qint64>("expected");

    // Each row sets the result object of chain.getParams. min_gas_price is tried before
    // minGasPrice, and a zero under the first key falls through to the second. Top-level keys come
    // before the block, mempool and fees sections, and a section that has no price or is not an
    // object is skipped.
    QTest::newRow("hex text") << QByteArray(R"({"minGasPrice":"0x3e8"})") << qint64(1000);
    QTest::newRow("upper-case hex prefix") << QByteArray(R"({"min_gas_price":"0X10"})") << qint64(16);
    QTest::newRow("decimal text trimmed") << QByteArray(R"({"min_gas_price":" 42 "})") << qint64(42);
    QTest::newRow("zero falls to the second key")
        << QByteArray(R"({"min_gas_price":0,"minGasPrice":7})") << qint64(7);
    QTest::newRow("first key wins") << QByteArray(R"({"min_gas_price":4,"minGasPrice":7})") << qint64(4);
    QTest::newRow("fees section") << QByteArray(R"({"fees":{"min_gas_price":12}})") << qint64(12);
    QTest::newRow("block before fees")
        << QByteArray(R"({"block":{"minGasPrice":3},"fees":{"min_gas_price":12}})") << qint64(3);
    QTest::newRow("mempool before fees")
        << QByteArray(R"({"mempool":{"min_gas_price":"9"},"fees":{"min_gas_price":12}})") << qint64(9);
    QTest::newRow("top level before sections")
        << QByteArray(R"({"min_gas_price":2,"block":{"min_gas_price":3}})") << qint64(2);
    QTest::newRow("section without price skipped")
        << QByteArray(R"({"block":{"x":1},"fees":{"minGasPrice":5}})") << qint64(5);
    QTest::newRow("section not an object")
        << QByteArray(R"({"block":5,"fees":{"minGasPrice":6}})") << qint64(6);
    // Number values are cut toward zero and clamped to Max, and negative numbers fall back to 1.
    // Text must be bare decimal or 0x hex that fits in signed 64 bits, with only surrounding
    // blanks trimmed, so signs, inner blanks, a NUL or overflow reject it. Any rejection, a
    // missing price or a result that is not an object ends at a base fee of 1.
    QTest::newRow("fraction truncated") << QByteArray(R"({"min_gas_price":2.9})") << qint64(2);
    QTest::newRow("huge number clamped") << QByteArray(R"({"min_gas_price":1e30})") << Max;
    QTest::newRow("negative") << QByteArray(R"({"min_gas_price":-3})") << qint64(1);
    QTest::newRow("signed hex") << QByteArray(R"({"min_gas_price":"0x-5"})") << qint64(1);
    QTest::newRow("not a number") << QByteArray(R"({"min_gas_price":"abc"})") << qint64(1);
    QTest::newRow("text beyond 64 bits")
        << QByteArray(R"({"min_gas_price":"99999999999999999999"})") << qint64(1);
    QTest::newRow("plus sign") << QByteArray(R"({"min_gas_price":"+7"})") << qint64(1);
    QTest::newRow("minus sign") << QByteArray(R"({"min_gas_price":"-7"})") << qint64(1);
    QTest::newRow("NUL inside the digits") << QByteArray(R"({"min_gas_price":"12\u00003"})") << qint64(1);
    QTest::newRow("blank inside the digits") << QByteArray(R"({"min_gas_price":"12 3"})") << qint64(1);
    QTest::newRow("bad first key, good second")
        << QByteArray(R"({"min_gas_price":"+7","minGasPrice":" 8 "})") << qint64(8);
    QTest::newRow("hex with a plus sign") << QByteArray(R"({"min_gas_price":"0x+f"})") << qint64(1);
    QTest::newRow("largest signed 64-bit text") << QByteArray(R"({"min_gas_price":"9223372036854775807"})") << Max;
    QTest::newRow("one beyond signed 64 bits")
        << QByteArray(R"({"min_gas_price":"0x8000000000000000"})") << qint64(1);
    QTest::newRow("bool") << QByteArray(R"({"min_gas_price":true})") << qint64(1);
    QTest::newRow("no price") << QByteArray(R"({})") << qint64(1);
    QTest::newRow("result not an object") << QByteArray("5") << qint64(1);
    QTest::newRow("result null") << QByteArray("null") << qint64(1);
}

void FeeEstimatorTest::findsThePrice()
{
    QFETCH(QByteArray, result);
    QFETCH(qint64, expected);
    node->setRawBody("chain.getParams", R"({"id":1,"jsonrpc":"2.0","result":)" + result + "}");
    QSignalSpy updated(estimator, &FeeEstimator::baseFeeUpdated);
    QSignalSpy errors(estimator, &FeeEstimator::error);
    // A fallback to 1 from an unreadable price still counts as an update. The test expects one
    // baseFeeUpdated carrying the value, no error signal, a valid cache and a single request.
    QCOMPARE(estimator->getBaseFee(), expected);
    QCOMPARE(updated.count(), 1);
    QCOMPARE(updated.at(0).at(0).toLongLong(), expected);
    QCOMPARE(errors.count(), 0);
    QVERIFY(estimator->isCacheValid());
    QCOMPARE(node->requestCount("chain.getParams"), 1);
}

void FeeEstimatorTest::tiers()
{
    // 0x3e8 is 1000, so Slow, Normal and Fast are 1, 2 and 5 times the base fee. An unknown tier
    // value such as 7 gets the base fee itself.
    node->setResult("chain.getParams", QJsonObject{{"minGasPrice", "0x3e8"}});
    QCOMPARE(estimator->getGasPrice(FeeEstimator::Slow), qint64(1000));
    QCOMPARE(estimator->getGasPrice(FeeEstimator::Normal), qint64(2000));
    QCOMPARE(estimator->getGasPrice(FeeEstimator::Fast), qint64(5000));
    QCOMPARE(estimator->getGasPrice(FeeEstimator::FeeTier(7)), qint64(1000));
    // One refresh served all of them.
    QCOMPARE(node->requestCount("chain.getParams"), 1);
}

void FeeEstimatorTest::failuresFallBackToOne_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("posts");

    // A 503 is a transport failure and is posted three times under the retry policy set in init.
    // The other rows get an answer and post once, failing on the reply itself.
    QTest::newRow("transport") << 503 << QByteArray()
                               << "RPC error: Hosted RPC unavailable (HTTP 503 Service Unavailable)." << 3;
    QTest::newRow("not json") << 200 << QByteArray("garbage") << "Invalid JSON response" << 1;
    QTest::newRow("array") << 200 << QByteArray("[]") << "Invalid JSON response" << 1;
    // A JSON-RPC error wins over a result in the same reply, so the minGasPrice of 9 is never
    // used.
    QTest::newRow("json-rpc error")
        << 200 << QByteArray(R"({"error":{"code":-1,"message":"boom"},"result":{"minGasPrice":9}})")
        << "RPC error: boom" << 1;
    // A node's message of any length leaves 4 KiB of UTF-8, its marker included.
    const QByteArray huge(1024 * 1024, 'm');
    // The expected text is the 11-character prefix, then 4070 'm' characters, then the
    // 15-character marker. That makes 4096 ASCII bytes, exactly 4 KiB.
    QTest::newRow("json-rpc error of 1 MiB")
        << 200 << QByteArray(R"({"error":{"code":-1,"message":")" + huge + R"("}})")
        << QStringLiteral("RPC error: ") + QString(4081 - 11, QLatin1Char('m')) + QStringLiteral("\n[cut at 4 KiB]") << 1;
}

void FeeEstimatorTest::failuresFallBackToOne()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QFETCH(int, posts);
    if (status != 200)
        node->setHttpStatus("chain.getParams", status, "Service Unavailable");
    else
        node->setRawBody("chain.getParams", body);
    QSignalSpy errors(estimator, &FeeEstimator::error);
    QSignalSpy updated(estimator, &FeeEstimator::baseFeeUpdated);
    // Every failure gives a base fee of 1, one error signal with the message and no
    // baseFeeUpdated. The Fast price of 5 is 5 times that fallback.
    QCOMPARE(estimator->getBaseFee(), qint64(1));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), error);
    QCOMPARE(updated.count(), 0);
    QCOMPARE(estimator->getGasPrice(FeeEstimator::Fast), qint64(5));
    // The fallback is cached like a real value.
    QVERIFY(estimator->isCacheValid());
    QCOMPARE(node->requestCount("chain.getParams"), posts);
}

void FeeEstimatorTest::withoutClient()
{
    // A null client fails at once with its own message and still falls back to 1.
    FeeEstimator lonely(nullptr);
    QSignalSpy errors(&lonely, &FeeEstimator::error);
    QCOMPARE(lonely.getBaseFee(), qint64(1));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("RPC client not available"));
}

void FeeEstimatorTest::silentNodeFallsBackAndIsCached()
{
    // A silent node runs into the request timeout after one post, which is reported as one error.
    // The Normal price of 2 comes from the fallback.
    node->setSilent(true);
    QSignalSpy errors(estimator, &FeeEstimator::error);
    QCOMPARE(estimator->getGasPrice(FeeEstimator::Normal), qint64(2));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("RPC request timed out"));
    QCOMPARE(node->requestCount("chain.getParams"), 1);

    // Within the cache duration nothing is asked again, answering node or not.
    node->setSilent(false);
    QCOMPARE(estimator->getBaseFee(), qint64(1));
    QCOMPARE(estimator->getGasPrice(FeeEstimator::Fast), qint64(5));
    QCOMPARE(node->requestCount("chain.getParams"), 1);
    QCOMPARE(errors.count(), 1);

    node->setMinGasPrice(11);
    // A zero duration makes the cache stale, so the next read asks again and picks up 11.
    estimator->setCacheDuration(0);
    QCOMPARE(estimator->getBaseFee(), qint64(11));
    QCOMPARE(node->requestCount("chain.getParams"), 2);
}

void FeeEstimatorTest::cacheAndExpiry()
{
    QVERIFY(!estimator->isCacheValid());
    node->setMinGasPrice(3);
    QCOMPARE(estimator->getBaseFee(), qint64(3));
    node->setMinGasPrice(4);
    QCOMPARE(estimator->getBaseFee(), qint64(3));
    QCOMPARE(node->requestCount("chain.getParams"), 1);
    QVERIFY(estimator->isCacheValid());

    // With a zero duration every read refreshes, so two reads bring the count from 1 to 3.
    estimator->setCacheDuration(0);
    QVERIFY(!estimator->isCacheValid());
    QCOMPARE(estimator->getBaseFee(), qint64(4));
    QCOMPARE(estimator->getBaseFee(), qint64(4));
    QCOMPARE(node->requestCount("chain.getParams"), 3);

    // A long duration makes the value fetched at the last read valid again without a new request.
    // refreshBaseFee asks the node regardless of the cache.
    estimator->setCacheDuration(3600);
    QCOMPARE(estimator->getBaseFee(), qint64(4));
    QCOMPARE(node->requestCount("chain.getParams"), 3);
    estimator->refreshBaseFee();
    QCOMPARE(node->requestCount("chain.getParams"), 4);
}

void FeeEstimatorTest::calculateFee_data()
{
    QTest::addColumn<int>("tier");
    QTest::addColumn<qint64>("gasUnits");
    QTest::addColumn<qint64>("expected");

    // At a base fee of 3 the prices are 3, 6 and 15, so a normal transfer is 21000 × 6 = 126000.
    // Gas units at or below zero are taken as 1. A product past Max gives NoPrice: Max / 2 × 15
    // and (Max / 3 + 1) × 3 overflow, while (Max / 3) × 3 fits.
    QTest::newRow("normal transfer") << int(FeeEstimator::Normal) << qint64(21000) << qint64(126000);
    QTest::newRow("slow transfer") << int(FeeEstimator::Slow) << qint64(21000) << qint64(63000);
    QTest::newRow("fast transfer") << int(FeeEstimator::Fast) << qint64(21000) << qint64(315000);
    QTest::newRow("zero units count as one") << int(FeeEstimator::Normal) << qint64(0) << qint64(6);
    QTest::newRow("negative units count as one") << int(FeeEstimator::Normal) << qint64(-9) << qint64(6);
    QTest::newRow("product past 64 bits is no fee")
        << int(FeeEstimator::Fast) << Max / 2 << FeeEstimator::NoPrice;
    QTest::newRow("largest product") << int(FeeEstimator::Slow) << Max / 3 + 1 << FeeEstimator::NoPrice;
    QTest::newRow("just below the edge") << int(FeeEstimator::Slow) << Max / 3 << (Max / 3) * 3;
}

void FeeEstimatorTest::calculateFee()
{
    QFETCH(int, tier);
    QFETCH(qint64, gasUnits);
    QFETCH(qint64, expected);
    node->setMinGasPrice(3);
    QCOMPARE(estimator->calculateFee(FeeEstimator::FeeTier(tier), gasUnits), expected);
}

// A tier's price or a fee that does not fit in 64 bits is refused, never
// held at the largest value, where it would pass for a real one.
void FeeEstimatorTest::pricesPast64BitsAreNoPrice_data()
{
    QTest::addColumn<QString>("baseFee");
    QTest::addColumn<int>("tier");
    QTest::addColumn<qint64>("price");
    QTest::addColumn<qint64>("transferFee"); // for 21000 gas units

    // Each row sets the base fee as decimal text and checks the tier price, the cached tier price
    // and the fee for 21000 gas units. Max is odd, so Max / 2 at Normal gives Max - 1, while Max /
    // 2 + 1 overflows. Fast multiplies by 5 and a Fast transfer by 105000 (5 × 21000), so Max /
    // 105000 is the largest base fee whose transfer fee fits.
    const qint64 none = FeeEstimator::NoPrice;
    const QString largest = QString::number(Max);
    QTest::newRow("largest base fee, slow") << largest << int(FeeEstimator::Slow) << Max << none;
    QTest::newRow("largest base fee, normal") << largest << int(FeeEstimator::Normal) << none << none;
    QTest::newRow("largest base fee, fast") << largest << int(FeeEstimator::Fast) << none << none;
    QTest::newRow("largest normal price")
        << QString::number(Max / 2) << int(FeeEstimator::Normal) << Max - 1 << none;
    QTest::newRow("one past it") << QString::number(Max / 2 + 1) << int(FeeEstimator::Normal) << none << none;
    QTest::newRow("largest fast price")
        << QString::number(Max / 5) << int(FeeEstimator::Fast) << (Max / 5) * 5 << none;
    QTest::newRow("one past it, fast")
        << QString::number(Max / 5 + 1) << int(FeeEstimator::Fast) << none << none;
    QTest::newRow("largest fast fee") << QString::number(Max / 105000) << int(FeeEstimator::Fast)
                                      << (Max / 105000) * 5 << (Max / 105000) * 105000;
    QTest::newRow("one past it, fast fee")
        << QString::number(Max / 105000 + 1) << int(FeeEstimator::Fast) << (Max / 105000 + 1) * 5 << none;
}

void FeeEstimatorTest::pricesPast64BitsAreNoPrice()
{
    QFETCH(QString, baseFee);
    QFETCH(int, tier);
    QFETCH(qint64, price);
    QFETCH(qint64, transferFee);
    node->setResult("chain.getParams", QJsonObject{{"min_gas_price", baseFee}});
    // The base fee itself reads back unchanged even at Max; only the derived price and fee are
    // refused.
    QCOMPARE(QString::number(estimator->getBaseFee()), baseFee);
    const auto feeTier = FeeEstimator::FeeTier(tier);
    QCOMPARE(estimator->getGasPrice(feeTier), price);
    QCOMPARE(estimator->cachedGasPrice(feeTier), price);
    QCOMPARE(estimator->calculateFee(feeTier, 21000), transferFee);
}

void FeeEstimatorTest::formatFee_data()
{
    QTest::addColumn<qint64>("wei");
    QTest::addColumn<QString>("text");

    // Below 1000 the value is printed in wei, negatives included. From 1000 it is printed in kwei
    // and from 1000000 in mwei, both with three decimals, and from 1000000000 in gwei with six.
    // Rounding never moves up a unit, so 999999999 prints as 1000.000 mwei.
    QTest::newRow("negative") << qint64(-5) << "-5 wei";
    QTest::newRow("zero") << qint64(0) << "0 wei";
    QTest::newRow("999") << qint64(999) << "999 wei";
    QTest::newRow("1000") << qint64(1000) << "1.000 kwei";
    QTest::newRow("999999") << qint64(999999) << "999.999 kwei";
    QTest::newRow("1000000") << qint64(1000000) << "1.000 mwei";
    QTest::newRow("1234567") << qint64(1234567) << "1.235 mwei";
    QTest::newRow("999999999") << qint64(999999999) << "1000.000 mwei";
    QTest::newRow("1000000000") << qint64(1000000000) << "1.000000 gwei";
    QTest::newRow("21000 gwei") << qint64(21000000000000) << "21000.000000 gwei";
}

void FeeEstimatorTest::formatFee()
{
    QFETCH(qint64, wei);
    QFETCH(QString, text);
    QCOMPARE(FeeEstimator::formatFee(wei), text);
}

void FeeEstimatorTest::formatFeeVLM_data()
{
    QTest::addColumn<qint64>("baseUnits");
    QTest::addColumn<QString>("text");

    // Base units are split at 10^9 into nine decimals. The two extreme rows check that the text is
    // exact to the last digit, including the smallest qint64, whose magnitude does not fit in a
    // qint64.
    QTest::newRow("one and a half") << qint64(1500000000) << "1.500000000 VLM";
    QTest::newRow("zero") << qint64(0) << "0.000000000 VLM";
    QTest::newRow("one base unit") << qint64(1) << "0.000000001 VLM";
    QTest::newRow("transfer fee") << qint64(42000) << "0.000042000 VLM";
    QTest::newRow("negative") << qint64(-1500000000) << "-1.500000000 VLM";
    QTest::newRow("largest, exact") << Max << "9223372036.854775807 VLM";
    QTest::newRow("smallest, exact") << std::numeric_limits<qint64>::min() << "-9223372036.854775808 VLM";
}

void FeeEstimatorTest::formatFeeVLM()
{
    QFETCH(qint64, baseUnits);
    QFETCH(QString, text);
    QCOMPARE(FeeEstimator::formatFeeVLM(baseUnits), text);
}

void FeeEstimatorTest::tierIsRegistered()
{
    // FeeTier must be a registered Q_ENUM with exactly three keys, where Slow maps back to its
    // name, Normal holds 1 and Fast holds 2.
    const QMetaEnum tiers = QMetaEnum::fromType<FeeEstimator::FeeTier>();
    QCOMPARE(tiers.keyCount(), 3);
    QCOMPARE(tiers.valueToKey(FeeEstimator::Slow), "Slow");
    QCOMPARE(tiers.keyToValue("Normal"), 1);
    QCOMPARE(tiers.keyToValue("Fast"), 2);
}

VELMORA_TEST_GUILESS_MAIN(FeeEstimatorTest)
#include "FeeEstimatorTest.moc"
