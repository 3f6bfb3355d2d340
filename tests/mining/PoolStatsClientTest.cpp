// The pool statistics client: the replies read into records (tables, no
// network) and the requests against a local pool (headers, redirects,
// failures, replies outstanding when the client goes).

#include "mining/PoolStatsClient.h"

#include "localnet/LocalPool.h"

#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <memory>
#include <optional>

// Registers std::optional<double> with Qt's metatype system, so that miningStatus_data can use it
// as a column type and miningStatus can read it back with QFETCH.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// Parses a fixture for the record tests. A malformed fixture gives a null document and stops the
// whole run through qFatal, so a typo in a table row cannot pass as a parser result that the
// client is tested against.
QJsonDocument doc(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (document.isNull())
        qFatal("bad fixture: %s", json.constData());
    return document;
}

} // namespace

class PoolStatsClientTest : public QObject
{
    Q_OBJECT

private:
    // Each test function gets a fresh pool: init creates it and starts it listening, and cleanup
    // destroys it. The failures test may destroy it early to stand for a pool that is gone.
    std::unique_ptr<LocalPool> pool;

private Q_SLOTS:
    void init()
    {
        pool = std::make_unique<LocalPool>();
        // QVERIFY fails the test at once if the local pool cannot start listening, before any
        // client is built against it.
        QVERIFY(pool->listen());
    }

    void cleanup() { pool.reset(); }

    // documentFromBody takes both JSON objects and JSON arrays. An empty body, HTML and JSON cut
    // off midway all give an empty optional.
    void bodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::newRow("object") << QByteArray(R"({"a":1})") << true;
        QTest::newRow("array") << QByteArray("[1,2]") << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("html") << QByteArray("<html>busy</html>") << false;
        QTest::newRow("cut short") << QByteArray("{\"a\":") << false;
    }

    void bodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QCOMPARE(PoolStatsClient::documentFromBody(body).has_value(), ok);
    }

    // asNum takes a JSON number as it is. It takes text only when the text, once its blanks are
    // trimmed, reads as a finite number. Every other kind gives 0: null, bool, object and array.
    // Text of 1e400 overflows a double to infinity, so it is refused like the infinity texts.
    void numbers_data()
    {
        QTest::addColumn<QByteArray>("value"); // the JSON of {"v": value}
        QTest::addColumn<double>("number");
        QTest::newRow("number") << QByteArray("12.5") << 12.5;
        QTest::newRow("text") << QByteArray(R"(" 12.5 ")") << 12.5;
        QTest::newRow("letters") << QByteArray(R"("abc")") << 0.0;
        QTest::newRow("null") << QByteArray("null") << 0.0;
        QTest::newRow("bool") << QByteArray("true") << 0.0;
        QTest::newRow("object") << QByteArray("{}") << 0.0;
        QTest::newRow("array") << QByteArray("[3]") << 0.0;
        // Not numbers either, though the text conversion reads them as such.
        QTest::newRow("nan text") << QByteArray(R"("nan")") << 0.0;
        QTest::newRow("NaN text with blanks") << QByteArray(R"(" NaN ")") << 0.0;
        QTest::newRow("inf text") << QByteArray(R"("inf")") << 0.0;
        QTest::newRow("minus infinity text") << QByteArray(R"("-infinity")") << 0.0;
        QTest::newRow("text beyond a double") << QByteArray(R"("1e400")") << 0.0;
    }

    void numbers()
    {
        QFETCH(QByteArray, value);
        QFETCH(double, number);
        // Each value is wrapped as {"v": value} so that every kind, bare null and text included,
        // arrives as a QJsonValue taken from an object.
        QCOMPARE(PoolStatsClient::asNum(doc("{\"v\":" + value + "}").object().value("v")), number);
        // A default QJsonValue is null, so this checks that a value taken from no document also
        // gives 0.
        QCOMPARE(PoolStatsClient::asNum(QJsonValue()), 0.0);
    }

    // The hashrate sits at the top level, and the counts sit under health.accounting.
    // paid_out_total is in base units and is divided by 10^9: 3500000000000 gives 3500, and the
    // text "2000000000" gives 2. A missing workers_with_balance gives an empty optional, while a
    // present but non-numeric one gives 0, as the "x" row shows. When health is an array, or the
    // document is an array, every field stays 0.
    void miningStatus_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<double>("hashrate");
        QTest::addColumn<double>("blocks");
        QTest::addColumn<double>("shares");
        QTest::addColumn<double>("paidOut");
        QTest::addColumn<std::optional<double>>("workers");
        QTest::newRow("full") << QByteArray(R"({"pool_hashrate":2500000,"health":{"accounting":{"accepted_blocks":42,
            "accepted_shares":1234567,"paid_out_total":3500000000000,"workers_with_balance":9}}})")
                              << 2500000.0 << 42.0 << 1234567.0 << 3500.0 << std::optional<double>(9);
        QTest::newRow("numbers as text") << QByteArray(R"({"pool_hashrate":" 12.5 ","health":{"accounting":{
            "accepted_blocks":"7","accepted_shares":"abc","paid_out_total":"2000000000"}}})")
                                         << 12.5 << 7.0 << 0.0 << 2.0 << std::optional<double>();
        QTest::newRow("other kinds count as 0") << QByteArray(R"({"pool_hashrate":true,"health":{"accounting":{
            "accepted_blocks":null,"accepted_shares":[1],"paid_out_total":{},"workers_with_balance":"x"}}})")
                                                << 0.0 << 0.0 << 0.0 << 0.0 << std::optional<double>(0);
        QTest::newRow("no accounting") << QByteArray(R"({"health":{}})") << 0.0 << 0.0 << 0.0 << 0.0
                                       << std::optional<double>();
        QTest::newRow("health not an object") << QByteArray(R"({"health":[{"accounting":{"accepted_blocks":3}}]})")
                                              << 0.0 << 0.0 << 0.0 << 0.0 << std::optional<double>();
        QTest::newRow("array document") << QByteArray("[1,2]") << 0.0 << 0.0 << 0.0 << 0.0
                                        << std::optional<double>();
    }

    void miningStatus()
    {
        QFETCH(QByteArray, body);
        QFETCH(double, hashrate);
        QFETCH(double, blocks);
        QFETCH(double, shares);
        QFETCH(double, paidOut);
        QFETCH(std::optional<double>, workers);
        const PoolMiningStatus status = PoolStatsClient::miningStatusFrom(doc(body));
        QCOMPARE(status.poolHashrate, hashrate);
        QCOMPARE(status.acceptedBlocks, blocks);
        QCOMPARE(status.acceptedShares, shares);
        QCOMPARE(status.paidOutVlm, paidOut);
        QCOMPARE(status.workersWithBalance, workers);
    }

    // itemCount counts every entry of items, including entries that are not objects: the row with
    // a bare 7 gives 3. ownHashrate compares the address with both address and worker_id exactly
    // and case-sensitively, and the first matching entry wins. It uses hashrate_1h and falls back
    // to hashrate_15m only when hashrate_1h is 0. An empty address matches nothing, not even empty
    // fields. A numeric address never matches the text "7".
    void miners_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("own");
        // This two-entry list is shared by the rows for a matching address, for a different case
        // and for an address that is not listed.
        const QByteArray two = R"({"items":[{"address":"velm1x","hashrate_1h":9},{"address":"velm1own","hashrate_1h":1500}]})";
        QTest::newRow("by address") << two << "velm1own" << 2 << 1500.0;
        QTest::newRow("by worker id") << QByteArray(R"({"items":[{"address":"velm1x","worker_id":"velm1own","hashrate_1h":"2500000"}]})")
                                      << "velm1own" << 1 << 2500000.0;
        QTest::newRow("15 minutes when 1 hour is 0")
            << QByteArray(R"({"items":[{"address":"velm1own","hashrate_1h":0,"hashrate_15m":250}]})") << "velm1own" << 1
            << 250.0;
        QTest::newRow("first match wins")
            << QByteArray(R"({"items":[{"address":"velm1own","hashrate_1h":5},{"worker_id":"velm1own","hashrate_1h":7}]})")
            << "velm1own" << 2 << 5.0;
        QTest::newRow("case matters") << two << "VELM1OWN" << 2 << 0.0;
        QTest::newRow("not listed") << two << "velm1other" << 2 << 0.0;
        QTest::newRow("empty address matches nothing")
            << QByteArray(R"({"items":[{"address":"","worker_id":"","hashrate_1h":50},{"address":"velm1x"},7]})") << ""
            << 3 << 0.0;
        QTest::newRow("address not text") << QByteArray(R"({"items":[{"address":7,"hashrate_1h":5}]})") << "7" << 1
                                          << 0.0;
        QTest::newRow("no items") << QByteArray(R"({"no_items":true})") << "velm1own" << 0 << 0.0;
    }

    void miners()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, address);
        QFETCH(int, count);
        QFETCH(double, own);
        const PoolMiners miners = PoolStatsClient::minersFrom(doc(body));
        QCOMPARE(miners.itemCount, count);
        QCOMPARE(PoolStatsClient::ownHashrate(miners, address), own);
    }

    // Contributor, training-run and verified-job counts accept numbers and numeric text alike
    // ("999.6" gives 999.6). An empty object leaves all three at 0, which the sum checks in a
    // single comparison.
    void uvoStats()
    {
        PoolUvoStats stats =
            PoolStatsClient::uvoStatsFrom(doc(R"({"contributors":1500,"training_runs_total":"999.6","jobs_verified":3e9})"));
        QCOMPARE(stats.contributors, 1500.0);
        QCOMPARE(stats.trainingRuns, 999.6);
        QCOMPARE(stats.verifiedJobs, 3e9);
        stats = PoolStatsClient::uvoStatsFrom(doc("{}"));
        QCOMPARE(stats.contributors + stats.trainingRuns + stats.verifiedJobs, 0.0);
    }

    // Only the first pool's pool_id is used. If the first pool has no pool_id, the result is empty
    // even though a later pool has one. An id that is not text, that starts with dashes, or that
    // contains a blank or a line break is also refused as empty.
    void trainingPoolId_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("id");
        QTest::newRow("first pool") << QByteArray(R"({"pools":[{"pool_id":"uvo-7"},{"pool_id":"uvo-8"}]})") << "uvo-7";
        QTest::newRow("empty list") << QByteArray(R"({"pools":[]})") << "";
        QTest::newRow("no pools key") << QByteArray(R"({"items":[{"pool_id":"x"}]})") << "";
        QTest::newRow("first without pool_id") << QByteArray(R"({"pools":[{"id":"x"},{"pool_id":"y"}]})") << "";
        QTest::newRow("pool_id not text") << QByteArray(R"({"pools":[{"pool_id":7}]})") << "";
        QTest::newRow("like an option") << QByteArray("{\"pools\":[{\"pool_id\":\"--endpoint=http://elsewhere\"}]}") << "";
        QTest::newRow("with a blank") << QByteArray(R"({"pools":[{"pool_id":"a b"}]})") << "";
        QTest::newRow("with a line break") << QByteArray("{\"pools\":[{\"pool_id\":\"a\\nb\"}]}") << "";
    }

    void trainingPoolId()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, id);
        QCOMPARE(PoolStatsClient::trainingPoolIdFrom(doc(body)), id);
    }

    // ---- over the network ----

    void fetchesWithItsHeaders()
    {
        // Sets every endpoint the client reads, so all four fetches succeed. The fourth argument
        // of setAccounting comes back as workersWithBalance, which is checked against 7 below.
        pool->setPoolHashrate(2500000);
        pool->setAccounting(42, 1234567, 3500000000000LL, 7);
        pool->setMiners(QJsonArray{QJsonObject{{"address", "velm1other"}, {"hashrate_1h", 10.0}}});
        pool->setUvoStats(1500, 999, 3000000000LL);
        pool->setTrainingPools(QJsonArray{QJsonObject{{"pool_id", "uvo-7"}}});
        // The base URL is given with a trailing slash. baseUrl is expected to drop it and match
        // pool->url() exactly, and host is expected to give the loopback address.
        PoolStatsClient client(pool->url() + QStringLiteral("/"), nullptr);
        QCOMPARE(client.baseUrl(), pool->url());
        QCOMPARE(client.host(), QStringLiteral("127.0.0.1"));

        std::optional<PoolMiningStatus> status;
        std::optional<PoolMiners> miners;
        std::optional<PoolUvoStats> uvo;
        QString poolId;
        client.fetchMiningStatus([&](std::optional<PoolMiningStatus> s) { status = s; });
        client.fetchMiners([&](std::optional<PoolMiners> m) { miners = m; });
        client.fetchUvoStats([&](std::optional<PoolUvoStats> u) { uvo = u; });
        client.fetchTrainingPoolId([&](const QString& id) { poolId = id; });
        // All four requests count as outstanding as soon as they are issued, before the event loop
        // runs. QTRY_COMPARE then runs the event loop until every reply has been handled.
        QCOMPARE(client.outstandingReplies(), 4);
        QTRY_COMPARE(client.outstandingReplies(), 0);
        QVERIFY(status && miners && uvo);
        QCOMPARE(status->poolHashrate, 2500000.0);
        QCOMPARE(status->workersWithBalance, std::optional<double>(7));
        QCOMPARE(miners->itemCount, 1);
        QCOMPARE(uvo->verifiedJobs, 3e9);
        QCOMPARE(poolId, QStringLiteral("uvo-7"));

        // Every request must be a plain GET that carries the client's user agent and sends no
        // authorization header and no body. The loop that follows checks that each of the four
        // paths was requested exactly once.
        QCOMPARE(pool->requestCount(), 4);
        for (const LocalPool::Request& r : pool->requests()) {
            QCOMPARE(r.httpMethod, QByteArray("GET"));
            QCOMPARE(r.header("user-agent"), QByteArray("VelmoraMiner/1.0"));
            QVERIFY(r.header("authorization").isEmpty());
            QVERIFY(r.body.isEmpty());
        }
        for (const QString& path : {LocalPool::StatusPath, LocalPool::MinersPath, LocalPool::UvoStatsPath,
                                    LocalPool::PoolListPath})
            QCOMPARE(pool->requestCount(path), 1);
    }

    // Each row breaks the status endpoint in a different way: an HTTP error status, a body that is
    // not JSON, an empty body, or no pool listening at all.
    void failures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("HTTP 500") << "500";
        QTest::newRow("HTTP 404") << "404";
        QTest::newRow("not JSON") << "garbage";
        QTest::newRow("empty body") << "empty";
        QTest::newRow("pool gone") << "closed";
    }

    void failures()
    {
        QFETCH(QString, failure);
        if (failure == "500")
            pool->setHttpStatus(LocalPool::StatusPath, 500, "Internal Server Error");
        else if (failure == "404")
            pool->setHttpStatus(LocalPool::StatusPath, 404, "Not Found");
        else if (failure == "garbage")
            pool->setRawBody(LocalPool::StatusPath, "<html>busy</html>");
        else if (failure == "empty")
            pool->setRawBody(LocalPool::StatusPath, "");
        // The URL is read before a "closed" row destroys the pool. The client then targets a port
        // that no longer listens.
        const QString url = pool->url();
        if (failure == "closed")
            pool.reset();
        PoolStatsClient client(url, nullptr);
        bool answered = false;
        // status starts out holding a value, so the final check proves that the callback cleared
        // it. answered tells a callback given nothing apart from a callback never called.
        std::optional<PoolMiningStatus> status = PoolMiningStatus();
        client.fetchMiningStatus([&](std::optional<PoolMiningStatus> s) {
            answered = true;
            status = s;
        });
        QTRY_VERIFY(answered);
        QVERIFY(!status);
    }

    // Same-scheme redirects are followed.
    void followsRedirects()
    {
        // The status path redirects to /moved on the same pool, and /moved serves the JSON that
        // the client should end up reading.
        pool->setRedirect(LocalPool::StatusPath, pool->url().toUtf8() + "/moved", 1);
        pool->setJson("/moved", QJsonObject{{"pool_hashrate", 1000}});
        PoolStatsClient client(pool->url(), nullptr);
        std::optional<PoolMiningStatus> status;
        client.fetchMiningStatus([&](std::optional<PoolMiningStatus> s) { status = s; });
        QTRY_VERIFY(status.has_value());
        QCOMPARE(status->poolHashrate, 1000.0);
        // One request to /moved shows that the client followed the redirect and did not read the
        // hashrate from the first reply.
        QCOMPARE(pool->requestCount("/moved"), 1);
    }

    // A reply still on its way when the client goes is never handled.
    void destroyedWithRepliesOutstanding()
    {
        // With the pool silent, the test waits below until both requests have reached it. Each
        // reply is therefore still open when the client is destroyed.
        pool->setSilent(true);
        auto client = std::make_unique<PoolStatsClient>(pool->url(), nullptr);
        int answers = 0;
        client->fetchMiningStatus([&](std::optional<PoolMiningStatus>) { ++answers; });
        client->fetchMiners([&](std::optional<PoolMiners>) { ++answers; });
        QTRY_COMPARE(pool->requestCount(), 2);
        client.reset();
        // Turning silence off, closing the pool and processing events give any late reply or error
        // a chance to be delivered. answers stays 0 only if neither callback ran after the client
        // was gone.
        pool->setSilent(false);
        pool->close();
        QCoreApplication::processEvents();
        QCOMPARE(answers, 0);
    }
};

// The .moc include after this supplies the meta-object code for the Q_OBJECT class declared in
// this .cpp file.
VELMORA_TEST_GUILESS_MAIN(PoolStatsClientTest)
#include "PoolStatsClientTest.moc"
