/*
 * Drives a LocalNode (an HTTP server answering JSON-RPC) with raw bytes from RawClient, and reads
 * each answer back as an HttpAnswer. The slots fall into two groups. The first covers transport
 * and JSON-RPC behaviour: framing, keep-alive, errors and batches, plus the test controls for
 * scripts, holding, latency, trickling and idle timeouts. The second covers the LocalChain behind
 * the node: transfers, admission, mempool, blocks and reorganisations. Each slot builds its own
 * node and talks to it over a fresh port, so slots share no state. The namespace helpers build
 * request bodies and hex-encoded raw transactions.
 */
#include "localnet/LocalNode.h"

#include "RawHttpClient.h"
#include "TestEnvironment.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

namespace {

// Builds a compact JSON-RPC 2.0 request body. QJsonObject keeps its keys sorted, so the bytes
// always come out as id, jsonrpc, method, params. Tests that compare a logged body byte for byte
// with a fresh rpcBody call depend on that fixed order and on passing the same id.
QByteArray rpcBody(const QString& method, const QJsonArray& params = {}, int id = 1)
{
    return QJsonDocument(QJsonObject{{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}})
        .toJson(QJsonDocument::Compact);
}

// Encodes a transaction object as the hex of its compact JSON, the form tx.sendRawTransaction
// takes. Equal objects give equal hex, so resubmitting an identical transfer is seen as the same
// transaction. It also lets the returned hash be checked against LocalChain::hashOf of the decoded
// bytes.
QString rawTransaction(const QJsonObject& tx)
{
    return QString::fromLatin1(QJsonDocument(tx).toJson(QJsonDocument::Compact).toHex());
}

// Builds a transfer with the five fields that admissionChecks removes or spoils one at a time. The
// tests below show amount and fee both charged to the sender: a 250000 transfer with a 21000 fee
// takes 271000.
QJsonObject transfer(const QString& from, const QString& to, qint64 amount, qint64 fee, qint64 nonce)
{
    return QJsonObject{{"from", from}, {"to", to}, {"amount", amount}, {"fee", fee}, {"nonce", nonce}};
}

} // namespace

// Each slot, and each row of a _data table, builds its own LocalNode, so requests, scripts,
// balances and blocks never carry over between cases.
class LocalNodeTest : public QObject
{
    Q_OBJECT

private:
    // One JSON-RPC call over a fresh connection.
    QJsonObject call(LocalNode& node, const QString& method, const QJsonArray& params = {})
    {
        // A failure to connect or to read an answer yields an empty object, so the caller's next
        // QCOMPARE fails on a missing value.
        RawClient client;
        if (!client.open(node.port()))
            return {};
        client.send(httpPost(rpcBody(method, params)));
        HttpAnswer answer;
        if (!client.next(&answer))
            return {};
        // Only the first answer is read. The client goes out of scope on return, so each call
        // leaves no connection of its own open on the node.
        return answer.json();
    }

private Q_SLOTS:
    // Transport and JSON-RPC slots: pipelining, framing, scripts, holding, delays, idle timeouts,
    // threads and batch rules.
    void keepAliveAnswersInOrderOnOneConnection();
    void bodyArrivingInPieces();
    void connectionCloseAndHttp10();
    void malformedRequests_data();
    void malformedRequests();
    void expectContinue();
    void severalConnectionsAtOnce();
    void logsMethodParamsAndHeaders();
    void logLimitKeepsTheNewest();
    void blocksOnAnInterval();
    void scriptsAnswerPerMethodAndCount();
    void heldAnswersKeepRequestOrder();
    void silentNodeNeverAnswers();
    void slowAnswersComeWholeInOrder_data();
    void slowAnswersComeWholeInOrder();
    void latencyAnswerPendingWhenTheNodeGoes();
    void jsonRpcErrors_data();
    void jsonRpcErrors();
    void jsonRpcShapes_data();
    void jsonRpcShapes();
    void notificationsStillAct();
    void batchCallsAreLoggedScriptedAndHeld();
    void batchesHaveACap();
    void idleConnectionsAreClosed();
    void servesFromTheThreadItWasMovedTo();

    // Chain slots: transfers from pending to finalized, admission rules, mempool reservations,
    // drop and evict, reorganisations and direct controls.
    void transferGoesFromPendingToFinalized();
    void admissionChecks_data();
    void admissionChecks();
    void pendingSpendsCountAgainstTheBalance();
    void dropAndEvict();
    void reorganisationFates_data();
    void reorganisationFates();
    void blocksAndHead();
    void controlsOverJsonRpc();
    void startingBalanceForUnseenAddresses();
};

void LocalNodeTest::keepAliveAnswersInOrderOnOneConnection()
{
    LocalNode node;
    QVERIFY(node.listen());
    RawClient client;
    QVERIFY(client.open(node.port()));
    // Pipelined: both requests in one write; answers must come back in order.
    client.send(httpPost(rpcBody("chain.getChainId", {}, 7)) + httpPost(rpcBody("node.ping", {}, 8)));
    HttpAnswer first, second;
    QVERIFY(client.next(&first));
    QVERIFY(client.next(&second));
    QCOMPARE(first.status, 200);
    // An HTTP/1.1 request without Connection: close must be answered with keep-alive, which is
    // what lets the third request reuse the socket.
    QCOMPARE(first.connection, QByteArray("keep-alive"));
    QCOMPARE(first.json().value("id").toInt(), 7);
    // Without scripts, chain.getChainId answers 1; several later tests use that built-in value as
    // their baseline.
    QCOMPARE(first.json().value("result").toInt(), 1);
    QCOMPARE(second.json().value("id").toInt(), 8);
    QCOMPARE(second.json().value("result").toString(), QStringLiteral("pong"));
    // Still open for a third.
    client.send(httpPost(rpcBody("p2p.peerCount", {}, 9)));
    HttpAnswer third;
    QVERIFY(client.next(&third));
    QCOMPARE(third.json().value("id").toInt(), 9);
    // requestCount with no method counts every logged request, here all three on the one
    // connection.
    QCOMPARE(node.requestCount(), 3);
}

void LocalNodeTest::bodyArrivingInPieces()
{
    LocalNode node;
    QVERIFY(node.listen());
    RawClient client;
    QVERIFY(client.open(node.port()));
    const QByteArray bytes = httpPost(rpcBody("chain.getChainId", {}, 3));
    // requestReceived is emitted only for a complete request, so the spy shows whether the node
    // acted on a partial one.
    QSignalSpy received(&node, &LocalNode::requestReceived);
    // Cut inside the header terminator and inside the body.
    const int cuts[] = {10, int(bytes.indexOf("\r\n\r\n")) + 2, int(bytes.size()) - 5};
    int from = 0;
    for (int cut : cuts) {
        client.send(bytes.mid(from, cut - from));
        from = cut;
        // Let the node read the piece before the next one is sent.
        QTest::qWait(20);
        // After every partial piece the count must still be 0; only the final five bytes complete
        // the request.
        QCOMPARE(received.count(), 0);
    }
    client.send(bytes.mid(from));
    HttpAnswer answer;
    QVERIFY(client.next(&answer));
    QCOMPARE(answer.json().value("result").toInt(), 1);
    QCOMPARE(received.count(), 1);
    // The logged body must be exactly the bytes that follow the header, so no piece may be lost or
    // doubled when the node joins them.
    QCOMPARE(node.requests().at(0).body, rpcBody("chain.getChainId", {}, 3));
}

void LocalNodeTest::connectionCloseAndHttp10()
{
    // Both cases must end with the node closing the socket: once for an explicit Connection:
    // close, and once for an HTTP/1.0 request that carries no Connection header at all.
    LocalNode node;
    QVERIFY(node.listen());
    {
        RawClient client;
        QVERIFY(client.open(node.port()));
        client.send(httpPost(rpcBody("node.ping"), "Connection: close\r\n"));
        HttpAnswer answer;
        QVERIFY(client.next(&answer));
        QCOMPARE(answer.connection, QByteArray("close"));
        QVERIFY(client.closedByPeer());
    }
    {
        RawClient client;
        QVERIFY(client.open(node.port()));
        QByteArray request = httpPost(rpcBody("node.ping"));
        // Only the version text changes, so any difference in behaviour from the keep-alive case
        // comes from HTTP/1.0 alone.
        request.replace("HTTP/1.1", "HTTP/1.0");
        client.send(request);
        HttpAnswer answer;
        QVERIFY(client.next(&answer));
        QCOMPARE(answer.json().value("result").toString(), QStringLiteral("pong"));
        QVERIFY(client.closedByPeer());
    }
}

void LocalNodeTest::malformedRequests_data()
{
    // Every row must be answered with its status, a non-empty text/plain body, and a connection
    // closed by the node, as malformedRequests checks.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");

    QTest::newRow("no HTTP version") << QByteArray("POST /rpc\r\n\r\n") << 400;
    QTest::newRow("bad length") << QByteArray("POST /rpc HTTP/1.1\r\nContent-Length: x\r\n\r\n") << 400;
    QTest::newRow("negative length") << QByteArray("POST /rpc HTTP/1.1\r\nContent-Length: -4\r\n\r\n") << 400;
    // The declared length is above what the node accepts, so it answers 413 from the header alone;
    // no body bytes are ever sent.
    QTest::newRow("too large") << QByteArray("POST /rpc HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n")
                               << 413;
    // A chunked body is refused with 501 instead of being parsed.
    QTest::newRow("chunked") << QByteArray("POST /rpc HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n") << 501;
    // The header line never ends: 70000 bytes with no CRLF after them. The node must answer 431 on
    // size alone, since no terminator will ever arrive.
    QTest::newRow("endless header") << QByteArray("POST /rpc HTTP/1.1\r\nX: ") + QByteArray(70000, 'a')
                                    << 431;
    // GET is refused with 405. The column is the same as for the framing errors, so the connection
    // must close here too.
    QTest::newRow("GET") << QByteArray("GET /rpc HTTP/1.1\r\nConnection: close\r\n\r\n") << 405;
}

void LocalNodeTest::malformedRequests()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    LocalNode node;
    QVERIFY(node.listen());
    RawClient client;
    QVERIFY(client.open(node.port()));
    client.send(bytes);
    HttpAnswer answer;
    QVERIFY(client.next(&answer));
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.contentType, QByteArray("text/plain"));
    QVERIFY(!answer.body.isEmpty());
    // closedByPeer must hold for every row, so no malformed request leaves a connection open.
    QVERIFY(client.closedByPeer());
}

void LocalNodeTest::expectContinue()
{
    LocalNode node;
    QVERIFY(node.listen());
    RawClient client;
    QVERIFY(client.open(node.port()));
    const QByteArray body = rpcBody("node.ping");
    const QByteArray full = httpPost(body, "Expect: 100-continue\r\n");
    // full minus the body's length is the request line and headers through the blank line, so only
    // the head is sent at first.
    client.send(full.left(full.size() - body.size()));
    HttpAnswer interim;
    // The node must send a 100 interim answer before any body exists; this next() reads that
    // interim answer on its own.
    QVERIFY(client.next(&interim));
    QCOMPARE(interim.status, 100);
    client.send(body);
    HttpAnswer answer;
    QVERIFY(client.next(&answer));
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.json().value("result").toString(), QStringLiteral("pong"));
}

void LocalNodeTest::severalConnectionsAtOnce()
{
    LocalNode node;
    QVERIFY(node.listen());
    // The null method name holds every method, as the three held pings show.
    node.setHolding(QString(), true);
    RawClient a, b, c;
    QVERIFY(a.open(node.port()));
    QVERIFY(b.open(node.port()));
    QVERIFY(c.open(node.port()));
    a.send(httpPost(rpcBody("node.ping", {}, 1)));
    b.send(httpPost(rpcBody("node.ping", {}, 2)));
    c.send(httpPost(rpcBody("node.ping", {}, 3)));
    // QTRY polls because the three requests arrive on separate sockets in no fixed order.
    QTRY_COMPARE(node.heldCount(), 3);
    // One release frees every held answer. Reading c before a and b shows each connection gets its
    // own answer whatever order the others are read in.
    node.releaseHeld();
    HttpAnswer answer;
    QVERIFY(c.next(&answer));
    QCOMPARE(answer.json().value("id").toInt(), 3);
    QVERIFY(a.next(&answer));
    QCOMPARE(answer.json().value("id").toInt(), 1);
    QVERIFY(b.next(&answer));
    QCOMPARE(answer.json().value("id").toInt(), 2);
}

void LocalNodeTest::logsMethodParamsAndHeaders()
{
    LocalNode node;
    QVERIFY(node.listen());
    RawClient client;
    QVERIFY(client.open(node.port()));
    client.send(
        httpPost(rpcBody("state.getBalance", {"velm1abc", "latest"}, 5), "Authorization: Basic eDp5\r\n"));
    HttpAnswer answer;
    QVERIFY(client.next(&answer));
    QCOMPARE(node.requests().size(), 1);
    const LocalNode::Request request = node.requests().at(0);
    QCOMPARE(request.httpMethod, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/rpc"));
    QCOMPARE(request.method, QStringLiteral("state.getBalance"));
    QCOMPARE(request.params, QJsonValue(QJsonArray{"velm1abc", "latest"}));
    QCOMPARE(request.id.toInt(), 5);
    // header() ignores case: both the upper-case AUTHORIZATION and the lower-case content-type
    // find their values.
    QCOMPARE(request.header("AUTHORIZATION"), QByteArray("Basic eDp5"));
    QCOMPARE(request.header("content-type"), QByteArray("application/json"));
    // requestCount with a method counts only that method; a method never called gives 0.
    QCOMPARE(node.requestCount("state.getBalance"), 1);
    QCOMPARE(node.requestCount("chain.getHead"), 0);
    // clearRequests empties the log, so the total count drops back to 0.
    node.clearRequests();
    QCOMPARE(node.requestCount(), 0);
}

void LocalNodeTest::logLimitKeepsTheNewest()
{
    LocalNode node;
    QVERIFY(node.listen());
    // With a limit of 2 and four requests, the oldest are dropped. Ids 1 and 2 go; 3 and 4 stay,
    // in arrival order.
    node.setRequestLogLimit(2);
    RawClient client;
    QVERIFY(client.open(node.port()));
    HttpAnswer answer;
    // Each request waits for its answer before the next is sent, so arrival order equals id order.
    for (int id = 1; id <= 4; ++id) {
        client.send(httpPost(rpcBody("node.ping", {}, id)));
        QVERIFY(client.next(&answer));
    }
    QCOMPARE(node.requests().size(), 2);
    QCOMPARE(node.requests().at(0).id.toInt(), 3);
    QCOMPARE(node.requests().at(1).id.toInt(), 4);
}

void LocalNodeTest::blocksOnAnInterval()
{
    LocalNode node;
    QVERIFY(node.listen());
    // From here a block is made on a 5 ms interval; QTRY polls until at least two exist.
    node.setBlockInterval(5);
    QTRY_VERIFY(node.headHeight() >= 2);
    // An interval of 0 stops production. The 50 ms wait spans ten old intervals, so a timer left
    // running would show up as a new height.
    node.setBlockInterval(0);
    const qint64 stopped = node.headHeight();
    QTest::qWait(50);
    QCOMPARE(node.headHeight(), stopped);
    // Each block links to the one before it.
    for (qint64 h = 1; h <= stopped; ++h)
        QCOMPARE(node.chain()->blockAt(h)->parentHash, node.chain()->blockAt(h - 1)->hash);
}

void LocalNodeTest::scriptsAnswerPerMethodAndCount()
{
    LocalNode node;
    QVERIFY(node.listen());
    // Scripts for one method are used in the order they were added, each for its count. Here that
    // means two 503 answers, then one result of 42.
    node.setHttpStatus("chain.getChainId", 503, "Service Unavailable", 2);
    node.setResult("chain.getChainId", 42, 1);
    // Set with no count, this catch-all stays in force after the method's own scripts run out.
    node.setRawBody(QString(), "not json");

    RawClient client;
    QVERIFY(client.open(node.port()));
    HttpAnswer answer;
    for (int i = 0; i < 2; ++i) {
        client.send(httpPost(rpcBody("chain.getChainId")));
        QVERIFY(client.next(&answer));
        QCOMPARE(answer.status, 503);
        QCOMPARE(answer.reason, QByteArray("Service Unavailable"));
    }
    client.send(httpPost(rpcBody("chain.getChainId", {}, 9)));
    QVERIFY(client.next(&answer));
    QCOMPARE(answer.json().value("id").toInt(), 9);
    QCOMPARE(answer.json().value("result").toInt(), 42);
    // The method's scripts are used up; the catch-all answers now, for every method.
    client.send(httpPost(rpcBody("chain.getChainId")));
    QVERIFY(client.next(&answer));
    QCOMPARE(answer.body, QByteArray("not json"));
    client.send(httpPost(rpcBody("node.ping")));
    QVERIFY(client.next(&answer));
    QCOMPARE(answer.body, QByteArray("not json"));

    // clearScripts removes the catch-all too: the final chain.getChainId call gets the built-in 1,
    // not "not json".
    node.clearScripts();
    // A script function gets the parsed request. resultBody wraps a value in a result answer
    // carrying that request's id; here it is the first param plus "!".
    node.script("state.getBalance", [](const LocalNode::Request& request) {
        LocalNode::Response response;
        response.body = LocalNode::resultBody(request.id, request.params.toArray().at(0).toString() + "!");
        return response;
    });
    client.send(httpPost(rpcBody("state.getBalance", {"velm1x", "latest"})));
    QVERIFY(client.next(&answer));
    QCOMPARE(answer.json().value("result").toString(), QStringLiteral("velm1x!"));
    client.send(httpPost(rpcBody("chain.getChainId")));
    QVERIFY(client.next(&answer));
    QCOMPARE(answer.json().value("result").toInt(), 1);
}

void LocalNodeTest::heldAnswersKeepRequestOrder()
{
    LocalNode node;
    QVERIFY(node.listen());
    // Only chain.getHead is held; any other method is answered at once.
    node.setHolding("chain.getHead", true);
    // answerHeld carries the method name as its first argument.
    QSignalSpy heldSpy(&node, &LocalNode::answerHeld);
    RawClient client;
    QVERIFY(client.open(node.port()));
    client.send(httpPost(rpcBody("chain.getHead", {}, 1)) + httpPost(rpcBody("node.ping", {}, 2)));
    // Both pipelined requests are read and logged even though the first one's answer is held.
    QTRY_COMPARE(node.requestCount(), 2);
    QCOMPARE(node.heldCount(), 1);
    QCOMPARE(heldSpy.count(), 1);
    QCOMPARE(heldSpy.at(0).at(0).toString(), QStringLiteral("chain.getHead"));
    // The ping is ready, but may not overtake the held head on the same connection.
    QTest::qWait(100);
    QCOMPARE(client.socket.bytesAvailable(), 0);

    // The answer was taken when the request came: later blocks do not change it.
    node.advanceBlocks(3);
    node.releaseHeld();
    QCOMPARE(node.heldCount(), 0);
    HttpAnswer first, second;
    QVERIFY(client.next(&first));
    QVERIFY(client.next(&second));
    QCOMPARE(first.json().value("id").toInt(), 1);
    // Height 0 shows the held answer was fixed when the request came, before the three blocks.
    QCOMPARE(first.json().value("result").toObject().value("height").toInt(), 0);
    QCOMPARE(second.json().value("id").toInt(), 2);

    node.setHolding("chain.getHead", false);
    // Once holding is off, a new call sees the three blocks added while the first answer was held.
    QCOMPARE(call(node, "chain.getHead").value("result").toObject().value("height").toInt(), 3);
}

void LocalNodeTest::slowAnswersComeWholeInOrder_data()
{
    QTest::addColumn<bool>("trickling");
    QTest::newRow("latency") << false;
    QTest::newRow("trickling") << true;
}

// A delayed answer, or one whose body leaves a byte at a time, comes whole,
// and the answer behind it on the same connection waits for it.
void LocalNodeTest::slowAnswersComeWholeInOrder()
{
    QFETCH(bool, trickling);
    LocalNode node;
    QVERIFY(node.listen());
    const int msPerByte = 4;
    if (trickling) {
        // The body of each chain.getChainId answer leaves at 4 ms per byte, while the head goes at
        // once.
        node.setTrickling("chain.getChainId", msPerByte);
    } else {
        // A negative latency is clamped to 0, as the getter shows.
        node.setLatency(-5);
        QCOMPARE(node.latency(), 0);
        node.setLatency(80);
        QCOMPARE(node.latency(), 80);
    }
    RawClient client;
    QVERIFY(client.open(node.port()));
    // Either is counted from the read, so the clock started before the send is a lower bound.
    QElapsedTimer sent;
    sent.start();
    client.send(httpPost(rpcBody("chain.getChainId", {}, 1)) + httpPost(rpcBody("node.ping", {}, 2)));
    HttpAnswer first, second;
    QVERIFY(client.next(&first));
    // Trickled, the body alone takes this long; the head goes at once.
    const qint64 least = trickling ? first.body.size() * msPerByte : 80;
    QVERIFY2(sent.elapsed() >= least, qPrintable(QString::number(sent.elapsed())));
    QVERIFY(client.next(&second));
    QCOMPARE(first.json().value("id").toInt(), 1);
    QCOMPARE(first.json().value("result").toInt(), 1);
    QCOMPARE(second.json().value("id").toInt(), 2);
    QCOMPARE(second.json().value("result").toString(), QStringLiteral("pong"));
    QCOMPARE(node.requestCount(), 2);

    node.setLatency(0);
    // A value of 0 turns each delay off; the quick call after this proves neither one is still in
    // force.
    node.setTrickling("chain.getChainId", 0);
    QCOMPARE(call(node, "chain.getChainId").value("result").toInt(), 1);
}

void LocalNodeTest::latencyAnswerPendingWhenTheNodeGoes()
{
    // The client is declared outside the block so it outlives the node destroyed at the closing
    // brace.
    RawClient client;
    {
        LocalNode node;
        QVERIFY(node.listen());
        // At 60000 ms, the answer is sure to be still waiting when the node goes.
        node.setLatency(60000);
        QVERIFY(client.open(node.port()));
        client.send(httpPost(rpcBody("chain.getChainId")));
        // Waiting for the log entry makes sure the node was destroyed after it read the request.
        QTRY_COMPARE(node.requestCount(), 1);
    }
    // The waiting answer goes with the node: the connection closes, no bytes follow.
    QVERIFY(client.closedByPeer());
    QCOMPARE(client.socket.bytesAvailable(), 0);
}

void LocalNodeTest::silentNodeNeverAnswers()
{
    LocalNode node;
    QVERIFY(node.listen());
    // A silent node still reads and logs requests, but sends nothing back.
    node.setSilent(true);
    RawClient client;
    QVERIFY(client.open(node.port()));
    client.send(httpPost(rpcBody("node.ping")));
    QTRY_COMPARE(node.requestCount("node.ping"), 1);
    // 200 ms gives any stray answer time to arrive before the socket is checked for bytes.
    QTest::qWait(200);
    QCOMPARE(client.socket.bytesAvailable(), 0);
    node.setSilent(false);
    // With silence off, a new connection is answered normally.
    QCOMPARE(call(node, "node.ping").value("result").toString(), QStringLiteral("pong"));
}

void LocalNodeTest::jsonRpcErrors_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");

    // These are the standard JSON-RPC 2.0 codes: -32700 parse error, -32600 invalid request,
    // -32601 method not found, -32602 invalid params.
    QTest::newRow("not json") << QByteArray("{oops") << -32700;
    QTest::newRow("method not text") << QByteArray("{\"id\":1,\"method\":5}") << -32600;
    QTest::newRow("unknown method") << rpcBody("chain.nope") << -32601;
    QTest::newRow("balance without address") << rpcBody("state.getBalance") << -32602;
    // "tip" is neither a number nor a tag the node accepts, unlike the "0x1", "9" and "latest"
    // that blocksAndHead uses.
    QTest::newRow("block number not a number") << rpcBody("chain.getBlockByNumber", {"tip", false}) << -32602;
    QTest::newRow("raw transaction not text") << rpcBody("tx.sendRawTransaction", {5}) << -32602;
}

void LocalNodeTest::jsonRpcErrors()
{
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    LocalNode node;
    QVERIFY(node.listen());
    RawClient client;
    QVERIFY(client.open(node.port()));
    client.send(httpPost(body));
    HttpAnswer answer;
    QVERIFY(client.next(&answer));
    // JSON-RPC errors still come with HTTP 200; only the body carries the failure.
    QCOMPARE(answer.status, 200);
    const QJsonObject reply = answer.json();
    // An error answer must not carry a result member at all, not even a null one.
    QVERIFY(!reply.contains("result"));
    QCOMPARE(reply.value("error").toObject().value("code").toInt(), code);
    QVERIFY(!reply.value("error").toObject().value("message").toString().isEmpty());
}

void LocalNodeTest::jsonRpcShapes_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("answer"); // JSON compares as a document

    const QByteArray json = "application/json";
    // The answer used when a request yields no id the node can echo: Invalid Request with id null.
    const QByteArray invalidNull =
        R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})";
    const QByteArray ping7 = R"({"id":7,"jsonrpc":"2.0","result":"pong"})";
    const QByteArray chainId8 = R"({"id":8,"jsonrpc":"2.0","result":1})";
    const QByteArray pingNote = R"({"jsonrpc":"2.0","method":"node.ping"})";

    QTest::newRow("numeric id") << rpcBody("node.ping", {}, 7) << 200 << json << ping7;
    QTest::newRow("text id") << QByteArray(R"({"jsonrpc":"2.0","id":"a-1","method":"node.ping"})") << 200
                             << json << QByteArray(R"({"id":"a-1","jsonrpc":"2.0","result":"pong"})");
    // An id of null still marks a call, so it is answered; only a missing id makes a notification.
    QTest::newRow("null id is still a call")
        << QByteArray(R"({"jsonrpc":"2.0","id":null,"method":"node.ping"})") << 200 << json
        << QByteArray(R"({"id":null,"jsonrpc":"2.0","result":"pong"})");
    // A lone notification gets 204 with an empty body and no content type.
    QTest::newRow("notification") << pingNote << 204 << QByteArray() << QByteArray();

    QTest::newRow("batch in order") << "[" + rpcBody("node.ping", {}, 7) + "," +
                                           rpcBody("chain.getChainId", {}, 8) + "]"
                                    << 200 << json << "[" + ping7 + "," + chainId8 + "]";
    // Only members with ids produce answers, in request order: the two notifications drop out and
    // leave just the id 8 answer.
    QTest::newRow("batch leaves notifications out")
        << "[" + pingNote + "," + rpcBody("chain.getChainId", {}, 8) + "," + pingNote + "]" << 200 << json
        << "[" + chainId8 + "]";
    // A batch made only of notifications is answered like a single notification: 204 and no body.
    QTest::newRow("batch of notifications")
        << "[" + pingNote + "," + pingNote + "]" << 204 << QByteArray() << QByteArray();
    // Three members give three answers. The ping gives pong. The object with id 3 and a numeric
    // method is invalid but keeps id 3. The bare 4 is no object, so it gets the null-id error.
    QTest::newRow("batch with a bad call")
        << "[" + rpcBody("node.ping", {}, 7) + R"(,{"jsonrpc":"2.0","id":3,"method":5},4])" << 200 << json
        << "[" + ping7 + R"(,{"error":{"code":-32600,"message":"Invalid Request"},"id":3,"jsonrpc":"2.0"},)" +
               invalidNull + "]";
    QTest::newRow("batch errors keep their ids")
        << "[" + rpcBody("chain.nope", {}, 9) + "]" << 200 << json
        << QByteArray(R"([{"error":{"code":-32601,"message":"Method not found"},"id":9,"jsonrpc":"2.0"}])");
    // An empty array is answered by a single error object, not by an array.
    QTest::newRow("empty batch") << QByteArray("[]") << 200 << json << invalidNull;

    // jsonrpc must be exactly the text "2.0": missing, "1.0" and a numeric 2.0 are all rejected,
    // and each error keeps the request's id.
    QTest::newRow("no version")
        << QByteArray(R"({"id":3,"method":"node.ping"})") << 200 << json
        << QByteArray(R"({"error":{"code":-32600,"message":"Invalid Request"},"id":3,"jsonrpc":"2.0"})");
    QTest::newRow("version 1.0")
        << QByteArray(R"({"jsonrpc":"1.0","id":3,"method":"node.ping"})") << 200 << json
        << QByteArray(R"({"error":{"code":-32600,"message":"Invalid Request"},"id":3,"jsonrpc":"2.0"})");
    QTest::newRow("version as a number")
        << QByteArray(R"({"jsonrpc":2.0,"id":3,"method":"node.ping"})") << 200 << json
        << QByteArray(R"({"error":{"code":-32600,"message":"Invalid Request"},"id":3,"jsonrpc":"2.0"})");
    QTest::newRow("no version, no id")
        << QByteArray(R"({"method":"node.ping"})") << 200 << json << invalidNull;
    // Ids that are not a number, text or null make the request invalid, and the error reports null
    // as its id.
    QTest::newRow("id true") << QByteArray(R"({"jsonrpc":"2.0","id":true,"method":"node.ping"})") << 200
                             << json << invalidNull;
    QTest::newRow("id an object") << QByteArray(R"({"jsonrpc":"2.0","id":{"n":1},"method":"node.ping"})")
                                  << 200 << json << invalidNull;
    QTest::newRow("id an array") << QByteArray(R"({"jsonrpc":"2.0","id":[1],"method":"node.ping"})") << 200
                                 << json << invalidNull;
    QTest::newRow("bare number") << QByteArray("5") << 200 << json << invalidNull;
    QTest::newRow("parse error")
        << QByteArray(R"({"jsonrpc":"2.0","id":1,)") << 200 << json
        << QByteArray(R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
    // An empty body is treated as unparsable JSON, not as an empty request.
    QTest::newRow("empty body")
        << QByteArray() << 200 << json
        << QByteArray(R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
}

void LocalNodeTest::jsonRpcShapes()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, answer);
    LocalNode node;
    QVERIFY(node.listen());
    RawClient client;
    QVERIFY(client.open(node.port()));
    client.send(httpPost(body));
    HttpAnswer reply;
    QVERIFY(client.next(&reply));
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.contentType, contentType);
    // An empty expected answer means the reply body itself must be empty.
    if (answer.isEmpty()) {
        QCOMPARE(reply.body, QByteArray());
    } else {
        QJsonParseError error;
        const QJsonDocument got = QJsonDocument::fromJson(reply.body, &error);
        QVERIFY2(error.error == QJsonParseError::NoError, reply.body.constData());
        // Comparing parsed documents makes the check ignore key order and spacing.
        QCOMPARE(got, QJsonDocument::fromJson(answer));
    }
    // The connection stays usable after every shape.
    client.send(httpPost(rpcBody("node.ping", {}, 7)));
    QVERIFY(client.next(&reply));
    QCOMPARE(reply.json().value("result").toString(), QStringLiteral("pong"));
}

void LocalNodeTest::notificationsStillAct()
{
    LocalNode node;
    QVERIFY(node.listen());
    RawClient client;
    QVERIFY(client.open(node.port()));
    // A notification with params [2] still adds two blocks, though its answer is a bare 204.
    client.send(httpPost(R"({"jsonrpc":"2.0","method":"localnet.advanceBlocks","params":[2]})"));
    HttpAnswer answer;
    QVERIFY(client.next(&answer));
    QCOMPARE(answer.status, 204);
    QCOMPARE(node.headHeight(), 2);
    // The notification without params adds one block, 2 to 3, before chain.getHead runs. Only the
    // call is answered, showing height 3.
    client.send(httpPost("[" + QByteArray(R"({"jsonrpc":"2.0","method":"localnet.advanceBlocks"})") + "," +
                         rpcBody("chain.getHead", {}, 4) + "]"));
    QVERIFY(client.next(&answer));
    const QJsonArray answers = QJsonDocument::fromJson(answer.body).array();
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.at(0).toObject().value("result").toObject().value("height").toInt(), 3);
}

void LocalNodeTest::batchCallsAreLoggedScriptedAndHeld()
{
    LocalNode node;
    QVERIFY(node.listen());
    QSignalSpy received(&node, &LocalNode::requestReceived);
    RawClient client;
    QVERIFY(client.open(node.port()));
    HttpAnswer answer;

    // Each call is logged on its own, with its own JSON as the body.
    const QByteArray balance = rpcBody("state.getBalance", {"velm1abc", "latest"}, 2);
    // A batch of two is logged as two requests, each with its own JSON as the body.
    client.send(httpPost("[" + rpcBody("node.ping", {}, 1) + "," + balance + "]"));
    QVERIFY(client.next(&answer));
    QCOMPARE(node.requestCount(), 2);
    QCOMPARE(node.requestCount("state.getBalance"), 1);
    const LocalNode::Request second = node.requests().at(1);
    // The logged body matches a fresh rpcBody with the same arguments byte for byte.
    QCOMPARE(second.body, balance);
    QCOMPARE(second.id.toInt(), 2);
    QCOMPARE(second.params, QJsonValue(QJsonArray{"velm1abc", "latest"}));
    QCOMPARE(second.path, QByteArray("/rpc"));
    // requestReceived fires once per batch member, not once per HTTP request.
    QCOMPARE(received.count(), 2);

    // Scripts answer per call inside a batch.
    node.setResult("node.ping", "scripted", 1);
    client.send(httpPost("[" + rpcBody("node.ping", {}, 1) + "," + rpcBody("node.ping", {}, 2) + "]"));
    QVERIFY(client.next(&answer));
    QJsonArray answers = QJsonDocument::fromJson(answer.body).array();
    QCOMPARE(answers.size(), 2);
    QCOMPARE(answers.at(0).toObject().value("result").toString(), QStringLiteral("scripted"));
    QCOMPARE(answers.at(1).toObject().value("result").toString(), QStringLiteral("pong"));

    // An HTTP failure of one call is the failure of the whole exchange; so is a body that is no answer.
    node.setHttpStatus("chain.getChainId", 503, "Service Unavailable", 1);
    node.setRawBody("node.ping", "not json", 1);
    client.send(
        httpPost("[" + rpcBody("p2p.peerCount", {}, 1) + "," + rpcBody("chain.getChainId", {}, 2) + "]"));
    QVERIFY(client.next(&answer));
    // The second member's HTTP status becomes the status of the whole exchange, so p2p.peerCount's
    // answer is never sent.
    QCOMPARE(answer.status, 503);
    QCOMPARE(answer.contentType, QByteArray("text/plain"));
    client.send(httpPost("[" + rpcBody("p2p.peerCount", {}, 1) + "," + rpcBody("node.ping", {}, 2) + "]"));
    QVERIFY(client.next(&answer));
    QCOMPARE(answer.status, 200);
    // The raw body replaces the whole batch answer, still with status 200.
    QCOMPARE(answer.body, QByteArray("not json"));

    // One held call holds its batch; the answer still comes whole, after release.
    node.setHolding("chain.getHead", true);
    // The ping could be answered at once, but the held chain.getHead keeps the entire batch answer
    // back.
    client.send(httpPost("[" + rpcBody("node.ping", {}, 1) + "," + rpcBody("chain.getHead", {}, 2) + "]"));
    QTRY_COMPARE(node.heldCount(), 1);
    QTest::qWait(50);
    QCOMPARE(client.socket.bytesAvailable(), 0);
    node.releaseHeld();
    QVERIFY(client.next(&answer));
    answers = QJsonDocument::fromJson(answer.body).array();
    QCOMPARE(answers.size(), 2);
    // After release the array still has both answers in request order, the held one second.
    QCOMPARE(answers.at(1).toObject().value("id").toInt(), 2);
}

// A batch beyond the cap is one invalid request, answered with one error and
// logged as one request: nothing is done per member.
void LocalNodeTest::batchesHaveACap()
{
    LocalNode node;
    QVERIFY(node.listen());
    RawClient client;
    QVERIFY(client.open(node.port()));
    // Builds a batch of pings with ids 1 to members.
    const auto batchOf = [](int members) {
        QByteArrayList calls;
        for (int i = 0; i < members; ++i)
            calls << rpcBody("node.ping", {}, i + 1);
        return '[' + calls.join(',') + ']';
    };
    HttpAnswer answer;
    // A batch of exactly MaxBatchMembers is accepted: one answer per member, each logged as its
    // own request.
    client.send(httpPost(batchOf(LocalNode::MaxBatchMembers)));
    QVERIFY(client.next(&answer));
    QCOMPARE(QJsonDocument::fromJson(answer.body).array().size(), LocalNode::MaxBatchMembers);
    QCOMPARE(node.requestCount("node.ping"), LocalNode::MaxBatchMembers);

    node.clearRequests();
    // One member more is refused as a whole, before any member runs.
    client.send(httpPost(batchOf(LocalNode::MaxBatchMembers + 1)));
    QVERIFY(client.next(&answer));
    QCOMPARE(answer.status, 200);
    const QJsonObject error = answer.json().value("error").toObject();
    QCOMPARE(error.value("code").toInt(), -32600);
    QCOMPARE(error.value("message").toString(), QStringLiteral("Invalid Request"));
    QVERIFY(answer.json().value("id").isNull());
    // The refused batch is logged as a single request, and no ping is counted.
    QCOMPARE(node.requestCount(), 1);
    QCOMPARE(node.requestCount("node.ping"), 0);
}

void LocalNodeTest::idleConnectionsAreClosed()
{
    LocalNode node;
    // The default idle timeout, read before any change, is 30000 ms.
    QCOMPARE(node.idleTimeout(), 30000);
    QVERIFY(node.listen());
    node.setIdleTimeout(150);
    node.setHolding("chain.getHead", true);

    RawClient idle;
    QVERIFY(idle.open(node.port()));
    // A connection that never sends anything is closed once 150 ms pass with no traffic.
    QVERIFY(idle.closedByPeer());

    // A peer waiting for its answer is not idle.
    RawClient waiting;
    QVERIFY(waiting.open(node.port()));
    waiting.send(httpPost(rpcBody("chain.getHead", {}, 1)));
    QTRY_COMPARE(node.heldCount(), 1);
    // 400 ms is well past the 150 ms timeout; the held request keeps the connection from counting
    // as idle.
    QTest::qWait(400);
    QCOMPARE(waiting.socket.state(), QAbstractSocket::ConnectedState);
    node.releaseHeld();
    HttpAnswer answer;
    QVERIFY(waiting.next(&answer));
    QCOMPARE(answer.json().value("id").toInt(), 1);
    // The answer itself says keep-alive, yet once it is sent the idle clock runs again and closes
    // the connection.
    QCOMPARE(answer.connection, QByteArray("keep-alive"));
    QVERIFY(waiting.closedByPeer());

    // Off: the connection stays.
    node.setIdleTimeout(0);
    RawClient kept;
    QVERIFY(kept.open(node.port()));
    QTest::qWait(400);
    QCOMPARE(kept.socket.state(), QAbstractSocket::ConnectedState);
    kept.send(httpPost(rpcBody("node.ping", {}, 2)));
    QVERIFY(kept.next(&answer));
    QCOMPARE(answer.json().value("id").toInt(), 2);
}

void LocalNodeTest::servesFromTheThreadItWasMovedTo()
{
    QThread thread;
    thread.start();
    // Made on the heap so that it can be deleted on its own thread at the end.
    auto* node = new LocalNode;
    node->moveToThread(&thread);
    // BlockingQueuedConnection runs step in the node's thread and waits until it returns, so
    // results written to the captured locals are visible right after each call.
    const auto onNodeThread = [node](auto step) {
        QMetaObject::invokeMethod(node, step, Qt::BlockingQueuedConnection);
    };
    bool listening = false;
    quint16 port = 0;
    // listen and setBlockInterval run in the node's thread, so the objects they create belong to
    // that thread rather than to this one.
    onNodeThread([&] {
        listening = node->listen();
        port = node->port();
        node->setBlockInterval(5);
    });
    QVERIFY(listening);
    // Blocking calls: this thread's event loop must play no part in the answer.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    QByteArray request = httpPost(rpcBody("node.ping", {}, 3), "Connection: close\r\n");
    client.write(request);
    QByteArray bytes;
    // Each wait blocks this thread. The loop ends when the node closes the socket (Connection:
    // close) or when no data comes for 5 s.
    while (client.waitForReadyRead(5000))
        bytes += client.readAll();
    QVERIFY2(bytes.startsWith("HTTP/1.1 200"), bytes.constData());
    QVERIFY(bytes.endsWith(R"("result":"pong"})"));
    // QTRY_VERIFY re-runs the lambda on each poll, and each run reads headHeight on the node's
    // thread.
    QTRY_VERIFY([&] {
        qint64 height = 0;
        onNodeThread([&] { height = node->headHeight(); });
        return height >= 2;
    }());
    // The node is deleted on its own thread before that thread's event loop is stopped and joined.
    onNodeThread([node] { delete node; });
    thread.quit();
    thread.wait();
}

void LocalNodeTest::transferGoesFromPendingToFinalized()
{
    LocalNode node;
    QVERIFY(node.listen());
    node.setBalance("velm1alice", 1000000);
    const QString raw = rawTransaction(transfer("velm1alice", "velm1bob", 250000, 21000, 0));
    const QJsonObject sent = call(node, "tx.sendRawTransaction", {raw});
    const QString hash = sent.value("result").toString();
    // The hash is LocalChain::hashOf of the raw bytes sent, not of their hex text.
    QCOMPARE(hash, LocalChain::hashOf(QByteArray::fromHex(raw.toLatin1())));
    QVERIFY(hash.startsWith("0x"));
    // "0x" plus 64 hex digits gives 66 characters.
    QCOMPARE(hash.size(), 66);

    QJsonObject status = call(node, "tx.getStatus", {hash}).value("result").toObject();
    QCOMPARE(status.value("status").toString(), QStringLiteral("pending"));
    // Pending spends leave the balance as it was until a block includes them.
    QCOMPARE(node.balance("velm1alice"), quint64(1000000));
    // The pending nonce counts the transaction in the mempool (0 becomes 1); the latest nonce
    // still reads 0.
    QCOMPARE(call(node, "state.getNonce", {"velm1alice", "pending"}).value("result").toInt(), 1);
    QCOMPARE(call(node, "state.getNonce", {"velm1alice", "latest"}).value("result").toInt(), 0);
    // A pending transaction has no receipt, so result is null.
    QCOMPARE(call(node, "tx.getTransactionReceipt", {hash}).value("result"), QJsonValue());

    node.advanceBlocks(1);
    status = call(node, "tx.getStatus", {hash}).value("result").toObject();
    QCOMPARE(status.value("status").toString(), QStringLiteral("confirmed"));
    QCOMPARE(status.value("included_height").toInt(), 1);
    // Included at height 1 with the head at 1 gives one confirmation.
    QCOMPARE(status.value("confirmations").toInt(), 1);
    QCOMPARE(status.value("finalized").toBool(), false);
    const QJsonObject block = call(node, "chain.getBlockByNumber", {"1", false}).value("result").toObject();
    QCOMPARE(status.value("included_in_block_hash").toString(), block.value("hash").toString());
    QCOMPARE(block.value("transactions").toArray(), QJsonArray{hash});
    // 1000000 minus the 250000 amount and the 21000 fee leaves 729000. Balances come back as
    // decimal text.
    QCOMPARE(call(node, "state.getBalance", {"velm1alice", "latest"}).value("result").toString(),
             QStringLiteral("729000"));
    QCOMPARE(call(node, "state.getBalance", {"velm1bob", "latest"}).value("result").toString(),
             QStringLiteral("250000"));
    const QJsonObject tx = call(node, "tx.getTransactionByHash", {hash}).value("result").toObject();
    QCOMPARE(tx.value("blockNumber").toInt(), 1);
    QCOMPARE(tx.value("amount").toInteger(), 250000);

    node.advanceBlocks(8);
    status = call(node, "tx.getStatus", {hash}).value("result").toObject();
    // After 8 more blocks the head is at 9, which gives 9 confirmations: still only confirmed.
    QCOMPARE(status.value("confirmations").toInt(), 9);
    QCOMPARE(status.value("status").toString(), QStringLiteral("confirmed"));
    node.advanceBlocks(1);
    status = call(node, "tx.getStatus", {hash}).value("result").toObject();
    // The tenth confirmation turns the status to finalized.
    QCOMPARE(status.value("confirmations").toInt(), 10);
    QCOMPARE(status.value("status").toString(), QStringLiteral("finalized"));
    QCOMPARE(status.value("finalized").toBool(), true);

    // localnet.getTransfers lists bob's incoming transfer, stamped with its block's height and
    // timestamp.
    const QJsonArray transfers = call(node, "localnet.getTransfers", {"velm1bob"}).value("result").toArray();
    QCOMPARE(transfers.size(), 1);
    const QJsonObject item = transfers.at(0).toObject();
    QCOMPARE(item.value("hash").toString(), hash);
    QCOMPARE(item.value("from").toString(), QStringLiteral("velm1alice"));
    QCOMPARE(item.value("amount").toInteger(), 250000);
    QCOMPARE(item.value("fee").toInteger(), 21000);
    QCOMPARE(item.value("block_height").toInt(), 1);
    QCOMPARE(item.value("status").toString(), QStringLiteral("finalized"));
    QCOMPARE(item.value("timestamp").toInteger(), block.value("timestamp").toInteger());
}

void LocalNodeTest::admissionChecks_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    // Amount 10 with fee 1 against the balance of 100 set in admissionChecks. Each row changes one
    // field of this transfer.
    const QJsonObject good = transfer("velm1alice", "velm1bob", 10, 1, 0);
    auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject tx = good;
        tx.insert(key, value);
        return rawTransaction(tx);
    };
    auto without = [&](const char* key) {
        QJsonObject tx = good;
        tx.remove(key);
        return rawTransaction(tx);
    };
    // "zz" has non-hex characters; "abc" below is hex but has an odd length.
    QTest::newRow("not hex") << "zz" << -32602 << "not hex";
    QTest::newRow("odd hex") << "abc" << -32602 << "not hex";
    // Valid hex whose JSON is an array, not an object.
    QTest::newRow("hex of no object")
        << QString::fromLatin1(QByteArray("[1]").toHex()) << -32602 << "not a JSON object";
    QTest::newRow("no to") << without("to") << -32602 << "from and to";
    QTest::newRow("negative amount") << with("amount", -1) << -32602 << "amount";
    QTest::newRow("fractional amount") << with("amount", 1.5) << -32602 << "amount";
    QTest::newRow("amount as text") << with("amount", "10") << -32602 << "amount";
    QTest::newRow("no fee") << without("fee") << -32602 << "fee";
    QTest::newRow("no nonce") << without("nonce") << -32602 << "nonce";
    // data must be hex text; "xyz1" is not.
    QTest::newRow("data not hex") << with("data", "xyz1") << -32602 << "data";
    // 100 plus the fee of 1 is 101, one more than the balance, so it fails with -32000.
    QTest::newRow("beyond the balance") << with("amount", 100) << -32000 << "insufficient balance";
    // 99 plus the fee of 1 is exactly 100, which is allowed.
    QTest::newRow("exactly the balance") << with("amount", 99) << 0 << "";
    // data with a 0x prefix and mixed-case hex digits is accepted.
    QTest::newRow("with data") << with("data", "0xC0FFee") << 0 << "";
}

void LocalNodeTest::admissionChecks()
{
    QFETCH(QString, raw);
    QFETCH(int, code);
    QFETCH(QString, message);
    LocalNode node;
    QVERIFY(node.listen());
    node.setBalance("velm1alice", 100);
    const QJsonObject answer = call(node, "tx.sendRawTransaction", {raw});
    // A code of 0 marks a row that must be accepted: it must return a hash and leave one mempool
    // entry.
    if (code == 0) {
        QVERIFY2(answer.value("result").toString().startsWith("0x"), QJsonDocument(answer).toJson());
        QCOMPARE(node.chain()->mempool().size(), 1);
        return;
    }
    const QJsonObject error = answer.value("error").toObject();
    QCOMPARE(error.value("code").toInt(), code);
    // The message is matched by substring, so the node may add detail around the checked words.
    QVERIFY2(error.value("message").toString().contains(message),
             qPrintable(error.value("message").toString()));
    // A rejected transaction must leave nothing in the mempool.
    QVERIFY(node.chain()->mempool().isEmpty());
}

void LocalNodeTest::pendingSpendsCountAgainstTheBalance()
{
    LocalNode node;
    QVERIFY(node.listen());
    node.setBalance("velm1alice", 100);
    LocalChain* chain = node.chain();
    // The first 60 is now reserved against alice's 100.
    QVERIFY(
        !chain->submitRawTransaction(rawTransaction(transfer("velm1alice", "velm1bob", 60, 0, 0))).isError());
    // Same bytes again: known.
    QCOMPARE(chain->submitRawTransaction(rawTransaction(transfer("velm1alice", "velm1bob", 60, 0, 0)))
                 .errorMessage,
             QStringLiteral("transaction already known"));
    // A different transaction with the same nonce is refused while the first is still pending.
    QCOMPARE(chain->submitRawTransaction(rawTransaction(transfer("velm1alice", "velm1bob", 30, 0, 0)))
                 .errorMessage,
             QStringLiteral("nonce already pending"));
    // Nonce 1 with 41 would reserve 60 plus 41, which is 101 and over the 100.
    QCOMPARE(chain->submitRawTransaction(rawTransaction(transfer("velm1alice", "velm1bob", 41, 0, 1)))
                 .errorMessage,
             QStringLiteral("insufficient balance"));
    // 40 brings the reserved total to exactly 100, which is accepted.
    QVERIFY(
        !chain->submitRawTransaction(rawTransaction(transfer("velm1alice", "velm1bob", 40, 0, 1))).isError());
    node.advanceBlocks(1);
    // Both pending transfers were included: alice has 0, bob has 100.
    QCOMPARE(node.balance("velm1alice"), quint64(0));
    QCOMPARE(node.balance("velm1bob"), quint64(100));
    QCOMPARE(chain->nonce("velm1alice", false), 2);
    // With the nonce now at 2, a new transfer at nonce 1 is refused as too low.
    QCOMPARE(
        chain->submitRawTransaction(rawTransaction(transfer("velm1alice", "velm1bob", 0, 0, 1))).errorMessage,
        QStringLiteral("nonce too low"));
}

void LocalNodeTest::dropAndEvict()
{
    LocalNode node;
    QVERIFY(node.listen());
    node.setBalance("velm1alice", 100);
    // Two transfers of 50 at nonces 0 and 1 reserve all of alice's 100.
    const QString dropped =
        node.chain()
            ->submitRawTransaction(rawTransaction(transfer("velm1alice", "velm1bob", 50, 0, 0)))
            .result.toString();
    const QString evicted =
        node.chain()
            ->submitRawTransaction(rawTransaction(transfer("velm1alice", "velm1bob", 50, 0, 1)))
            .result.toString();
    // Dropping goes through JSON-RPC and evicting through the direct method; both apply to pending
    // transactions only.
    QCOMPARE(call(node, "localnet.dropTransaction", {dropped}).value("result").toBool(), true);
    QVERIFY(node.evictTransaction(evicted));
    QVERIFY(!node.dropTransaction(evicted)); // no longer pending
    // An unknown hash is reported as not dropped; no error is raised.
    QVERIFY(!node.dropTransaction("0xunknown"));

    QJsonObject status = call(node, "tx.getStatus", {dropped}).value("result").toObject();
    QCOMPARE(status.value("status").toString(), QStringLiteral("dropped"));
    // A dropped transaction's status carries a non-empty reason.
    QVERIFY(!status.value("reason").toString().isEmpty());
    status = call(node, "tx.getStatus", {evicted}).value("result").toObject();
    QCOMPARE(status.value("status").toString(), QStringLiteral("evicted"));
    // A hash the node never saw reads as not_found.
    QCOMPARE(call(node, "tx.getStatus", {"0x1234"}).value("result").toObject().value("status").toString(),
             QStringLiteral("not_found"));

    node.advanceBlocks(1);
    QCOMPARE(node.balance("velm1alice"), quint64(100));
    // The next block includes neither transaction, so alice keeps 100.
    QVERIFY(node.chain()->head().transactions.isEmpty());
    // The reserved funds are free again.
    QVERIFY(!node.chain()
                 ->submitRawTransaction(rawTransaction(transfer("velm1alice", "velm1bob", 100, 0, 0)))
                 .isError());
}

void LocalNodeTest::reorganisationFates_data()
{
    QTest::addColumn<int>("fate");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("aliceAfter");

    // Amount 30 with fee 10 costs alice 40. Re-included, she has 60 and bob 30; in the other two
    // fates she keeps 100 and bob gets nothing.
    QTest::newRow("re-included") << int(LocalChain::ReorgFate::Reinclude) << "confirmed" << 60;
    QTest::newRow("back to the mempool") << int(LocalChain::ReorgFate::ReturnToMempool) << "pending" << 100;
    QTest::newRow("dropped") << int(LocalChain::ReorgFate::Drop) << "dropped" << 100;
}

void LocalNodeTest::reorganisationFates()
{
    QFETCH(int, fate);
    QFETCH(QString, status);
    QFETCH(int, aliceAfter);
    LocalNode node;
    QVERIFY(node.listen());
    node.setBalance("velm1alice", 100);
    const QString hash =
        node.chain()
            ->submitRawTransaction(rawTransaction(transfer("velm1alice", "velm1bob", 30, 10, 0)))
            .result.toString();
    // The transaction is mined in block 1, then blocks 2 and 3 follow, with the head at 3.
    node.advanceBlocks(3);
    const QString oldAt1 = node.chain()->blockAt(1)->hash;
    const QString oldAt3 = node.chain()->blockAt(3)->hash;
    const QString genesis = node.chain()->blockAt(0)->hash;

    // Replacing block 1 rebuilds it and every block after it, so block 3's hash changes too while
    // genesis stays the same.
    QVERIFY(node.replaceBlock(1, LocalChain::ReorgFate(fate)));
    QVERIFY(node.chain()->blockAt(1)->hash != oldAt1);
    QVERIFY(node.chain()->blockAt(3)->hash != oldAt3);
    QCOMPARE(node.chain()->blockAt(0)->hash, genesis);
    // The rebuilt chain still links: block 2's parent is the new block 1.
    QCOMPARE(node.chain()->blockAt(2)->parentHash, node.chain()->blockAt(1)->hash);
    // The height is unchanged; only the blocks from 1 onward are new.
    QCOMPARE(node.headHeight(), 3);

    const QJsonObject reply = call(node, "tx.getStatus", {hash}).value("result").toObject();
    QCOMPARE(reply.value("status").toString(), status);
    QCOMPARE(node.balance("velm1alice"), quint64(aliceAfter));
    QCOMPARE(node.balance("velm1bob"), quint64(aliceAfter == 100 ? 0 : 30));
    if (status == "confirmed") {
        // A re-included transaction points at the new block 1, not the replaced one.
        QCOMPARE(reply.value("included_in_block_hash").toString(), node.chain()->blockAt(1)->hash);
        QCOMPARE(reply.value("included_height").toInt(), 1);
    }
    // Replacing genesis, or a height above the head at 3, is refused.
    QVERIFY(!node.replaceBlock(0));
    QVERIFY(!node.replaceBlock(4));
}

void LocalNodeTest::blocksAndHead()
{
    LocalNode node;
    QVERIFY(node.listen());
    QJsonObject head = call(node, "chain.getHead").value("result").toObject();
    QCOMPARE(head.value("height").toInt(), 0);
    const QString genesis = head.value("hash").toString();
    node.advanceBlocks(2);
    head = call(node, "chain.getHead").value("result").toObject();
    QCOMPARE(head.value("height").toInt(), 2);
    QVERIFY(head.value("hash").toString() != genesis);
    // Block numbers are accepted as hex text such as "0x1", as decimal text, or as "latest".
    QCOMPARE(call(node, "chain.getBlockByNumber", {"0x1", false})
                 .value("result")
                 .toObject()
                 .value("height")
                 .toInt(),
             1);
    QCOMPARE(call(node, "chain.getBlockByNumber", {"latest", false}).value("result").toObject().value("hash"),
             head.value("hash"));
    // A height past the head gives a null result, not an error.
    QCOMPARE(call(node, "chain.getBlockByNumber", {"9", false}).value("result"), QJsonValue());
    const QJsonObject byHash =
        call(node, "chain.getBlockByHash", {genesis, false}).value("result").toObject();
    QCOMPARE(byHash.value("height").toInt(), 0);
    // min_gas_price reads 1 until setMinGasPrice changes it.
    QCOMPARE(call(node, "chain.getParams").value("result").toObject().value("min_gas_price").toInt(), 1);
    node.setMinGasPrice(7);
    QCOMPARE(call(node, "chain.getParams").value("result").toObject().value("min_gas_price").toInt(), 7);
    // sync.getStatus returns false until a status object is set.
    QCOMPARE(call(node, "sync.getStatus").value("result"), QJsonValue(false));
    node.setSyncStatus(QJsonObject{{"currentBlock", 1}});
    QVERIFY(call(node, "sync.getStatus").value("result").isObject());
}

void LocalNodeTest::controlsOverJsonRpc()
{
    LocalNode node;
    QVERIFY(node.listen());
    // The largest quint64 value, passed as text, is kept exactly; a JSON number (a double) could
    // not hold it exactly.
    QCOMPARE(
        call(node, "localnet.setBalance", {"velm1carol", "18446744073709551615"}).value("result").toBool(),
        true);
    QCOMPARE(node.balance("velm1carol"), quint64(18446744073709551615ULL));
    // A plain JSON number is also accepted as a balance.
    QCOMPARE(call(node, "localnet.setBalance", {"velm1carol", 5}).value("result").toBool(), true);
    QCOMPARE(node.balance("velm1carol"), quint64(5));
    // Negative text is rejected with invalid params.
    QCOMPARE(call(node, "localnet.setBalance", {"velm1carol", "-5"})
                 .value("error")
                 .toObject()
                 .value("code")
                 .toInt(),
             -32602);
    // advanceBlocks returns the new head: 4 after four blocks.
    QCOMPARE(call(node, "localnet.advanceBlocks", {4}).value("result").toObject().value("height").toInt(), 4);
    // With no params it adds one block, taking the head from 4 to 5.
    QCOMPARE(call(node, "localnet.advanceBlocks").value("result").toObject().value("height").toInt(), 5);
    const QString before = node.chain()->blockAt(2)->hash;
    // The fate is given as text ("mempool" here), and the result is the replacement block's hash.
    const QString replaced = call(node, "localnet.replaceBlock", {2, "mempool"}).value("result").toString();
    QVERIFY(!replaced.isEmpty());
    QVERIFY(replaced != before);
    QCOMPARE(replaced, node.chain()->blockAt(2)->hash);
    // A fate name the node does not know is an invalid-params error.
    QCOMPARE(
        call(node, "localnet.replaceBlock", {2, "sideways"}).value("error").toObject().value("code").toInt(),
        -32602);
    // Evicting an unknown hash gives false, not an error.
    QCOMPARE(call(node, "localnet.evictTransaction", {"0xnone"}).value("result").toBool(), false);
}

void LocalNodeTest::startingBalanceForUnseenAddresses()
{
    LocalNode node;
    QVERIFY(node.listen());
    // Before a starting balance is set, an unseen address holds 0.
    QCOMPARE(node.balance("velm1new"), quint64(0));
    // From here, any address not seen before starts with 1000.
    node.setStartingBalance(1000);
    QCOMPARE(call(node, "state.getBalance", {"velm1new", "latest"}).value("result").toString(),
             QStringLiteral("1000"));
    QVERIFY(!node.chain()
                 ->submitRawTransaction(rawTransaction(transfer("velm1new", "velm1other", 400, 0, 0)))
                 .isError());
    node.advanceBlocks(1);
    QCOMPARE(node.balance("velm1new"), quint64(600));
    // velm1other was also unseen, so it starts at 1000 and gets 400, giving 1400. The sender pays
    // 400 and a fee of 0, leaving 600.
    QCOMPARE(node.balance("velm1other"), quint64(1400));
}

VELMORA_TEST_GUILESS_MAIN(LocalNodeTest)
#include "LocalNodeTest.moc"
