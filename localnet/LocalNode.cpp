#include "localnet/LocalNode.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <deque>

namespace {

// Loopback peers only, but a runaway client must still not grow memory without end.
constexpr int MaxHeaderBytes = 64 * 1024;
constexpr qint64 MaxBodyBytes = 16 * 1024 * 1024;

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

struct LocalNode::Connection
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

LocalNode::LocalNode(QObject* parent) : QObject(parent), server(new QTcpServer(this))
{
    connect(server, &QTcpServer::newConnection, this, &LocalNode::onNewConnection);
    connect(&blockTimer, &QTimer::timeout, this, [this] { simulated.advanceBlocks(1); });
}

LocalNode::~LocalNode()
{
    close();
}

bool LocalNode::listen(quint16 port)
{
    return server->listen(QHostAddress::LocalHost, port);
}

void LocalNode::close()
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

quint16 LocalNode::port() const
{
    return server->serverPort();
}

QString LocalNode::url() const
{
    return QStringLiteral("http://127.0.0.1:%1/rpc").arg(port());
}

QString LocalNode::errorString() const
{
    return server->errorString();
}

int LocalNode::requestCount(const QString& method) const
{
    if (method.isEmpty())
        return log.size();
    int count = 0;
    for (const Request& request : log) {
        if (request.method == method)
            ++count;
    }
    return count;
}

void LocalNode::script(const QString& method, const Script& answer, int times)
{
    if (times == 0)
        return;
    scripts.append(ScriptEntry{method, answer, times});
}

void LocalNode::setResult(const QString& method, const QJsonValue& result, int times)
{
    script(
        method,
        [result](const Request& request) {
            Response response;
            response.body = resultBody(request.id, result);
            return response;
        },
        times);
}

void LocalNode::setError(const QString& method, int code, const QString& message, int times)
{
    script(
        method,
        [code, message](const Request& request) {
            Response response;
            response.body = errorBody(request.id, code, message);
            return response;
        },
        times);
}

void LocalNode::setRawBody(const QString& method, const QByteArray& body, int times)
{
    script(
        method,
        [body](const Request&) {
            Response response;
            response.body = body;
            return response;
        },
        times);
}

void LocalNode::setHttpStatus(const QString& method, int status, const QByteArray& reason, int times)
{
    script(
        method,
        [status, reason](const Request&) {
            Response response;
            response.status = status;
            response.reason = reason;
            response.body = reason + '\n';
            return response;
        },
        times);
}

void LocalNode::clearScripts()
{
    scripts.clear();
}

void LocalNode::setHolding(const QString& method, bool hold)
{
    if (method.isEmpty()) {
        holdAll = hold;
        if (!hold)
            heldMethods.clear();
        return;
    }
    heldMethods.removeAll(method);
    if (hold)
        heldMethods.append(method);
}

int LocalNode::heldCount() const
{
    return held.size();
}

void LocalNode::releaseHeld(int count)
{
    const int n = count < 0 ? held.size() : qMin(count, int(held.size()));
    const QList<Held> released = held.mid(0, n);
    held.erase(held.begin(), held.begin() + n);
    for (const Held& entry : released) {
        if (entry.socket)
            fill(entry.socket, entry.slot, entry.bytes);
    }
}

void LocalNode::setBlockInterval(int ms)
{
    if (ms <= 0) {
        blockTimer.stop();
        return;
    }
    blockTimer.start(ms);
}

QByteArray LocalNode::resultBody(const QJsonValue& id, const QJsonValue& result)
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("jsonrpc"), QStringLiteral("2.0"));
    object.insert(QStringLiteral("result"), result);
    return compact(object);
}

QByteArray LocalNode::errorBody(const QJsonValue& id, int code, const QString& message)
{
    QJsonObject error;
    error.insert(QStringLiteral("code"), code);
    error.insert(QStringLiteral("message"), message);
    QJsonObject object;
    object.insert(QStringLiteral("error"), error);
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("jsonrpc"), QStringLiteral("2.0"));
    return compact(object);
}

QByteArray LocalNode::encode(const Response& response, bool closeAfter)
{
    QByteArray bytes;
    bytes.reserve(response.body.size() + 128);
    bytes += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
    bytes += "Content-Type: application/json\r\n";
    bytes += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    bytes += closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    bytes += response.body;
    return bytes;
}

void LocalNode::onNewConnection()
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

void LocalNode::onDisconnected(QTcpSocket* socket)
{
    connections.remove(socket);
    socket->deleteLater();
}

void LocalNode::fail(Connection& connection, int status, const QByteArray& reason)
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

void LocalNode::onReadyRead(QTcpSocket* socket)
{
    // Held for the whole pass: a slot connected to our signals may close us.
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
            request.path = start.at(1);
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
            if (request.header("expect").toLower() == "100-continue" && connection.buffer.size() < length)
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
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

void LocalNode::handleRequest(Connection& connection, Request request, bool closeAfter)
{
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    if (document.isObject()) {
        const QJsonObject object = document.object();
        request.method = object.value(QStringLiteral("method")).toString();
        request.params = object.value(QStringLiteral("params"));
        request.id = object.value(QStringLiteral("id"));
    }
    log.append(request);
    if (logLimit > 0 && log.size() > logLimit)
        log.erase(log.begin(), log.begin() + (log.size() - logLimit));

    Connection::Slot slot;
    slot.id = connection.nextSlot++;
    slot.closeAfter = closeAfter;
    connection.answers.push_back(slot);
    QTcpSocket* socket = connection.socket;

    Q_EMIT requestReceived(request.method);
    if (silentMode)
        return;

    Response response;
    if (request.httpMethod != "POST") {
        response.status = 405;
        response.reason = "Method Not Allowed";
        response.body = "POST a JSON-RPC request\n";
    } else {
        response = answer(request);
    }
    const QByteArray bytes = encode(response, closeAfter);
    if (holdAll || heldMethods.contains(request.method)) {
        held.append(Held{socket, slot.id, bytes});
        Q_EMIT answerHeld(request.method);
        return;
    }
    if (latencyMs > 0) {
        QTimer::singleShot(latencyMs, Qt::PreciseTimer, this,
                           [this, socket = QPointer<QTcpSocket>(socket), id = slot.id, bytes] {
                               if (socket)
                                   fill(socket, id, bytes);
                           });
        return;
    }
    fill(socket, slot.id, bytes);
}

bool LocalNode::takeScript(const QString& method, const Request& request, Response* response)
{
    for (const bool catchAll : {false, true}) {
        for (int i = 0; i < scripts.size(); ++i) {
            ScriptEntry& entry = scripts[i];
            if (catchAll ? !entry.method.isEmpty() : entry.method != method || method.isEmpty())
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

LocalNode::Response LocalNode::answer(const Request& request)
{
    Response response;
    if (takeScript(request.method, request, &response))
        return response;

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        response.body = errorBody(QJsonValue(), -32700, QStringLiteral("Parse error"));
        return response;
    }
    if (!document.isObject() || !document.object().value(QStringLiteral("method")).isString()) {
        response.body = errorBody(QJsonValue(), -32600, QStringLiteral("Invalid Request"));
        return response;
    }

    const LocalChain::Outcome outcome = simulated.dispatch(request.method, request.params);
    response.body = outcome.isError() ? errorBody(request.id, outcome.errorCode, outcome.errorMessage)
                                      : resultBody(request.id, outcome.result);
    return response;
}

void LocalNode::fill(QTcpSocket* socket, quint64 slotId, const QByteArray& bytes)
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

void LocalNode::flush(Connection& connection)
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
