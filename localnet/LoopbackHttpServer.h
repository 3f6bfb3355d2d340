#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

// HTTP/1.1 on 127.0.0.1 for the stand-ins: keep-alive, pipelining,
// Content-Length bodies split across reads, several connections. Each complete
// request goes to the handler with a ticket; the handler answers through
// answer(), at once, later, or never. Answers leave each connection in request
// order whatever order they are given in, so one can be held back or delayed
// without the next one overtaking it.
class LoopbackHttpServer : public QObject
{
    Q_OBJECT

    struct Connection;

public:
    struct Request
    {
        QByteArray httpMethod;
        QByteArray path;                       // without the query
        QByteArray query;                      // after '?', if any
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    };

    struct Response
    {
        int status = 200;
        QByteArray reason = "OK";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers; // beyond Content-Type, Content-Length and Connection
        QByteArray contentType = "application/json";  // empty: no Content-Type header

        static Response plainText(int status, const QByteArray& reason, const QByteArray& body);
    };

    // Names the place of one request's answer on its connection. Copyable;
    // harmless to keep after the connection is gone.
    class Ticket
    {
    private:
        friend class LoopbackHttpServer;
        std::weak_ptr<Connection> connection;
        quint64 slot = 0;
    };

    using Handler = std::function<void(const Request&, const Ticket&)>;

    explicit LoopbackHttpServer(Handler handler, QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool listen(quint16 port = 0);
    // Stops listening and drops every connection with whatever it still waits for.
    void close();
    quint16 port() const;
    QString errorString() const;

    // Loopback peers only, but a runaway client must still not grow memory without end:
    // a larger body (1 MiB unless set) is refused with 413.
    void setMaxBodyBytes(qint64 bytes) { maxBodyBytes = bytes; }

    // A connection with no answer outstanding that sends nothing for `ms`
    // milliseconds (30 s unless set) is closed (0: never), as servers shed idle
    // keep-alive peers.
    void setIdleTimeout(int ms);
    int idleTimeout() const { return idleMs; }

    // Every answer leaves `ms` milliseconds after it was given (0: at once).
    void setLatency(int ms) { latencyMs = qMax(0, ms); }
    int latency() const { return latencyMs; }

    // Trickling: answers given under the key (empty: all) send their head at
    // once and then one byte of the body every `msPerByte` milliseconds (0:
    // all at once), as from a server that keeps a transfer busy for as long
    // as it likes; answers behind one on its connection wait.
    void setTrickling(const QString& key, int msPerByte);

    // Holding: answers given under the key (empty: all) wait until released.
    void setHolding(const QString& key, bool hold);
    bool isHeld(const QString& key) const { return holdAll || heldKeys.contains(key); }
    int heldCount() const { return int(held.size()); }
    // Sends up to `count` held answers, oldest first (-1: all).
    void releaseHeld(int count = -1);

    // Gives the answer to the request behind the ticket: held when the key is
    // held (answerHeld is emitted), else sent after the latency.
    void answer(const Ticket& ticket, const Response& response, const QString& key);

Q_SIGNALS:
    void answerHeld(const QString& key);

private:
    struct Held
    {
        Ticket ticket;
        Response response;
        int msPerByte = 0;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void onDisconnected(QTcpSocket* socket);
    void onIdle(QTcpSocket* socket);
    bool readHead(Connection& connection);
    void fail(Connection& connection, int status, const QByteArray& reason);
    int trickleFor(const QString& key) const;
    void fill(const Ticket& ticket, const Response& response, int msPerByte);
    void flush(Connection& connection);
    void trickle(QTcpSocket* socket);
    void restartIdle(Connection& connection);

    static QByteArray encode(const Response& response, bool closeAfter);

    Handler handler;
    QTcpServer* server = nullptr;
    QHash<QTcpSocket*, std::shared_ptr<Connection>> connections;
    qint64 maxBodyBytes = 1024 * 1024;
    int idleMs = 30000;
    int latencyMs = 0;
    QHash<QString, int> trickledKeys; // the empty key stands for every answer
    QList<QString> heldKeys;
    bool holdAll = false;
    QList<Held> held;
};
