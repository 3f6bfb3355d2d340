#pragma once

#include "localnet/LocalChain.h"

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

// A JSON-RPC 2.0 node on 127.0.0.1 speaking HTTP/1.1 (keep-alive,
// Content-Length, bodies in pieces, many connections), over a simulated
// chain. Tests use it in-process: every request is logged, answers can be
// scripted per method, HTTP failures injected, answers held back until the
// test releases them, or never given at all. The velmora-localnet program
// runs the same node for the wallet.
class LocalNode : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray httpMethod;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QString method; // empty when the body is no JSON-RPC object
        QJsonValue params;
        QJsonValue id;
        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    };

    struct Response
    {
        int status = 200;
        QByteArray reason = "OK";
        QByteArray body;
    };

    // Computes the answer to one request; a scripted answer in place of the chain's.
    using Script = std::function<Response(const Request&)>;

    explicit LocalNode(QObject* parent = nullptr);
    ~LocalNode() override;

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool listen(quint16 port = 0);
    void close();
    quint16 port() const;
    QString url() const; // http://127.0.0.1:<port>/rpc
    QString errorString() const;

    // The request log, in arrival order.
    QList<Request> requests() const { return log; }
    int requestCount(const QString& method = QString()) const;
    void clearRequests() { log.clear(); }
    // Keeps only the newest entries (0: all); a long-running node sets one.
    void setRequestLogLimit(int entries) { logLimit = qMax(0, entries); }

    // Scripted answers. An empty method matches every request. A script answers
    // the next `times` matching requests (-1: until cleared); scripts of one
    // method are used in the order they were added, and method scripts come
    // before the catch-all ones.
    void script(const QString& method, const Script& answer, int times = -1);
    void setResult(const QString& method, const QJsonValue& result, int times = -1);
    void setError(const QString& method, int code, const QString& message, int times = -1);
    void setRawBody(const QString& method, const QByteArray& body, int times = -1);
    void setHttpStatus(const QString& method, int status, const QByteArray& reason, int times = -1);
    void clearScripts();

    // Silent: requests are read and logged but never answered.
    void setSilent(bool silent) { silentMode = silent; }
    // Holding: answers of the method (empty: all) wait until released.
    void setHolding(const QString& method, bool hold);
    int heldCount() const;
    // Sends up to `count` held answers, oldest first (-1: all).
    void releaseHeld(int count = -1);

    // Every answer leaves `ms` milliseconds after its request was read, as a
    // hosted node across a network would answer (0: at once). Held answers
    // leave when released, as before.
    void setLatency(int ms) { latencyMs = qMax(0, ms); }
    int latency() const { return latencyMs; }

    // Mines a block every `ms` milliseconds (0: only when asked).
    void setBlockInterval(int ms);

    LocalChain* chain() { return &simulated; }

    // Chain controls, also reachable as localnet.* methods.
    void advanceBlocks(int count = 1) { simulated.advanceBlocks(count); }
    bool dropTransaction(const QString& hash) { return simulated.dropTransaction(hash); }
    bool evictTransaction(const QString& hash) { return simulated.evictTransaction(hash); }
    bool replaceBlock(qint64 height, LocalChain::ReorgFate fate = LocalChain::ReorgFate::Reinclude)
    {
        return simulated.replaceBlock(height, fate);
    }
    void setBalance(const QString& address, quint64 amount) { simulated.setBalance(address, amount); }
    quint64 balance(const QString& address) const { return simulated.balance(address); }
    void setStartingBalance(quint64 amount) { simulated.setStartingBalance(amount); }
    void setMinGasPrice(qint64 price) { simulated.setMinGasPrice(price); }
    void setSyncStatus(const QJsonValue& status) { simulated.setSyncStatus(status); }
    qint64 headHeight() const { return simulated.headHeight(); }

    // The body of a JSON-RPC answer for the given id.
    static QByteArray resultBody(const QJsonValue& id, const QJsonValue& result);
    static QByteArray errorBody(const QJsonValue& id, int code, const QString& message);

Q_SIGNALS:
    void requestReceived(const QString& method);
    void answerHeld(const QString& method);

private:
    struct Connection;
    struct ScriptEntry
    {
        QString method;
        Script answer;
        int remaining = -1;
    };
    struct Held
    {
        QPointer<QTcpSocket> socket;
        quint64 slot = 0;
        QByteArray bytes;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void onDisconnected(QTcpSocket* socket);
    void handleRequest(Connection& connection, Request request, bool closeAfter);
    Response answer(const Request& request);
    bool takeScript(const QString& method, const Request& request, Response* response);
    void fill(QTcpSocket* socket, quint64 slot, const QByteArray& bytes);
    void flush(Connection& connection);
    void fail(Connection& connection, int status, const QByteArray& reason);

    static QByteArray encode(const Response& response, bool closeAfter);

    QTcpServer* server = nullptr;
    QHash<QTcpSocket*, std::shared_ptr<Connection>> connections;
    QList<Request> log;
    int logLimit = 0;
    QList<ScriptEntry> scripts;
    QList<QString> heldMethods;
    bool holdAll = false;
    bool silentMode = false;
    int latencyMs = 0;
    QList<Held> held;
    LocalChain simulated;
    QTimer blockTimer;
};
