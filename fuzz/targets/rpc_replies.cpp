// Answers of the hosted node, as HTTP responses from the local node to the
// wallet's own client: the reply object, the synchronous calls (result,
// transaction status with its fallbacks, head), balance and sync-status
// polling and the fee estimator's refresh all read the same answer.
#include "FuzzSupport.h"
#include "localnet/LocalNode.h"
#include "rpc/BalanceTracker.h"
#include "rpc/FeeEstimator.h"
#include "rpc/RpcReply.h"
#include "rpc/VelmoraRpcClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QJsonArray>

#include <memory>

namespace {

struct Rig
{
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<LocalNode> node;
    std::unique_ptr<VelmoraRpcClient> client;
    std::unique_ptr<BalanceTracker> tracker;
    std::unique_ptr<FeeEstimator> fees;
};

// Never destroyed: the process ends with libFuzzer's exit(), where taking
// down the application object after Qt's own globals crashes.
Rig& rig()
{
    static Rig* r = new Rig;
    return *r;
}

// HTTP statuses an input can pick with its first byte; most inputs get 200.
const int kStatuses[] = {200, 200, 200, 200, 500, 404, 429, 204, 301, 502};

// Runs the event loop until every asynchronous reply has been handled and deleted.
void settle()
{
    QElapsedTimer waited;
    waited.start();
    while (!rig().client->findChildren<RpcReply*>().isEmpty() && waited.elapsed() < 4000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    FuzzSupport::prepareEnvironment();
    Rig& r = rig();
    static int argc = 1;
    r.app = std::make_unique<QCoreApplication>(argc, *argv);
    r.node = std::make_unique<LocalNode>();
    if (!r.node->listen())
        FuzzSupport::fail("the local node cannot listen", r.node->errorString());
    r.client = std::make_unique<VelmoraRpcClient>();
    r.client->setEndpoint(r.node->url());
    r.client->setRetryPolicy(0, 0);
    r.client->timeoutMs = 2000;
    r.tracker = std::make_unique<BalanceTracker>(r.client.get());
    r.fees = std::make_unique<FeeEstimator>(r.client.get());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Rig& r = rig();
    const int status = kStatuses[data[0] % (sizeof(kStatuses) / sizeof(kStatuses[0]))];
    const QByteArray body = FuzzSupport::bytes(data + 1, size - 1);
    r.node->clearScripts();
    r.node->script(QString(), [status, body](const LocalNode::Request&) {
        LocalNode::Response response;
        response.status = status;
        response.reason = status == 200 ? QByteArray("OK") : QByteArray("Fuzzed");
        response.body = body;
        return response;
    });

    r.client->rpcCallSync(QStringLiteral("chain.getChainId"), QJsonArray());
    r.client->getTransactionStatusByHash(QStringLiteral("0xabc"));
    r.client->getHeadJson();
    r.client->getBlockByNumberJson(7, false);

    r.tracker->fetchBalance(QStringLiteral("velm1qqqq"));
    r.tracker->fetchSyncStatus();
    RpcReply* reply = r.client->getChainId();
    QObject::connect(reply, &RpcReply::finished, reply, &QObject::deleteLater);
    settle();

    r.fees->refreshBaseFee();
    if (r.fees->getBaseFee() < 1)
        FuzzSupport::fail("the fee estimator holds a base fee below 1");
    settle();
    r.node->clearRequests();
    return 0;
}
