/*
 * Tests a LocalPool HTTP server by opening a raw socket to its listening port, writing literal
 * request bytes and reading parsed answers back. Each test builds a fresh pool and calls listen()
 * before open(pool.port()), since the port is only known once the pool listens. The answers table
 * drives the expected status, content type, body fragment and connection close from one request
 * per row. The other tests check request logging, held answers, worker registration and lease
 * validation by reading the pool's own records alongside what the client received.
 */
#include "localnet/LocalPool.h"

#include "RawHttpClient.h"
#include "TestEnvironment.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

class LocalPoolTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answers_data();
    void answers();
    void pathsAreLoggedWithoutTheirQuery();
    void heldAnswersKeepRequestOrder();
    void workersAreListedUntilDropped();
    void leaseMustBeAbsentOrAFiniteNumberInRange_data();
    void leaseMustBeAbsentOrAFiniteNumberInRange();
};

// Rows with closes set expect the pool to close after answering: a request line without a version,
// a declared body over the limit, and HTTP/1.0. Every other row expects keep-alive and a usable
// connection.
void LocalPoolTest::answers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("bodyHas");
    QTest::addColumn<bool>("closes");

    const QByteArray json = "application/json";
    const QByteArray plain = "text/plain";
    // The expected 1500 comes from setPoolHashrate(1500) in answers().
    QTest::newRow("status") << QByteArray("GET /api/mining/status HTTP/1.1\r\n\r\n") << 200 << json
                            << QByteArray("\"pool_hashrate\":1500") << false;
    // The query does not change routing, and 3 matches the first argument of setAccounting(3, 40,
    // 0, -1).
    QTest::newRow("status with a query") << QByteArray("GET /api/mining/status?fresh=1 HTTP/1.1\r\n\r\n")
                                         << 200 << json << QByteArray("\"accepted_blocks\":3") << false;
    QTest::newRow("miners") << QByteArray("GET /api/miners HTTP/1.1\r\n\r\n") << 200 << json
                            << QByteArray("\"items\":[") << false;
    QTest::newRow("unknown path") << QByteArray("GET /api/nothing HTTP/1.1\r\n\r\n") << 404 << json
                                  << QByteArray("not found") << false;
    // The two-byte body is sent in full, so the follow-up GET in answers() starts on a request
    // boundary after the 405.
    QTest::newRow("POST a statistic")
        << QByteArray("POST /api/miners HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}") << 405 << json
        << QByteArray("GET only") << false;
    QTest::newRow("worker without id")
        << QByteArray("POST /localnet/workers HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}") << 400 << json
        << QByteArray("worker_id") << false;
    QTest::newRow("no HTTP version") << QByteArray("GET /api/miners\r\n\r\n") << 400 << plain
                                     << QByteArray("Bad Request") << true;
    // Only headers are sent: the declared Content-Length alone brings the 413 and the close.
    QTest::newRow("body beyond the pool's limit")
        << QByteArray("POST /localnet/workers HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n") << 413 << plain
        << QByteArray("Payload Too Large") << true;
    // An HTTP/1.0 request is still answered with 200, but the connection closes afterwards.
    QTest::newRow("HTTP/1.0") << QByteArray("GET /api/uvo/stats HTTP/1.0\r\n\r\n") << 200 << json
                              << QByteArray("\"jobs_verified\":") << true;
}

void LocalPoolTest::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, bodyHas);
    QFETCH(bool, closes);
    LocalPool pool;
    pool.setPoolHashrate(1500);
    pool.setAccounting(3, 40, 0, -1);
    QVERIFY(pool.listen());
    RawClient client;
    QVERIFY(client.open(pool.port()));
    client.send(request);
    HttpAnswer answer;
    QVERIFY(client.next(&answer));
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.contentType, contentType);
    QVERIFY2(answer.body.contains(bodyHas), answer.body.constData());
    // Closing rows stop here. The others prove keep-alive by sending a second request on the same
    // socket and expecting 200.
    if (closes) {
        QVERIFY(client.closedByPeer());
        return;
    }
    QCOMPARE(answer.connection, QByteArray("keep-alive"));
    client.send("GET /api/uvo/pool/list HTTP/1.1\r\n\r\n");
    QVERIFY(client.next(&answer));
    QCOMPARE(answer.status, 200);
}

void LocalPoolTest::pathsAreLoggedWithoutTheirQuery()
{
    LocalPool pool;
    QVERIFY(pool.listen());
    // StatusPath is answered with a 302 to /elsewhere, yet the request is still logged and counted
    // under StatusPath.
    pool.setRedirect(LocalPool::StatusPath, "/elsewhere", 1);
    RawClient client;
    QVERIFY(client.open(pool.port()));
    client.send("GET /api/mining/status?since=5&x=y HTTP/1.1\r\nX-Probe: 1\r\n\r\n");
    HttpAnswer answer;
    QVERIFY(client.next(&answer));
    QCOMPARE(answer.status, 302);
    QCOMPARE(answer.headers.value("location"), QByteArray("/elsewhere"));
    // The count is keyed by the path with its query removed. The query is kept separately in
    // request.query, and the header sent as X-Probe is found under the lowercase name.
    QCOMPARE(pool.requestCount(LocalPool::StatusPath), 1);
    const LocalPool::Request request = pool.requests().at(0);
    QCOMPARE(request.path, QByteArray("/api/mining/status"));
    QCOMPARE(request.query, QByteArray("since=5&x=y"));
    QCOMPARE(request.header("x-probe"), QByteArray("1"));
}

void LocalPoolTest::heldAnswersKeepRequestOrder()
{
    LocalPool pool;
    QVERIFY(pool.listen());
    pool.setHolding(LocalPool::MinersPath, true);
    QSignalSpy heldSpy(&pool, &LocalPool::answerHeld);
    RawClient client;
    QVERIFY(client.open(pool.port()));
    // Both requests are pipelined in one write, and only the first path is held. The pool reads
    // both (requestCount reaches 2) but holds one answer.
    client.send("GET /api/miners HTTP/1.1\r\n\r\nGET /api/uvo/stats HTTP/1.1\r\n\r\n");
    QTRY_COMPARE(pool.requestCount(), 2);
    QCOMPARE(pool.heldCount(), 1);
    QCOMPARE(heldSpy.count(), 1);
    QCOMPARE(heldSpy.at(0).at(0).toString(), LocalPool::MinersPath);
    QTest::qWait(50);
    // Nothing has arrived after 50 ms. The unheld stats answer waits behind the held miners answer
    // instead of overtaking it, and releaseHeld() then delivers both in request order.
    QCOMPARE(client.socket.bytesAvailable(), 0);
    pool.releaseHeld();
    HttpAnswer first, second;
    QVERIFY(client.next(&first));
    QVERIFY(client.next(&second));
    QVERIFY(first.json().contains("items"));
    QVERIFY(second.json().contains("jobs_verified"));
}

void LocalPoolTest::workersAreListedUntilDropped()
{
    LocalPool pool;
    QVERIFY(pool.listen());
    RawClient client;
    QVERIFY(client.open(pool.port()));
    const QByteArray worker = R"({"address":"velm1w","worker_id":"rig-9","hashrate":5,"lease_ms":60000})";
    client.send(httpPostTo("/localnet/workers", worker));
    HttpAnswer answer;
    QVERIFY(client.next(&answer));
    QCOMPARE(answer.status, 200);
    QCOMPARE(pool.registeredWorkers().size(), 1);
    // The newly registered worker shows up as the last entry of the miners reply's items array.
    QCOMPARE(pool.minersReply().value("items").toArray().last().toObject().value("worker_id").toString(),
             QStringLiteral("rig-9"));
    const QByteArray drop = R"({"worker_id":"rig-9"})";
    // Dropping needs only the worker_id; the answer reports dropped as true, and the registry
    // becomes empty.
    client.send(httpPostTo("/localnet/workers/drop", drop));
    QVERIFY(client.next(&answer));
    QCOMPARE(answer.json().value("dropped").toBool(), true);
    QVERIFY(pool.registeredWorkers().isEmpty());
}

// The rows pin the accepted range to 1 through 86400000 inclusive. Fractions such as 60000.5 pass,
// while 0.5 fails, so the lower bound is one, not just above zero.
void LocalPoolTest::leaseMustBeAbsentOrAFiniteNumberInRange_data()
{
    QTest::addColumn<QByteArray>("lease"); // the JSON of "lease_ms"; null: the member is absent
    QTest::addColumn<int>("status");
    QTest::newRow("absent") << QByteArray() << 200;
    QTest::newRow("a minute") << QByteArray("60000") << 200;
    QTest::newRow("a fraction") << QByteArray("60000.5") << 200;
    QTest::newRow("a day") << QByteArray("86400000") << 200;
    QTest::newRow("beyond a day") << QByteArray("86400001") << 400;
    QTest::newRow("beyond 64 bits") << QByteArray("1e300") << 400;
    QTest::newRow("below one") << QByteArray("0.5") << 400;
    QTest::newRow("zero") << QByteArray("0") << 400;
    QTest::newRow("negative") << QByteArray("-5") << 400;
    QTest::newRow("huge negative") << QByteArray("-1e300") << 400;
    // Not numbers at all: refused, not taken as the default.
    QTest::newRow("text NaN") << QByteArray(R"("NaN")") << 400;
    QTest::newRow("text abc") << QByteArray(R"("abc")") << 400;
    QTest::newRow("text of a number") << QByteArray(R"("60000")") << 400;
    QTest::newRow("null") << QByteArray("null") << 400;
    QTest::newRow("true") << QByteArray("true") << 400;
    QTest::newRow("an array") << QByteArray("[1]") << 400;
    QTest::newRow("an object") << QByteArray(R"({"ms":60000})") << 400;
}

void LocalPoolTest::leaseMustBeAbsentOrAFiniteNumberInRange()
{
    QFETCH(QByteArray, lease);
    QFETCH(int, status);
    LocalPool pool;
    QVERIFY(pool.listen());
    RawClient client;
    QVERIFY(client.open(pool.port()));
    // The lease text is spliced raw into the JSON, so values like 1e300 reach the pool's parser
    // exactly as written. A null QByteArray omits the member, while any row string, even "null",
    // is inserted.
    const QByteArray body = lease.isNull() ? QByteArray(R"({"worker_id":"rig-9"})")
                                           : R"({"worker_id":"rig-9","lease_ms":)" + lease + "}";
    client.send(httpPostTo("/localnet/workers", body));
    HttpAnswer answer;
    QVERIFY(client.next(&answer));
    QCOMPARE(answer.status, status);
    // A worker is registered only on a 200, so a refused lease leaves no entry behind.
    QCOMPARE(pool.registeredWorkers().size(), status == 200 ? 1 : 0);
}

VELMORA_TEST_GUILESS_MAIN(LocalPoolTest)
#include "LocalPoolTest.moc"
