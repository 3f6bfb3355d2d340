#pragma once

#include "LedgerFixtures.h"
#include "ledger/LedgerEntry.h"
#include "ledger/LedgerPostings.h"
#include "ledger/TransactionMonitor.h"
#include "ledger/TxState.h"
#include "ledger/WalletDatabase.h"
#include "ledger/WalletTx.h"
#include "localnet/LocalNode.h"
#include "rpc/VelmoraRpcClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

// One monitor on a local node and a database file, with a clock the test
// moves (or breaks) and timers that never fire on their own: passes run only
// when the test calls the slots, so no test depends on timing.
class MonitorRig
{
public:
    static constexpr qint64 StartClock = 1700000000000;
    const QString sender = QStringLiteral("velm1senderqqqqqqqqqqqqqqqqqqqqqqqqqqqq");
    const QString recipient = QStringLiteral("velm1recipientqqqqqqqqqqqqqqqqqqqqqqqqq");

    LocalNode node;
    VelmoraRpcClient client;
    const QString dbPath = LedgerFixtures::freshDbPath();
    WalletDatabase db{dbPath};
    std::unique_ptr<TransactionMonitor> monitor;
    qint64 clockMs = StartClock;
    bool clockBroken = false;
    // What a broken clock throws.
    std::string clockFailure = "clock stopped";

    MonitorRig()
    {
        node.listen();
        node.setBalance(sender, 1000000000000000ULL);
        client.setEndpoint(node.url());
        client.setRetryPolicy(0, 0);
        client.timeoutMs = 5000;
        db.initialize();
        makeMonitor();
    }

    // What a restart of the wallet does to the monitor: a new one on the same
    // database, with nothing of the old one's memory. Not started.
    void restartMonitor()
    {
        monitor.reset();
        makeMonitor();
    }

    void makeMonitor()
    {
        monitor = std::make_unique<TransactionMonitor>(&client, &db);
        monitor->setClock([this] {
            if (clockBroken)
                throw std::runtime_error(clockFailure);
            return clockMs;
        });
        // The timers still start, stop and change interval as the monitor
        // decides; they just do not run passes behind the test's back.
        for (QTimer* timer : timers())
            QObject::disconnect(timer, &QTimer::timeout, monitor.get(), nullptr);
    }

    QList<QTimer*> timers() const { return {pollTimer(), fastTimer()}; }
    QTimer* pollTimer() const { return monitor->findChild<QTimer*>(QStringLiteral("pollTimer")); }
    QTimer* fastTimer() const { return monitor->findChild<QTimer*>(QStringLiteral("fastPollTimer")); }

    void pass() { QMetaObject::invokeMethod(monitor.get(), "onPollTimer", Qt::DirectConnection); }
    void fastPass() { QMetaObject::invokeMethod(monitor.get(), "onFastPollTimer", Qt::DirectConnection); }
    // The reorganisation pass alone (confirmations first), without checks.
    void headPass()
    {
        QMetaObject::invokeMethod(monitor.get(), "onNewHead", Qt::DirectConnection,
                                  Q_ARG(QJsonObject, QJsonObject()));
    }

    // Holds the first answer of `method` the node is asked for; while it
    // waits, runs `meanwhile` (with holding off) from the event loop, then
    // lets the held answer go. Returns a flag that is true once the step has
    // run. `meanwhile` gets the first parameter of the held call as text.
    std::shared_ptr<bool> interleaveOnHeld(QObject* context, const QString& method,
                                           std::function<void(const QString&)> meanwhile)
    {
        auto ran = std::make_shared<bool>(false);
        node.setHolding(method, true);
        QObject::connect(&node, &LocalNode::answerHeld, context, [this, context, method, ran, meanwhile] {
            if (*ran)
                return;
            *ran = true;
            const QString held = node.requests().last().params.toArray().at(0).toString();
            QTimer::singleShot(0, context, [this, method, meanwhile, held] {
                node.setHolding(method, false);
                meanwhile(held);
                node.releaseHeld();
            });
        });
        return ran;
    }
    // The same for the first status answer; `meanwhile` gets its hash.
    std::shared_ptr<bool> interleaveOnHeldStatus(QObject* context, std::function<void(const QString&)> meanwhile)
    {
        return interleaveOnHeld(context, QStringLiteral("tx.getStatus"), std::move(meanwhile));
    }

    // A transfer the node admits to its mempool; returns its hash.
    QString submit(qint64 amount = 250, qint64 fee = 21)
    {
        const QJsonObject raw{{"from", sender},
                              {"to", recipient},
                              {"amount", amount},
                              {"fee", fee},
                              {"nonce", node.chain()->nonce(sender, true)}};
        const auto outcome = node.chain()->submitRawTransaction(
            QString::fromLatin1(QJsonDocument(raw).toJson(QJsonDocument::Compact).toHex()));
        return outcome.result.toString();
    }

    // A transfer mined on the node and recorded by the monitor, which is
    // started: returns its hash; the block is at node.headHeight().
    QString minedTransfer(const QString& direction = QStringLiteral("out"))
    {
        const QString hash = submit();
        record(hash, QStringLiteral("BROADCAST"), direction, QStringLiteral("acct-1"), 250, 21,
               direction == QLatin1String("out"));
        monitor->trackTransaction(hash, direction);
        node.advanceBlocks(1);
        monitor->start();
        pass();
        const WalletTx row = db.getTransaction(hash);
        if (row.state != QLatin1String("CONFIRMED") || row.blockHeight != node.headHeight())
            qFatal("fixture: transfer not recorded as mined");
        return hash;
    }

    // What the send tab stores for a transfer: the row and, unless it was
    // recorded as confirmed, the two reservations.
    WalletTx record(const QString& hash, const QString& state = QStringLiteral("BROADCAST"),
                    const QString& direction = QStringLiteral("out"), const QString& account = QStringLiteral("acct-1"),
                    qint64 amount = 250, qint64 fee = 21, bool reservations = true)
    {
        WalletTx tx;
        tx.txid = hash;
        tx.direction = direction;
        tx.fromAccountId = account;
        tx.toAddress = recipient;
        tx.amount = amount;
        tx.fee = fee;
        tx.state = state;
        tx.firstSeenAt = clockMs;
        tx.lastUpdateAt = clockMs;
        db.addTransaction(tx);
        if (reservations && state != TxState::Confirmed) {
            post(hash, account, LedgerEntryType::PendingOut, -amount);
            post(hash, account, LedgerEntryType::FeeReserved, -fee);
        }
        return tx;
    }

    // A transfer a pass has counted on a block: CONFIRMED at `height` in
    // `blockHash`, with its count, and no reservations left.
    void recordInBlock(const QString& hash, qint64 height, const QString& blockHash, int confirmations = 1)
    {
        WalletTx tx = record(hash, QStringLiteral("CONFIRMED"));
        tx.blockHeight = height;
        tx.blockHash = blockHash;
        tx.confirmations = confirmations;
        if (!db.updateTransaction(hash, tx))
            qFatal("fixture: block not recorded");
    }

    bool post(const QString& hash, const QString& account, const QString& type, qint64 delta)
    {
        return LedgerPostings::post(db, hash, account, type, delta, clockMs);
    }

    // "account:TYPE:delta" for each entry of the hash, sorted.
    QStringList entries(const QString& hash)
    {
        QStringList out;
        for (const LedgerEntry& e : db.getLedgerEntries(hash))
            out << QStringLiteral("%1:%2:%3").arg(e.accountId, e.type, QString::number(e.delta));
        std::sort(out.begin(), out.end());
        return out;
    }

    int requestsFor(const QString& method, const QString& firstParam) const
    {
        int n = 0;
        for (const LocalNode::Request& r : node.requests()) {
            if (r.method == method && r.params.toArray().at(0).toString() == firstParam)
                ++n;
        }
        return n;
    }
    int statusRequestsFor(const QString& hash) const { return requestsFor(QStringLiteral("tx.getStatus"), hash); }

    // Heights whose block the last passes asked the node about, ascending.
    QList<qint64> blockQueries() const
    {
        QList<qint64> heights;
        for (const LocalNode::Request& r : node.requests()) {
            if (r.method == QLatin1String("chain.getBlockByNumber"))
                heights << r.params.toArray().at(0).toString().toLongLong();
        }
        std::sort(heights.begin(), heights.end());
        return heights;
    }

    QString blockHashAt(qint64 height) const
    {
        const auto* block = const_cast<LocalNode&>(node).chain()->blockAt(height);
        return block ? block->hash : QString();
    }

    bool tracked(const QString& hash) const { return monitor->trackedTransactions().contains(hash); }

    // "fast", "normal", or what is wrong: exactly one timer runs while started.
    QString activeTimer() const
    {
        const bool fast = fastTimer()->isActive();
        const bool normal = pollTimer()->isActive();
        if (fast && normal)
            return QStringLiteral("both");
        if (fast)
            return QStringLiteral("fast");
        if (normal)
            return QStringLiteral("normal");
        return QStringLiteral("none");
    }
};
