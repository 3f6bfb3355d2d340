// Measures one poll pass of the transaction monitor over N tracked pending
// transfers (N = 100, 1,000, 5,000) against a local node. The floor, in the
// same run, is the very sequence of node calls the pass made (taken from the
// node's request log) made through the RPC client alone: what the monitor adds
// on top of the node access every pass goes through. Also printed, as
// information, the same number of raw loopback round trips with the very
// request bytes over one blocking keep-alive socket.
//
// Aims: a pass within 1.3x of its floor at every N; one status call per
// tracked transaction; linear growth: the per-transaction time of a pass grows
// from N = 100 to N = 5,000 by no more than 1.3 times what its floor's grows.
//
// Then the head calls of the one pass in which N transfers, mined ten to a
// block, are all first seen in their blocks: each block must be held against
// the chain's head, and the checks read that head once for all of them; the
// confirmations are counted against one more, read after the checks and the
// reorganisation watch. The floor is those two calls. Aim: at most 1.05 times
// the floor at every N.
//
// Then the node calls of the one pass that makes N transfers final (N = 100,
// 1,000), mined ten to a block and left CONFIRMED on their blocks by an
// earlier run: a status call a row, a block call a recorded height and at
// most two head calls are the floor. Aim: at most the floor at every N, so
// the calls per row stay flat.
//
// Then one pass over 10 open transfers (5 pending, 5 mined and counting)
// with 20,000 settled ones (FINAL and DROPPED) beside them in the database
// file, against the very same pass over a file that holds only the 10: a
// pass costs what its open rows cost, not what the history does. Aim: at
// most 1.1 times the pass without the history.
//
// Then the node calls of one pass after N transfers have all become final,
// mined ten to a block: nothing is tracked and nothing is left to watch, so
// the floor is the one call for the chain head. Aim: at most 1.05 times the
// floor at every N, so no more as the history grows.
//
// The node runs in a thread of its own, so the blocking floor client and the
// monitor's nested event loops both meet a node that answers at once.
// A pass asks once per tracked hash, once per recorded height for its block
// and at most twice for the chain head; with every transfer pending there are
// no blocks to judge and the checks need no head, so the calls per
// transaction are 1 + 1/N.
//
// Usage: transaction_monitor_bench [repetitions]

#include "ledger/TransactionMonitor.h"
#include "ledger/WalletDatabase.h"
#include "localnet/LocalNode.h"
#include "rpc/VelmoraRpcClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

using bench::check;
using bench::median;

namespace {

// The node and its chain, living in their own thread; every touch goes
// through a blocking call into that thread.
class NodeThread
{
public:
    NodeThread()
    {
        thread.start();
        anchor.moveToThread(&thread);
        run([this] {
            node = new LocalNode;
            check(node->listen(), "node listens");
        });
    }
    ~NodeThread()
    {
        QThread* home = QCoreApplication::instance()->thread();
        run([this, home] {
            delete node;
            anchor.moveToThread(home);
        });
        thread.quit();
        thread.wait();
    }

    template <typename F>
    void run(F f)
    {
        QMetaObject::invokeMethod(&anchor, f, Qt::BlockingQueuedConnection);
    }

    LocalNode* node = nullptr;

private:
    QThread thread;
    QObject anchor;
};

// A blocking HTTP/1.1 client on one kept-alive loopback connection.
class RawClient
{
public:
    explicit RawClient(quint16 port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        check(fd >= 0, "socket");
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        check(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "connect");
    }
    ~RawClient() { ::close(fd); }

    // Sends the request and reads one complete response.
    void roundTrip(const QByteArray& request)
    {
        const char* p = request.constData();
        qsizetype left = request.size();
        while (left > 0) {
            const ssize_t n = ::send(fd, p, size_t(left), 0);
            check(n > 0, "send");
            p += n;
            left -= n;
        }
        buffer.clear();
        qsizetype headerEnd = -1;
        qsizetype bodyLength = -1;
        char chunk[65536];
        while (true) {
            if (headerEnd < 0) {
                headerEnd = buffer.indexOf("\r\n\r\n");
                if (headerEnd >= 0) {
                    const QByteArray head = buffer.left(headerEnd).toLower();
                    const qsizetype at = head.indexOf("content-length:");
                    check(at >= 0, "content-length");
                    const qsizetype lineEnd = head.indexOf("\r\n", at);
                    bodyLength = head.mid(at + 15, lineEnd < 0 ? -1 : lineEnd - at - 15).trimmed().toLongLong();
                }
            }
            if (headerEnd >= 0 && buffer.size() >= headerEnd + 4 + bodyLength)
                return;
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            check(n > 0, "recv");
            buffer.append(chunk, n);
        }
    }

private:
    int fd = -1;
    QByteArray buffer;
};

QByteArray httpBytes(const LocalNode::Request& request)
{
    QByteArray bytes = request.httpMethod + ' ' + request.path + " HTTP/1.1\r\n";
    for (auto it = request.headers.constBegin(); it != request.headers.constEnd(); ++it)
        bytes += it.key() + ": " + it.value() + "\r\n";
    bytes += "\r\n" + request.body;
    return bytes;
}

// The row the send tab records for the i-th transfer.
WalletTx sentRow(const QString& hash, int i)
{
    WalletTx tx;
    tx.txid = hash;
    tx.direction = QStringLiteral("out");
    tx.fromAccountId = QStringLiteral("acct-%1").arg(i % 10);
    tx.toAddress = QStringLiteral("velm1benchrecipient");
    tx.amount = 1000 + i;
    tx.fee = 21;
    tx.state = QStringLiteral("BROADCAST");
    tx.firstSeenAt = tx.lastUpdateAt = 1;
    return tx;
}

// What the send tab leaves for each transfer: the row and its reservations.
void recordSent(WalletDatabase& db, const QStringList& hashes)
{
    db.beginTransaction();
    for (int i = 0; i < hashes.size(); ++i) {
        const WalletTx tx = sentRow(hashes.at(i), i);
        check(db.addTransaction(tx), "row");
        for (const auto& [type, delta] : {std::pair{"PENDING_OUT", -tx.amount}, std::pair{"FEE_RESERVED", -tx.fee}}) {
            LedgerEntry entry;
            entry.txid = tx.txid;
            entry.accountId = tx.fromAccountId;
            entry.asset = QStringLiteral("VLM");
            entry.type = QString::fromLatin1(type);
            entry.delta = delta;
            entry.stateVersion = db.nextStateVersion();
            entry.createdAt = 1;
            check(db.addLedgerEntry(entry), "reservation");
        }
    }
    db.commit();
}

// What an earlier run leaves for transfers it saw in their blocks: CONFIRMED
// rows on the node's blocks, the reservations released.
void recordMined(WalletDatabase& db, NodeThread& nodeThread, const QStringList& hashes)
{
    QList<std::pair<qint64, QString>> blocks;
    nodeThread.run([&] {
        const LocalChain* chain = nodeThread.node->chain();
        for (const QString& hash : hashes) {
            const LocalChain::Transaction* tx = chain->transaction(hash);
            check(tx && tx->height >= 0, "transfer mined");
            blocks.append({tx->height, chain->blockAt(tx->height)->hash});
        }
    });
    db.beginTransaction();
    for (int i = 0; i < hashes.size(); ++i) {
        WalletTx tx = sentRow(hashes.at(i), i);
        tx.state = QStringLiteral("CONFIRMED");
        tx.blockHeight = blocks.at(i).first;
        tx.blockHash = blocks.at(i).second;
        tx.confirmations = 1;
        check(db.addTransaction(tx), "row");
    }
    db.commit();
}

// n transfers of one sender admitted to the node's mempool, their hashes in
// order; with perBlock, a block is mined after every perBlock of them and
// once at the end. The sender's nonces start at firstNonce.
QStringList submitTransfers(NodeThread& nodeThread, int n, int perBlock = 0, int firstNonce = 0)
{
    const QString sender = QStringLiteral("velm1benchsenderqqqqqqqqqqqqqqqqqqqqqqq");
    QStringList hashes;
    nodeThread.run([&] {
        LocalNode* node = nodeThread.node;
        node->setBalance(sender, 1000000000000000000ULL);
        for (int i = 0; i < n; ++i) {
            const QJsonObject raw{{"from", sender},
                                  {"to", QStringLiteral("velm1benchrecipientqqqqqqqqqqqqqqqqqqqq")},
                                  {"amount", 1000 + i},
                                  {"fee", 21},
                                  {"nonce", firstNonce + i}};
            hashes << node->chain()
                          ->submitRawTransaction(
                              QString::fromLatin1(QJsonDocument(raw).toJson(QJsonDocument::Compact).toHex()))
                          .result.toString();
            if (perBlock > 0 && i % perBlock == perBlock - 1)
                node->advanceBlocks(1);
        }
        if (perBlock > 0)
            node->advanceBlocks(1);
    });
    return hashes;
}

// A monitor on the node in the thread and a database holding what the send
// tab recorded for the hashes, or what an earlier run left once they were
// mined; started, it runs a pass only when asked.
struct MonitorOnNode
{
    enum class Rows
    {
        Sent,
        Mined
    };

    VelmoraRpcClient client;
    WalletDatabase db;
    std::unique_ptr<TransactionMonitor> monitor;

    // `before` fills the database before the monitor starts.
    MonitorOnNode(NodeThread& nodeThread, const QStringList& hashes, Rows rows = Rows::Sent,
                  const QString& dbPath = QStringLiteral(":memory:"),
                  const std::function<void(WalletDatabase&)>& before = {})
        : db(dbPath)
    {
        quint16 port = 0;
        nodeThread.run([&] { port = nodeThread.node->port(); });
        client.setEndpoint(QStringLiteral("http://127.0.0.1:%1/rpc").arg(port));
        client.setRetryPolicy(0, 0);
        check(db.initialize(), "database");
        if (rows == Rows::Mined)
            recordMined(db, nodeThread, hashes);
        else
            recordSent(db, hashes);
        if (before)
            before(db);
        monitor = std::make_unique<TransactionMonitor>(&client, &db);
        // Passes run when the benchmark says so, never from a timer.
        monitor->setPollInterval(24 * 3600 * 1000);
        monitor->setFastPollInterval(24 * 3600 * 1000);
        monitor->start();
    }
    ~MonitorOnNode() { monitor->stop(); }

    void pass() { QMetaObject::invokeMethod(monitor.get(), "onPollTimer", Qt::DirectConnection); }
};

struct Result
{
    std::vector<double> project;
    std::vector<double> client; // the same node calls through the client alone
    // The same calls, each status answer followed by the two reads a check
    // must make of the row it names: the row afresh and its reservations.
    std::vector<double> clientAndReads;
    std::vector<double> floor;
    double callsPerTransaction = 0;
    double statusCallsPerTransaction = 0;
};

Result measure(int n, int repetitions)
{
    NodeThread nodeThread;
    const QStringList hashes = submitTransfers(nodeThread, n);
    quint16 port = 0;
    nodeThread.run([&] { port = nodeThread.node->port(); });

    MonitorOnNode rig(nodeThread, hashes);
    VelmoraRpcClient& client = rig.client;
    WalletDatabase& db = rig.db;
    check(rig.monitor->trackedTransactions().size() == n, "all tracked");
    const auto pass = [&] { rig.pass(); };

    pass(); // BROADCAST -> MEMPOOL for every row; what follows is the steady state
    check(db.getTransaction(hashes.first()).state == QLatin1String("MEMPOOL"), "moved to the mempool");

    Result result;
    int calls = 0;
    int statusCalls = 0;
    QList<LocalNode::Request> sequence;
    QByteArray statusRequest;
    QByteArray headRequest;
    const auto replay = [&] {
        QElapsedTimer timer;
        timer.start();
        for (const LocalNode::Request& request : std::as_const(sequence))
            client.rpcCallSync(request.method, request.params);
        result.client.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        for (const LocalNode::Request& request : std::as_const(sequence)) {
            client.rpcCallSync(request.method, request.params);
            if (request.method == QLatin1String("tx.getStatus")) {
                const QString hash = request.params.toArray().at(0).toString();
                db.getTransaction(hash);
                db.getLedgerEntries(hash);
            }
        }
        result.clientAndReads.push_back(timer.nsecsElapsed() / 1e6);
    };
    for (int r = 0; r < repetitions; ++r) {
        // The pass and its replay take turns at going first, so that a load
        // on the machine that rises or falls weighs on both alike; the
        // replay before a pass repeats the calls of the pass before.
        if (r % 2 == 1)
            replay();
        nodeThread.run([&] { nodeThread.node->clearRequests(); });
        QElapsedTimer timer;
        timer.start();
        pass();
        result.project.push_back(timer.nsecsElapsed() / 1e6);
        nodeThread.run([&] {
            const QList<LocalNode::Request> log = nodeThread.node->requests();
            calls = log.size();
            statusCalls = 0;
            sequence = log;
            for (const LocalNode::Request& request : log) {
                if (request.method == QLatin1String("tx.getStatus"))
                    ++statusCalls;
                if (request.method == QLatin1String("tx.getStatus") && statusRequest.isEmpty())
                    statusRequest = httpBytes(request);
                if (request.method == QLatin1String("chain.getHead") && headRequest.isEmpty())
                    headRequest = httpBytes(request);
            }
        });
        check(!statusRequest.isEmpty() && !headRequest.isEmpty(), "requests logged");
        if (r % 2 == 0)
            replay();

        RawClient raw(port);
        timer.restart();
        for (int i = 0; i < calls - 1; ++i)
            raw.roundTrip(statusRequest);
        raw.roundTrip(headRequest);
        result.floor.push_back(timer.nsecsElapsed() / 1e6);
    }
    result.callsPerTransaction = double(calls) / n;
    result.statusCallsPerTransaction = double(statusCalls) / n;
    return result;
}

struct PassCalls
{
    int minedPassHeadCalls = 0; // of the one pass that sees every transfer in its block
    double settledPassCalls = 0; // of one pass once all are final; the median over the repetitions
};

// The node calls of the passes over n transfers, mined ten to a block.
PassCalls passCalls(int n, int repetitions)
{
    NodeThread nodeThread;
    const QStringList hashes = submitTransfers(nodeThread, n, 10);
    MonitorOnNode rig(nodeThread, hashes);
    const WalletDatabase& db = rig.db;
    const auto pass = [&] { rig.pass(); };
    PassCalls result;
    nodeThread.run([&] { nodeThread.node->clearRequests(); });
    pass(); // every transfer is seen in its block
    // The earliest blocks are deep enough to be final in the same pass.
    for (const QString& hash : std::as_const(hashes))
        check(db.getTransaction(hash).blockHeight >= 0, "every block recorded");
    nodeThread.run(
        [&] { result.minedPassHeadCalls = nodeThread.node->requestCount(QStringLiteral("chain.getHead")); });
    nodeThread.run([&] { nodeThread.node->advanceBlocks(LocalChain::FinalityDepth); });
    pass(); // and every one is final
    for (const QString& hash : std::as_const(hashes))
        check(db.getTransaction(hash).state == QLatin1String("FINAL"), "every transfer final");
    check(rig.monitor->trackedTransactions().isEmpty(), "nothing tracked");

    std::vector<double> calls;
    for (int r = 0; r < repetitions; ++r) {
        nodeThread.run([&] { nodeThread.node->clearRequests(); });
        pass();
        int count = 0;
        nodeThread.run([&] { count = nodeThread.node->requestCount(); });
        calls.push_back(count);
    }
    result.settledPassCalls = median(calls);
    return result;
}

// What a long-used wallet keeps beside its open transfers: n settled rows,
// one in twenty dropped, the others final, mined ten to a block.
void recordSettled(WalletDatabase& db, int n)
{
    db.beginTransaction();
    for (int i = 0; i < n; ++i) {
        WalletTx tx = sentRow(QStringLiteral("0xsettled%1").arg(i, 8, 10, QLatin1Char('0')), i);
        if (i % 20 == 19) {
            tx.state = QStringLiteral("DROPPED");
            tx.failureReason = QStringLiteral("dropped from mempool");
        } else {
            tx.state = QStringLiteral("FINAL");
            tx.blockHeight = 1 + i / 10;
            tx.blockHash = QStringLiteral("0xoldblock%1").arg(tx.blockHeight);
            tx.confirmations = 10;
        }
        check(db.addTransaction(tx), "settled row");
    }
    db.commit();
}

struct HistoryPass
{
    std::vector<double> withHistory;
    std::vector<double> without;
    int calls = 0; // node calls of one pass, the same in both
};

// One pass over 10 open transfers, with `settled` settled rows beside them
// in the database file and without; the two monitors ask the same node the
// same things, and their passes take turns so that both meet the same load.
HistoryPass historyPass(int settled, int repetitions)
{
    NodeThread nodeThread;
    // Mined one to a block, then five left pending: none is near its tenth
    // confirmation, so every pass after the first does the same work.
    QStringList mined = submitTransfers(nodeThread, 5, 1);
    const QStringList pending = submitTransfers(nodeThread, 5, 0, 5);
    QTemporaryDir dir;
    check(dir.isValid(), "temporary folder");
    const auto withPending = [&pending](WalletDatabase& db) { recordSent(db, pending); };
    MonitorOnNode bare(nodeThread, mined, MonitorOnNode::Rows::Mined, dir.filePath(QStringLiteral("bare.db")),
                       withPending);
    MonitorOnNode used(nodeThread, mined, MonitorOnNode::Rows::Mined, dir.filePath(QStringLiteral("used.db")),
                       [&](WalletDatabase& db) {
                           withPending(db);
                           recordSettled(db, settled);
                       });
    check(bare.monitor->trackedTransactions().size() == 10 && used.monitor->trackedTransactions().size() == 10,
          "the open rows tracked");
    bare.pass(); // the pending rows reach the mempool, the mined ones get their counts
    used.pass();
    check(used.db.getTransaction(pending.first()).state == QLatin1String("MEMPOOL"), "moved to the mempool");

    HistoryPass result;
    for (int r = 0; r < repetitions; ++r) {
        // Each goes first every other round, as the load may drift.
        const std::array<MonitorOnNode*, 2> order =
            r % 2 ? std::array<MonitorOnNode*, 2>{&used, &bare} : std::array<MonitorOnNode*, 2>{&bare, &used};
        for (MonitorOnNode* rig : order) {
            nodeThread.run([&] { nodeThread.node->clearRequests(); });
            QElapsedTimer timer;
            timer.start();
            rig->pass();
            (rig == &used ? result.withHistory : result.without).push_back(timer.nsecsElapsed() / 1e6);
            int calls = 0;
            nodeThread.run([&] { calls = nodeThread.node->requestCount(); });
            check(result.calls == 0 || calls == result.calls, "the same node calls in every pass");
            result.calls = calls;
        }
    }
    return result;
}

struct FinalisingPass
{
    int heights = 0; // distinct recorded heights
    int statusCalls = 0;
    int blockCalls = 0;
    int headCalls = 0;
    int calls = 0; // every node call of the pass
};

// The node calls of the one pass that makes n transfers final: mined ten to
// a block, the chain past their tenth confirmation, CONFIRMED rows left by
// an earlier run.
FinalisingPass finalisingPassCalls(int n)
{
    NodeThread nodeThread;
    const QStringList hashes = submitTransfers(nodeThread, n, 10);
    nodeThread.run([&] { nodeThread.node->advanceBlocks(LocalChain::FinalityDepth); });
    MonitorOnNode rig(nodeThread, hashes, MonitorOnNode::Rows::Mined);
    const WalletDatabase& db = rig.db;
    FinalisingPass result;
    QSet<qint64> heights;
    for (const QString& hash : std::as_const(hashes))
        heights.insert(db.getTransaction(hash).blockHeight);
    result.heights = int(heights.size());
    nodeThread.run([&] { nodeThread.node->clearRequests(); });
    rig.pass();
    for (const QString& hash : std::as_const(hashes))
        check(db.getTransaction(hash).state == QLatin1String("FINAL"), "every transfer final in the pass");
    nodeThread.run([&] {
        const LocalNode* node = nodeThread.node;
        result.statusCalls = node->requestCount(QStringLiteral("tx.getStatus"));
        result.blockCalls = node->requestCount(QStringLiteral("chain.getBlockByNumber"));
        result.headCalls = node->requestCount(QStringLiteral("chain.getHead"));
        result.calls = node->requestCount();
    });
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    // The monitor logs each check at debug level; that is not what is measured here.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    std::vector<bench::Figure> figures;
    double firstPerTransaction = 0, lastPerTransaction = 0, firstFloorPerTransaction = 0, lastFloorPerTransaction = 0;
    int firstN = 0, lastN = 0, statusCalls = 0, tracked = 0;
    for (const int n : {100, 1000, 5000}) {
        const Result r = measure(n, repetitions);
        const double p = median(r.project);
        const double f = median(r.floor);
        const double c = median(r.client);
        std::printf("N=%-5d node calls per transaction %.4f (status calls %.4f), pass %.1f ms (%.1f us per "
                    "transaction), client calls alone %.1f ms, raw round trips %.1f ms (%.1f us each; "
                    "information: pass / raw %.2f)\n",
                    n, r.callsPerTransaction, r.statusCallsPerTransaction, p, 1000.0 * p / n, c, f,
                    1000.0 * f / (r.callsPerTransaction * n), p / f);
        const double cr = median(r.clientAndReads);
        std::printf("N=%-5d information: the client calls with the two reads each check makes of its row, %.1f ms "
                    "(%.3f of the calls alone); the pass against them %.3f\n",
                    n, cr, cr / c, p / cr);
        figures.push_back({"N=" + std::to_string(n) + " pass against its node calls through the client", p, c,
                           1.3, int(r.project.size())});
        if (!firstN) {
            firstN = n;
            firstPerTransaction = p / n;
            firstFloorPerTransaction = c / n;
        }
        lastN = n;
        lastPerTransaction = p / n;
        lastFloorPerTransaction = c / n;
        statusCalls += qRound(r.statusCallsPerTransaction * n);
        tracked += n;
    }
    figures.push_back({"status calls per tracked transaction (project calls / transactions)", double(statusCalls),
                       double(tracked), 1.0, repetitions, "calls"});
    // The node's own answers slow down as its mempool grows, for every
    // client alike, so the pass's growth is measured against its floor's.
    figures.push_back({"growth of the per-transaction time from N=" + std::to_string(firstN) + " to N=" +
                           std::to_string(lastN) + ", pass against its node calls through the client",
                       lastPerTransaction / firstPerTransaction, lastFloorPerTransaction / firstFloorPerTransaction,
                       1.3, repetitions, "x"});
    for (const int n : {100, 1000, 5000}) {
        const PassCalls calls = passCalls(n, repetitions);
        std::printf("N=%-5d newly mined transfers over %d heights: head calls of one pass %d\n", n, (n + 9) / 10,
                    calls.minedPassHeadCalls);
        figures.push_back({"N=" + std::to_string(n) +
                               " newly mined transfers, head calls of one pass against the two head calls",
                           double(calls.minedPassHeadCalls), 2.0, 1.05, 1, "calls"});
        std::printf("N=%-5d final transfers over %d heights: node calls of one pass %.0f\n", n, (n + 9) / 10,
                    calls.settledPassCalls);
        figures.push_back(
            {"N=" + std::to_string(n) + " final transfers, node calls of one pass against the head call",
             calls.settledPassCalls, 1.0, 1.05, repetitions, "calls"});
    }
    for (const int n : {100, 1000}) {
        const FinalisingPass pass = finalisingPassCalls(n);
        const int floor = n + pass.heights + 2;
        std::printf(
            "N=%-5d transfers made final in one pass over %d heights: node calls %d (status %d, block %d, "
            "head %d; %.3f per transfer)\n",
            n, pass.heights, pass.calls, pass.statusCalls, pass.blockCalls, pass.headCalls,
            double(pass.calls) / n);
        figures.push_back({"N=" + std::to_string(n) +
                               " transfers made final, node calls of the pass against a status call a row, a "
                               "block call a height and two head calls",
                           double(pass.calls), double(floor), 1.0, 1, "calls"});
    }
    {
        const int settled = 20000;
        const HistoryPass pass = historyPass(settled, std::max(repetitions, 101));
        const double with = median(pass.withHistory);
        const double without = median(pass.without);
        std::printf("10 open transfers beside %d settled: pass %.2f ms, without them %.2f ms, %d node calls "
                    "each\n",
                    settled, with, without, pass.calls);
        figures.push_back({"10 open transfers beside 20,000 settled, pass against the same pass without them",
                           with, without, 1.1, int(pass.withHistory.size())});
    }
    for (const bench::Figure& f : figures)
        bench::print(f);
    bench::printWorst(figures);
    return 0;
}
