/*
 * Serves a small mining pool's statistics over a loopback HTTP server. The server hands each
 * parsed request to onRequest, which logs it and emits requestReceived. Unless silent, it then
 * builds an answer and returns it with the path as the key that the server uses for holding and
 * trickling. answer tries scripted answers first, then the two POST worker routes, then the GET
 * endpoints built from plain model fields. The model changes only through its setters and
 * advance(), which runs by hand or on activityTimer. Registered workers carry a lease deadline:
 * expired ones are filtered out of replies and pruned at the next registration.
 */
#include "localnet/LocalPool.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A day: far beyond any renewal a miner stand-in makes, and far inside qint64.
constexpr qint64 kMaxLeaseMs = 24LL * 3600 * 1000;

// Arrays serialize as arrays; every other value goes through toObject(), so a number, string or
// null is written as "{}".
QByteArray compact(const QJsonValue& value)
{
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// Only the body is set: status, reason and content type stay at Response's defaults.
LocalPool::Response jsonResponse(const QJsonObject& object)
{
    LocalPool::Response response;
    response.body = compact(object);
    return response;
}

// Failures carry a JSON body too, so a client that ignored the status would still be fooled.
LocalPool::Response jsonError(int status, const QByteArray& reason, const QByteArray& message)
{
    LocalPool::Response response;
    response.status = status;
    response.reason = reason;
    response.body = "{\"error\":\"" + message + "\"}";
    return response;
}

} // namespace

// These are compared with the request path without its query, so "/api/miners?page=2" still
// matches MinersPath.
const QString LocalPool::StatusPath = QStringLiteral("/api/mining/status");
const QString LocalPool::MinersPath = QStringLiteral("/api/miners");
const QString LocalPool::UvoStatsPath = QStringLiteral("/api/uvo/stats");
const QString LocalPool::PoolListPath = QStringLiteral("/api/uvo/pool/list");
const QString LocalPool::WorkersPath = QStringLiteral("/localnet/workers");
const QString LocalPool::WorkersDropPath = QStringLiteral("/localnet/workers/drop");

LocalPool::LocalPool(QObject* parent)
    : QObject(parent), http([this](const Request& request,
                                   const LoopbackHttpServer::Ticket& ticket) { onRequest(request, ticket); },
                            this),
      activityTimer(this)
{
    // Signal-to-signal connection: holding is done by the server, and the pool only re-emits the
    // key.
    connect(&http, &LoopbackHttpServer::answerHeld, this, &LocalPool::answerHeld);
    connect(&activityTimer, &QTimer::timeout, this, &LocalPool::advance);
}

LocalPool::~LocalPool()
{
    // Closing here aborts open connections and drops held answers while the members they use still
    // exist.
    close();
}

QString LocalPool::url() const
{
    // port() is 0 when not listening, so the URL then ends in ":0".
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

int LocalPool::requestCount(const QString& path) const
{
    // An empty path counts every entry the log still holds; otherwise the match is exact on the
    // decoded path, so "/api/miners/" does not count for MinersPath.
    if (path.isEmpty())
        return int(log.all().size());
    return log.count([&](const Request& request) { return QString::fromUtf8(request.path) == path; });
}

// A negative worker count leaves workers_with_balance out of miningStatus().
void LocalPool::setAccounting(qint64 blocks, qint64 shares, qint64 paidOutBaseUnits, qint64 workers)
{
    acceptedBlocks = blocks;
    acceptedShares = shares;
    paidOutTotal = paidOutBaseUnits;
    workersWithBalance = workers;
}

void LocalPool::setUvoStats(qint64 contributorCount, qint64 trainingRuns, qint64 verified)
{
    contributors = contributorCount;
    trainingRunsTotal = trainingRuns;
    jobsVerified = verified;
}

void LocalPool::advance()
{
    // A small, steady pool: a share every step from every miner, a block every
    // 20 steps paying 2 VLM out, a verified training job every 5 steps.
    ++steps;
    // Only the model's own miners count, not registered workers, and an empty list still adds one
    // share. With 3 miners, each step adds 3. At step 100 a block, a verified job and a training
    // run are all added, because 100 is a multiple of 20, 5 and 50.
    acceptedShares += qMax(1, int(miners.size()));
    if (steps % 20 == 0) {
        ++acceptedBlocks;
        paidOutTotal += 2000000000LL;
    }
    if (steps % 5 == 0)
        ++jobsVerified;
    if (steps % 50 == 0)
        ++trainingRunsTotal;
}

void LocalPool::setActivityInterval(int ms)
{
    if (ms <= 0) {
        activityTimer.stop();
        return;
    }
    // Calling start on a running timer restarts it with the new interval.
    activityTimer.start(ms);
}

QJsonObject LocalPool::miningStatus() const
{
    // The counters go into QJsonValue as doubles, so values above 2^53 lose precision in the
    // reply.
    QJsonObject accounting{{QStringLiteral("accepted_blocks"), acceptedBlocks},
                           {QStringLiteral("accepted_shares"), acceptedShares},
                           {QStringLiteral("paid_out_total"), paidOutTotal}};
    if (workersWithBalance >= 0)
        accounting.insert(QStringLiteral("workers_with_balance"), workersWithBalance);
    return QJsonObject{{QStringLiteral("pool_hashrate"), poolHashrate},
                       {QStringLiteral("health"), QJsonObject{{QStringLiteral("accounting"), accounting}}}};
}

QJsonObject LocalPool::minersReply() const
{
    // Starts from a copy of the model's miners so the registered workers are appended after them
    // without changing the stored list.
    QJsonArray items = miners;
    for (const QJsonValue& worker : registeredWorkers())
        items.append(worker);
    return QJsonObject{{QStringLiteral("items"), items}};
}

QJsonArray LocalPool::registeredWorkers() const
{
    QJsonArray live;
    for (const Worker& worker : workers) {
        // Expired leases are only skipped here; they stay in the list until registerWorker or
        // dropWorker removes them.
        if (!worker.lease.hasExpired())
            live.append(worker.item);
    }
    return live;
}

// {"address", "worker_id", "hashrate", "lease_ms"}: the worker is listed until
// dropped or until the lease runs out (a miner that was killed says nothing).
LocalPool::Response LocalPool::registerWorker(const Request& request)
{
    // A body that is not a JSON object parses to an empty object, so worker_id is empty and the
    // request gets 400.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString workerId = body.value(QStringLiteral("worker_id")).toString();
    const QString address = body.value(QStringLiteral("address")).toString();
    // A missing or non-numeric hashrate becomes 0, and it is reported as both hashrate_1h and
    // hashrate_15m.
    const double hashrate = body.value(QStringLiteral("hashrate")).toDouble();
    // Only a missing lease takes the default: text, null, a boolean or an
    // array is a malformed request, not a request for the default. Checked as
    // a double before it becomes an integer: 1e300 has no qint64.
    const QJsonValue leaseValue = body.value(QStringLiteral("lease_ms"));
    const double lease =
        leaseValue.isUndefined() ? 30000.0 : leaseValue.toDouble(std::numeric_limits<double>::quiet_NaN());
    if (workerId.isEmpty() || !std::isfinite(lease) || lease < 1 || lease > double(kMaxLeaseMs))
        return jsonError(400, "Bad Request", "worker_id and a lease_ms of 1 to 86400000 are needed");
    // The conversion truncates toward zero: 1500.9 gives 1500 ms, and 1.7 gives 1.
    const qint64 leaseMs = qint64(lease);
    // A worker registered again under the same id is replaced, renewed and moved to the end;
    // expired entries are swept in the same pass.
    workers.erase(std::remove_if(workers.begin(), workers.end(),
                                 [&](const Worker& w) {
                                     return w.lease.hasExpired() ||
                                            w.item.value(QStringLiteral("worker_id")).toString() == workerId;
                                 }),
                  workers.end());
    Worker worker;
    worker.item = QJsonObject{{QStringLiteral("address"), address},
                              {QStringLiteral("worker_id"), workerId},
                              {QStringLiteral("hashrate_1h"), hashrate},
                              {QStringLiteral("hashrate_15m"), hashrate}};
    // The deadline counts from this moment, so each registration renews the whole lease.
    worker.lease = QDeadlineTimer(leaseMs);
    workers.append(worker);
    return jsonResponse(QJsonObject{{QStringLiteral("ok"), true}});
}

LocalPool::Response LocalPool::dropWorker(const Request& request)
{
    const QString workerId =
        QJsonDocument::fromJson(request.body).object().value(QStringLiteral("worker_id")).toString();
    // An unparseable body or a missing id gives 400; an unknown id still gives ok with dropped
    // false.
    if (workerId.isEmpty())
        return jsonError(400, "Bad Request", "worker_id is needed");
    const auto before = workers.size();
    workers.erase(std::remove_if(workers.begin(), workers.end(),
                                 [&](const Worker& w) {
                                     // Leases are ignored here, so dropping a worker whose lease
                                     // already ran out but is still stored reports dropped true.
                                     return w.item.value(QStringLiteral("worker_id")).toString() == workerId;
                                 }),
                  workers.end());
    return jsonResponse(
        QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("dropped"), workers.size() < before}});
}

QJsonObject LocalPool::uvoStats() const
{
    return QJsonObject{{QStringLiteral("contributors"), contributors},
                       {QStringLiteral("training_runs_total"), trainingRunsTotal},
                       {QStringLiteral("jobs_verified"), jobsVerified}};
}

QJsonObject LocalPool::poolList() const
{
    return QJsonObject{{QStringLiteral("pools"), trainingPools}};
}

void LocalPool::script(const QString& path, const Script& answer, int times)
{
    // How `times` counts down and the order in which scripts match are left to the scripted-answer
    // store.
    scripts.add(path, answer, times);
}

void LocalPool::setJson(const QString& path, const QJsonValue& document, int times)
{
    // Goes through compact(), so a scalar document is served as "{}".
    setRawBody(path, compact(document), times);
}

void LocalPool::setRawBody(const QString& path, const QByteArray& body, int times)
{
    Response response;
    response.body = body;
    scripts.addFixed(path, response, times);
}

void LocalPool::setHttpStatus(const QString& path, int status, const QByteArray& reason, int times)
{
    // The reason phrase is used twice: as the status line's reason and as the JSON error message.
    scripts.addFixed(path, jsonError(status, reason, reason), times);
}

void LocalPool::setRedirect(const QString& path, const QByteArray& location, int times)
{
    Response response;
    // No body is given, so encode still writes Content-Length: 0.
    response.status = 302;
    response.reason = "Found";
    response.headers.append({"Location", location});
    scripts.addFixed(path, response, times);
}

void LocalPool::clearScripts()
{
    scripts.clear();
}

void LocalPool::onRequest(const Request& request, const LoopbackHttpServer::Ticket& ticket)
{
    // Logging and the signal come before the silent check, so unanswered requests are still
    // counted.
    log.append(request);
    const QString path = QString::fromUtf8(request.path);
    Q_EMIT requestReceived(path);
    // In silent mode the ticket is dropped. Its slot on the connection never becomes ready, so any
    // later answers on that connection wait behind it, and the idle timer will not close that
    // connection.
    if (silentMode)
        return;
    http.answer(ticket, answer(request, path), path);
}

LocalPool::Response LocalPool::answer(const Request& request, const QString& path)
{
    Response response;
    // Scripts come first, so they can override the POST worker routes and answer methods that
    // would otherwise get 405.
    if (scripts.take(path, request, &response))
        return response;
    if (request.httpMethod == "POST" && path == WorkersPath)
        return registerWorker(request);
    if (request.httpMethod == "POST" && path == WorkersDropPath)
        return dropWorker(request);
    // Every other method, HEAD included, gets 405 even on unknown paths: POST /nope answers 405,
    // not 404.
    if (request.httpMethod != "GET")
        return jsonError(405, "Method Not Allowed", "GET only");
    if (path == StatusPath)
        return jsonResponse(miningStatus());
    if (path == MinersPath)
        return jsonResponse(minersReply());
    if (path == UvoStatsPath)
        return jsonResponse(uvoStats());
    if (path == PoolListPath)
        return jsonResponse(poolList());
    return jsonError(404, "Not Found", "not found");
}
