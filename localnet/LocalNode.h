#pragma once

#include "localnet/LocalChain.h"
#include "localnet/LoopbackHttpServer.h"
#include "localnet/RequestLog.h"
#include "localnet/ScriptedAnswers.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

// A JSON-RPC 2.0 node on 127.0.0.1 speaking HTTP/1.1 (keep-alive,
// Content-Length, bodies split across reads, many connections), over a simulated
// chain. It takes POSTs on any path: single calls, batches (an array of calls,
// answered by an array in the same order) and notifications (calls without an
// id, which get no answer). Tests use it in-process: every call is logged,
// answers can be scripted per method, HTTP failures injected, answers held
// back until the test releases them, or never given at all. The
// velmora-localnet program runs the same node for the wallet.
class LocalNode : public QObject
{
    Q_OBJECT

public:
    // One call. A batch logs each of its calls with the batch's HTTP fields and
    // the call's own JSON as the body.
    struct Request : LoopbackHttpServer::Request
    {
        QString method; // empty when the body is no JSON-RPC object
        QJsonValue params;
        QJsonValue id;
    };

    using Response = LoopbackHttpServer::Response;

    // The most calls one batch may hold; a larger batch is one invalid request.
    static constexpr int MaxBatchMembers = 1000;

    // Computes the answer to one call; a scripted answer in place of the chain's.
    using Script = std::function<Response(const Request&)>;

    explicit LocalNode(QObject* parent = nullptr);
    ~LocalNode() override;

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool listen(quint16 port = 0) { return http.listen(port); }
    void close() { http.close(); }
    quint16 port() const { return http.port(); }
    QString url() const; // http://127.0.0.1:<port>/rpc
    QString errorString() const { return http.errorString(); }

    // The call log, in arrival order.
    QList<Request> requests() const { return log.all(); }
    int requestCount(const QString& method = QString()) const;
    void clearRequests() { log.clear(); }
    // Keeps only the newest entries (0: all); a long-running node sets one.
    void setRequestLogLimit(int entries) { log.setLimit(entries); }

    // Scripted answers, given whatever the call, even a malformed one. An empty
    // method matches every call. A script answers the next `times` matching
    // calls (-1: until cleared); scripts of one method are used in the order
    // they were added, and method scripts come before the catch-all ones. A
    // notification gets no scripted answer unless it is an HTTP failure; in a
    // batch, an HTTP failure or a body that is no JSON object stands for the
    // whole answer.
    void script(const QString& method, const Script& answer, int times = -1);
    void setResult(const QString& method, const QJsonValue& result, int times = -1);
    void setError(const QString& method, int code, const QString& message, int times = -1);
    void setRawBody(const QString& method, const QByteArray& body, int times = -1);
    void setHttpStatus(const QString& method, int status, const QByteArray& reason, int times = -1);
    void clearScripts();

    // Silent: requests are read and logged but never answered.
    void setSilent(bool silent) { silentMode = silent; }
    // Holding: answers of the method (empty: all) wait until released; a batch
    // waits when any of its calls does.
    void setHolding(const QString& method, bool hold) { http.setHolding(method, hold); }
    int heldCount() const { return http.heldCount(); }
    // Sends up to `count` held answers, oldest first (-1: all).
    void releaseHeld(int count = -1) { http.releaseHeld(count); }

    // Trickling: answers of the method (empty: all) send their head at once
    // and then one byte of the body every `msPerByte` milliseconds (0: all at
    // once), so a transfer stays busy long after a client's time-out; answers
    // behind one on its connection wait. Held answers trickle once released.
    void setTrickling(const QString& method, int msPerByte) { http.setTrickling(method, msPerByte); }

    // Every answer leaves `ms` milliseconds after its request was read, as a
    // hosted node across a network would answer (0: at once). Held answers
    // leave when released.
    void setLatency(int ms) { http.setLatency(ms); }
    int latency() const { return http.latency(); }

    // A keep-alive connection that owes nothing and sends nothing for `ms`
    // milliseconds is closed (0: never).
    void setIdleTimeout(int ms) { http.setIdleTimeout(ms); }
    int idleTimeout() const { return http.idleTimeout(); }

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
    void onRequest(const LoopbackHttpServer::Request& received, const LoopbackHttpServer::Ticket& ticket);
    Response answerBatch(const QList<Request>& calls, const QJsonArray& values);
    std::optional<Response> answerCall(const Request& call, const QJsonValue& value);

    // http and blockTimer are children as well as members, so moving the node to a thread moves them too.
    LoopbackHttpServer http;
    RequestLog<Request> log;
    ScriptedAnswers<Request> scripts;
    bool silentMode = false;
    LocalChain simulated;
    QTimer blockTimer;
};
