#pragma once

#include "localnet/LoopbackHttpServer.h"
#include "localnet/RequestLog.h"
#include "localnet/ScriptedAnswers.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// The mining pool's HTTP statistics service on 127.0.0.1 (HTTP/1.1,
// keep-alive, several connections): GET /api/mining/status, /api/miners,
// /api/uvo/stats and /api/uvo/pool/list answer from a small pool model.
// Tests use it in-process: every request is logged, answers can be scripted
// per path (JSON, raw bodies, HTTP statuses, redirects), held back until
// released, or never given. The velmora-localnet program serves the same pool.
// The miner stand-in registers its worker with POST /localnet/workers while
// it runs and drops it with POST /localnet/workers/drop (see the README).
class LocalPool : public QObject
{
    Q_OBJECT

public:
    using Request = LoopbackHttpServer::Request;
    using Response = LoopbackHttpServer::Response;

    using Script = std::function<Response(const Request&)>;

    static const QString StatusPath;      // /api/mining/status
    static const QString MinersPath;      // /api/miners
    static const QString UvoStatsPath;    // /api/uvo/stats
    static const QString PoolListPath;    // /api/uvo/pool/list
    static const QString WorkersPath;     // /localnet/workers (POST)
    static const QString WorkersDropPath; // /localnet/workers/drop (POST)

    explicit LocalPool(QObject* parent = nullptr);
    ~LocalPool() override;

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool listen(quint16 port = 0) { return http.listen(port); }
    void close() { http.close(); }
    quint16 port() const { return http.port(); }
    QString url() const; // http://127.0.0.1:<port>, the pool's base URL
    QString errorString() const { return http.errorString(); }

    QList<Request> requests() const { return log.all(); }
    int requestCount(const QString& path = QString()) const;
    void clearRequests() { log.clear(); }
    void setRequestLogLimit(int entries) { log.setLimit(entries); }

    // The pool model behind the unscripted answers.
    void setPoolHashrate(double hashesPerSecond) { poolHashrate = hashesPerSecond; }
    // Counters of the "health.accounting" object: accepted_blocks, accepted_shares,
    // paid_out_total (base units), workers_with_balance (left out when negative).
    void setAccounting(qint64 blocks, qint64 shares, qint64 paidOutBaseUnits, qint64 workersWithBalance);
    // Miners: {"address", "worker_id", "hashrate_1h", "hashrate_15m"} objects.
    void setMiners(const QJsonArray& items) { miners = items; }
    // Workers registered by running miner stand-ins, each until dropped or its lease ends;
    // the miners reply lists them after the model's own.
    QJsonArray registeredWorkers() const;
    void setUvoStats(qint64 contributors, qint64 trainingRuns, qint64 jobsVerified);
    // Pools: {"pool_id", ...} objects; the dashboard joins the first.
    void setTrainingPools(const QJsonArray& pools) { trainingPools = pools; }
    // One step of pool activity: shares, sometimes a block and a payout.
    void advance();
    // Advances the model every `ms` milliseconds (0: only when asked).
    void setActivityInterval(int ms);

    QJsonObject miningStatus() const;
    QJsonObject minersReply() const;
    QJsonObject uvoStats() const;
    QJsonObject poolList() const;

    // Scripted answers. An empty path matches every request. A script answers
    // the next `times` matching requests (-1: until cleared), path scripts before catch-all ones.
    void script(const QString& path, const Script& answer, int times = -1);
    void setJson(const QString& path, const QJsonValue& document, int times = -1);
    void setRawBody(const QString& path, const QByteArray& body, int times = -1);
    void setHttpStatus(const QString& path, int status, const QByteArray& reason, int times = -1);
    void setRedirect(const QString& path, const QByteArray& location, int times = -1);
    void clearScripts();

    // Silent: requests are read and logged but never answered.
    void setSilent(bool silent) { silentMode = silent; }
    // Holding: answers for the path (empty: all) wait until released.
    void setHolding(const QString& path, bool hold) { http.setHolding(path, hold); }
    int heldCount() const { return http.heldCount(); }
    void releaseHeld(int count = -1) { http.releaseHeld(count); }

Q_SIGNALS:
    void requestReceived(const QString& path);
    void answerHeld(const QString& path);

private:
    void onRequest(const Request& request, const LoopbackHttpServer::Ticket& ticket);
    Response answer(const Request& request, const QString& path);
    Response registerWorker(const Request& request);
    Response dropWorker(const Request& request);

    // http and activityTimer are children as well as members, so moving the pool to a thread moves them too.
    LoopbackHttpServer http;
    RequestLog<Request> log;
    ScriptedAnswers<Request> scripts;
    bool silentMode = false;
    QTimer activityTimer;

    double poolHashrate = 0;
    qint64 acceptedBlocks = 0;
    qint64 acceptedShares = 0;
    qint64 paidOutTotal = 0;
    qint64 workersWithBalance = -1;
    QJsonArray miners;
    qint64 contributors = 0;
    qint64 trainingRunsTotal = 0;
    qint64 jobsVerified = 0;
    QJsonArray trainingPools;
    quint64 steps = 0;

    struct Worker
    {
        QJsonObject item;
        QDeadlineTimer lease;
    };
    QList<Worker> workers;
};
