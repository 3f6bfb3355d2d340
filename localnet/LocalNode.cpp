/*
 * Turns each HTTP request from the loopback server into JSON-RPC calls, logs them, and answers
 * them from a script or from the simulated chain. onRequest parses the body, splits a POSTed
 * non-empty array into one Request per member, logs each call and emits requestReceived. Unless
 * the node is silent, it then hands exactly one Response back through the ticket. answerBatch
 * joins the answers of the members into one array. answerCall chooses between a scripted answer, a
 * parse or invalid-request error, and dispatch to the chain, and returns nothing for
 * notifications. The block timer mines one block on each tick.
 */
#include "localnet/LocalNode.h"

#include <QByteArrayList>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Raw transactions carry call data of any size, so the node takes far larger bodies than the pool.
constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The JSON text of any value, bare scalars too.
QByteArray jsonText(const QJsonValue& value)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Wrapping in an array lets a bare scalar be serialised; mid then strips the brackets, so the
    // value 5 becomes "[5]" and then "5".
    return wrapped.mid(1, wrapped.size() - 2);
}

// The body as one JSON value; undefined when it is no JSON text at all.
QJsonValue parseBody(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    // JSON allows a bare scalar at the top, which the document type cannot hold.
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + body + ']');
    if (wrapped.isArray() && wrapped.array().size() == 1)
        return wrapped.array().at(0);
    return QJsonValue(QJsonValue::Undefined);
}

LocalNode::Request callOf(const LoopbackHttpServer::Request& received, const QJsonValue& value,
                          const QByteArray& body)
{
    LocalNode::Request call;
    // Copies the HTTP fields into the base part, so every batch member shares the batch's path and
    // headers.
    static_cast<LoopbackHttpServer::Request&>(call) = received;
    call.body = body;
    // For a non-object member the method stays empty, so it is logged under the empty name, and
    // only catch-all scripts can match it.
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        call.method = object.value(QStringLiteral("method")).toString();
        call.params = object.value(QStringLiteral("params"));
        call.id = object.value(QStringLiteral("id"));
    }
    return call;
}

LocalNode::Response noContent()
{
    LocalNode::Response response;
    response.status = 204;
    response.reason = "No Content";
    response.contentType.clear();
    return response;
}

} // namespace

LocalNode::LocalNode(QObject* parent)
    : QObject(parent), http([this](const LoopbackHttpServer::Request& received,
                                   const LoopbackHttpServer::Ticket& ticket) { onRequest(received, ticket); },
                            this),
      blockTimer(this)
{
    http.setMaxBodyBytes(kMaxBodyBytes);
    connect(&http, &LoopbackHttpServer::answerHeld, this, &LocalNode::answerHeld);
    // Each tick mines exactly one block, whatever the interval.
    connect(&blockTimer, &QTimer::timeout, this, [this] { simulated.advanceBlocks(1); });
}

LocalNode::~LocalNode()
{
    close();
}

QString LocalNode::url() const
{
    return QStringLiteral("http://127.0.0.1:%1/rpc").arg(port());
}

int LocalNode::requestCount(const QString& method) const
{
    // An empty name counts every logged call, including those logged with an empty method.
    if (method.isEmpty())
        return int(log.all().size());
    return log.count([&](const Request& request) { return request.method == method; });
}

void LocalNode::script(const QString& method, const Script& answer, int times)
{
    scripts.add(method, answer, times);
}

void LocalNode::setResult(const QString& method, const QJsonValue& result, int times)
{
    script(
        method,
        [result](const Request& request) {
            Response response;
            // The id is read from the call when the answer is made, so every answer echoes its own
            // caller's id.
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
    Response response;
    response.body = body;
    scripts.addFixed(method, response, times);
}

void LocalNode::setHttpStatus(const QString& method, int status, const QByteArray& reason, int times)
{
    scripts.addFixed(method, Response::plainText(status, reason, reason + '\n'), times);
}

void LocalNode::clearScripts()
{
    scripts.clear();
}

void LocalNode::setBlockInterval(int ms)
{
    // Zero or a negative interval turns automatic mining off rather than mining continuously.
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

void LocalNode::onRequest(const LoopbackHttpServer::Request& received,
                          const LoopbackHttpServer::Ticket& ticket)
{
    const QJsonValue body = parseBody(received.body);
    // An empty array or a non-POST request takes the single-call path. For example, [] reaches
    // answerCall as a non-object and is answered -32600 with a null id.
    const bool batch = received.httpMethod == "POST" && body.isArray() && !body.toArray().isEmpty();
    // Refused whole, before anything is done per member: a client must not
    // make the node log and answer a million calls at once.
    const bool oversized = batch && body.toArray().size() > MaxBatchMembers;
    QList<Request> calls;
    if (batch && !oversized) {
        for (const QJsonValue& value : body.toArray())
            calls.append(callOf(received, value, jsonText(value)));
    } else {
        calls.append(callOf(received, body, received.body));
    }
    // Every call is logged, even in silent mode and even for an oversized batch, which is logged
    // as one call with an empty method.
    for (const Request& call : std::as_const(calls)) {
        log.append(call);
        Q_EMIT requestReceived(call.method);
    }
    if (silentMode)
        return;

    // The key used for holding is the first call's method unless a later member's method is held,
    // so a batch is held when any member is.
    QString key = calls.first().method;
    for (const Request& call : std::as_const(calls)) {
        if (http.isHeld(call.method)) {
            key = call.method;
            break;
        }
    }
    Response response;
    // A refused batch gets one error with a null id, because no single member's id applies.
    if (oversized)
        response.body = errorBody(QJsonValue(), -32600, QStringLiteral("Invalid Request"));
    else if (batch)
        response = answerBatch(calls, body.toArray());
    else if (received.httpMethod != "POST")
        response = Response::plainText(405, "Method Not Allowed", "POST a JSON-RPC request\n");
    else
        response = answerCall(calls.first(), body).value_or(noContent());
    http.answer(ticket, response, key);
}

LocalNode::Response LocalNode::answerBatch(const QList<Request>& calls, const QJsonArray& values)
{
    QByteArrayList answers;
    std::optional<Response> failure;
    for (int i = 0; i < calls.size(); ++i) {
        const std::optional<Response> answer = answerCall(calls.at(i), values.at(i));
        if (!answer)
            continue;
        // An HTTP failure, or a body that cannot stand in an array of answers,
        // spoils the whole exchange, as it would coming from a real node.
        if (answer->status != 200 || !QJsonDocument::fromJson(answer->body).isObject()) {
            if (!failure)
                failure = answer;
            continue;
        }
        answers.append(answer->body);
    }
    if (failure)
        return *failure;
    // A batch made only of notifications gets 204 with no body.
    if (answers.isEmpty())
        return noContent();
    Response response;
    response.body = '[' + answers.join(',') + ']';
    return response;
}

std::optional<LocalNode::Response> LocalNode::answerCall(const Request& call, const QJsonValue& value)
{
    const QJsonObject object = value.toObject();
    const bool hasId = object.contains(QStringLiteral("id"));
    const QJsonValue id = object.value(QStringLiteral("id"));
    // An id must be a number, a string or null; any other kind makes the call invalid rather than
    // a notification.
    const bool usableId = id.isDouble() || id.isString() || id.isNull();
    const bool wellFormed = value.isObject() &&
                            object.value(QStringLiteral("jsonrpc")) == QJsonValue(QStringLiteral("2.0")) &&
                            object.value(QStringLiteral("method")).isString() && (!hasId || usableId);
    const bool notification = wellFormed && !hasId;

    Response response;
    if (scripts.take(call.method, call, &response)) {
        // A notification still receives a scripted HTTP failure. A scripted 200 answer is consumed
        // but not sent.
        if (notification && response.status == 200)
            return std::nullopt;
        return response;
    }
    // Only a body that parseBody could not read arrives undefined; batch members never do.
    if (value.isUndefined()) {
        response.body = errorBody(QJsonValue(), -32700, QStringLiteral("Parse error"));
        return response;
    }
    if (!wellFormed) {
        response.body =
            errorBody(hasId && usableId ? id : QJsonValue(), -32600, QStringLiteral("Invalid Request"));
        return response;
    }
    // Notifications are dispatched too, so their effects on the chain take place even though no
    // answer is sent.
    const LocalChain::Outcome outcome = simulated.dispatch(call.method, call.params);
    if (notification)
        return std::nullopt;
    // A chain error keeps the chain's own code and message and echoes the caller's id.
    response.body = outcome.isError() ? errorBody(id, outcome.errorCode, outcome.errorMessage)
                                      : resultBody(id, outcome.result);
    return response;
}
