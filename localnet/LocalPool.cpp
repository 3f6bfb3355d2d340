#include "localnet/LocalPool.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <deque>

namespace {

constexpr int MaxHeaderBytes = 64 * 1024;
constexpr qint64 MaxBodyBytes = 1024 * 1024;

QByteArray compact(const QJsonValue& value)
{
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

LocalPool::Response jsonResponse(const QJsonObject& object)
{
    LocalPool::Response response;
    response.body = compact(object);
    return response;
}

} // namespace

const QString LocalPool::StatusPath = QStringLiteral("/api/mining/status");
const QString LocalPool::MinersPath = QStringLiteral("/api/miners");
const QString LocalPool::UvoStatsPath = QStringLiteral("/api/uvo/stats");
const QString LocalPool::PoolListPath = QStringLiteral("/api/uvo/pool/list");
const QString LocalPool::WorkersPath = QStringLiteral("/localnet/workers");
const QString LocalPool::WorkersDropPath = QStringLiteral("/localnet/workers/drop");

struct LocalPool::Connection
{
    struct Slot
    {
        quint64 id = 0;
        bool ready = false;
        bool closeAfter = false;
        QByteArray bytes;
    };

    QTcpSocket* socket = nullptr;
    QByteArray buffer;
    bool inBody = false;
    bool closing = false;
    qint64 contentLength = 0;
    bool closeAfter = false;
    Request pending;
    std::deque<Slot> answers;
    quint64 nextSlot = 1;
};

LocalPool::LocalPool(QObject* parent) : QObject(parent), server(new QTcpServer(this))
{
    connect(server, &QTcpServer::newConnection, this, &LocalPool::onNewConnection);
    connect(&activityTimer, &QTimer::timeout, this, &LocalPool::advance);
}

LocalPool::~LocalPool()
{
    close();
}

bool LocalPool::listen(quint16 port)
{
    return server->listen(QHostAddress::LocalHost, port);
}

void LocalPool::close()
{
    server->close();
    const auto open = connections;
    connections.clear();
    for (auto it = open.begin(); it != open.end(); ++it) {
        QTcpSocket* socket = it.key();
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    held.clear();
}

quint16 LocalPool::port() const
{
    return server->serverPort();
}

QString LocalPool::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QString LocalPool::errorString() const
{
    return server->errorString();
}

int LocalPool::requestCount(const QString& path) const
{
    if (path.isEmpty())
        return int(log.size());
    int count = 0;
    for (const Request& request : log) {
        if (QString::fromUtf8(request.path) == path)
            ++count;
    }
    return count;
}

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
    activityTimer.start(ms);
}

QJsonObject LocalPool::miningStatus() const
{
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
    QJsonArray items = miners;
    for (const QJsonValue& worker : registeredWorkers())
        items.append(worker);
    return QJsonObject{{QStringLiteral("items"), items}};
}

QJsonArray LocalPool::registeredWorkers() const
{
    QJsonArray live;
    for (const Worker& worker : workers) {
        if (!worker.lease.hasExpired())
            live.append(worker.item);
    }
    return live;
}

namespace {

LocalPool::Response badWorkerRequest(const QByteArray& why)
{
    LocalPool::Response response;
    response.status = 400;
    response.reason = "Bad Request";
    response.body = "{\"error\":\"" + why + "\"}";
    return response;
}

} // namespace

// {"address", "worker_id", "hashrate", "lease_ms"}: the worker is listed until
// dropped or until the lease runs out (a miner that was killed says nothing).
LocalPool::Response LocalPool::registerWorker(const Request& request)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString workerId = body.value(QStringLiteral("worker_id")).toString();
    const QString address = body.value(QStringLiteral("address")).toString();
    const double hashrate = body.value(QStringLiteral("hashrate")).toDouble();
    const qint64 leaseMs = qint64(body.value(QStringLiteral("lease_ms")).toDouble(30000));
    if (workerId.isEmpty() || leaseMs <= 0)
        return badWorkerRequest("worker_id and a positive lease_ms are needed");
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
    worker.lease = QDeadlineTimer(leaseMs);
    workers.append(worker);
    return jsonResponse(QJsonObject{{QStringLiteral("ok"), true}});
}

LocalPool::Response LocalPool::dropWorker(const Request& request)
{
    const QString workerId =
        QJsonDocument::fromJson(request.body).object().value(QStringLiteral("worker_id")).toString();
    if (workerId.isEmpty())
        return badWorkerRequest("worker_id is needed");
    const auto before = workers.size();
    workers.erase(std::remove_if(workers.begin(), workers.end(),
                                 [&](const Worker& w) {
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
    if (times == 0)
        return;
    scripts.append(ScriptEntry{path, answer, times});
}

void LocalPool::setJson(const QString& path, const QJsonValue& document, int times)
{
    setRawBody(path, compact(document), times);
}

void LocalPool::setRawBody(const QString& path, const QByteArray& body, int times)
{
    script(
        path,
        [body](const Request&) {
            Response response;
            response.body = body;
            return response;
        },
        times);
}

void LocalPool::setHttpStatus(const QString& path, int status, const QByteArray& reason, int times)
{
    script(
        path,
        [status, reason](const Request&) {
            Response response;
            response.status = status;
            response.reason = reason;
            // A JSON body, so a client that ignored the status would still be fooled.
            response.body = "{\"error\":\"" + reason + "\"}";
            return response;
        },
        times);
}

void LocalPool::setRedirect(const QString& path, const QByteArray& location, int times)
{
    script(
        path,
        [location](const Request&) {
            Response response;
            response.status = 302;
            response.reason = "Found";
            response.headers.append({"Location", location});
            return response;
        },
        times);
}

void LocalPool::clearScripts()
{
    scripts.clear();
}

void LocalPool::setHolding(const QString& path, bool hold)
{
    if (path.isEmpty()) {
        holdAll = hold;
        if (!hold)
            heldPaths.clear();
        return;
    }
    heldPaths.removeAll(path);
    if (hold)
        heldPaths.append(path);
}

void LocalPool::releaseHeld(int count)
{
    const int n = count < 0 ? int(held.size()) : qMin(count, int(held.size()));
    const QList<Held> released = held.mid(0, n);
    held.erase(held.begin(), held.begin() + n);
    for (const Held& entry : released) {
        if (entry.socket)
            fill(entry.socket, entry.slot, entry.bytes);
    }
}

QByteArray LocalPool::encode(const Response& response, bool closeAfter)
{
    QByteArray bytes;
    bytes += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
    bytes += "Content-Type: application/json\r\n";
    for (const auto& header : response.headers)
        bytes += header.first + ": " + header.second + "\r\n";
    bytes += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    bytes += closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    bytes += response.body;
    return bytes;
}

void LocalPool::onNewConnection()
{
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        connections.insert(socket, connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void LocalPool::onDisconnected(QTcpSocket* socket)
{
    connections.remove(socket);
    socket->deleteLater();
}

void LocalPool::fail(Connection& connection, int status, const QByteArray& reason)
{
    Response response;
    response.status = status;
    response.reason = reason;
    response.body = reason + '\n';
    connection.buffer.clear();
    connection.closing = true;
    Connection::Slot slot;
    slot.id = connection.nextSlot++;
    slot.ready = true;
    slot.closeAfter = true;
    slot.bytes = encode(response, true);
    connection.answers.push_back(slot);
    flush(connection);
}

void LocalPool::onReadyRead(QTcpSocket* socket)
{
    const std::shared_ptr<Connection> keep = connections.value(socket);
    if (!keep)
        return;
    Connection& connection = *keep;
    if (connection.closing) {
        socket->readAll();
        return;
    }
    connection.buffer += socket->readAll();

    while (!connection.closing) {
        if (!connection.inBody) {
            const int end = connection.buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (connection.buffer.size() > MaxHeaderBytes)
                    fail(connection, 431, "Request Header Fields Too Large");
                return;
            }
            const QList<QByteArray> lines = connection.buffer.left(end).split('\n');
            connection.buffer.remove(0, end + 4);
            const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
            if (start.size() != 3 || !start.at(2).startsWith("HTTP/1.")) {
                fail(connection, 400, "Bad Request");
                return;
            }
            Request request;
            request.httpMethod = start.at(0);
            const QByteArray target = start.at(1);
            const int question = target.indexOf('?');
            request.path = question < 0 ? target : target.left(question);
            request.query = question < 0 ? QByteArray() : target.mid(question + 1);
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const int colon = line.indexOf(':');
                if (colon <= 0)
                    continue;
                request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
            }
            if (request.headers.contains("transfer-encoding")) {
                fail(connection, 501, "Not Implemented");
                return;
            }
            qint64 length = 0;
            if (request.headers.contains("content-length")) {
                bool ok = false;
                length = request.headers.value("content-length").toLongLong(&ok);
                if (!ok || length < 0) {
                    fail(connection, 400, "Bad Request");
                    return;
                }
                if (length > MaxBodyBytes) {
                    fail(connection, 413, "Payload Too Large");
                    return;
                }
            }
            const QByteArray connectionHeader = request.header("connection").toLower();
            const bool http10 = start.at(2) == "HTTP/1.0";
            connection.closeAfter = http10 ? connectionHeader != "keep-alive" : connectionHeader == "close";
            connection.contentLength = length;
            connection.pending = request;
            connection.inBody = true;
        }

        if (connection.buffer.size() < connection.contentLength)
            return;
        Request request = connection.pending;
        request.body = connection.buffer.left(int(connection.contentLength));
        connection.buffer.remove(0, int(connection.contentLength));
        connection.inBody = false;
        connection.pending = Request();
        handleRequest(connection, request, connection.closeAfter);
        if (connection.closeAfter)
            connection.closing = true;
    }
}

void LocalPool::handleRequest(Connection& connection, const Request& request, bool closeAfter)
{
    log.append(request);
    if (logLimit > 0 && log.size() > logLimit)
        log.erase(log.begin(), log.begin() + (log.size() - logLimit));

    Connection::Slot slot;
    slot.id = connection.nextSlot++;
    slot.closeAfter = closeAfter;
    connection.answers.push_back(slot);
    QTcpSocket* socket = connection.socket;

    const QString path = QString::fromUtf8(request.path);
    Q_EMIT requestReceived(path);
    if (silentMode)
        return;

    const QByteArray bytes = encode(answer(request), closeAfter);
    if (holdAll || heldPaths.contains(path)) {
        held.append(Held{socket, slot.id, bytes});
        Q_EMIT answerHeld(path);
        return;
    }
    fill(socket, slot.id, bytes);
}

bool LocalPool::takeScript(const QString& path, const Request& request, Response* response)
{
    for (const bool catchAll : {false, true}) {
        for (int i = 0; i < scripts.size(); ++i) {
            ScriptEntry& entry = scripts[i];
            if (catchAll ? !entry.path.isEmpty() : entry.path != path || path.isEmpty())
                continue;
            const Script answerWith = entry.answer;
            if (entry.remaining > 0 && --entry.remaining == 0)
                scripts.removeAt(i);
            *response = answerWith(request);
            return true;
        }
    }
    return false;
}

LocalPool::Response LocalPool::answer(const Request& request)
{
    const QString path = QString::fromUtf8(request.path);
    Response response;
    if (takeScript(path, request, &response))
        return response;
    if (request.httpMethod == "POST" && path == WorkersPath)
        return registerWorker(request);
    if (request.httpMethod == "POST" && path == WorkersDropPath)
        return dropWorker(request);
    if (request.httpMethod != "GET") {
        response.status = 405;
        response.reason = "Method Not Allowed";
        response.body = "{\"error\":\"GET only\"}";
        return response;
    }
    if (path == StatusPath)
        return jsonResponse(miningStatus());
    if (path == MinersPath)
        return jsonResponse(minersReply());
    if (path == UvoStatsPath)
        return jsonResponse(uvoStats());
    if (path == PoolListPath)
        return jsonResponse(poolList());
    response.status = 404;
    response.reason = "Not Found";
    response.body = "{\"error\":\"not found\"}";
    return response;
}

void LocalPool::fill(QTcpSocket* socket, quint64 slotId, const QByteArray& bytes)
{
    const std::shared_ptr<Connection> keep = connections.value(socket);
    if (!keep)
        return;
    for (Connection::Slot& slot : keep->answers) {
        if (slot.id == slotId) {
            slot.ready = true;
            slot.bytes = bytes;
            break;
        }
    }
    flush(*keep);
}

void LocalPool::flush(Connection& connection)
{
    // Answers leave in request order, whatever order they were ready in.
    while (!connection.answers.empty() && connection.answers.front().ready) {
        const Connection::Slot slot = connection.answers.front();
        connection.answers.pop_front();
        connection.socket->write(slot.bytes);
        if (slot.closeAfter) {
            connection.answers.clear();
            connection.socket->disconnectFromHost();
            return;
        }
    }
}
