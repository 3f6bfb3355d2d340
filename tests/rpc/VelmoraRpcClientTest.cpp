#include "rpc/VelmoraRpcClient.h"
#include "localnet/LocalNode.h"
#include "rpc/RpcReply.h"

#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace {

// A host name that can never resolve and is refused before any lookup
// leaves the machine: longer than a DNS name may be.
QString unresolvableHost()
{
    QStringList labels;
    for (int i = 0; i < 5; ++i)
        labels.append(QString(60, QLatin1Char('q')));
    return labels.join(QLatin1Char('.'));
}

RpcReply* waitFor(RpcReply* reply)
{
    QSignalSpy spy(reply, &RpcReply::finished);
    if (!reply->done)
        spy.wait(20000);
    return reply;
}

} // namespace

class VelmoraRpcClientTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void requestIdsAndBody();
    void authorisationOnlyWithUserName_data();
    void authorisationOnlyWithUserName();
    void failuresWordedAfterRetries_data();
    void failuresWordedAfterRetries();
    void transferTimeoutReadsAsTimeout();
    void tricklingAnswerEndsByTheTimeout();
    void recoversWhenARetrySucceeds();
    void retryPolicyBounds();
    void syncOverallTimeout();
    void syncTimerEndsAStuckExchange();
    void syncResults_data();
    void syncResults();
    void longNodeTextsAreBounded();
    void syncCallsNeverEmitError();
    void clientSignalsComeBeforeTheCallersHandler();
    void destroyingAReplyCancelsItsRetry();
    void asyncMethods_data();
    void asyncMethods();
    void syncHelpers();
    void statusFallbackChain_data();
    void statusFallbackChain();

private:
    LocalNode* node = nullptr;
    VelmoraRpcClient* client = nullptr;
};

void VelmoraRpcClientTest::init()
{
    node = new LocalNode;
    QVERIFY(node->listen());
    client = new VelmoraRpcClient;
    client->setEndpoint(node->url());
    client->setRetryPolicy(2, 1);
}

void VelmoraRpcClientTest::cleanup()
{
    delete client;
    client = nullptr;
    delete node;
    node = nullptr;
}

void VelmoraRpcClientTest::requestIdsAndBody()
{
    VelmoraRpcClient fresh;
    fresh.setEndpoint(node->url());
    RpcReply* reply = waitFor(fresh.call("chain.getChainId"));
    QCOMPARE(reply->networkError, 0);
    fresh.rpcCallSync("state.getBalance", QJsonArray{"velm1a", "latest"});
    waitFor(fresh.getBlockByNumber("7", true));

    const QList<LocalNode::Request> log = node->requests();
    QCOMPARE(log.size(), 3);
    QCOMPARE(log.at(0).body,
             QByteArray(R"({"id":1,"jsonrpc":"2.0","method":"chain.getChainId","params":[]})"));
    QCOMPARE(
        log.at(1).body,
        QByteArray(R"({"id":2,"jsonrpc":"2.0","method":"state.getBalance","params":["velm1a","latest"]})"));
    QCOMPARE(log.at(2).body,
             QByteArray(R"({"id":3,"jsonrpc":"2.0","method":"chain.getBlockByNumber","params":["7",true]})"));
    QCOMPARE(log.at(0).httpMethod, QByteArray("POST"));
    QCOMPARE(log.at(0).path, QByteArray("/rpc"));
    QCOMPARE(log.at(0).header("content-type"), QByteArray("application/json"));
    QCOMPARE(fresh.nextId(), 4);
    QCOMPARE(fresh.nextId(), 5);
    // A params value that is not an array goes out as given.
    waitFor(fresh.call("node.ping", QJsonObject{{"k", 1}}));
    QCOMPARE(node->requests().last().body,
             QByteArray(R"({"id":6,"jsonrpc":"2.0","method":"node.ping","params":{"k":1}})"));
}

void VelmoraRpcClientTest::authorisationOnlyWithUserName_data()
{
    QTest::addColumn<QString>("userInfo");
    QTest::addColumn<QByteArray>("header");

    QTest::newRow("none") << "" << QByteArray();
    QTest::newRow("user and password")
        << "alice:s3cret@" << QByteArray("Basic ") + QByteArray("alice:s3cret").toBase64();
    QTest::newRow("user only") << "bob@" << QByteArray("Basic ") + QByteArray("bob:").toBase64();
    QTest::newRow("encoded characters decoded")
        << "al%40ce:p%3As%20s@" << QByteArray("Basic ") + QByteArray("al@ce:p:s s").toBase64();
    QTest::newRow("password without user") << ":lonely@" << QByteArray();
}

void VelmoraRpcClientTest::authorisationOnlyWithUserName()
{
    QFETCH(QString, userInfo);
    QFETCH(QByteArray, header);
    LogCapture log;
    VelmoraRpcClient fresh;
    fresh.setEndpoint(QStringLiteral("http://") + userInfo +
                      QStringLiteral("127.0.0.1:%1/rpc").arg(node->port()));
    QCOMPARE(fresh.endpoint, QUrl(node->url()));
    RpcReply* reply = waitFor(fresh.getChainId());
    QCOMPARE(reply->networkError, 0);
    fresh.rpcCallSync("node.ping", QJsonArray());
    for (const LocalNode::Request& request : node->requests()) {
        QCOMPARE(request.header("authorization"), header);
        QCOMPARE(request.headers.contains("authorization"), !header.isEmpty());
    }
    QVERIFY(log.allText().contains("RPC endpoint set to:"));
    for (const char* secret : {"alice", "s3cret", "al@ce", "al%40ce", "lonely", "bob"})
        QVERIFY2(!log.allText().contains(QLatin1String(secret)), qPrintable(log.allText()));
}

void VelmoraRpcClientTest::failuresWordedAfterRetries_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("posts");

    QTest::newRow("503") << "" << 503 << QByteArray("Service Unavailable")
                         << int(QNetworkReply::ServiceUnavailableError)
                         << "Hosted RPC unavailable (HTTP 503 Service Unavailable)." << 3;
    QTest::newRow("503 without reason")
        << "" << 503 << QByteArray() << int(QNetworkReply::ServiceUnavailableError)
        << "Hosted RPC unavailable (HTTP 503)." << 3;
    QTest::newRow("429") << "" << 429 << QByteArray("Too Many Requests")
                         << int(QNetworkReply::UnknownContentError)
                         << "Hosted RPC rate limited the request (HTTP 429 Too Many Requests)." << 3;
    QTest::newRow("404") << "" << 404 << QByteArray("Not Found") << int(QNetworkReply::ContentNotFoundError)
                         << "Hosted RPC request failed (HTTP 404 Not Found)." << 3;
    QTest::newRow("unresolvable host")
        << QStringLiteral("http://%1:1/rpc").arg(unresolvableHost()) << 0 << QByteArray()
        << int(QNetworkReply::HostNotFoundError) << "Could not resolve the hosted RPC hostname." << 0;
}

void VelmoraRpcClientTest::failuresWordedAfterRetries()
{
    QFETCH(QString, endpoint);
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(int, posts);
    if (!endpoint.isEmpty())
        client->setEndpoint(endpoint);
    if (status)
        node->setHttpStatus(QString(), status, reason);
    QSignalSpy errors(client, &VelmoraRpcClient::error);
    RpcReply* reply = waitFor(client->getChainId());
    QVERIFY(reply->done);
    QCOMPARE(reply->networkError, code);
    QCOMPARE(reply->errorMessage, message);
    QCOMPARE(reply->httpStatus, status);
    QCOMPARE(reply->httpReason, QString::fromLatin1(reason));
    QCOMPARE(reply->attempt, 3);
    QCOMPARE(node->requestCount("chain.getChainId"), posts);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), message);
    if (status)
        QCOMPARE(reply->responseBody, reason + '\n');
}

void VelmoraRpcClientTest::transferTimeoutReadsAsTimeout()
{
    // An exchange the node never answers ends by the per-attempt time-out;
    // Qt reports that as a cancellation, users must read a time-out.
    node->setSilent(true);
    client->timeoutMs = 150;
    client->setRetryPolicy(1, 1);
    RpcReply* reply = waitFor(client->ping());
    QVERIFY(reply->done);
    QCOMPARE(reply->networkError, int(QNetworkReply::TimeoutError));
    QCOMPARE(reply->errorMessage, QStringLiteral("Hosted RPC request timed out."));
    QCOMPARE(reply->httpStatus, 0);
    QCOMPARE(reply->attempt, 2);
    QTRY_COMPARE(node->requestCount("node.ping"), 2);
}

void VelmoraRpcClientTest::tricklingAnswerEndsByTheTimeout()
{
    // Qt's transfer time-out starts again with every byte; a node that
    // trickles its answer must still not hold an attempt past the time-out
    // counted from the attempt's start. Each retry gets its own.
    node->setTrickling("state.getBalance", 20);
    client->timeoutMs = 300;
    client->setRetryPolicy(1, 1);
    QSignalSpy errors(client, &VelmoraRpcClient::error);
    RpcReply* reply = waitFor(client->getBalance(QStringLiteral("velm1a"), QStringLiteral("latest")));
    QVERIFY(reply->done);
    QCOMPARE(reply->networkError, int(QNetworkReply::TimeoutError));
    QCOMPARE(reply->errorMessage, QStringLiteral("Hosted RPC request timed out."));
    QCOMPARE(reply->httpStatus, 0);
    QVERIFY(reply->responseBody.isEmpty());
    QCOMPARE(reply->attempt, 2);
    QCOMPARE(node->requestCount("state.getBalance"), 2);
    QCOMPARE(errors.count(), 1);
}

void VelmoraRpcClientTest::recoversWhenARetrySucceeds()
{
    node->setHttpStatus(QString(), 500, "Internal Server Error", 2);
    RpcReply* reply = waitFor(client->getChainId());
    QCOMPARE(reply->networkError, 0);
    QCOMPARE(reply->attempt, 3);
    QCOMPARE(reply->httpStatus, 200);
    QCOMPARE(QJsonDocument::fromJson(reply->responseBody).object().value("result").toInt(), 1);
    QCOMPARE(node->requestCount(), 3);
}

void VelmoraRpcClientTest::retryPolicyBounds()
{
    client->setRetryPolicy(-1, -5);
    node->setHttpStatus(QString(), 503, "Service Unavailable");
    RpcReply* reply = waitFor(client->getChainId());
    QCOMPARE(reply->attempt, 1);
    QCOMPARE(reply->maxRetries, 0);
    QCOMPARE(reply->retryDelayMs, 0);
    QCOMPARE(node->requestCount(), 1);
    // Replies made earlier keep the policy they were made with.
    client->setRetryPolicy(3, 7);
    QCOMPARE(reply->maxRetries, 0);
}

void VelmoraRpcClientTest::syncOverallTimeout()
{
    VelmoraRpcClient fresh;
    QCOMPARE(fresh.timeoutMs, 8000);
    QCOMPARE(fresh.syncTimeoutMs(), 25500);
    fresh.setTimeoutMs(3000);
    QCOMPARE(fresh.syncTimeoutMs(), 10500);
    fresh.setRetryPolicy(-1, -5);
    QCOMPARE(fresh.syncTimeoutMs(), 3000);
    fresh.setRetryPolicy(3, 100);
    QCOMPARE(fresh.syncTimeoutMs(), 3000 * 4 + 100 * 6);
    fresh.setTimeoutMs(2000000000);
    QCOMPARE(fresh.syncTimeoutMs(), INT_MAX);
}

void VelmoraRpcClientTest::syncTimerEndsAStuckExchange()
{
    // No transfer time-out at all: only the overall timer (here 3 x 20 ms of
    // back-off) can end the wait on a node that never answers.
    node->setSilent(true);
    client->timeoutMs = 0;
    client->setRetryPolicy(2, 20);
    QSignalSpy lost(client, &VelmoraRpcClient::disconnected);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("RPC call timed out:.*node.ping"));
    QCOMPARE(client->rpcCallSync("node.ping", QJsonArray()), QJsonValue());
    QCOMPARE(node->requestCount("node.ping"), 1);
    QCOMPARE(lost.count(), 0);
}

void VelmoraRpcClientTest::syncResults_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QJsonValue>("expected");
    QTest::addColumn<QString>("warning");

    QTest::newRow("result") << QByteArray(R"({"id":1,"result":{"a":[1,2]}})")
                            << QJsonValue(QJsonObject{{"a", QJsonArray{1, 2}}}) << "";
    QTest::newRow("result false") << QByteArray(R"({"result":false})") << QJsonValue(false) << "";
    QTest::newRow("error null beside a result")
        << QByteArray(R"({"error":null,"result":5})") << QJsonValue() << "RPC error 0: ";
    QTest::newRow("error object") << QByteArray(R"({"error":{"code":-32000,"message":"nope"}})")
                                  << QJsonValue() << "RPC error -32000: nope";
    QTest::newRow("array") << QByteArray(R"([{"result":5}])") << QJsonValue()
                           << "Invalid JSON-RPC response for";
    QTest::newRow("text") << QByteArray("hello") << QJsonValue() << "Invalid JSON-RPC response for";
    QTest::newRow("empty") << QByteArray() << QJsonValue() << "Invalid JSON-RPC response for";
    QTest::newRow("neither result nor error") << QByteArray(R"({"id":1})") << QJsonValue() << "";
}

void VelmoraRpcClientTest::syncResults()
{
    QFETCH(QByteArray, body);
    QFETCH(QJsonValue, expected);
    QFETCH(QString, warning);
    node->setRawBody("chain.getHead", body);
    QSignalSpy up(client, &VelmoraRpcClient::connected);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^" + QRegularExpression::escape(warning)));
    QTest::failOnWarning(QRegularExpression(".*"));
    QCOMPARE(client->rpcCallSync("chain.getHead", QJsonArray()), expected);
    // Any HTTP answer proves the node reachable.
    QCOMPARE(up.count(), 1);
}

// A node may send megabytes where a sentence is expected: the error signal
// carries 4 KiB of UTF-8 of it, the log a short excerpt and its size.
void VelmoraRpcClientTest::longNodeTextsAreBounded()
{
    const QByteArray reason(6000, 'r');
    node->setHttpStatus(QString(), 503, reason);
    QSignalSpy errors(client, &VelmoraRpcClient::error);
    {
        LogCapture log;
        RpcReply* reply = waitFor(client->getChainId());
        QCOMPARE(reply->errorMessage, QStringLiteral("Hosted RPC unavailable (HTTP 503 %1).").arg(QString::fromLatin1(reason)));
        QCOMPARE(errors.count(), 1);
        const QString prefix = QStringLiteral("Hosted RPC unavailable (HTTP 503 ");
        QCOMPARE(errors.at(0).at(0).toString(),
                 prefix + QString(4081 - prefix.size(), QLatin1Char('r')) + QStringLiteral("\n[cut at 4 KiB]"));
        const QString excerpt = prefix + QString(300 - prefix.size(), QLatin1Char('r'));
        QCOMPARE(log.texts(QtWarningMsg),
                 QStringList{QStringLiteral("RPC error for \"chain.getChainId\" : \"%1 [... %2 bytes]\"")
                                 .arg(excerpt)
                                 .arg(prefix.size() + reason.size() + 2)});
    }

    node->clearScripts();
    node->setError(QStringLiteral("chain.getHead"), -32000, QString(1024 * 1024, QLatin1Char('n')));
    LogCapture log;
    QCOMPARE(client->rpcCallSync("chain.getHead", QJsonArray()), QJsonValue());
    QCOMPARE(log.texts(QtWarningMsg),
             QStringList{QStringLiteral("RPC error -32000: %1 [... 1048576 bytes]").arg(QString(300, QLatin1Char('n')))});
}

void VelmoraRpcClientTest::syncCallsNeverEmitError()
{
    QSignalSpy errors(client, &VelmoraRpcClient::error);
    QSignalSpy up(client, &VelmoraRpcClient::connected);
    QSignalSpy down(client, &VelmoraRpcClient::disconnected);
    QCOMPARE(client->rpcCallSync("chain.getChainId", QJsonArray()), QJsonValue(1));
    QCOMPARE(up.count(), 1);
    node->setHttpStatus(QString(), 503, "Service Unavailable");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("RPC error for.*chain.getChainId.*HTTP 503"));
    QCOMPARE(client->rpcCallSync("chain.getChainId", QJsonArray()), QJsonValue());
    QCOMPARE(node->requestCount(), 4);
    QCOMPARE(down.count(), 1);
    QCOMPARE(errors.count(), 0);
}

void VelmoraRpcClientTest::clientSignalsComeBeforeTheCallersHandler()
{
    QStringList order;
    connect(client, &VelmoraRpcClient::connected, this, [&] { order << "connected"; });
    connect(client, &VelmoraRpcClient::disconnected, this, [&] { order << "disconnected"; });
    connect(client, &VelmoraRpcClient::error, this, [&](const QString& m) { order << "error:" + m; });
    auto run = [&](RpcReply* reply) {
        connect(reply, &RpcReply::finished, this, [&order, reply] {
            order << QStringLiteral("caller:%1").arg(reply->networkError);
            reply->deleteLater();
        });
        waitFor(reply);
    };

    // A JSON-RPC error inside a good HTTP exchange still counts as reachable.
    node->setError("chain.getChainId", -32601, "Method not found", 1);
    run(client->getChainId());
    QCOMPARE(order, QStringList({"connected", "caller:0"}));
    order.clear();
    run(client->getChainId());
    QCOMPARE(order, QStringList({"caller:0"}));
    order.clear();

    node->setHttpStatus(QString(), 503, "Service Unavailable", 3);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("RPC error for.*chain.getChainId"));
    run(client->getChainId());
    QCOMPARE(order,
             QStringList({"disconnected", "error:Hosted RPC unavailable (HTTP 503 Service Unavailable).",
                          QStringLiteral("caller:%1").arg(int(QNetworkReply::ServiceUnavailableError))}));
}

void VelmoraRpcClientTest::destroyingAReplyCancelsItsRetry()
{
    client->setRetryPolicy(2, 30);
    node->setHttpStatus(QString(), 503, "Service Unavailable");
    RpcReply* doomed = client->ping();
    QSignalSpy doomedFinished(doomed, &RpcReply::finished);
    // Runs right after the reply has scheduled its retry for the failed attempt.
    connect(doomed->currentReply.data(), &QNetworkReply::finished, this, [doomed] { delete doomed; });

    // A second exchange with the same back-off: once it has made its second
    // POST, the first one's retry would have been due too.
    RpcReply* witness = client->getHead();
    QTRY_COMPARE(node->requestCount("chain.getHead"), 2);
    QCOMPARE(node->requestCount("node.ping"), 1);
    QCOMPARE(doomedFinished.count(), 0);
    waitFor(witness);
    QCOMPARE(node->requestCount("node.ping"), 1);
}

void VelmoraRpcClientTest::asyncMethods_data()
{
    using Call = std::function<RpcReply*(VelmoraRpcClient*)>;
    QTest::addColumn<Call>("make");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonArray>("params");

    QTest::newRow("ping") << Call([](VelmoraRpcClient* c) { return c->ping(); }) << "node.ping"
                          << QJsonArray();
    QTest::newRow("chain id") << Call([](VelmoraRpcClient* c) { return c->getChainId(); })
                              << "chain.getChainId" << QJsonArray();
    QTest::newRow("head") << Call([](VelmoraRpcClient* c) { return c->getHead(); }) << "chain.getHead"
                          << QJsonArray();
    QTest::newRow("block by number") << Call([](VelmoraRpcClient* c) {
        return c->getBlockByNumber("12", false);
    }) << "chain.getBlockByNumber" << QJsonArray{"12", false};
    QTest::newRow("block by hash") << Call([](VelmoraRpcClient* c) {
        return c->getBlockByHash("0xab", true);
    }) << "chain.getBlockByHash" << QJsonArray{"0xab", true};
    QTest::newRow("sync") << Call([](VelmoraRpcClient* c) { return c->getSyncStatus(); }) << "sync.getStatus"
                          << QJsonArray();
    QTest::newRow("balance") << Call([](VelmoraRpcClient* c) { return c->getBalance("velm1a", "latest"); })
                             << "state.getBalance" << QJsonArray{"velm1a", "latest"};
    QTest::newRow("nonce") << Call([](VelmoraRpcClient* c) { return c->getNonce("velm1a", "pending"); })
                           << "state.getNonce" << QJsonArray{"velm1a", "pending"};
    QTest::newRow("raw tx") << Call([](VelmoraRpcClient* c) { return c->sendRawTransaction("00ff"); })
                            << "tx.sendRawTransaction" << QJsonArray{"00ff"};
    QTest::newRow("tx") << Call([](VelmoraRpcClient* c) { return c->getTransaction("0x1"); })
                        << "tx.getTransactionByHash" << QJsonArray{"0x1"};
    QTest::newRow("receipt") << Call([](VelmoraRpcClient* c) { return c->getReceipt("0x1"); })
                             << "tx.getTransactionReceipt" << QJsonArray{"0x1"};
    QTest::newRow("peers") << Call([](VelmoraRpcClient* c) { return c->listPeers(); }) << "p2p.listPeers"
                           << QJsonArray();
    QTest::newRow("peer count") << Call([](VelmoraRpcClient* c) { return c->getPeerCount(); })
                                << "p2p.peerCount" << QJsonArray();
    QTest::newRow("params") << Call([](VelmoraRpcClient* c) { return c->getChainParams(); })
                            << "chain.getParams" << QJsonArray();
}

void VelmoraRpcClientTest::asyncMethods()
{
    using Call = std::function<RpcReply*(VelmoraRpcClient*)>;
    QFETCH(Call, make);
    QFETCH(QString, method);
    QFETCH(QJsonArray, params);
    RpcReply* reply = waitFor(make(client));
    QVERIFY(reply->done);
    QCOMPARE(reply->parent(), client);
    QCOMPARE(node->requests().size(), 1);
    QCOMPARE(node->requests().at(0).method, method);
    QCOMPARE(node->requests().at(0).params, QJsonValue(params));
}

void VelmoraRpcClientTest::syncHelpers()
{
    node->advanceBlocks(3);
    const QJsonObject head = client->getHeadJson();
    QCOMPARE(head.value("height").toInt(), 3);
    const QJsonObject block = client->getBlockByNumberJson(2, false);
    QCOMPARE(block.value("height").toInt(), 2);
    QCOMPARE(node->requests().last().params, QJsonValue(QJsonArray{"2", false}));
    QCOMPARE(client->getBlockByNumberJson(99, false), QJsonObject());
    node->setResult("tx.getTransactionByHash", QJsonArray{1});
    QCOMPARE(client->getTransactionByHash("0x1"), QJsonObject());
    QCOMPARE(node->requests().last().params, QJsonValue(QJsonArray{"0x1"}));
}

Q_DECLARE_METATYPE(QList<QJsonValue>)

void VelmoraRpcClientTest::statusFallbackChain_data()
{
    // What each method answers: a result, or null for a JSON-RPC error.
    QTest::addColumn<QList<QJsonValue>>("answers");
    QTest::addColumn<QJsonObject>("expected");
    QTest::addColumn<QStringList>("asked");

    const QStringList all{"tx.getStatus", "tx.getTransactionStatus", "tx.getTransactionByHash"};
    const QJsonValue error = QJsonValue::Undefined;
    QTest::newRow("empty status object is final")
        << QList<QJsonValue>{QJsonObject(), error, error} << QJsonObject() << QStringList{"tx.getStatus"};
    QTest::newRow("status object") << QList<QJsonValue>{QJsonObject{{"status", "pending"}}, error, error}
                                   << QJsonObject{{"status", "pending"}} << QStringList{"tx.getStatus"};
    QTest::newRow("second method") << QList<QJsonValue>{error, QJsonObject{{"state", "mined"}}, error}
                                   << QJsonObject{{"state", "mined"}} << all.mid(0, 2);
    QTest::newRow("status not an object")
        << QList<QJsonValue>{QJsonValue("pending"), QJsonObject{{"x", 1}}, error} << QJsonObject{{"x", 1}}
        << all.mid(0, 2);
    QTest::newRow("mined transaction")
        << QList<QJsonValue>{error, error,
                             QJsonObject{{"hash", "0x1"}, {"blockHash", "0xb"}, {"blockNumber", 4}}}
        << QJsonObject{{"status", "confirmed"}, {"blockHash", "0xb"}, {"blockNumber", 4}} << all;
    QTest::newRow("mined, number only") << QList<QJsonValue>{error, error, QJsonObject{{"blockNumber", 4}}}
                                        << QJsonObject{{"status", "confirmed"}, {"blockNumber", 4}} << all;
    QTest::newRow("null block fields name no block")
        << QList<QJsonValue>{error, error,
                             QJsonObject{{"hash", "0x1"}, {"blockHash", QJsonValue()}, {"blockNumber", QJsonValue()}}}
        << QJsonObject{{"status", "pending"}} << all;
    QTest::newRow("null hash beside a number")
        << QList<QJsonValue>{error, error, QJsonObject{{"blockHash", QJsonValue()}, {"blockNumber", "0x4"}}}
        << QJsonObject{{"status", "confirmed"}, {"blockNumber", "0x4"}} << all;
    QTest::newRow("pending transaction") << QList<QJsonValue>{error, error, QJsonObject{{"hash", "0x1"}}}
                                         << QJsonObject{{"status", "pending"}} << all;
    QTest::newRow("empty transaction")
        << QList<QJsonValue>{error, error, QJsonObject()} << QJsonObject() << all;
    QTest::newRow("nothing known") << QList<QJsonValue>{error, error, QJsonValue()} << QJsonObject() << all;
}

void VelmoraRpcClientTest::statusFallbackChain()
{
    QFETCH(QList<QJsonValue>, answers);
    QFETCH(QJsonObject, expected);
    QFETCH(QStringList, asked);
    const QStringList methods{"tx.getStatus", "tx.getTransactionStatus", "tx.getTransactionByHash"};
    for (int i = 0; i < 3; ++i) {
        if (answers.at(i).isUndefined())
            node->setError(methods.at(i), -32601, "Method not found");
        else
            node->setResult(methods.at(i), answers.at(i));
    }
    QCOMPARE(client->getTransactionStatusByHash("0xabc"), expected);
    QStringList seen;
    for (const LocalNode::Request& request : node->requests()) {
        seen << request.method;
        QCOMPARE(request.params, QJsonValue(QJsonArray{"0xabc"}));
    }
    QCOMPARE(seen, asked);
}

VELMORA_TEST_GUILESS_MAIN(VelmoraRpcClientTest)
#include "VelmoraRpcClientTest.moc"
