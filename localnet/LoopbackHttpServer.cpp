/*
 * Implements a minimal HTTP/1.1 server bound to localhost. onNewConnection gives each socket a
 * Connection with an idle timer and a trickle timer. onReadyRead appends bytes to the buffer, and
 * readHead parses each request head. Once Content-Length bytes have arrived, the request goes to
 * the handler with a Ticket naming a slot reserved in arrival order. Answers may come later and in
 * any order through answer and fill, but flush writes slots strictly front to back, so pipelined
 * replies keep request order. answer can park a reply in held until releaseHeld, delay it by
 * latencyMs, or send its body a byte at a time. Tickets keep only weak references, so answers for
 * connections that are gone are dropped.
 */
#include "localnet/LoopbackHttpServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>

namespace {

// Checked only while no blank line has arrived yet: a buffer over this size without "\r\n\r\n"
// gets 431.
constexpr int kMaxHeaderBytes = 64 * 1024;

} // namespace

struct LoopbackHttpServer::Connection
{
    // Each slot is one request awaiting its answer, queued in arrival order; its id is what a
    // Ticket carries.
    struct Slot
    {
        quint64 id = 0;
        bool ready = false;
        // When set, the socket is closed once this answer has been written, and any later slots
        // are discarded.
        bool closeAfter = false;
        // Copied from the trickle setting when the answer is filled; 0 writes the whole answer at
        // once.
        int msPerByte = 0;
        Response response;
    };

    QTcpSocket* socket = nullptr;
    QTimer* idle = nullptr; // a child of the socket, so it goes when the socket does
    QTimer* trickler = nullptr; // the same
    QByteArray trickling;       // what is left of the answer leaving a byte at a time
    bool closeAfterTrickling = false;
    // Unparsed input; it may already hold the next pipelined request.
    QByteArray buffer;
    // True once a head is parsed and stored in pending, while its body is still arriving.
    bool inBody = false;
    // Once set, no further requests are parsed and incoming bytes are read and thrown away.
    bool closing = false;
    qint64 contentLength = 0;
    // Taken from the latest head and copied into that request's slot.
    bool closeAfter = false;
    Request pending;
    std::deque<Slot> answers;
    // Ids start at 1 and only grow per connection, so a default Ticket slot of 0 never matches.
    quint64 nextSlot = 1;
};

LoopbackHttpServer::Response LoopbackHttpServer::Response::plainText(int status, const QByteArray& reason,
                                                                     const QByteArray& body)
{
    Response response;
    response.status = status;
    response.reason = reason;
    response.body = body;
    response.contentType = "text/plain";
    return response;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, QObject* parent)
    : QObject(parent), handler(std::move(handler)), server(new QTcpServer(this))
{
    connect(server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    close();
}

bool LoopbackHttpServer::listen(quint16 port)
{
    return server->listen(QHostAddress::LocalHost, port);
}

void LoopbackHttpServer::close()
{
    server->close();
    // The map is copied and cleared before sockets are aborted, so any fill or trickle that runs
    // afterwards finds no connection and returns.
    const auto open = connections;
    connections.clear();
    for (auto it = open.begin(); it != open.end(); ++it) {
        QTcpSocket* socket = it.key();
        it.value()->idle->stop();
        it.value()->trickler->stop();
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    // Held answers are discarded, so releaseHeld after close releases nothing.
    held.clear();
}

quint16 LoopbackHttpServer::port() const
{
    return server->serverPort();
}

QString LoopbackHttpServer::errorString() const
{
    return server->errorString();
}

void LoopbackHttpServer::setIdleTimeout(int ms)
{
    // A negative value clamps to 0, which disables the idle close. Connections that still owe
    // answers are left alone; they get the new timeout when their last answer goes out.
    idleMs = qMax(0, ms);
    for (const std::shared_ptr<Connection>& connection : std::as_const(connections)) {
        if (connection->answers.empty())
            restartIdle(*connection);
    }
}

void LoopbackHttpServer::setTrickling(const QString& key, int msPerByte)
{
    // The empty key is the fallback for every key with no setting of its own: with ("", 5) and
    // ("/a", 20), "/a" trickles at 20 ms per byte and all others at 5.
    if (msPerByte > 0)
        trickledKeys.insert(key, msPerByte);
    else
        trickledKeys.remove(key);
}

int LoopbackHttpServer::trickleFor(const QString& key) const
{
    return trickledKeys.value(key, trickledKeys.value(QString(), 0));
}

void LoopbackHttpServer::setHolding(const QString& key, bool hold)
{
    // Releasing the empty key also clears every per-key hold; holding it leaves the per-key list
    // untouched.
    if (key.isEmpty()) {
        holdAll = hold;
        if (!hold)
            heldKeys.clear();
        return;
    }
    // Removing first keeps each key in the list at most once.
    heldKeys.removeAll(key);
    if (hold)
        heldKeys.append(key);
}

void LoopbackHttpServer::releaseHeld(int count)
{
    // A negative count releases everything; a larger count is clamped. Answers go out in the order
    // they were held.
    const int n = count < 0 ? int(held.size()) : qMin(count, int(held.size()));
    const QList<Held> released = held.mid(0, n);
    held.erase(held.begin(), held.begin() + n);
    for (const Held& entry : released)
        fill(entry.ticket, entry.response, entry.msPerByte);
}

void LoopbackHttpServer::answer(const Ticket& ticket, const Response& response, const QString& key)
{
    // The trickle rate is fixed when the answer is given, not when a held answer is released.
    const int msPerByte = trickleFor(key);
    if (isHeld(key)) {
        held.append(Held{ticket, response, msPerByte});
        Q_EMIT answerHeld(key);
        return;
    }
    if (latencyMs > 0) {
        // The timer uses this as context, so it is cancelled if the server is destroyed; fill
        // still checks that the connection is open.
        QTimer::singleShot(latencyMs, Qt::PreciseTimer, this,
                           [this, ticket, response, msPerByte] { fill(ticket, response, msPerByte); });
        return;
    }
    fill(ticket, response, msPerByte);
}

QByteArray LoopbackHttpServer::encode(const Response& response, bool closeAfter)
{
    // These statuses never carry a body, so they say nothing of its type or length.
    const bool bodiless = response.status == 204 || response.status == 304;
    QByteArray bytes;
    bytes.reserve(response.body.size() + 128);
    // For status 200 with reason "OK", body "{}" and a JSON content type, this writes the status
    // line, Content-Type, any extra headers, "Content-Length: 2", the Connection header, a blank
    // line and then the two body bytes.
    bytes += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
    if (!bodiless && !response.contentType.isEmpty())
        bytes += "Content-Type: " + response.contentType + "\r\n";
    for (const auto& header : response.headers)
        bytes += header.first + ": " + header.second + "\r\n";
    if (!bodiless)
        bytes += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    bytes += closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    if (!bodiless)
        bytes += response.body;
    return bytes;
}

void LoopbackHttpServer::onNewConnection()
{
    // Drains every connection accepted since the last signal, not just one.
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        connection->idle = new QTimer(socket);
        connection->idle->setSingleShot(true);
        connection->trickler = new QTimer(socket);
        connection->trickler->setTimerType(Qt::PreciseTimer);
        connections.insert(socket, connection);
        connect(connection->idle, &QTimer::timeout, this, [this, socket] { onIdle(socket); });
        connect(connection->trickler, &QTimer::timeout, this, [this, socket] { trickle(socket); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
        restartIdle(*connection);
        // Bytes that are already buffered are handled now instead of waiting for another
        // readyRead.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void LoopbackHttpServer::onDisconnected(QTcpSocket* socket)
{
    // With the entry gone, fill and trickle ignore this connection's outstanding tickets.
    connections.remove(socket);
    socket->deleteLater();
}

void LoopbackHttpServer::onIdle(QTcpSocket* socket)
{
    const std::shared_ptr<Connection> connection = connections.value(socket);
    // A peer waiting for an answer is not idle, however long the answer takes.
    if (!connection || !connection->answers.empty() || !connection->trickling.isEmpty())
        return;
    // Marked closing so bytes that arrive before the disconnect completes are discarded.
    connection->closing = true;
    socket->disconnectFromHost();
}

void LoopbackHttpServer::restartIdle(Connection& connection)
{
    // An idleMs of 0 stops the timer, so connections then stay open indefinitely.
    if (idleMs > 0)
        connection.idle->start(idleMs);
    else
        connection.idle->stop();
}

// The error answer is queued behind any answers still owed, so it goes out after them in order and
// then closes the socket. If an earlier slot is not ready yet, the error waits for it too.
void LoopbackHttpServer::fail(Connection& connection, int status, const QByteArray& reason)
{
    connection.buffer.clear();
    connection.closing = true;
    Connection::Slot slot;
    slot.id = connection.nextSlot++;
    slot.ready = true;
    slot.closeAfter = true;
    slot.response = Response::plainText(status, reason, reason + '\n');
    connection.answers.push_back(slot);
    flush(connection);
}

// Returns true with pending set when a head was parsed. It returns false when more bytes are
// needed or after fail(); the caller tells these apart by closing.
bool LoopbackHttpServer::readHead(Connection& connection)
{
    const int end = connection.buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (connection.buffer.size() > kMaxHeaderBytes)
            fail(connection, 431, "Request Header Fields Too Large");
        return false;
    }
    // Lines are split on LF and trimmed, so bare-LF lines inside the head parse, but the end of
    // the head still needs CRLF CRLF.
    const QList<QByteArray> lines = connection.buffer.left(end).split('\n');
    connection.buffer.remove(0, end + 4);
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    // Exactly three single-space fields are needed. "GET  /a HTTP/1.1", with a double space,
    // splits into four fields and gets 400.
    if (start.size() != 3 || !start.at(2).startsWith("HTTP/1.")) {
        fail(connection, 400, "Bad Request");
        return false;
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
        // Lines without a colon, or with an empty name, are ignored rather than rejected.
        if (colon <= 0)
            continue;
        request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    // Any Transfer-Encoding header is refused, because bodies are only ever delimited by
    // Content-Length.
    if (request.headers.contains("transfer-encoding")) {
        fail(connection, 501, "Not Implemented");
        return false;
    }
    qint64 length = 0;
    if (request.headers.contains("content-length")) {
        bool ok = false;
        // A non-numeric value or a negative one gives 400; a missing header means an empty body.
        length = request.headers.value("content-length").toLongLong(&ok);
        if (!ok || length < 0) {
            fail(connection, 400, "Bad Request");
            return false;
        }
        if (length > maxBodyBytes) {
            fail(connection, 413, "Payload Too Large");
            return false;
        }
    }
    const QByteArray connectionHeader = request.header("connection").toLower();
    const bool http10 = start.at(2) == "HTTP/1.0";
    // HTTP/1.0 closes unless it asks for keep-alive, and HTTP/1.1 stays open unless it asks to
    // close. An HTTP/1.0 request with no Connection header therefore closes after its answer.
    connection.closeAfter = http10 ? connectionHeader != "keep-alive" : connectionHeader == "close";
    connection.contentLength = length;
    connection.inBody = true;
    // Not while an earlier answer is still owed: the interim line would come before it.
    if (request.header("expect").toLower() == "100-continue" && connection.buffer.size() < length &&
        connection.answers.empty())
        connection.socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    connection.pending = request;
    return true;
}

void LoopbackHttpServer::onReadyRead(QTcpSocket* socket)
{
    // Held for the whole pass: the handler may close the server.
    const std::shared_ptr<Connection> keep = connections.value(socket);
    if (!keep)
        return;
    Connection& connection = *keep;
    // A closing connection parses nothing more; its input is drained so it does not pile up.
    if (connection.closing) {
        socket->readAll();
        return;
    }
    connection.buffer += socket->readAll();
    restartIdle(connection);

    // One pass can dispatch several pipelined requests from a single read.
    while (!connection.closing) {
        if (!connection.inBody && !readHead(connection))
            return;
        // A request without Content-Length has length 0 and is dispatched as soon as its head is
        // complete.
        if (connection.buffer.size() < connection.contentLength)
            return;
        Request request = connection.pending;
        request.body = connection.buffer.left(int(connection.contentLength));
        connection.buffer.remove(0, int(connection.contentLength));
        connection.inBody = false;
        connection.pending = Request();

        Connection::Slot slot;
        slot.id = connection.nextSlot++;
        slot.closeAfter = connection.closeAfter;
        // The slot is reserved before the handler runs, so answers to later requests queue behind
        // this one however long it takes.
        connection.answers.push_back(slot);
        if (connection.closeAfter)
            connection.closing = true;
        Ticket ticket;
        ticket.connection = keep;
        ticket.slot = slot.id;
        handler(request, ticket);
        // The handler may have closed the server or this connection; if the map no longer holds
        // it, the connection is not touched again.
        if (connections.value(socket) != keep)
            return;
    }
}

void LoopbackHttpServer::fill(const Ticket& ticket, const Response& response, int msPerByte)
{
    // The ticket's weak reference fails once the Connection is freed, and the map check rejects
    // connections that are closed but still alive.
    const std::shared_ptr<Connection> connection = ticket.connection.lock();
    if (!connection || connections.value(connection->socket) != connection)
        return;
    for (Connection::Slot& slot : connection->answers) {
        // If the slot is gone, because it was already answered or cleared by a closing answer,
        // nothing is filled and flush only retries the queue.
        if (slot.id == ticket.slot) {
            slot.ready = true;
            slot.msPerByte = msPerByte;
            slot.response = response;
            break;
        }
    }
    flush(*connection);
}

void LoopbackHttpServer::flush(Connection& connection)
{
    // Stops at the first slot that is not ready and while a body is still trickling, which keeps
    // answers in request order.
    while (connection.trickling.isEmpty() && !connection.answers.empty() &&
           connection.answers.front().ready) {
        const Connection::Slot slot = connection.answers.front();
        connection.answers.pop_front();
        const QByteArray bytes = encode(slot.response, slot.closeAfter);
        // The head goes at once, then the body a byte at a time: every byte
        // is progress to a client that only watches for silence.
        const qsizetype head = bytes.indexOf("\r\n\r\n") + 4;
        if (slot.msPerByte > 0 && head < bytes.size()) {
            connection.socket->write(bytes.left(head));
            connection.trickling = bytes.mid(head);
            connection.closeAfterTrickling = slot.closeAfter;
            connection.trickler->start(slot.msPerByte);
            return;
        }
        connection.socket->write(bytes);
        // Any slots queued behind a closing answer are dropped unanswered.
        if (slot.closeAfter) {
            connection.answers.clear();
            connection.socket->disconnectFromHost();
            return;
        }
    }
    // The idle countdown restarts only when nothing more is owed on the connection.
    if (connection.answers.empty() && connection.trickling.isEmpty())
        restartIdle(connection);
}

void LoopbackHttpServer::trickle(QTcpSocket* socket)
{
    const std::shared_ptr<Connection> connection = connections.value(socket);
    if (!connection || connection->trickling.isEmpty())
        return;
    // One byte per timer tick, at the slot's msPerByte interval.
    socket->write(connection->trickling.left(1));
    connection->trickling.remove(0, 1);
    if (!connection->trickling.isEmpty())
        return;
    connection->trickler->stop();
    if (connection->closeAfterTrickling) {
        connection->answers.clear();
        socket->disconnectFromHost();
        return;
    }
    // When the body is done, any answers that became ready meanwhile go out now.
    flush(*connection);
}
