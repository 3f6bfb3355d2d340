// Status interpretation, confirmations, polling timers and error back-off of
// the transaction monitor, against the local node.
#include "LogCapture.h"
#include "MonitorRig.h"
#include "TestEnvironment.h"
#include "ledger/TxStatusReply.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

namespace {

QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace

class TransactionMonitorTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<MonitorRig> rig;

private Q_SLOTS:
    void init() { rig = std::make_unique<MonitorRig>(); }
    void cleanup() { rig.reset(); }

    void statusReplyMovesRow_data()
    {
        QTest::addColumn<QString>("initialState");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("state");
        QTest::addColumn<qint64>("height");
        QTest::addColumn<QString>("blockHash");
        QTest::addColumn<int>("confirmations");
        QTest::addColumn<QString>("reason");

        const qint64 maxHeight = TxStatusReply::MaxBlockHeight;
        const int maxInt = std::numeric_limits<int>::max();
        QTest::newRow("mined in capitals with blanks")
            << "MEMPOOL" << json(R"({"status":" MINED ","included_height":7,"included_in_block_hash":"0xb7","confirmations":3})")
            << "CONFIRMED" << qint64(7) << "0xb7" << 3 << "";
        QTest::newRow("evicted in capitals as state")
            << "MEMPOOL" << json(R"({"state":"EVICTED"})") << "DROPPED" << qint64(-1) << "" << 0 << "Transaction rejected";
        QTest::newRow("pending with a block hash")
            << "MEMPOOL" << json(R"({"status":"pending","blockHash":"0xb9","blockNumber":9})")
            << "CONFIRMED" << qint64(9) << "0xb9" << 1 << "";
        QTest::newRow("pending with a block hash, finalized")
            << "MEMPOOL" << json(R"({"status":"pending","blockHash":"0xb9","blockNumber":9,"finalized":true,"confirmations":12})")
            << "CONFIRMED" << qint64(9) << "0xb9" << 12 << "";
        QTest::newRow("finalized word only confirms")
            << "MEMPOOL" << json(R"({"status":"finalized","included_height":3,"included_in_block_hash":"0xb3","confirmations":10})")
            << "CONFIRMED" << qint64(3) << "0xb3" << 10 << "";
        QTest::newRow("broadcast row confirmed at once")
            << "BROADCAST" << json(R"({"status":"included","includedHeight":4,"includedInBlockHash":"0xb4"})")
            << "CONFIRMED" << qint64(4) << "0xb4" << 1 << "";
        QTest::newRow("height 0X1f alone gives no height, row stays")
            << "MEMPOOL" << json(R"({"status":"confirmed","included_height":"0X1f","blockHash":"0xh"})")
            << "MEMPOOL" << qint64(-1) << "" << 0 << "";
        QTest::newRow("height far beyond 64 bits is refused")
            << "MEMPOOL" << json(R"({"status":"confirmed","included_height":1e300,"blockHash":"0xh"})")
            << "MEMPOOL" << qint64(-1) << "" << 0 << "";
        QTest::newRow("largest exact JSON integer is a height")
            << "MEMPOOL" << json(R"({"status":"confirmed","included_height":9007199254740991,"blockHash":"0xh"})")
            << "CONFIRMED" << maxHeight << "0xh" << 1 << "";
        QTest::newRow("confirmations 0 stored as 1")
            << "MEMPOOL" << json(R"({"status":"confirmed","included_height":2,"blockHash":"0xh","confirmations":0})")
            << "CONFIRMED" << qint64(2) << "0xh" << 1 << "";
        QTest::newRow("confirmations beyond int saturate")
            << "MEMPOOL" << json(R"({"status":"confirmed","included_height":2,"blockHash":"0xh","confirmations":1e12})")
            << "CONFIRMED" << qint64(2) << "0xh" << maxInt << "";
        QTest::newRow("confirmed without any block, row stays")
            << "MEMPOOL" << json(R"({"status":"confirmed"})") << "MEMPOOL" << qint64(-1) << "" << 0 << "";
        QTest::newRow("confirmed with a hash but no height, row stays")
            << "MEMPOOL" << json(R"({"status":"confirmed","blockHash":"0xh"})") << "MEMPOOL" << qint64(-1) << "" << 0
            << "";
        QTest::newRow("confirmed with a height but no hash, row stays")
            << "BROADCAST" << json(R"({"status":"finalized","included_height":4})") << "BROADCAST" << qint64(-1) << ""
            << 0 << "";
        QTest::newRow("rejection with a reason")
            << "MEMPOOL" << json(R"({"status":"failed","reason":"nonce too low"})")
            << "DROPPED" << qint64(-1) << "" << 0 << "nonce too low";
        QTest::newRow("pending moves a broadcast row")
            << "BROADCAST" << json(R"({"status":"mempool_accepted"})") << "MEMPOOL" << qint64(-1) << "" << 0 << "";
        QTest::newRow("no status and no block changes nothing")
            << "MEMPOOL" << json(R"({"hash":"0xabc"})") << "MEMPOOL" << qint64(-1) << "" << 0 << "";
        QTest::newRow("unknown word changes nothing")
            << "MEMPOOL" << json(R"({"status":"teleported"})") << "MEMPOOL" << qint64(-1) << "" << 0 << "";
        QTest::newRow("non-string status falls back to state")
            << "MEMPOOL" << json(R"({"status":5,"state":"Confirmed","blockHash":"0xb1","blockNumber":"3"})")
            << "CONFIRMED" << qint64(3) << "0xb1" << 1 << "";
    }

    void statusReplyMovesRow()
    {
        QFETCH(QString, initialState);
        QFETCH(QJsonObject, reply);
        const QString hash = QStringLiteral("0xfeed");
        rig->record(hash, initialState);
        rig->node.setResult(QStringLiteral("tx.getStatus"), reply);
        // Every block these replies name is one the head has reached.
        rig->node.setResult(
            QStringLiteral("chain.getHead"),
            QJsonObject{{"height", double(TxStatusReply::MaxHeadHeight)}, {"hash", "0xhead"}});

        rig->monitor->trackTransaction(hash, QStringLiteral("out"));

        const WalletTx row = rig->db.getTransaction(hash);
        QTEST(row.state, "state");
        QTEST(row.blockHeight, "height");
        QTEST(row.blockHash, "blockHash");
        QTEST(row.confirmations, "confirmations");
        QTEST(row.failureReason, "reason");
        QCOMPARE(rig->statusRequestsFor(hash), 1);
    }

    // "Confirmed" without a block height and hash mines nothing: the row, its
    // reservations and the signals stay as they were, whichever node method
    // gave the answer.
    void blocklessConfirmationKeepsTheRow_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QJsonObject>("reply");
        QTest::newRow("confirmed") << "tx.getStatus" << json(R"({"status":"confirmed"})");
        QTest::newRow("finalized with null block fields")
            << "tx.getStatus" << json(R"({"status":"finalized","blockHash":null,"blockNumber":null})");
        QTest::newRow("absurd height") << "tx.getStatus"
                                       << json(R"({"status":"confirmed","blockNumber":1e300,"blockHash":"0xb"})");
        QTest::newRow("transaction object with null block fields")
            << "tx.getTransactionByHash" << json(R"({"hash":"0xfeed","blockHash":null,"blockNumber":null})");
        QTest::newRow("transaction object with a height only")
            << "tx.getTransactionByHash" << json(R"({"hash":"0xfeed","blockNumber":"0x7"})");
    }
    void blocklessConfirmationKeepsTheRow()
    {
        QFETCH(QString, method);
        QFETCH(QJsonObject, reply);
        const QString hash = QStringLiteral("0xfeed");
        rig->record(hash, QStringLiteral("MEMPOOL"));
        if (method != QLatin1String("tx.getStatus")) {
            rig->node.setError(QStringLiteral("tx.getStatus"), -32601, QStringLiteral("no such method"));
            rig->node.setError(QStringLiteral("tx.getTransactionStatus"), -32601, QStringLiteral("no such method"));
        }
        rig->node.setResult(method, reply);
        QSignalSpy mined(rig->monitor.get(), &TransactionMonitor::transactionMined);
        QSignalSpy reorged(rig->monitor.get(), &TransactionMonitor::transactionReorged);

        rig->monitor->trackTransaction(hash, QStringLiteral("out"));
        rig->monitor->start();
        rig->pass();

        const WalletTx row = rig->db.getTransaction(hash);
        QCOMPARE(row.state, QStringLiteral("MEMPOOL"));
        QCOMPARE(row.blockHeight, qint64(-1));
        QCOMPARE(rig->entries(hash), QStringList({"acct-1:FEE_RESERVED:-21", "acct-1:PENDING_OUT:-250"}));
        QCOMPARE(mined.count(), 0);
        QCOMPARE(reorged.count(), 0);
        QCOMPARE(rig->requestsFor(method, hash), 2);
    }

    // A block is recorded only once the chain's head has reached it: one
    // above the head (or with no head to compare with) is not mined yet,
    // and the transfer keeps its reservations.
    void blockAboveTheHeadIsNotMinedYet_data()
    {
        QTest::addColumn<QJsonObject>("head");
        QTest::addColumn<qint64>("blockHeight");
        QTest::addColumn<bool>("mined");

        const qint64 maxHeight = TxStatusReply::MaxBlockHeight;
        QTest::newRow("one above the head") << QJsonObject{{"height", 6}} << qint64(7) << false;
        QTest::newRow("at the head") << QJsonObject{{"height", 7}} << qint64(7) << true;
        QTest::newRow("below the head") << QJsonObject{{"height", "70"}} << qint64(7) << true;
        QTest::newRow("largest height under a normal head")
            << QJsonObject{{"height", 7}} << maxHeight << false;
        QTest::newRow("largest height under the largest head")
            << QJsonObject{{"height", double(TxStatusReply::MaxHeadHeight)}} << maxHeight << true;
        QTest::newRow("head unreadable") << QJsonObject{{"height", "seven"}} << qint64(7) << false;
        QTest::newRow("one above 2^53 is no head")
            << QJsonObject{{"height", (qint64(1) << 53) + 1}} << maxHeight << false;
        QTest::newRow("no head at all") << QJsonObject() << qint64(7) << false;
    }
    void blockAboveTheHeadIsNotMinedYet()
    {
        QFETCH(QJsonObject, head);
        QFETCH(qint64, blockHeight);
        QFETCH(bool, mined);
        const QString hash = QStringLiteral("0xfeed");
        rig->record(hash, QStringLiteral("MEMPOOL"));
        rig->node.setResult(QStringLiteral("tx.getStatus"),
                            QJsonObject{{"status", "confirmed"},
                                        {"included_height", double(blockHeight)},
                                        {"included_in_block_hash", "0xb7"}});
        if (head.isEmpty())
            rig->node.setError(QStringLiteral("chain.getHead"), -32000, QStringLiteral("unavailable"));
        else
            rig->node.setResult(QStringLiteral("chain.getHead"), head);
        QSignalSpy minedSignals(rig->monitor.get(), &TransactionMonitor::transactionMined);

        rig->monitor->trackTransaction(hash, QStringLiteral("out"));

        const WalletTx row = rig->db.getTransaction(hash);
        QCOMPARE(row.state, mined ? QStringLiteral("CONFIRMED") : QStringLiteral("MEMPOOL"));
        QCOMPARE(row.blockHeight, mined ? blockHeight : qint64(-1));
        QCOMPARE(rig->entries(hash),
                 mined ? QStringList() : QStringList({"acct-1:FEE_RESERVED:-21", "acct-1:PENDING_OUT:-250"}));
        QCOMPARE(minedSignals.count(), mined ? 1 : 0);
        QVERIFY(rig->tracked(hash));
    }

    // A recorded block stands against a reply that names none, and the head
    // count makes the row final.
    void blocklessFinalizedKeepsTheRecordedBlock()
    {
        rig->node.advanceBlocks(20);
        const QString hash = QStringLiteral("0xfeed");
        rig->recordInBlock(hash, 5, rig->blockHashAt(5));
        rig->node.setResult(QStringLiteral("tx.getStatus"), json(R"({"status":"finalized"})"));
        QSignalSpy reorged(rig->monitor.get(), &TransactionMonitor::transactionReorged);
        QSignalSpy finalized(rig->monitor.get(), &TransactionMonitor::transactionFinalized);

        rig->monitor->start();
        rig->pass();

        const WalletTx row = rig->db.getTransaction(hash);
        QCOMPARE(row.state, QStringLiteral("FINAL"));
        QCOMPARE(row.blockHeight, qint64(5));
        QCOMPARE(row.blockHash, rig->blockHashAt(5));
        QCOMPARE(row.confirmations, int(rig->node.headHeight() - 5 + 1));
        QCOMPARE(reorged.count(), 0);
        QCOMPARE(finalized.count(), 1);
    }

    // The checks of a pass read the chain head once, when the first of them
    // needs it, and hold every row against that head: a transfer mined above
    // it waits for the next pass. The confirmations are counted against a
    // head read after the checks and the reorganisation watch, so a pass asks
    // for the head at most twice, and for a block once a recorded height,
    // however many rows stand on it.
    void onePassReadsTheHeadAtMostTwice()
    {
        QStringList early;
        for (int i = 0; i < 3; ++i)
            early << rig->submit();
        rig->node.advanceBlocks(1);
        const qint64 h = rig->node.headHeight();
        const QString late = rig->submit();
        rig->node.advanceBlocks(1);
        for (const QString& hash : std::as_const(early))
            rig->record(hash, QStringLiteral("MEMPOOL"));
        rig->record(late, QStringLiteral("MEMPOOL"));
        rig->monitor->start();
        // The head as the checks first hear it: one block short of the chain's.
        rig->node.setResult(QStringLiteral("chain.getHead"), QJsonObject{{"height", h}, {"hash", rig->blockHashAt(h)}},
                            1);
        rig->node.clearRequests();

        rig->pass();

        QCOMPARE(rig->node.requestCount(QStringLiteral("chain.getHead")), 2);
        QCOMPARE(rig->blockQueries(), QList<qint64>({h}));
        for (const QString& hash : std::as_const(early)) {
            const WalletTx row = rig->db.getTransaction(hash);
            QCOMPARE(row.state, QStringLiteral("CONFIRMED"));
            QCOMPARE(row.blockHeight, h);
            QCOMPARE(row.confirmations, 2);
        }
        QCOMPARE(rig->db.getTransaction(late).state, QStringLiteral("MEMPOOL"));
        QCOMPARE(rig->entries(late), QStringList({"acct-1:FEE_RESERVED:-21", "acct-1:PENDING_OUT:-250"}));

        rig->node.clearRequests();
        rig->pass();

        QCOMPARE(rig->node.requestCount(QStringLiteral("chain.getHead")), 2);
        QCOMPARE(rig->blockQueries(), QList<qint64>({h, h + 1}));
        QCOMPARE(rig->db.getTransaction(late).state, QStringLiteral("CONFIRMED"));
        QCOMPARE(rig->db.getTransaction(late).blockHeight, h + 1);
        QCOMPARE(rig->db.getTransaction(late).confirmations, 1);
        QCOMPARE(rig->entries(late), QStringList());
        QCOMPARE(rig->db.getTransaction(early.first()).confirmations, 2);
    }

    // A transfer counted 5 of 10 has its block replaced, and the chain runs
    // past where the old block's tenth confirmation would be before the next
    // pass, with the monitor running or restarted on the same database. The
    // pass does not make it final on the old block, and credits nothing:
    // the reorganisation handling takes it first. Once the node's own
    // answers resume, a transfer the chain holds again becomes final once,
    // on its new block, and an incoming one is credited once.
    // A re-inclusion at the same height is the failing case only while the
    // node's status still names the old block (as it did before the
    // replacement); one naming the new block moves the row in the check.
    // A head read above a chain that then falls below it counts nothing
    // against that head. The plain road, final at the tenth confirmation,
    // is the boundary, and so is a "not_found" for a row whose block the
    // chain still holds: it changes nothing.
    void finalOnlyOnABlockTheChainHolds_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("restart");
        QTest::addColumn<QString>("stateAfterPass");
        QTest::addColumn<QStringList>("entriesAfterPass");

        const QStringList pendingIn{"acct-1:PENDING_IN:250"};
        const QStringList reserved{"acct-1:FEE_RESERVED:-21", "acct-1:PENDING_OUT:-250"};
        for (const QString direction : {"in", "out"}) {
            const bool in = direction == QLatin1String("in");
            const struct
            {
                const char* change;
                const char* state;
                QStringList entries;
            } cases[] = {
                {"back in the mempool", "MEMPOOL", in ? pendingIn : reserved},
                {"dropped, not found", "DROPPED", {}},
                {"re-included, old block named", "CONFIRMED", in ? pendingIn : QStringList()},
                {"plain", "FINAL", in ? QStringList{"acct-1:AVAILABLE:250"} : QStringList()},
                {"not found, block still canonical", "FINAL",
                 in ? QStringList{"acct-1:AVAILABLE:250"} : QStringList()},
            };
            for (const auto& c : cases) {
                for (const bool restart : {false, true}) {
                    QTest::addRow("%s, %s, %s", qPrintable(direction), c.change,
                                  restart ? "across a restart" : "while running")
                        << direction << c.change << restart << c.state << c.entries;
                }
            }
            QTest::addRow("%s, head read above a chain that falls back", qPrintable(direction))
                << direction << "head falls back" << false << "CONFIRMED" << (in ? pendingIn : QStringList());
        }
    }
    void finalOnlyOnABlockTheChainHolds()
    {
        QFETCH(QString, direction);
        QFETCH(QString, change);
        QFETCH(bool, restart);
        const QString hash = rig->minedTransfer(direction);
        const qint64 h = rig->node.headHeight();
        const QString oldBlock = rig->blockHashAt(h);
        rig->node.advanceBlocks(4);
        rig->pass();
        QCOMPARE(rig->db.getTransaction(hash).confirmations, 5);
        if (restart)
            rig->restartMonitor();

        if (change == QLatin1String("plain")) {
            rig->node.advanceBlocks(5); // the tenth confirmation
        } else if (change == QLatin1String("not found, block still canonical")) {
            rig->node.advanceBlocks(5);
            rig->node.setResult(QStringLiteral("tx.getStatus"),
                                QJsonObject{{"hash", hash}, {"status", "not_found"}});
        } else if (change == QLatin1String("head falls back")) {
            rig->node.advanceBlocks(3);
            rig->pass();
            QCOMPARE(rig->db.getTransaction(hash).confirmations, 8);
            // Replaced by the same transfers at the same height; the head the
            // pass reads first is two blocks above the chain it then finds.
            QVERIFY(rig->node.replaceBlock(h, LocalChain::ReorgFate::Reinclude));
            rig->node.setResult(QStringLiteral("chain.getHead"),
                                QJsonObject{{"height", h + 9}, {"hash", "0xgone"}}, 1);
        } else {
            // Replaced once the chain is past the old block's tenth
            // confirmation; a replacement below the head leaves the head where it was.
            rig->node.advanceBlocks(6);
            if (change == QLatin1String("back in the mempool")) {
                QVERIFY(rig->node.replaceBlock(h, LocalChain::ReorgFate::ReturnToMempool));
            } else if (change == QLatin1String("dropped, not found")) {
                QVERIFY(rig->node.replaceBlock(h, LocalChain::ReorgFate::Drop));
                rig->node.setResult(QStringLiteral("tx.getStatus"),
                                    QJsonObject{{"hash", hash}, {"status", "not_found"}});
            } else {
                QVERIFY(rig->node.replaceBlock(h, LocalChain::ReorgFate::Reinclude));
                rig->node.setResult(QStringLiteral("tx.getStatus"),
                                    QJsonObject{{"hash", hash},
                                                {"status", "confirmed"},
                                                {"included_height", h},
                                                {"included_in_block_hash", oldBlock},
                                                {"confirmations", 5}});
            }
            QVERIFY(rig->blockHashAt(h) != oldBlock);
        }
        if (restart)
            rig->monitor->start();
        QSignalSpy finalized(rig->monitor.get(), &TransactionMonitor::transactionFinalized);

        rig->pass();

        const WalletTx row = rig->db.getTransaction(hash);
        QTEST(row.state, "stateAfterPass");
        QTEST(rig->entries(hash), "entriesAfterPass");
        QCOMPARE(finalized.count(), row.state == QLatin1String("FINAL") ? 1 : 0);
        if (change == QLatin1String("head falls back"))
            QCOMPARE(row.confirmations, 8);

        // The node's own answers resume, and the chain runs on.
        rig->node.clearScripts();
        if (change == QLatin1String("back in the mempool"))
            rig->node.advanceBlocks(1); // mined again, in a block of its own
        else if (change == QLatin1String("head falls back"))
            rig->node.advanceBlocks(2);
        rig->pass();
        rig->node.advanceBlocks(LocalChain::FinalityDepth);
        rig->pass();
        rig->pass();

        const WalletTx settled = rig->db.getTransaction(hash);
        if (change == QLatin1String("dropped, not found")) {
            QCOMPARE(settled.state, QStringLiteral("DROPPED"));
            QCOMPARE(settled.failureReason, QStringLiteral("Reorg: transaction not in new chain"));
            QCOMPARE(rig->entries(hash), QStringList());
            QCOMPARE(finalized.count(), 0);
            return;
        }
        const LocalChain::Transaction* onChain = rig->node.chain()->transaction(hash);
        QVERIFY(onChain && onChain->height >= 0);
        QCOMPARE(settled.state, QStringLiteral("FINAL"));
        QCOMPARE(settled.blockHeight, onChain->height);
        QCOMPARE(settled.blockHash, rig->blockHashAt(onChain->height));
        QCOMPARE(finalized.count(), 1);
        QCOMPARE(rig->entries(hash),
                 direction == QLatin1String("in") ? QStringList({"acct-1:AVAILABLE:250"}) : QStringList());
        QVERIFY(!rig->tracked(hash));
    }

    // A timer that fires while a pass waits on the node starts no pass of its
    // own; once the pass is over, the next one runs as usual.
    void timerPassesDoNotNest()
    {
        const QString a = rig->submit();
        const QString b = rig->submit();
        rig->record(a, QStringLiteral("MEMPOOL"));
        rig->record(b, QStringLiteral("MEMPOOL"));
        rig->monitor->start();
        int requestsBefore = -1;
        int requestsAfter = -1;
        const auto interleaved = rig->interleaveOnHeldStatus(this, [&](const QString&) {
            requestsBefore = rig->node.requestCount();
            rig->fastPass();
            rig->pass();
            requestsAfter = rig->node.requestCount();
        });

        rig->fastPass();

        QVERIFY(*interleaved);
        QVERIFY(requestsBefore > 0);
        QCOMPARE(requestsAfter, requestsBefore);
        QCOMPARE(rig->statusRequestsFor(a), 1);
        QCOMPARE(rig->statusRequestsFor(b), 1);
        rig->pass();
        QCOMPARE(rig->statusRequestsFor(a), 2);
        QCOMPARE(rig->statusRequestsFor(b), 2);
    }

    void emptyReplyLeavesRowAndCountsNoError()
    {
        const QString hash = QStringLiteral("0xfeed");
        rig->record(hash, QStringLiteral("MEMPOOL"));
        for (const char* method : {"tx.getStatus", "tx.getTransactionStatus", "tx.getTransactionByHash"})
            rig->node.setError(QString::fromLatin1(method), -32601, QStringLiteral("no such method"));
        QSignalSpy errors(rig->monitor.get(), &TransactionMonitor::error);

        rig->monitor->trackTransaction(hash, QStringLiteral("out"));

        QCOMPARE(rig->db.getTransaction(hash).state, QStringLiteral("MEMPOOL"));
        QCOMPARE(rig->entries(hash), QStringList({"acct-1:FEE_RESERVED:-21", "acct-1:PENDING_OUT:-250"}));
        QCOMPARE(errors.count(), 0);
        QVERIFY(rig->tracked(hash));
    }

    void lifecycleThroughTheChain()
    {
        const QString hash = rig->submit(250, 21);
        QVERIFY(!hash.isEmpty());
        rig->record(hash);
        QSignalSpy seen(rig->monitor.get(), &TransactionMonitor::transactionSeen);
        QSignalSpy mined(rig->monitor.get(), &TransactionMonitor::transactionMined);
        QSignalSpy confirmed(rig->monitor.get(), &TransactionMonitor::transactionConfirmed);
        QSignalSpy finalized(rig->monitor.get(), &TransactionMonitor::transactionFinalized);
        const QStringList reservations{"acct-1:FEE_RESERVED:-21", "acct-1:PENDING_OUT:-250"};

        rig->monitor->trackTransaction(hash, QStringLiteral("out"));
        QCOMPARE(rig->db.getTransaction(hash).state, QStringLiteral("MEMPOOL"));
        QCOMPARE(rig->entries(hash), reservations);
        rig->monitor->start();
        rig->pass();
        QCOMPARE(rig->entries(hash), reservations);
        QCOMPARE(seen.count(), 1);

        rig->node.advanceBlocks(1);
        const qint64 h = rig->node.headHeight();
        rig->pass();
        WalletTx row = rig->db.getTransaction(hash);
        QCOMPARE(row.state, QStringLiteral("CONFIRMED"));
        QCOMPARE(row.blockHeight, h);
        QCOMPARE(row.blockHash, rig->blockHashAt(h));
        QCOMPARE(row.confirmations, 1);
        QCOMPARE(rig->entries(hash), QStringList());
        QCOMPARE(mined.count(), 1);
        QCOMPARE(mined.at(0), QVariantList({hash, h, rig->blockHashAt(h)}));

        // The block is watched from now on.
        rig->node.clearRequests();
        rig->pass();
        QCOMPARE(rig->blockQueries(), QList<qint64>({h}));

        rig->node.advanceBlocks(4); // 5 confirmations
        rig->pass();
        QCOMPARE(rig->db.getTransaction(hash).confirmations, 5);
        QCOMPARE(confirmed.count(), 1);
        QCOMPARE(confirmed.at(0), QVariantList({hash, 5}));

        rig->node.advanceBlocks(4); // head h+8: 9 confirmations
        rig->pass();
        QCOMPARE(rig->db.getTransaction(hash).state, QStringLiteral("CONFIRMED"));
        QCOMPARE(finalized.count(), 0);

        rig->node.advanceBlocks(1); // head h+9: 10 confirmations
        rig->pass();
        row = rig->db.getTransaction(hash);
        QCOMPARE(row.state, QStringLiteral("FINAL"));
        QCOMPARE(row.confirmations, 10);
        QCOMPARE(finalized.count(), 1);
        QVERIFY(!rig->tracked(hash));

        rig->node.clearRequests();
        rig->pass();
        rig->fastPass();
        QCOMPARE(rig->statusRequestsFor(hash), 0);
        QCOMPARE(seen.count(), 1);
        QCOMPARE(mined.count(), 1);
    }

    void confirmationCounts_data()
    {
        QTest::addColumn<int>("storedConfirmations");
        QTest::addColumn<QJsonValue>("headHeight");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("confirmations");
        QTest::addColumn<int>("confirmedSignals");
        QTest::addColumn<bool>("rewritten");
        QTest::addColumn<bool>("headRead");

        // The row's block is at height 100. A head that is not a whole
        // number from 0 to 2^53 is no head: the row is left as it was.
        const int maxInt = std::numeric_limits<int>::max();
        QTest::newRow("below threshold") << 1 << QJsonValue(103) << "CONFIRMED" << 4 << 0 << true << true;
        QTest::newRow("exactly five signals")
            << 4 << QJsonValue(104) << "CONFIRMED" << 5 << 1 << true << true;
        QTest::newRow("unchanged count is skipped")
            << 4 << QJsonValue(103) << "CONFIRMED" << 4 << 0 << false << true;
        QTest::newRow("at the threshold") << 9 << QJsonValue(109) << "FINAL" << 10 << 0 << true << true;
        QTest::newRow("jump from 7 to 12") << 7 << QJsonValue(111) << "FINAL" << 12 << 0 << true << true;
        // A head that fell below the block has not reached it: the block is
        // not mined yet at that head, and the row keeps its last count.
        QTest::newRow("head below the block keeps the count")
            << 3 << QJsonValue(97) << "CONFIRMED" << 3 << 0 << false << true;
        QTest::newRow("head one below the block")
            << 1 << QJsonValue(99) << "CONFIRMED" << 1 << 0 << false << true;
        QTest::newRow("head as decimal text")
            << 1 << QJsonValue("104") << "CONFIRMED" << 5 << 1 << true << true;
        QTest::newRow("head at 0") << 1 << QJsonValue(0) << "CONFIRMED" << 1 << 0 << false << true;
        QTest::newRow("largest head")
            << 1 << QJsonValue(9007199254740992.0) << "FINAL" << maxInt << 0 << true << true;
        QTest::newRow("largest head as an integer")
            << 1 << QJsonValue(qint64(1) << 53) << "FINAL" << maxInt << 0 << true << true;
        QTest::newRow("one above 2^53 as a number")
            << 1 << QJsonValue((qint64(1) << 53) + 1) << "CONFIRMED" << 1 << 0 << false << false;
        QTest::newRow("largest head as text")
            << 1 << QJsonValue("9007199254740992") << "FINAL" << maxInt << 0 << true << true;
        QTest::newRow("head without height") << 1 << QJsonValue() << "CONFIRMED" << 1 << 0 << false << false;
        QTest::newRow("huge head") << 1 << QJsonValue(1e300) << "CONFIRMED" << 1 << 0 << false << false;
        QTest::newRow("largest 64-bit number as text")
            << 1 << QJsonValue("9223372036854775807") << "CONFIRMED" << 1 << 0 << false << false;
        QTest::newRow("one above 2^53 as text")
            << 1 << QJsonValue("9007199254740993") << "CONFIRMED" << 1 << 0 << false << false;
        QTest::newRow("hugely negative head")
            << 1 << QJsonValue(-1e300) << "CONFIRMED" << 1 << 0 << false << false;
        QTest::newRow("negative head") << 1 << QJsonValue(-1) << "CONFIRMED" << 1 << 0 << false << false;
        QTest::newRow("fraction") << 1 << QJsonValue(104.5) << "CONFIRMED" << 1 << 0 << false << false;
        QTest::newRow("fraction as text")
            << 1 << QJsonValue("104.0") << "CONFIRMED" << 1 << 0 << false << false;
        QTest::newRow("hexadecimal text")
            << 1 << QJsonValue("0x68") << "CONFIRMED" << 1 << 0 << false << false;
        QTest::newRow("flag") << 1 << QJsonValue(true) << "CONFIRMED" << 1 << 0 << false << false;
    }

    void confirmationCounts()
    {
        QFETCH(int, storedConfirmations);
        QFETCH(QJsonValue, headHeight);
        const QString hash = QStringLiteral("0xc0ffee");
        rig->recordInBlock(hash, 100, QStringLiteral("0xb100"), storedConfirmations);
        QJsonObject head{{"hash", "0xhead"}};
        if (!headHeight.isNull())
            head.insert(QStringLiteral("height"), headHeight);
        rig->node.setResult(QStringLiteral("chain.getHead"), head);
        // The row's block is the chain's: a row is final only on a block the node shows.
        rig->node.setResult(QStringLiteral("chain.getBlockByNumber"), QJsonObject{{"hash", "0xb100"}});
        QSignalSpy confirmed(rig->monitor.get(), &TransactionMonitor::transactionConfirmed);
        QSignalSpy finalized(rig->monitor.get(), &TransactionMonitor::transactionFinalized);
        rig->clockMs += 5000;
        LogCapture log;

        rig->headPass();

        const WalletTx row = rig->db.getTransaction(hash);
        QTEST(row.state, "state");
        QTEST(row.confirmations, "confirmations");
        QTEST(int(confirmed.count()), "confirmedSignals");
        QCOMPARE(finalized.count(), row.state == QLatin1String("FINAL") ? 1 : 0);
        QFETCH(bool, rewritten);
        QCOMPARE(row.lastUpdateAt, rewritten ? rig->clockMs : MonitorRig::StartClock);
        QFETCH(bool, headRead);
        QCOMPARE(log.texts(QtWarningMsg).contains(QStringLiteral("Failed to get chain head")), !headRead);
    }

    // A row is made final only on a block the node shows at its height in
    // the same pass. While the node has no block there, or cannot be asked,
    // the row keeps its count and waits; once the block is shown, it is final.
    void finalityWaitsForTheBlock_data()
    {
        QTest::addColumn<bool>("queryFails");
        QTest::newRow("no block at the height") << false;
        QTest::newRow("block query fails") << true;
    }
    void finalityWaitsForTheBlock()
    {
        QFETCH(bool, queryFails);
        const QString hash = QStringLiteral("0xc0ffee");
        rig->recordInBlock(hash, 100, QStringLiteral("0xb100"), 9);
        rig->node.setResult(QStringLiteral("chain.getHead"),
                            QJsonObject{{"height", 109}, {"hash", "0xhead"}});
        if (queryFails)
            rig->node.setError(QStringLiteral("chain.getBlockByNumber"), -32000, QStringLiteral("busy"), 1);
        else
            rig->node.setResult(QStringLiteral("chain.getBlockByNumber"), QJsonValue::Null, 1);
        rig->node.setResult(QStringLiteral("chain.getBlockByNumber"), QJsonObject{{"hash", "0xb100"}});
        QSignalSpy finalized(rig->monitor.get(), &TransactionMonitor::transactionFinalized);

        rig->headPass();

        WalletTx row = rig->db.getTransaction(hash);
        QCOMPARE(row.state, QStringLiteral("CONFIRMED"));
        QCOMPARE(row.confirmations, 9);
        QCOMPARE(finalized.count(), 0);

        rig->headPass();

        row = rig->db.getTransaction(hash);
        QCOMPARE(row.state, QStringLiteral("FINAL"));
        QCOMPARE(row.confirmations, 10);
        QCOMPARE(finalized.count(), 1);
    }

    // The chain replaces a counted row's block while the node answers the
    // head that counts the row's tenth confirmation. That head is read before
    // the block query, so the query sees the replacement: the row is never
    // made final on the block the chain dropped, and no credit follows it. A
    // transfer the new block holds again may be final on that block. Nothing
    // replaced is the boundary. Either way the pass asks for the head once
    // (its checks need none) and for the block once.
    void headThatCountsIsReadBeforeTheBlock_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("fate");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("entries");

        const QStringList available{"acct-1:AVAILABLE:250"};
        for (const QString direction : {"in", "out"}) {
            const bool in = direction == QLatin1String("in");
            QTest::addRow("%s, re-included", qPrintable(direction))
                << direction << "reinclude" << "FINAL" << (in ? available : QStringList());
            QTest::addRow("%s, dropped", qPrintable(direction)) << direction << "drop" << "REORGED" << QStringList();
            QTest::addRow("%s, nothing replaced", qPrintable(direction))
                << direction << "none" << "FINAL" << (in ? available : QStringList());
        }
    }
    void headThatCountsIsReadBeforeTheBlock()
    {
        QFETCH(QString, direction);
        QFETCH(QString, fate);
        const QString hash = rig->minedTransfer(direction);
        const qint64 h = rig->node.headHeight();
        const QString oldBlock = rig->blockHashAt(h);
        rig->node.advanceBlocks(4);
        rig->pass();
        QCOMPARE(rig->db.getTransaction(hash).confirmations, 5);
        rig->node.advanceBlocks(5); // the tenth confirmation is due
        const auto replaced = rig->interleaveOnHeld(this, QStringLiteral("chain.getHead"), [&](const QString&) {
            if (fate == QLatin1String("reinclude"))
                QVERIFY(rig->node.replaceBlock(h, LocalChain::ReorgFate::Reinclude));
            else if (fate == QLatin1String("drop"))
                QVERIFY(rig->node.replaceBlock(h, LocalChain::ReorgFate::Drop));
        });
        QSignalSpy finalized(rig->monitor.get(), &TransactionMonitor::transactionFinalized);
        rig->node.clearRequests();

        rig->pass();

        QVERIFY(*replaced);
        QCOMPARE(rig->node.requestCount(QStringLiteral("chain.getHead")), 1);
        QCOMPARE(rig->blockQueries(), QList<qint64>({h}));
        const WalletTx row = rig->db.getTransaction(hash);
        QTEST(row.state, "state");
        QTEST(rig->entries(hash), "entries");
        QCOMPARE(finalized.count(), row.state == QLatin1String("FINAL") ? 1 : 0);
        QCOMPARE(row.blockHash, row.state == QLatin1String("FINAL") ? rig->blockHashAt(h) : oldBlock);
        QCOMPARE(rig->blockHashAt(h) != oldBlock, fate != QLatin1String("none"));
    }

    // Every kind of pass counts a row to finality: the normal and the fast
    // timer's, and one for a new head.
    void everyPassMakesARowFinal_data()
    {
        QTest::addColumn<QString>("pass");
        QTest::newRow("normal") << "normal";
        QTest::newRow("fast") << "fast";
        QTest::newRow("new head") << "head";
    }
    void everyPassMakesARowFinal()
    {
        QFETCH(QString, pass);
        const QString hash = rig->minedTransfer();
        rig->node.advanceBlocks(LocalChain::FinalityDepth - 1);
        QSignalSpy finalized(rig->monitor.get(), &TransactionMonitor::transactionFinalized);

        if (pass == QLatin1String("fast"))
            rig->fastPass();
        else if (pass == QLatin1String("head"))
            rig->headPass();
        else
            rig->pass();

        const WalletTx row = rig->db.getTransaction(hash);
        QCOMPARE(row.state, QStringLiteral("FINAL"));
        QCOMPARE(row.confirmations, LocalChain::FinalityDepth);
        QCOMPARE(finalized.count(), 1);
        QVERIFY(!rig->tracked(hash));
    }

    // A block query the node does not answer is a failed node call: it is
    // reported, counted toward the lost connection with its back-off, and
    // the row at its tenth confirmation keeps waiting, to be final once the
    // node shows the block, which ends the outage. A chain that has fallen
    // back below the row's block has no block there to show: nothing failed,
    // the boundary.
    void failedBlockQueryIsReported_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("reported");
        QTest::newRow("error answer") << "error" << true;
        QTest::newRow("garbage") << "garbage" << true;
        QTest::newRow("HTTP failure") << "http" << true;
        QTest::newRow("no block below the head") << "null" << true;
        QTest::newRow("no block above a head that fell back") << "fell back" << false;
    }
    void failedBlockQueryIsReported()
    {
        QFETCH(QString, failure);
        QFETCH(bool, reported);
        const QString hash = QStringLiteral("0xc0ffee");
        rig->recordInBlock(hash, 100, QStringLiteral("0xb100"), 9);
        const QString block = QStringLiteral("chain.getBlockByNumber");
        const int failing = 3;
        if (failure == QLatin1String("error"))
            rig->node.setError(block, -32000, QStringLiteral("busy"), failing);
        else if (failure == QLatin1String("garbage"))
            rig->node.setRawBody(block, "{\"jsonrpc\":\"2.0\",\"id\":", failing);
        else if (failure == QLatin1String("http"))
            rig->node.setHttpStatus(block, 503, "Service Unavailable", failing);
        else
            rig->node.setResult(block, QJsonValue::Null, failing);
        rig->node.setResult(block, QJsonObject{{"hash", "0xb100"}});
        const qint64 head = failure == QLatin1String("fell back") ? 99 : 109;
        rig->node.setResult(QStringLiteral("chain.getHead"), QJsonObject{{"height", head}, {"hash", "0xhead"}},
                            failing);
        rig->node.setResult(QStringLiteral("chain.getHead"), QJsonObject{{"height", 109}, {"hash", "0xhead"}});
        rig->monitor->start();
        rig->monitor->stopTracking(hash); // no status reply ends the run in between
        QStringList heard;
        connect(rig->monitor.get(), &TransactionMonitor::error, this,
                [&](const QString& message) { heard << QStringLiteral("error %1").arg(message); });
        connect(rig->monitor.get(), &TransactionMonitor::rpcConnectionLost, this, [&] { heard << "lost"; });
        connect(rig->monitor.get(), &TransactionMonitor::rpcConnectionRestored, this, [&] { heard << "restored"; });
        QSignalSpy finalized(rig->monitor.get(), &TransactionMonitor::transactionFinalized);

        QList<int> intervals;
        for (int n = 0; n < failing; ++n) {
            rig->pass();
            intervals << rig->fastTimer()->interval();
            const WalletTx row = rig->db.getTransaction(hash);
            QCOMPARE(row.state, QStringLiteral("CONFIRMED"));
            QCOMPARE(row.confirmations, 9);
        }

        const QString error = QStringLiteral("error Failed to get block at height 100");
        QCOMPARE(intervals, reported ? QList<int>({10000, 20000, 40000}) : QList<int>({2000, 2000, 2000}));
        QCOMPARE(heard, reported ? QStringList({error, error, error, "lost"}) : QStringList());
        QCOMPARE(finalized.count(), 0);

        heard.clear();
        rig->pass();

        QCOMPARE(rig->db.getTransaction(hash).state, QStringLiteral("FINAL"));
        QCOMPARE(finalized.count(), 1);
        QCOMPARE(heard, reported ? QStringList({"restored"}) : QStringList());
        QCOMPARE(rig->fastTimer()->interval(), 2000);
    }

    // One height the node gives no block for holds back no other height of
    // the same pass: the row at the answered height is final in that pass,
    // and the one at the unanswered height waits with its count. The
    // failure coming last is the boundary for a pass that stops at it.
    void unansweredHeightHoldsBackNoOther_data()
    {
        QTest::addColumn<qint64>("unanswered");
        QTest::newRow("lower height unanswered") << qint64(5);
        QTest::newRow("higher height unanswered") << qint64(8);
    }
    void unansweredHeightHoldsBackNoOther()
    {
        QFETCH(qint64, unanswered);
        rig->node.advanceBlocks(20);
        const QString low = QStringLiteral("0xlow");
        const QString high = QStringLiteral("0xhigh");
        rig->recordInBlock(low, 5, rig->blockHashAt(5), 9);
        rig->recordInBlock(high, 8, rig->blockHashAt(8), 9);
        LocalNode& node = rig->node;
        node.script(QStringLiteral("chain.getBlockByNumber"), [&node, unanswered](const LocalNode::Request& call) {
            LocalNode::Response response;
            if (call.params.toArray().at(0).toString().toLongLong() == unanswered) {
                response.body = LocalNode::errorBody(call.id, -32000, QStringLiteral("busy"));
            } else {
                const LocalChain::Outcome outcome = node.chain()->dispatch(call.method, call.params);
                response.body = LocalNode::resultBody(call.id, outcome.result);
            }
            return response;
        });
        QSignalSpy finalized(rig->monitor.get(), &TransactionMonitor::transactionFinalized);

        rig->headPass();

        QCOMPARE(rig->blockQueries(), QList<qint64>({5, 8}));
        const QString waiting = unanswered == 5 ? low : high;
        const QString answered = unanswered == 5 ? high : low;
        QCOMPARE(rig->db.getTransaction(answered).state, QStringLiteral("FINAL"));
        QCOMPARE(rig->db.getTransaction(waiting).state, QStringLiteral("CONFIRMED"));
        QCOMPARE(rig->db.getTransaction(waiting).confirmations, 9);
        QCOMPARE(finalized.count(), 1);
        QCOMPARE(finalized.at(0).at(0).toString(), answered);
    }

    // Two rows stand at one height: one on the block the chain has replaced,
    // the other on the block that replaced it. The reorganisation takes the
    // first; the second is final in the same pass.
    void canonicalRowBesideAReplacedOneIsFinal()
    {
        const QString replaced = rig->minedTransfer();
        const qint64 h = rig->node.headHeight();
        QVERIFY(rig->node.replaceBlock(h, LocalChain::ReorgFate::Drop));
        const QString kept = QStringLiteral("0xkept");
        rig->recordInBlock(kept, h, rig->blockHashAt(h), 9);
        rig->node.advanceBlocks(LocalChain::FinalityDepth - 1);
        QSignalSpy finalized(rig->monitor.get(), &TransactionMonitor::transactionFinalized);
        QSignalSpy reorged(rig->monitor.get(), &TransactionMonitor::transactionReorged);
        rig->node.clearRequests();

        rig->headPass();

        QCOMPARE(rig->blockQueries(), QList<qint64>({h}));
        QCOMPARE(rig->db.getTransaction(kept).state, QStringLiteral("FINAL"));
        QCOMPARE(finalized.count(), 1);
        QCOMPARE(finalized.at(0).at(0).toString(), kept);
        QCOMPARE(rig->db.getTransaction(replaced).state, QStringLiteral("REORGED"));
        QCOMPARE(reorged.count(), 1);
        QCOMPARE(reorged.at(0).at(0).toString(), replaced);
    }

    // A CONFIRMED row with a height but no block hash, as an older database
    // may hold, names no block the chain could be found to hold: the count
    // alone never makes it final, whether nothing asks about its height or
    // the node's block there carries no hash as text. Another row's block
    // found canonical at the height is the boundary.
    void hashlessRowIsNeverFinalOnTheCount_data()
    {
        QTest::addColumn<QString>("beside");
        QTest::newRow("alone at its height") << "nothing";
        QTest::newRow("the node's block carries no text hash") << "no text hash";
        QTest::newRow("another row's block found canonical") << "canonical";
    }
    void hashlessRowIsNeverFinalOnTheCount()
    {
        QFETCH(QString, beside);
        const QString hash = QStringLiteral("0xolder");
        rig->recordInBlock(hash, 100, QString(), 9);
        if (beside != QLatin1String("nothing"))
            rig->recordInBlock(QStringLiteral("0xbeside"), 100, QStringLiteral("0xb100"), 9);
        rig->node.setResult(QStringLiteral("chain.getHead"), QJsonObject{{"height", 120}, {"hash", "0xhead"}});
        rig->node.setResult(QStringLiteral("chain.getBlockByNumber"),
                            beside == QLatin1String("no text hash") ? QJsonObject{{"hash", 100}}
                                                                    : QJsonObject{{"hash", "0xb100"}});
        QSignalSpy finalized(rig->monitor.get(), &TransactionMonitor::transactionFinalized);
        rig->monitor->start();

        rig->pass();
        rig->headPass();

        const WalletTx row = rig->db.getTransaction(hash);
        QCOMPARE(row.state, QStringLiteral("CONFIRMED"));
        QCOMPARE(row.confirmations, 9);
        for (const QList<QVariant>& args : std::as_const(finalized))
            QVERIFY(args.at(0).toString() != hash);
        QCOMPARE(rig->blockQueries().isEmpty(), beside == QLatin1String("nothing"));
    }

    void startTracksUnfinishedRowsAndArmsOneTimer_data()
    {
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<QStringList>("tracked");
        QTest::addColumn<QString>("timer");

        QTest::newRow("nothing stored") << QStringList() << QStringList() << "normal";
        QTest::newRow("broadcast only") << QStringList({"BROADCAST"}) << QStringList({"t0"}) << "normal";
        QTest::newRow("every state")
            << QStringList({"BROADCAST", "MEMPOOL", "CONFIRMED", "FINAL", "DROPPED", "REORGED", "FAILED"})
            << QStringList({"t0", "t1", "t2", "t5", "t6"}) << "fast";
    }

    void startTracksUnfinishedRowsAndArmsOneTimer()
    {
        QFETCH(QStringList, states);
        for (int i = 0; i < states.size(); ++i)
            rig->record(QStringLiteral("t%1").arg(i), states.at(i));

        rig->monitor->start();

        QStringList tracked = rig->monitor->trackedTransactions();
        tracked.sort();
        QTEST(tracked, "tracked");
        QTEST(rig->activeTimer(), "timer");
        QCOMPARE(rig->statusRequestsFor(QStringLiteral("t0")), 0); // no check before the first tick
    }

    void settledRowsLeaveTracking_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("failed, picked up by start") << "FAILED";
        QTest::newRow("final, tracked by hand") << "FINAL";
        QTest::newRow("dropped, tracked by hand") << "DROPPED";
    }

    void settledRowsLeaveTracking()
    {
        QFETCH(QString, state);
        const QString hash = rig->submit(); // the node still calls it pending
        const WalletTx stored = rig->record(hash, state, QStringLiteral("out"), QStringLiteral("acct-1"), 250, 21, false);
        QSignalSpy seen(rig->monitor.get(), &TransactionMonitor::transactionSeen);
        rig->monitor->start();
        if (state != QLatin1String("FAILED"))
            rig->monitor->trackTransaction(hash, QStringLiteral("out"));
        else
            rig->pass();

        QVERIFY(!rig->tracked(hash));
        QCOMPARE(rig->db.getTransaction(hash).state, state);
        QCOMPARE(rig->db.getTransaction(hash).lastUpdateAt, stored.lastUpdateAt);
        QCOMPARE(rig->entries(hash), QStringList());
        QCOMPARE(seen.count(), 0);
        rig->node.clearRequests();
        rig->fastPass();
        rig->pass();
        QCOMPARE(rig->statusRequestsFor(hash), 0);
    }

    void fastWindowThenNormalPolling()
    {
        const QString first = rig->submit();
        rig->record(first, QStringLiteral("MEMPOOL"));
        rig->monitor->start();
        QCOMPARE(rig->activeTimer(), QStringLiteral("fast"));
        QCOMPARE(rig->fastTimer()->interval(), 2000);

        rig->clockMs = MonitorRig::StartClock + 60000;
        rig->fastPass();
        QCOMPARE(rig->activeTimer(), QStringLiteral("fast"));

        rig->clockMs = MonitorRig::StartClock + 60001;
        rig->fastPass();
        QCOMPARE(rig->activeTimer(), QStringLiteral("normal"));
        QCOMPARE(rig->pollTimer()->interval(), 10000);
        // Still tracked, now checked by the normal passes.
        rig->node.clearRequests();
        rig->pass();
        QCOMPARE(rig->statusRequestsFor(first), 1);

        // A new transfer opens a new window.
        const QString second = rig->submit();
        rig->record(second);
        rig->monitor->trackTransaction(second, QStringLiteral("out"));
        QCOMPARE(rig->activeTimer(), QStringLiteral("fast"));
        rig->clockMs += 60000;
        rig->fastPass();
        QCOMPARE(rig->activeTimer(), QStringLiteral("fast"));

        // Both leave: an empty fast set ends fast polling at once.
        rig->node.dropTransaction(first);
        rig->node.dropTransaction(second);
        rig->fastPass();
        QCOMPARE(rig->db.getTransaction(first).state, QStringLiteral("DROPPED"));
        QCOMPARE(rig->activeTimer(), QStringLiteral("normal"));

        rig->monitor->setPollInterval(7000);
        QCOMPARE(rig->pollTimer()->interval(), 7000);
        rig->monitor->stop();
        QCOMPARE(rig->activeTimer(), QStringLiteral("none"));
        rig->monitor->trackTransaction(QStringLiteral("unknown"), QStringLiteral("out"));
        QCOMPARE(rig->activeTimer(), QStringLiteral("none")); // tracking does not arm timers while stopped
        rig->monitor->start();
        QCOMPARE(rig->activeTimer(), QStringLiteral("fast")); // the kept fast set
    }

    void blockRecordingRestartsTheWindow()
    {
        const QString hash = rig->submit();
        rig->record(hash, QStringLiteral("MEMPOOL"));
        rig->monitor->start();
        rig->clockMs += 50000;
        rig->node.advanceBlocks(1);
        rig->fastPass(); // records the block at +50 s
        QCOMPARE(rig->db.getTransaction(hash).state, QStringLiteral("CONFIRMED"));
        rig->clockMs += 60000;
        rig->fastPass();
        QCOMPARE(rig->activeTimer(), QStringLiteral("fast"));
        rig->clockMs += 1;
        rig->fastPass();
        QCOMPARE(rig->activeTimer(), QStringLiteral("normal"));
    }

    void trackingATrackedHashChecksNothing()
    {
        const QString hash = rig->submit();
        rig->record(hash);
        rig->monitor->trackTransaction(hash, QStringLiteral("out"));
        rig->monitor->trackTransaction(hash, QStringLiteral("out"));
        QCOMPARE(rig->statusRequestsFor(hash), 1);

        rig->monitor->stopTracking(hash);
        QVERIFY(!rig->tracked(hash));
        rig->node.clearRequests();
        rig->pass(); // stopped: a tick does nothing
        QCOMPARE(rig->node.requestCount(), 0);

        rig->monitor->start(); // picks the stored, unfinished row up again
        QVERIFY(rig->tracked(hash));
        rig->pass();
        QCOMPARE(rig->statusRequestsFor(hash), 1);
    }

    void backOffAndConnectionSignals()
    {
        // A confirmed row whose count is due: every confirmation pass reaches
        // the clock, which the test breaks to make the pass fail.
        rig->node.advanceBlocks(20);
        const QString hash = QStringLiteral("0xdue");
        rig->recordInBlock(hash, 18, rig->blockHashAt(18)); // canonical: the start watches it again
        rig->monitor->setConfirmationThreshold(1000);
        rig->monitor->start();
        rig->monitor->stopTracking(hash);
        QCOMPARE(rig->activeTimer(), QStringLiteral("fast"));

        // Receivers that ask the monitor back: these would hang if the
        // signals came while the monitor held its lock.
        QStringList seenAtSignal;
        TransactionMonitor* monitor = rig->monitor.get();
        connect(monitor, &TransactionMonitor::error, this, [&](const QString& message) {
            seenAtSignal << QStringLiteral("error %1 running=%2 tracked=%3")
                                .arg(message)
                                .arg(monitor->isRunning())
                                .arg(monitor->trackedTransactions().size());
        });
        connect(monitor, &TransactionMonitor::rpcConnectionLost, this,
                [&] { seenAtSignal << QStringLiteral("lost %1").arg(monitor->trackedTransactions().size()); });
        connect(monitor, &TransactionMonitor::rpcConnectionRestored, this,
                [&] { seenAtSignal << QStringLiteral("restored %1").arg(monitor->isRunning()); });

        const QString failure = QStringLiteral("error Error updating confirmations: clock stopped running=1 tracked=0");
        rig->clockBroken = true;
        QList<int> intervals;
        for (int n = 1; n <= 40; ++n) {
            rig->pass();
            intervals << rig->fastTimer()->interval();
        }
        QList<int> expected{10000, 20000, 40000};
        while (expected.size() < 40)
            expected << 60000;
        QCOMPARE(intervals, expected);
        QCOMPARE(rig->activeTimer(), QStringLiteral("fast"));
        QStringList expectedSignals{failure, failure, failure, QStringLiteral("lost 0")};
        while (expectedSignals.size() < 41)
            expectedSignals << failure;
        QCOMPARE(seenAtSignal, expectedSignals);

        // The node answers again: the outage ends once and polling resumes its pace.
        rig->clockBroken = false;
        seenAtSignal.clear();
        rig->pass();
        QCOMPARE(seenAtSignal, QStringList({"restored 1"}));
        QCOMPARE(rig->db.getTransaction(hash).confirmations, 3);
        QCOMPARE(rig->fastTimer()->interval(), 2000);
        rig->pass();
        QCOMPARE(seenAtSignal.size(), 1);

        rig->node.advanceBlocks(1);
        rig->clockBroken = true;
        rig->pass();
        QCOMPARE(rig->fastTimer()->interval(), 10000);
    }

    void failingCheckIsCountedWithItsHash()
    {
        const QString hash = rig->submit();
        rig->record(hash);
        rig->monitor->trackTransaction(hash, QStringLiteral("out"));
        rig->monitor->start();
        QStringList errors;
        connect(rig->monitor.get(), &TransactionMonitor::error, this, [&](const QString& message) {
            errors << QStringLiteral("%1 @%2").arg(message).arg(rig->fastTimer()->interval());
        });
        rig->clockBroken = true; // the reservation check reads the clock

        rig->pass();
        rig->pass();

        // Each check first hears from the node, which ends the error run, so
        // every failure is the first of its run again.
        const QString once = QStringLiteral("Error checking transaction %1: clock stopped @10000").arg(hash);
        QCOMPARE(errors, QStringList({once, once}));
        QCOMPARE(rig->db.getTransaction(hash).state, QStringLiteral("MEMPOOL"));
    }

    // The monitor's failures reach the screens: a reason of any length
    // arrives cut to 4 KiB of UTF-8 with the sentence around it.
    void longFailureIsCut_data()
    {
        QTest::addColumn<bool>("tracked");
        QTest::newRow("checking a transaction") << true;
        QTest::newRow("updating confirmations") << false;
    }
    void longFailureIsCut()
    {
        QFETCH(bool, tracked);
        if (tracked) {
            // The reservation check reads the clock.
            const QString hash = rig->submit();
            rig->record(hash);
            rig->monitor->trackTransaction(hash, QStringLiteral("out"));
        } else {
            // A confirmed row whose count is due: the confirmation pass reads it.
            rig->node.advanceBlocks(20);
            rig->recordInBlock(QStringLiteral("0xdue"), 18, QStringLiteral("0xold"));
            rig->monitor->setConfirmationThreshold(1000);
        }
        rig->monitor->start();
        QStringList errors;
        connect(rig->monitor.get(), &TransactionMonitor::error, this,
                [&](const QString& message) { errors << message; });
        rig->clockFailure = std::string(1024 * 1024, 'c');
        rig->clockBroken = true;
        rig->pass();

        QVERIFY(!errors.isEmpty());
        const QString marker = QStringLiteral("\n[cut at 4 KiB]");
        for (const QString& shown : std::as_const(errors)) {
            QVERIFY2(shown.toUtf8().size() <= 4096, qPrintable(QString::number(shown.toUtf8().size())));
            QVERIFY2(shown.toUtf8().size() > 4096 - 2, qPrintable(QString::number(shown.toUtf8().size())));
            QVERIFY(shown.startsWith(QLatin1String("Error ")));
            QVERIFY(shown.endsWith(QStringLiteral("cccc") + marker));
        }
    }

    // What the node and the runtime send reaches the log as an excerpt, its
    // first 300 characters and its size, however long it is; so does a
    // failure's reason.
    void outsideTextIsLoggedAsAnExcerpt_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("lines"); // among the lines the steps write
        const qsizetype mib = 1024 * 1024;
        const auto excerpt = [](char c, qsizetype bytes) {
            return QString(300, QLatin1Char(c)) + QStringLiteral(" [... %1 bytes]").arg(bytes);
        };
        QTest::newRow("the runtime's hash")
            << "hash"
            << QStringList{"Added transaction: " + excerpt('h', mib) + " state: BROADCAST",
                           "Tracking transaction: \"" + excerpt('h', mib) + "\" direction: \"out\"",
                           "Updated transaction: " + excerpt('h', mib) + " state: BROADCAST -> MEMPOOL"};
        QTest::newRow("the runtime's account id")
            << "account"
            << QStringList{"Credit pending: \"" + excerpt('a', mib) + "\" amount: 250 tx: \"0xfeed\"",
                           "Added ledger entry: account " + excerpt('a', mib) + " type PENDING_IN delta 250"};
        QTest::newRow("a status word")
            << "word" << QStringList{"Transaction \"0xfeed\" status: \"" + excerpt('w', mib) + "\""};
        const QString failure = QStringLiteral("Error checking transaction 0xfeed: ");
        QTest::newRow("a failure's reason")
            << "failure"
            << QStringList{QStringLiteral("RPC error: \"%1 [... %2 bytes]\"")
                               .arg(failure + QString(300 - failure.size(), QLatin1Char('c')))
                               .arg(failure.size() + mib)};
        QTest::newRow("a block hash")
            << "block"
            << QStringList{"Transaction moved blocks (reorg?): \"0xfeed\" old: \"0xb5\" @ 5 new: \"" +
                               excerpt('b', mib) + "\" @ 6",
                           "Transaction mined in new block: \"0xfeed\" height: 6 hash: \"" + excerpt('b', mib) +
                               "\"",
                           "Reorg detected at height 6 block \"" + excerpt('b', mib) + "\" is no longer canonical"};
    }
    void outsideTextIsLoggedAsAnExcerpt()
    {
        QFETCH(QString, source);
        const qsizetype mib = 1024 * 1024;
        const QString hash = QStringLiteral("0xfeed");
        const QJsonObject pending{{"status", "pending"}};
        LogCapture log;

        if (source == QLatin1String("hash")) {
            const QString longHash(mib, QLatin1Char('h'));
            rig->record(longHash);
            rig->node.setResult(QStringLiteral("tx.getStatus"), pending);
            rig->monitor->trackTransaction(longHash, QStringLiteral("out"));
            QCOMPARE(rig->db.getTransaction(longHash).state, QStringLiteral("MEMPOOL"));
        } else if (source == QLatin1String("account")) {
            rig->record(hash, QStringLiteral("BROADCAST"), QStringLiteral("in"), QString(mib, QLatin1Char('a')), 250,
                        21, false);
            rig->node.setResult(QStringLiteral("tx.getStatus"), pending);
            rig->monitor->trackTransaction(hash, QStringLiteral("in"));
            QCOMPARE(rig->db.getTransaction(hash).state, QStringLiteral("MEMPOOL"));
        } else if (source == QLatin1String("word")) {
            rig->record(hash, QStringLiteral("MEMPOOL"));
            rig->node.setResult(QStringLiteral("tx.getStatus"), QJsonObject{{"status", QString(mib, QLatin1Char('W'))}});
            rig->monitor->trackTransaction(hash, QStringLiteral("out"));
        } else if (source == QLatin1String("failure")) {
            // The reservation check reads the clock, which fails with a long reason.
            rig->record(hash, QStringLiteral("MEMPOOL"));
            rig->node.setResult(QStringLiteral("tx.getStatus"), pending);
            rig->monitor->trackTransaction(hash, QStringLiteral("out"));
            rig->monitor->start();
            rig->clockFailure = std::string(mib, 'c');
            rig->clockBroken = true;
            rig->pass();
        } else {
            // The node moves the transfer into a block whose hash is a
            // megabyte long; the next pass finds that block gone from the chain.
            rig->node.advanceBlocks(10);
            rig->recordInBlock(hash, 5, QStringLiteral("0xb5"));
            rig->node.setResult(QStringLiteral("tx.getStatus"),
                                QJsonObject{{"status", "confirmed"},
                                            {"included_height", 6},
                                            {"included_in_block_hash", QString(mib, QLatin1Char('b'))}});
            rig->monitor->trackTransaction(hash, QStringLiteral("out"));
            QCOMPARE(rig->db.getTransaction(hash).blockHeight, qint64(6));
            rig->monitor->start();
            rig->pass();
        }

        QStringList written;
        for (const LogCapture::Line& line : log.lines()) {
            QVERIFY2(line.text.size() < 4096, qPrintable(line.text.left(200)));
            written << line.text;
        }
        QFETCH(QStringList, lines);
        for (const QString& line : std::as_const(lines))
            QVERIFY2(written.contains(line), qPrintable(line.left(120) + QStringLiteral("...") + line.right(120)));
    }
};

VELMORA_TEST_GUILESS_MAIN(TransactionMonitorTest)
#include "TransactionMonitorTest.moc"
