#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkRequest;
class RpcReply;

// The application's one way to the hosted node: JSON-RPC 2.0 over HTTP(S)
// to one endpoint, with retries, user-facing failure wording and a
// reachability state. Main thread only.
class VelmoraRpcClient : public QObject
{
    Q_OBJECT

public:
    explicit VelmoraRpcClient(QObject* parent = nullptr);

    void setEndpoint(const QString& url);
    void setRetryPolicy(int maxRetries, int retryDelayMs);
    // The per-attempt transfer time-out of requests built from now on.
    void setTimeoutMs(int milliseconds);

    RpcReply* call(const QString& method, const QJsonValue& params);
    RpcReply* call(const QString& method);
    QJsonValue rpcCallSync(const QString& method, const QJsonValue& params);

    int nextId();
    void updateConnectionState(bool connected);

    // How long rpcCallSync waits in all: every attempt's time-out plus every
    // back-off wait of the current policy.
    int syncTimeoutMs() const;

    // Asynchronous calls; the caller owns the returned, started reply.
    RpcReply* ping();
    RpcReply* getChainId();
    RpcReply* getHead();
    RpcReply* getBlockByNumber(const QString& number, bool fullTransactions);
    RpcReply* getBlockByHash(const QString& hash, bool fullTransactions);
    RpcReply* getSyncStatus();
    RpcReply* getBalance(const QString& address, const QString& blockTag);
    RpcReply* getNonce(const QString& address, const QString& blockTag);
    RpcReply* sendRawTransaction(const QString& rawTransaction);
    RpcReply* getTransaction(const QString& hash);
    RpcReply* getReceipt(const QString& hash);
    RpcReply* listPeers();
    RpcReply* getPeerCount();
    RpcReply* getChainParams();

    // Synchronous calls: an object, or an empty one on any failure.
    QJsonObject getHeadJson();
    QJsonObject getBlockByNumberJson(qint64 height, bool fullTransactions);
    QJsonObject getTransactionByHash(const QString& hash);
    QJsonObject getTransactionStatusByHash(const QString& hash);

    // The status object made from a transaction object of
    // "tx.getTransactionByHash": "confirmed" with its block fields once it
    // names a block, else "pending"; empty for an empty object. Null block
    // fields name no block.
    static QJsonObject statusFromTransaction(const QJsonObject& tx);

Q_SIGNALS:
    void connected();
    void disconnected();
    void error(const QString& message);

private:
    QJsonObject buildRequest(const QString& method, const QJsonValue& params);
    QNetworkRequest buildNetworkRequest() const;
    RpcReply* createReply(const QJsonObject& request);
    void handleAsyncFinished(RpcReply* reply, const QString& method);
    QJsonObject syncObject(const QString& method, const QJsonValue& params);

    QNetworkAccessManager* networkManager = nullptr;

public:
    // Node URL without user information; the wallet engine reads it.
    QUrl endpoint;

private:
    QString username;
    QString password;

public:
    // Per-attempt transfer time-out; applies to requests built afterwards.
    int timeoutMs = 8000;

private:
    int maxRetries = 2;
    int retryDelayMs = 500;
    int idCounter = 1;
    bool isConnected = false;
};
