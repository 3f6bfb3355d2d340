/*
 * Sends JSON-RPC requests to the hosted node in two ways: call returns an RpcReply that the caller
 * listens to, and rpcCallSync waits in a nested event loop and hands back the result value. Both
 * build the body with buildRequest and the HTTP request with buildNetworkRequest, and each reply
 * copies the client's current timeout and retry policy, so setEndpoint, setTimeoutMs and
 * setRetryPolicy only affect later calls. Each finished exchange feeds updateConnectionState,
 * which signals only when reachability changes. The named helpers only choose a method name and
 * its params.
 */
#include "rpc/VelmoraRpcClient.h"

#include "rpc/BoundedText.h"
#include "rpc/RpcReply.h"

#include <QDebug>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <climits>

VelmoraRpcClient::VelmoraRpcClient(QObject* parent)
    : QObject(parent), networkManager(new QNetworkAccessManager(this))
{
}

void VelmoraRpcClient::setEndpoint(const QString& url)
{
    // Credentials are taken out of the URL and sent as an Authorization header, so the endpoint
    // logged below carries no password.
    QUrl parsed(url, QUrl::TolerantMode);
    username = parsed.userName(QUrl::FullyDecoded);
    password = parsed.password(QUrl::FullyDecoded);
    parsed.setUserInfo(QString());
    endpoint = parsed;
    qDebug() << "RPC endpoint set to:" << endpoint.toString();
}

void VelmoraRpcClient::setRetryPolicy(int retries, int delayMs)
{
    // Negative values are raised to 0, so 0 retries means a single attempt.
    maxRetries = qMax(0, retries);
    retryDelayMs = qMax(0, delayMs);
}

void VelmoraRpcClient::setTimeoutMs(int milliseconds)
{
    // Not clamped; at 0 or below RpcReply starts no deadline of its own for an attempt.
    timeoutMs = milliseconds;
}

int VelmoraRpcClient::nextId()
{
    // Each request takes the next value; this code never matches a reply against its id.
    return idCounter++;
}

void VelmoraRpcClient::updateConnectionState(bool nowConnected)
{
    if (isConnected == nowConnected)
        return;
    isConnected = nowConnected;
    if (nowConnected)
        Q_EMIT connected();
    else
        Q_EMIT disconnected();
}

int VelmoraRpcClient::syncTimeoutMs() const
{
    const qint64 retries = maxRetries;
    // This is the longest a reply can run: every attempt may use the whole timeout, and retry k
    // waits k times the delay first. For example, a timeout of 5000, 2 retries and a delay of 1000
    // give 5000*3 + 1000*(1+2) = 18000 ms. The sum is done in 64 bits and then capped at INT_MAX.
    const qint64 total =
        qint64(timeoutMs) * (retries + 1) + qint64(retryDelayMs) * retries * (retries + 1) / 2;
    return int(qBound(qint64(0), total, qint64(INT_MAX)));
}

QJsonObject VelmoraRpcClient::buildRequest(const QString& method, const QJsonValue& params)
{
    QJsonObject request;
    request.insert(QStringLiteral("id"), nextId());
    request.insert(QStringLiteral("jsonrpc"), QStringLiteral("2.0"));
    request.insert(QStringLiteral("method"), method);
    request.insert(QStringLiteral("params"), params);
    return request;
}

QNetworkRequest VelmoraRpcClient::buildNetworkRequest() const
{
    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!username.isEmpty()) {
        // Basic authentication: "user:password" as UTF-8, then base64.
        const QByteArray credentials = (username + QLatin1Char(':') + password).toUtf8();
        request.setRawHeader(QByteArrayLiteral("Authorization"),
                             QByteArrayLiteral("Basic ") + credentials.toBase64());
    }
    // Qt restarts this timeout with every byte that arrives; RpcReply adds a fixed deadline for
    // each attempt on top of it.
    request.setTransferTimeout(timeoutMs);
    return request;
}

RpcReply* VelmoraRpcClient::createReply(const QJsonObject& request)
{
    const QByteArray body = QJsonDocument(request).toJson(QJsonDocument::Compact);
    // Parented to the client, so deleting the client deletes every reply still pending;
    // rpcCallSync relies on this.
    return new RpcReply(networkManager, buildNetworkRequest(), body, timeoutMs, maxRetries, retryDelayMs,
                        this);
}

RpcReply* VelmoraRpcClient::call(const QString& method, const QJsonValue& params)
{
    RpcReply* reply = createReply(buildRequest(method, params));
    qDebug() << "RPC request:" << method << "to" << endpoint.toString();
    // Connected before the caller can connect, so the reachability signals
    // for this reply come before any handler of the caller.
    connect(reply, &RpcReply::finished, this, [this, reply, method] { handleAsyncFinished(reply, method); });
    // Started only after the connect, so a failure that finishes the reply inside start() still
    // reaches handleAsyncFinished.
    reply->start();
    return reply;
}

RpcReply* VelmoraRpcClient::call(const QString& method)
{
    return call(method, QJsonArray());
}

void VelmoraRpcClient::handleAsyncFinished(RpcReply* reply, const QString& method)
{
    // Any non-zero code, including RpcReply::LocalFailure and HTTP error statuses that Qt reports,
    // marks the node as disconnected.
    if (reply->networkError != 0) {
        updateConnectionState(false);
        qWarning() << "RPC error for" << method << ":" << BoundedText::logged(reply->errorMessage);
        Q_EMIT error(BoundedText::shown(reply->errorMessage));
        return;
    }
    // A JSON-RPC error inside a successful HTTP exchange still means reachable.
    updateConnectionState(true);
}

// Returns null on every failure (transport, timeout, bad JSON, JSON-RPC error), so callers cannot
// tell a failure from a null result.
QJsonValue VelmoraRpcClient::rpcCallSync(const QString& method, const QJsonValue& params)
{
    // Guarded, because the wait below runs other events that may delete the client and, with it,
    // this reply.
    QPointer<RpcReply> reply = createReply(buildRequest(method, params));
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(reply.data(), &RpcReply::finished, &loop, &QEventLoop::quit);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The timer covers every attempt and retry delay, so it only fires if the reply overruns its
    // own limits.
    timer.start(syncTimeoutMs());
    reply->start();
    // A reply that finishes without reaching the network (no manager) has
    // already emitted; do not wait for a signal that will not come.
    if (!reply->done)
        loop.exec();

    if (!reply) {
        // The client's children went with it while we waited.
        qWarning() << "RPC reply missing for" << method;
        return QJsonValue();
    }
    if (!reply->done) {
        qWarning() << "RPC call timed out:" << method;
        // RpcReply's destructor aborts the network request, and its pending retry timer dies with
        // it.
        reply->deleteLater();
        return QJsonValue();
    }
    timer.stop();

    if (reply->networkError != 0) {
        qWarning() << "RPC error for" << method << ":" << BoundedText::logged(reply->errorMessage);
        // Deleted at once rather than later: inside this nested wait, deferred deletions would
        // pile up until the calling slot returns.
        RpcReply::releaseFinished(reply.data());
        updateConnectionState(false);
        return QJsonValue();
    }

    updateConnectionState(true);
    // Copied before the reply is released, since the body goes with it.
    const QByteArray body = reply->responseBody;
    RpcReply::releaseFinished(reply.data());

    // Bytes that are not valid JSON give a null document, which is not an object and is rejected
    // here.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        qWarning() << "Invalid JSON-RPC response for" << method;
        return QJsonValue();
    }
    const QJsonObject object = document.object();
    if (object.contains(QStringLiteral("error"))) {
        // Present at all counts, even as null: a node that fills both members
        // has not given a trustworthy result.
        const QJsonObject error = object.value(QStringLiteral("error")).toObject();
        // A missing or non-numeric code is logged as 0.
        qWarning().noquote() << QStringLiteral("RPC error %1: %2")
                                    .arg(QString::number(error.value(QStringLiteral("code")).toInt(0)),
                                         BoundedText::logged(error.value(QStringLiteral("message")).toString()));
        return QJsonValue();
    }
    // An absent member reads as undefined; callers are promised null.
    const QJsonValue result = object.value(QStringLiteral("result"));
    return result.isUndefined() ? QJsonValue() : result;
}

RpcReply* VelmoraRpcClient::ping()
{
    return call(QStringLiteral("node.ping"));
}

RpcReply* VelmoraRpcClient::getChainId()
{
    return call(QStringLiteral("chain.getChainId"));
}

RpcReply* VelmoraRpcClient::getHead()
{
    return call(QStringLiteral("chain.getHead"));
}

RpcReply* VelmoraRpcClient::getBlockByNumber(const QString& number, bool fullTransactions)
{
    // The block is named by a string, as the caller passed it.
    return call(QStringLiteral("chain.getBlockByNumber"), QJsonArray{number, fullTransactions});
}

RpcReply* VelmoraRpcClient::getBlockByHash(const QString& hash, bool fullTransactions)
{
    return call(QStringLiteral("chain.getBlockByHash"), QJsonArray{hash, fullTransactions});
}

RpcReply* VelmoraRpcClient::getSyncStatus()
{
    return call(QStringLiteral("sync.getStatus"));
}

RpcReply* VelmoraRpcClient::getBalance(const QString& address, const QString& blockTag)
{
    return call(QStringLiteral("state.getBalance"), QJsonArray{address, blockTag});
}

RpcReply* VelmoraRpcClient::getNonce(const QString& address, const QString& blockTag)
{
    return call(QStringLiteral("state.getNonce"), QJsonArray{address, blockTag});
}

RpcReply* VelmoraRpcClient::sendRawTransaction(const QString& rawTransaction)
{
    return call(QStringLiteral("tx.sendRawTransaction"), QJsonArray{rawTransaction});
}

RpcReply* VelmoraRpcClient::getTransaction(const QString& hash)
{
    return call(QStringLiteral("tx.getTransactionByHash"), QJsonArray{hash});
}

RpcReply* VelmoraRpcClient::getReceipt(const QString& hash)
{
    return call(QStringLiteral("tx.getTransactionReceipt"), QJsonArray{hash});
}

RpcReply* VelmoraRpcClient::listPeers()
{
    return call(QStringLiteral("p2p.listPeers"));
}

RpcReply* VelmoraRpcClient::getPeerCount()
{
    return call(QStringLiteral("p2p.peerCount"));
}

RpcReply* VelmoraRpcClient::getChainParams()
{
    return call(QStringLiteral("chain.getParams"));
}

QJsonObject VelmoraRpcClient::syncObject(const QString& method, const QJsonValue& params)
{
    return rpcCallSync(method, params).toObject();
}

QJsonObject VelmoraRpcClient::getHeadJson()
{
    return syncObject(QStringLiteral("chain.getHead"), QJsonArray());
}

QJsonObject VelmoraRpcClient::getBlockByNumberJson(qint64 height, bool fullTransactions)
{
    // The height is sent as a decimal string, e.g. 42 becomes "42".
    return syncObject(QStringLiteral("chain.getBlockByNumber"),
                      QJsonArray{QString::number(height), fullTransactions});
}

QJsonObject VelmoraRpcClient::getTransactionByHash(const QString& hash)
{
    return syncObject(QStringLiteral("tx.getTransactionByHash"), QJsonArray{hash});
}

QJsonObject VelmoraRpcClient::getTransactionStatusByHash(const QString& hash)
{
    // Three sources are tried in order: tx.getStatus, then tx.getTransactionStatus, then a status
    // built from the transaction itself. Each one is a full synchronous wait, so in the worst case
    // this takes three times syncTimeoutMs. Any non-object answer, including the null that marks a
    // failure, moves on to the next source.
    const QJsonValue status = rpcCallSync(QStringLiteral("tx.getStatus"), QJsonArray{hash});
    if (status.isObject())
        return status.toObject();

    const QJsonValue legacy = rpcCallSync(QStringLiteral("tx.getTransactionStatus"), QJsonArray{hash});
    if (legacy.isObject())
        return legacy.toObject();

    return statusFromTransaction(
        rpcCallSync(QStringLiteral("tx.getTransactionByHash"), QJsonArray{hash}).toObject());
}

QJsonObject VelmoraRpcClient::statusFromTransaction(const QJsonObject& tx)
{
    // No transaction, or a failed lookup, gives an empty object, not "pending".
    if (tx.isEmpty())
        return QJsonObject();
    QJsonObject result;
    bool mined = false;
    // Only non-null block members are copied, and any one of them counts as mined. For example,
    // {"blockHash":null,"blockNumber":"5"} gives {"blockNumber":"5","status":"confirmed"}.
    for (const QLatin1String key : {QLatin1String("blockHash"), QLatin1String("blockNumber")}) {
        const QJsonValue value = tx.value(key);
        // A node that has not mined it yet may still send the member, as null.
        if (value.isUndefined() || value.isNull())
            continue;
        mined = true;
        result.insert(key, value);
    }
    result.insert(QStringLiteral("status"), mined ? QStringLiteral("confirmed") : QStringLiteral("pending"));
    return result;
}
