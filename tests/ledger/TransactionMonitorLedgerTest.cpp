// Ledger postings, reorganisations and interleaved passes of the transaction
// monitor, against the local node.
#include "LogCapture.h"
#include "MonitorRig.h"
#include "TestEnvironment.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Parses the text as JSON and returns its top-level object; text that fails to parse, or that
// holds an array, yields an empty object, because QJsonDocument::fromJson then gives a null
// document.
QJsonObject json(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Scripted node replies. kMinedAt5 names height 5 and block hash "0xb5", the same hash that
// chain.getBlockByNumber is scripted to return, so the monitor finds the reported block on the
// chain.
const char* const kPending = R"({"status":"pending"})";
const char* const kMinedAt5 = R"({"status":"confirmed","included_height":5,"included_in_block_hash":"0xb5"})";
const char* const kFailed = R"({"status":"failed","reason":"nonce too low"})";

} // namespace

// Each private slot is one test, and each data row is its own run. init and cleanup build and drop
// a MonitorRig around every run, so fixed hashes such as "0xunit" or "0xpost" never meet a row
// left by another run.
class TransactionMonitorLedgerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<MonitorRig> rig;

    // A transfer recorded and tracked as the monitor finds it, with the
    // postings it would have by then; a CONFIRMED one is in block 5 ("0xb5").
    QString scriptedTransfer(const QString& direction, const QString& state)
    {
        // A fixed hash is enough, because the rig is rebuilt for every run.
        const QString hash = QStringLiteral("0xunit");
        // Only an outgoing transfer between broadcast and mining holds reservations. For example,
        // ("out", "MEMPOOL") gives true, while ("out", "CONFIRMED") gives false, since mining
        // clears them. Any "in" row also gives false.
        const bool reserved = direction == QLatin1String("out") && state != QLatin1String("BROADCAST") &&
                              state != QLatin1String("CONFIRMED");
        // Amount 250 and fee 21 are what the expected entry strings use: PENDING_OUT:-250 and
        // FEE_RESERVED:-21.
        WalletTx tx = rig->record(hash, state, direction, QStringLiteral("acct-1"), 250, 21, reserved);
        // A CONFIRMED row needs its block in the database before the monitor starts. qFatal stops
        // the whole run, because a test on a row without a block would check the wrong thing.
        if (state == QLatin1String("CONFIRMED")) {
            tx.blockHeight = 5;
            tx.blockHash = QStringLiteral("0xb5");
            tx.confirmations = 1;
            if (!rig->db.updateTransaction(hash, tx))
                qFatal("fixture: block not recorded");
        }
        // Past broadcast, an incoming row already carries its pending credit, and a CONFIRMED one
        // keeps it, as the "in: mined on the first look" postings row expects.
        if (direction == QLatin1String("in") && state != QLatin1String("BROADCAST"))
            rig->post(hash, QStringLiteral("acct-1"), QStringLiteral("PENDING_IN"), 250);
        return hash;
    }

    // Empty when the log tells of a refused move only: the database's
    // refusal once, and no line of a move or a posting that did not happen.
    static QString beyondTheRefusal(const LogCapture& log, const QString& refusal)
    {
        // Exactly one refusal warning must appear, and it must be the expected one. A missing
        // refusal, a second refusal or a different one is reported.
        const QStringList refusals = log.texts(QtWarningMsg).filter(QStringLiteral("Invalid state transition"));
        // A non-empty return names what was found, so QVERIFY2 prints it on failure.
        if (refusals != QStringList{refusal})
            return QStringLiteral("refusals: ") + refusals.join(QStringLiteral("; "));
        // The refused move must leave no trace: none of these phrases, which mark a state write or
        // a ledger posting, may appear anywhere in the captured log.
        const QString logged = log.allText();
        for (const char* claim :
             {"Updating transaction state", "Credit pending", "Reverting credit", "Removing ledger entry"}) {
            if (logged.contains(QLatin1String(claim)))
                return QStringLiteral("logged: ") + QLatin1String(claim);
        }
        // An empty string means the log holds the one refusal and nothing else.
        return {};
    }

    // Makes each of the three status methods answer with an error, so a status lookup by any of
    // them fails.
    void failStatusLookups()
    {
        for (const char* method : {"tx.getStatus", "tx.getTransactionStatus", "tx.getTransactionByHash"})
            rig->node.setError(QString::fromLatin1(method), -32000, QStringLiteral("unavailable"));
    }

private Q_SLOTS:
    // QTest calls init before every test function and every data row, so each run starts with a
    // fresh database, node and monitor.
    void init() { rig = std::make_unique<MonitorRig>(); }
    void cleanup() { rig.reset(); }

    // Each row records one transfer as BROADCAST and posts initialEntries. Each entry has the form
    // "account:KIND:amount". The first reply answers the check made by trackTransaction, and each
    // later reply answers one pass. The expected state and entries are read after one more pass.
    void postings_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("account");
        QTest::addColumn<qint64>("amount");
        QTest::addColumn<qint64>("fee");
        QTest::addColumn<QStringList>("initialEntries");
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<qint64>("headHeight");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("entries");

        const QStringList none;
        // What an outgoing transfer of 250 with fee 21 reserves: both entries are negative, on the
        // sending account.
        const QStringList reserved{"acct-1:FEE_RESERVED:-21", "acct-1:PENDING_OUT:-250"};
        // Two pending answers still give only one credit: a repeated pending reply adds nothing.
        QTest::newRow("in: pending credited once")
            << "in" << "acct-1" << qint64(250) << qint64(21) << none << QStringList({kPending, kPending})
            << qint64(0) << "MEMPOOL" << QStringList({"acct-1:PENDING_IN:250"});
        // A PENDING_IN entry for this hash already exists, even under acct-2, so no acct-1 credit
        // is added.
        QTest::newRow("in: another account's pending credit counts")
            << "in" << "acct-1" << qint64(250) << qint64(21) << QStringList({"acct-2:PENDING_IN:250"})
            << QStringList({kPending}) << qint64(0) << "MEMPOOL" << QStringList({"acct-2:PENDING_IN:250"});
        // An amount of 0 posts nothing.
        QTest::newRow("in: nothing below 1") << "in" << "acct-1" << qint64(0) << qint64(21) << none
                                             << QStringList({kPending}) << qint64(0) << "MEMPOOL" << none;
        // With an empty account there is nothing to credit.
        QTest::newRow("in: nothing without account") << "in" << "" << qint64(250) << qint64(21) << none
                                                     << QStringList({kPending}) << qint64(0) << "MEMPOOL" << none;
        // Head 14 gives the height-5 block 14 - 5 + 1 = 10 confirmations, which is final here. The
        // pending credit gives way to AVAILABLE.
        QTest::newRow("in: final replaces pending by available")
            << "in" << "acct-1" << qint64(250) << qint64(21) << none << QStringList({kPending, kMinedAt5})
            << qint64(14) << "FINAL" << QStringList({"acct-1:AVAILABLE:250"});
        // Head 5 gives the block 1 confirmation, so the transfer is CONFIRMED. An incoming
        // transfer first seen mined is still credited as pending.
        QTest::newRow("in: mined on the first look is credited as pending")
            << "in" << "acct-1" << qint64(250) << qint64(21) << none << QStringList({kMinedAt5}) << qint64(5)
            << "CONFIRMED" << QStringList({"acct-1:PENDING_IN:250"});
        // Going straight to FINAL, with no pending credit ever posted, still ends with AVAILABLE.
        QTest::newRow("in: final without earlier pending credit")
            << "in" << "acct-1" << qint64(250) << qint64(21) << none << QStringList({kMinedAt5}) << qint64(14)
            << "FINAL" << QStringList({"acct-1:AVAILABLE:250"});
        // Only acct-1's credit on this hash is reverted. The acct-2 entry of 7 stays.
        QTest::newRow("in: rejection reverts own entries only")
            << "in" << "acct-1" << qint64(250) << qint64(21)
            << QStringList({"acct-1:PENDING_IN:250", "acct-2:PENDING_IN:7"}) << QStringList({kFailed})
            << qint64(0) << "DROPPED" << QStringList({"acct-2:PENDING_IN:7"});
        QTest::newRow("out: pending reserves amount and fee")
            << "out" << "acct-1" << qint64(250) << qint64(21) << none << QStringList({kPending}) << qint64(0)
            << "MEMPOOL" << reserved;
        // The reservations already exist when the monitor first looks, so two pending answers
        // leave exactly those two entries.
        QTest::newRow("out: the send tab's reservations are not posted again")
            << "out" << "acct-1" << qint64(250) << qint64(21) << reserved << QStringList({kPending, kPending})
            << qint64(0) << "MEMPOOL" << reserved;
        // A fee of 0 gives no FEE_RESERVED entry.
        QTest::newRow("out: no fee, no fee reservation")
            << "out" << "acct-1" << qint64(250) << qint64(0) << none << QStringList({kPending}) << qint64(0)
            << "MEMPOOL" << QStringList({"acct-1:PENDING_OUT:-250"});
        // acct-2's reservation does not count for acct-1, so acct-1's two entries are posted
        // beside it.
        QTest::newRow("out: another account's reservation does not count")
            << "out" << "acct-1" << qint64(250) << qint64(21) << QStringList({"acct-2:PENDING_OUT:-250"})
            << QStringList({kPending}) << qint64(0) << "MEMPOOL"
            << QStringList({"acct-1:FEE_RESERVED:-21", "acct-1:PENDING_OUT:-250", "acct-2:PENDING_OUT:-250"});
        QTest::newRow("out: no account, no reservation")
            << "out" << "" << qint64(250) << qint64(21) << none << QStringList({kPending}) << qint64(0)
            << "MEMPOOL" << none;
        // Mining clears acct-1's fee and amount reservations. acct-2's -5 reservation stays.
        QTest::newRow("out: mined clears own reservations")
            << "out" << "acct-1" << qint64(250) << qint64(21) << (reserved + QStringList({"acct-2:PENDING_OUT:-5"}))
            << QStringList({kPending, kMinedAt5}) << qint64(5) << "CONFIRMED"
            << QStringList({"acct-2:PENDING_OUT:-5"});
        // With no account, mining clears the reservations of every account (PENDING_OUT and
        // FEE_RESERVED), but the PENDING_IN credit of 9 stays.
        QTest::newRow("out: mined without account clears every account's")
            << "out" << "" << qint64(250) << qint64(21)
            << QStringList({"acct-2:PENDING_OUT:-5", "acct-3:FEE_RESERVED:-1", "acct-3:PENDING_IN:9"})
            << QStringList({kMinedAt5}) << qint64(5) << "CONFIRMED" << QStringList({"acct-3:PENDING_IN:9"});
        QTest::newRow("out: rejection clears reservations")
            << "out" << "acct-1" << qint64(250) << qint64(21) << reserved << QStringList({kFailed}) << qint64(0)
            << "DROPPED" << none;
        // An outgoing transfer ends FINAL with no entries at all: no AVAILABLE debit replaces its
        // reservations.
        QTest::newRow("out: final never debits available")
            << "out" << "acct-1" << qint64(250) << qint64(21) << reserved << QStringList({kPending, kMinedAt5})
            << qint64(14) << "FINAL" << none;
        // A self transfer gets no postings, whether pending, mined, or answered pending again
        // after mining.
        QTest::newRow("self: no postings at all")
            << "self" << "acct-1" << qint64(250) << qint64(21) << none
            << QStringList({kPending, kMinedAt5, kPending}) << qint64(14) << "FINAL" << none;
    }

    void postings()
    {
        QFETCH(QString, direction);
        QFETCH(QString, account);
        QFETCH(qint64, amount);
        QFETCH(qint64, fee);
        QFETCH(QStringList, initialEntries);
        QFETCH(QStringList, replies);
        QFETCH(qint64, headHeight);
        const QString hash = QStringLiteral("0xpost");
        // Recorded with no reservations, so every entry the monitor does not add comes from
        // initialEntries.
        rig->record(hash, QStringLiteral("BROADCAST"), direction, account, amount, fee, false);
        // For example, "acct-1:PENDING_OUT:-250" splits into account, kind and -250. toLongLong
        // keeps the sign.
        for (const QString& e : initialEntries) {
            const QStringList parts = e.split(QLatin1Char(':'));
            QVERIFY(rig->post(hash, parts.at(0), parts.at(1), parts.at(2).toLongLong()));
        }
        // The head height decides the confirmations. For example, head 14 with block 5 makes the
        // transfer FINAL; head 5 leaves it CONFIRMED.
        rig->node.setResult(QStringLiteral("chain.getHead"), QJsonObject{{"height", headHeight}, {"hash", "0xh"}});
        // The replies' block is the chain's: a row is final only on a block the node shows.
        rig->node.setResult(QStringLiteral("chain.getBlockByNumber"), QJsonObject{{"hash", "0xb5"}});
        // The first reply is set for one answer; the check made by trackTransaction uses it.
        rig->node.setResult(QStringLiteral("tx.getStatus"), json(replies.first()), 1);
        // Tracking checks the transfer at once, so the first reply's postings exist before start.
        rig->monitor->trackTransaction(hash, direction);
        rig->monitor->start();
        // Each later reply is set for one answer and used by one pass. For {kPending, kMinedAt5},
        // tracking sees pending and this loop's single pass sees mined.
        for (const QString& reply : replies.mid(1)) {
            rig->node.setResult(QStringLiteral("tx.getStatus"), json(reply), 1);
            rig->pass();
        }
        // One more pass: head and reorganisation steps see the final replies too.
        rig->node.setResult(QStringLiteral("tx.getStatus"), json(replies.last()));
        rig->pass();

        // Compared against the data row's "state" column.
        QTEST(rig->db.getTransaction(hash).state, "state");
        QTEST(rig->entries(hash), "entries");
    }

    // What the chain does to a mined transfer that then leaves it: its block
    // is dropped while the monitor runs, or while the wallet is closed (the
    // new monitor starts with nothing in memory), or the node reports the
    // mined transfer failed. It ends dropped, without a credit or a
    // reservation, and says so once.
    void minedTransferLeavesTheChain_data()
    {
        // Six rows: each direction crossed with each way of leaving the chain, named like "in,
        // restart".
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("how");
        for (const char* direction : {"in", "out"}) {
            for (const char* how : {"restart", "running", "failed"})
                QTest::addRow("%s, %s", direction, how)
                    << QString::fromLatin1(direction) << QString::fromLatin1(how);
        }
    }
    void minedTransferLeavesTheChain()
    {
        QFETCH(QString, direction);
        QFETCH(QString, how);
        // The transfer's block is the head at this point; replaceBlock(h) below depends on that.
        const QString hash = rig->minedTransfer(direction);
        const qint64 h = rig->node.headHeight();
        // Starting postings: an incoming transfer keeps its pending credit once mined, while an
        // outgoing one has no reservations left.
        QCOMPARE(rig->entries(hash),
                 direction == QLatin1String("in") ? QStringList({"acct-1:PENDING_IN:250"}) : QStringList());
        // The new monitor knows nothing of the block until start refills its watch from the
        // database.
        if (how == QLatin1String("restart")) {
            rig->restartMonitor();
            rig->monitor->start();
        }
        // The spies are made after any restart, so they attach to the monitor now in rig->monitor.
        QSignalSpy reorged(rig->monitor.get(), &TransactionMonitor::transactionReorged);
        QSignalSpy dropped(rig->monitor.get(), &TransactionMonitor::transactionDropped);
        QSignalSpy finalized(rig->monitor.get(), &TransactionMonitor::transactionFinalized);
        QSignalSpy mined(rig->monitor.get(), &TransactionMonitor::transactionMined);
        QSignalSpy seen(rig->monitor.get(), &TransactionMonitor::transactionSeen);
        // The failed case keeps the block on the chain, and only the node's status changes. The
        // other two cases drop the block at h.
        if (how == QLatin1String("failed"))
            rig->node.setResult(QStringLiteral("tx.getStatus"),
                                QJsonObject{{"status", "failed"}, {"reason", "out of gas"}});
        else
            QVERIFY(rig->node.replaceBlock(h, LocalChain::ReorgFate::Drop));

        // After 12 more blocks, a row still counted as mined at h would be final, so finalized
        // staying at 0 shows that the row really left.
        rig->pass();
        rig->node.advanceBlocks(12);
        rig->pass();
        rig->pass();

        const WalletTx row = rig->db.getTransaction(hash);
        QCOMPARE(row.state, QStringLiteral("DROPPED"));
        QCOMPARE(rig->entries(hash), QStringList());
        QCOMPARE(rig->db.getBalance(QStringLiteral("acct-1"), QStringLiteral("VLM")), qint64(0));
        QCOMPARE(reorged.count(), 1);
        // The reorganisation moves the row from height h to -1, meaning no block, and is reported
        // once across all three passes.
        QCOMPARE(reorged.at(0), QVariantList({hash, h, qlonglong(-1)}));
        QCOMPARE(dropped.count(), 1);
        // The dropped signal carries the same reason that is stored on the row.
        QCOMPARE(dropped.at(0), QVariantList({hash, row.failureReason}));
        // The node's own reason is kept when it gives one; a block that left the chain gets the
        // fixed text.
        QCOMPARE(row.failureReason, how == QLatin1String("failed")
                                        ? QStringLiteral("out of gas")
                                        : QStringLiteral("dropped in reorganisation"));
        QCOMPARE(finalized.count(), 0);
        QCOMPARE(mined.count(), 0);
        QCOMPARE(seen.count(), 0);
        // A dropped row is no longer tracked.
        QVERIFY(!rig->tracked(hash));
    }

    // The node calling a mined transfer pending again is refused by the
    // transition table; the refused move brings nothing else with it.
    void pendingAnswerForAMinedRowChangesNothing_data()
    {
        // One row per direction, because the two directions carry different postings when mined.
        QTest::addColumn<QString>("direction");
        QTest::newRow("in") << "in";
        QTest::newRow("out") << "out";
    }
    void pendingAnswerForAMinedRowChangesNothing()
    {
        QFETCH(QString, direction);
        const QString hash = rig->minedTransfer(direction);
        const WalletTx before = rig->db.getTransaction(hash);
        const QStringList entries = rig->entries(hash);
        QSignalSpy seen(rig->monitor.get(), &TransactionMonitor::transactionSeen);
        // The node now calls the mined transfer pending.
        rig->node.setResult(QStringLiteral("tx.getStatus"), json(kPending));
        // The clock moves 1s, so any write to the row would change lastUpdateAt and fail the
        // comparison below.
        rig->clockMs += 1000;
        // Each call draws the next state version, so a reading exactly one higher after the pass
        // shows nothing drew a version in between.
        const qint64 version = rig->db.nextStateVersion();
        // Made after the setup, so only what the pass logs is checked.
        LogCapture log;

        rig->pass();

        const WalletTx row = rig->db.getTransaction(hash);
        QCOMPARE(row.state, QStringLiteral("CONFIRMED"));
        QCOMPARE(row.lastUpdateAt, before.lastUpdateAt);
        QCOMPARE(rig->entries(hash), entries);
        QCOMPARE(seen.count(), 0);
        // The refused answer does not stop the row from being tracked.
        QVERIFY(rig->tracked(hash));
        // No posting was drawn for it, and the log tells of the refusal only.
        QCOMPARE(rig->db.nextStateVersion(), version + 1);
        const QString extra = beyondTheRefusal(log, QStringLiteral("Invalid state transition: CONFIRMED -> MEMPOOL"));
        QVERIFY2(extra.isEmpty(), qPrintable(extra));
    }

    // A pending notice from the node's event feed for a mined transfer is
    // refused the same way, and logged as that refusal alone.
    void pendingNoticeForAMinedRowIsOnlyRefused()
    {
        // The clock is moved below for the same reason as in the pending-answer test: a write
        // would show in lastUpdateAt.
        const QString hash = rig->minedTransfer();
        const WalletTx before = rig->db.getTransaction(hash);
        rig->clockMs += 1000;
        LogCapture log;

        const QJsonObject notice{{"hash", hash}};
        // A direct connection runs the slot at once, as a feed notice would. invokeMethod returns
        // false if no slot of that name takes a QJsonObject, which fails the check.
        QVERIFY(QMetaObject::invokeMethod(rig->monitor.get(), "onPendingTx", Qt::DirectConnection,
                                          Q_ARG(QJsonObject, notice)));

        const WalletTx row = rig->db.getTransaction(hash);
        QCOMPARE(row.state, QStringLiteral("CONFIRMED"));
        QCOMPARE(row.lastUpdateAt, before.lastUpdateAt);
        const QString extra = beyondTheRefusal(log, QStringLiteral("Invalid state transition: CONFIRMED -> MEMPOOL"));
        QVERIFY2(extra.isEmpty(), qPrintable(extra));
    }

    // A reorganisation reported for a transfer that is still in the mempool
    // is refused by the transition table: its pending credit stays, no
    // posting is drawn, and the log tells of the refusal only.
    void reorganisationOfATransferInTheMempoolIsRefused()
    {
        // An incoming MEMPOOL row with its pending credit already posted.
        const QString hash = scriptedTransfer(QStringLiteral("in"), QStringLiteral("MEMPOOL"));
        const WalletTx before = rig->db.getTransaction(hash);
        // The node reports the transfer reorganised out, although the row has no block.
        rig->node.setResult(QStringLiteral("tx.getStatus"), QJsonObject{{"status", "reorged_out"}});
        QSignalSpy reorged(rig->monitor.get(), &TransactionMonitor::transactionReorged);
        rig->clockMs += 1000;
        const qint64 version = rig->db.nextStateVersion();
        LogCapture log;

        // Tracking makes the check at once, so no pass is needed to meet the reply.
        rig->monitor->trackTransaction(hash, QStringLiteral("in"));

        const WalletTx row = rig->db.getTransaction(hash);
        QCOMPARE(row.state, QStringLiteral("MEMPOOL"));
        QCOMPARE(row.lastUpdateAt, before.lastUpdateAt);
        // The pending credit is neither reverted nor posted again.
        QCOMPARE(rig->entries(hash), QStringList({"acct-1:PENDING_IN:250"}));
        QCOMPARE(reorged.count(), 0);
        QCOMPARE(rig->db.nextStateVersion(), version + 1);
        const QString extra = beyondTheRefusal(log, QStringLiteral("Invalid state transition: MEMPOOL -> REORGED"));
        QVERIFY2(extra.isEmpty(), qPrintable(extra));
    }

    // The block cache lives in memory only; start() fills it again from the
    // rows still counting. A block replaced after a restart, with the
    // transfer back in the mempool, is therefore found: the check alone only
    // hears "pending" for a mined row, which the transition table refuses.
    void restartWatchesTheBlocksOfMinedRows_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("in") << "in" << QStringList({"acct-1:PENDING_IN:250"});
        QTest::newRow("out") << "out" << QStringList({"acct-1:FEE_RESERVED:-21", "acct-1:PENDING_OUT:-250"});
    }
    void restartWatchesTheBlocksOfMinedRows()
    {
        QFETCH(QString, direction);
        // The monitor is restarted and started before the block changes, so the watch on height h
        // can only come from start.
        const QString hash = rig->minedTransfer(direction);
        const qint64 h = rig->node.headHeight();
        rig->restartMonitor();
        rig->monitor->start();
        // The block at h is replaced, and the transfer goes back to the node's mempool.
        QVERIFY(rig->node.replaceBlock(h, LocalChain::ReorgFate::ReturnToMempool));
        QSignalSpy reorged(rig->monitor.get(), &TransactionMonitor::transactionReorged);

        rig->pass();

        const WalletTx row = rig->db.getTransaction(hash);
        QCOMPARE(row.state, QStringLiteral("MEMPOOL"));
        // Returning to the mempool clears the block, leaving height -1.
        QCOMPARE(row.blockHeight, qint64(-1));
        QCOMPARE(reorged.count(), 1);
        QCOMPARE(reorged.at(0), QVariantList({hash, h, qlonglong(-1)}));
        // An incoming transfer keeps its credit, and an outgoing one gets its fee and amount
        // reservations again.
        QTEST(rig->entries(hash), "entries");
        QVERIFY(rig->tracked(hash));
    }

    // Every move the monitor makes writes the row and its postings together:
    // when SQLite refuses a part of it (here a trigger does), the row keeps
    // its state and postings, no signal is sent, and the next pass, with the
    // database working again, makes the whole move.
    void moveAndPostingsAreOneWrite_data()
    {
        // Each row starts a transfer in "state" and scripts one reply and head. A trigger then
        // refuses "refused" while one pass runs, and the next pass must reach stateAfter and
        // entriesAfter.
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<int>("headHeight");
        QTest::addColumn<QString>("refused"); // "INSERT ON wallet_ledger_entry", ...
        QTest::addColumn<QString>("stateAfter");
        QTest::addColumn<QStringList>("entriesAfter");

        // Both mined replies use the block hash that chain.getBlockByNumber is scripted to return.
        const QJsonObject minedAt5 = json(kMinedAt5);
        const QJsonObject minedAt6 =
            json(R"({"status":"confirmed","included_height":6,"included_in_block_hash":"0xb6"})");
        const QString insert = QStringLiteral("INSERT ON wallet_ledger_entry");
        const QString remove = QStringLiteral("DELETE ON wallet_ledger_entry");
        const QString update = QStringLiteral("UPDATE ON wallet_tx");
        const QStringList reserved{"acct-1:FEE_RESERVED:-21", "acct-1:PENDING_OUT:-250"};
        const QStringList pendingIn{"acct-1:PENDING_IN:250"};
        // BROADCAST to MEMPOOL for an incoming transfer needs an insert of the credit; refusing
        // that insert must hold back the whole move.
        QTest::newRow("pending credit")
            << "in"
            << "BROADCAST" << json(kPending) << 5 << insert << "MEMPOOL" << pendingIn;
        QTest::newRow("reservation") << "out"
                                     << "BROADCAST" << json(kPending) << 5 << insert << "MEMPOOL" << reserved;
        // Mining an outgoing transfer deletes its reservations, so the delete is refused.
        QTest::newRow("mined") << "out"
                               << "MEMPOOL" << minedAt5 << 5 << remove << "CONFIRMED" << QStringList();
        // Head 14 makes block 5 final, and the AVAILABLE insert is refused.
        QTest::newRow("final") << "in"
                               << "CONFIRMED" << minedAt5 << 14 << insert << "FINAL"
                               << QStringList({"acct-1:AVAILABLE:250"});
        // The same final move, with the removal of the pending credit refused instead.
        QTest::newRow("final, pending credit kept")
            << "in"
            << "CONFIRMED" << minedAt5 << 14 << remove << "FINAL" << QStringList({"acct-1:AVAILABLE:250"});
        // Here the ledger writes are allowed, and the update of the transaction row itself is
        // refused.
        QTest::newRow("final, row refused")
            << "in"
            << "CONFIRMED" << minedAt5 << 14 << update << "FINAL" << QStringList({"acct-1:AVAILABLE:250"});
        // A failure removes the incoming credit in one case and the outgoing reservations in the
        // other; the delete is refused in both.
        QTest::newRow("dropped, in") << "in"
                                     << "MEMPOOL" << json(kFailed) << 5 << remove << "DROPPED"
                                     << QStringList();
        QTest::newRow("dropped, out")
            << "out"
            << "MEMPOOL" << json(kFailed) << 5 << remove << "DROPPED" << QStringList();
        // The row sits in block 5 while the node reports block 6. The move undoes the pending
        // credit first, so the delete is refused; once allowed, the credit is posted again.
        QTest::newRow("reorganised") << "in"
                                     << "CONFIRMED" << minedAt6 << 6 << remove << "CONFIRMED" << pendingIn;
    }
    void moveAndPostingsAreOneWrite()
    {
        QFETCH(QString, direction);
        QFETCH(QString, state);
        QFETCH(QJsonObject, reply);
        QFETCH(int, headHeight);
        QFETCH(QString, refused);
        // The row is built directly in its starting state, so only the pass under test writes.
        const QString hash = scriptedTransfer(direction, state);
        rig->node.setResult(QStringLiteral("tx.getStatus"), reply);
        rig->node.setResult(QStringLiteral("chain.getHead"),
                            QJsonObject{{"height", headHeight}, {"hash", "0xh"}});
        rig->node.setResult(QStringLiteral("chain.getBlockByNumber"), QJsonObject{{"hash", "0xb5"}});
        // start runs before the trigger exists, so its own work is not refused.
        rig->monitor->start();
        const WalletTx before = rig->db.getTransaction(hash);
        const QStringList entriesBefore = rig->entries(hash);
        // A second handle on the same database file adds the trigger outside rig->db, so it
        // applies to the monitor's writes.
        LedgerFixtures::FileInspector file(rig->dbPath);
        const QString refuse =
            QStringLiteral("CREATE TRIGGER refuse BEFORE %1 BEGIN SELECT RAISE(ABORT, 'refused'); END")
                .arg(refused);
        // exec answers an empty string when the statement succeeds.
        QCOMPARE(file.exec(refuse), QString());
        // QSignalSpy is a QObject and cannot be copied, so the spies live in the list behind
        // shared pointers.
        QList<std::shared_ptr<QSignalSpy>> spies;
        for (const char* signal :
             {SIGNAL(transactionSeen(QString)), SIGNAL(transactionMined(QString, qlonglong, QString)),
              SIGNAL(transactionFinalized(QString)), SIGNAL(transactionDropped(QString, QString)),
              SIGNAL(transactionReorged(QString, qlonglong, qlonglong))})
            spies << std::make_shared<QSignalSpy>(rig->monitor.get(), signal);
        // Read before the pass, with the same rule as in the refusal tests: only one more
        // afterwards means the refused move kept no version.
        const qint64 version = rig->db.nextStateVersion();

        rig->pass();

        const WalletTx row = rig->db.getTransaction(hash);
        // The row, its block and its postings are all as before: the refused part undid the whole
        // move.
        QCOMPARE(row.state, before.state);
        QCOMPARE(row.blockHeight, before.blockHeight);
        QCOMPARE(row.blockHash, before.blockHash);
        QCOMPARE(rig->entries(hash), entriesBefore);
        for (const auto& spy : spies)
            QCOMPARE(spy->count(), 0);
        QVERIFY(rig->tracked(hash));
        QCOMPARE(rig->db.nextStateVersion(), version + 1);

        // With the trigger gone, the next pass makes the whole move.
        QCOMPARE(file.exec(QStringLiteral("DROP TRIGGER refuse")), QString());
        rig->pass();
        QTEST(rig->db.getTransaction(hash).state, "stateAfter");
        QTEST(rig->entries(hash), "entriesAfter");
    }

    // A block leaves the watch once every row in it is settled; a block
    // with a row still counting stays watched.
    void settledHeightsLeaveTheWatch()
    {
        // The first transfer is mined at h.
        const QString first = rig->minedTransfer();
        const qint64 h = rig->node.headHeight();
        // The second transfer is submitted four blocks later, so the next block mines it at h + 5.
        rig->node.advanceBlocks(4);
        const QString second = rig->submit();
        rig->record(second);
        rig->monitor->trackTransaction(second, QStringLiteral("out"));
        rig->node.advanceBlocks(1);
        rig->pass();
        QCOMPARE(rig->db.getTransaction(second).blockHeight, h + 5);
        rig->node.advanceBlocks(4); // head h+9: the first is final, the second has 5 confirmations
        rig->pass();
        QCOMPARE(rig->db.getTransaction(first).state, QStringLiteral("FINAL"));
        QCOMPARE(rig->db.getTransaction(second).state, QStringLiteral("CONFIRMED"));
        // Requests are cleared, so blockQueries shows only what the next head pass asks.
        rig->node.clearRequests();

        // Height h holds only a FINAL row, so it has left the watch. Height h + 5 still holds a
        // counting row.
        rig->headPass();
        QCOMPARE(rig->blockQueries(), QList<qint64>({h + 5}));

        // The head reaches h + 14, giving the second block (h + 14) - (h + 5) + 1 = 10
        // confirmations, so it is FINAL too and no height is asked about.
        rig->node.advanceBlocks(5);
        rig->pass();
        QCOMPARE(rig->db.getTransaction(second).state, QStringLiteral("FINAL"));
        rig->node.clearRequests();
        rig->headPass();
        QCOMPARE(rig->blockQueries(), QList<qint64>());
    }

    void reorganisationSecondLook_data()
    {
        // nodeChange picks how the node changes block h. heightOffset is the new block's distance
        // from h, with -100 meaning no block. minedSignals counts the recording's signal as well.
        // watchedOffsets are the heights still watched afterwards.
        QTest::addColumn<QString>("nodeChange");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("heightOffset"); // from the old block; -100 for none
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("minedSignals");
        QTest::addColumn<QString>("droppedReason");
        QTest::addColumn<bool>("tracked");
        QTest::addColumn<QList<int>>("watchedOffsets");

        const QStringList reserved{"acct-1:FEE_RESERVED:-21", "acct-1:PENDING_OUT:-250"};
        // Back in the mempool, the outgoing reservations return, no block is set and no height
        // stays watched.
        QTest::newRow("back in the mempool")
            << "mempool" << "MEMPOOL" << -100 << reserved << 1 << "" << true << QList<int>();
        // Mined at h + 1: the reservations are cleared again, a second mined signal is sent and h
        // + 1 is watched.
        QTest::newRow("mined in a later block")
            << "later" << "CONFIRMED" << 1 << QStringList() << 2 << "" << true << QList<int>({1});
        // The transfer is included again in the replacement block at h, whose new hash the row
        // takes; h stays watched.
        QTest::newRow("mined again at the same height")
            << "same" << "CONFIRMED" << 0 << QStringList() << 2 << "" << true << QList<int>({0});
        // The node answers not_found, so the row is dropped with this reason and is no longer
        // tracked.
        QTest::newRow("node never saw it")
            << "notfound" << "DROPPED" << 0 << QStringList() << 1 << "Reorg: transaction not in new chain"
            << false << QList<int>();
        // With every status lookup failing, the row stays REORGED, keeps its old block and is
        // still tracked.
        QTest::newRow("no answer") << "silent" << "REORGED" << 0 << QStringList() << 1 << "" << true
                                   << QList<int>();
        // A block the head has not reached is no block yet: the row waits
        // for a check that finds it in one.
        QTest::newRow("mined above the head")
            << "ahead" << "REORGED" << 0 << QStringList() << 1 << "" << true << QList<int>();
    }

    void reorganisationSecondLook()
    {
        QFETCH(QString, nodeChange);
        const QString hash = rig->minedTransfer();
        const qint64 h = rig->node.headHeight();
        // Kept to check both that the block was replaced and that some rows keep the old hash.
        const QString oldBlock = rig->blockHashAt(h);
        QSignalSpy reorged(rig->monitor.get(), &TransactionMonitor::transactionReorged);
        QSignalSpy mined(rig->monitor.get(), &TransactionMonitor::transactionMined);
        QSignalSpy dropped(rig->monitor.get(), &TransactionMonitor::transactionDropped);

        // Each branch changes block h in one way before the monitor looks.
        if (nodeChange == QLatin1String("mempool")) {
            rig->node.replaceBlock(h, LocalChain::ReorgFate::ReturnToMempool);
        } else if (nodeChange == QLatin1String("later")) {
            // The extra block mines the returned transfer at h + 1.
            rig->node.replaceBlock(h, LocalChain::ReorgFate::ReturnToMempool);
            rig->node.advanceBlocks(1);
        } else if (nodeChange == QLatin1String("same")) {
            rig->node.replaceBlock(h, LocalChain::ReorgFate::Reinclude);
        } else if (nodeChange == QLatin1String("notfound")) {
            // The transfer is in the new block, yet the node's status claims it is unknown.
            rig->node.replaceBlock(h, LocalChain::ReorgFate::Reinclude);
            rig->node.setResult(QStringLiteral("tx.getStatus"), QJsonObject{{"hash", hash}, {"status", "not_found"}});
        } else if (nodeChange == QLatin1String("ahead")) {
            // The status names block h + 3, which is above the head h.
            rig->node.replaceBlock(h, LocalChain::ReorgFate::ReturnToMempool);
            rig->node.setResult(QStringLiteral("tx.getStatus"), QJsonObject{{"status", "confirmed"},
                                                                            {"included_height", h + 3},
                                                                            {"included_in_block_hash", "0xahead"}});
        } else {
            rig->node.replaceBlock(h, LocalChain::ReorgFate::Reinclude);
            failStatusLookups();
        }
        // Whichever branch ran, the hash at h must now differ from the one the row holds.
        QVERIFY(rig->blockHashAt(h) != oldBlock);
        rig->clockMs += 1000;

        // A head pass alone finds the replaced block, and its second look decides the row's
        // outcome.
        rig->headPass();

        QCOMPARE(reorged.count(), 1);
        // The reorganisation signal always moves the row to -1; a new block, if any, is reported
        // by the mined signal.
        QCOMPARE(reorged.at(0), QVariantList({hash, h, qlonglong(-1)}));
        const WalletTx row = rig->db.getTransaction(hash);
        QTEST(row.state, "state");
        QFETCH(int, heightOffset);
        // These three outcomes keep the old height and hash on the row.
        if (nodeChange == QLatin1String("silent") || nodeChange == QLatin1String("notfound") ||
            nodeChange == QLatin1String("ahead")) {
            QCOMPARE(row.blockHeight, h); // the reorganised row keeps its old block
            QCOMPARE(row.blockHash, oldBlock);
        } else if (heightOffset == -100) {
            QCOMPARE(row.blockHeight, qint64(-1));
            QCOMPARE(row.blockHash, QString());
        } else {
            QCOMPARE(row.blockHeight, h + heightOffset);
            QCOMPARE(row.blockHash, rig->blockHashAt(h + heightOffset));
            // The last mined signal carries the new height and that height's current hash.
            QCOMPARE(mined.last(), QVariantList({hash, h + heightOffset, rig->blockHashAt(h + heightOffset)}));
        }
        QTEST(rig->entries(hash), "entries");
        QTEST(int(mined.count() + 1), "minedSignals"); // plus the recording before the spy
        QFETCH(QString, droppedReason);
        // A drop is expected only for rows that name a reason.
        QCOMPARE(dropped.count(), droppedReason.isEmpty() ? 0 : 1);
        if (!droppedReason.isEmpty()) {
            QCOMPARE(dropped.at(0), QVariantList({hash, droppedReason}));
            QCOMPARE(row.failureReason, droppedReason);
        }
        QTEST(rig->tracked(hash), "tracked");

        QFETCH(QList<int>, watchedOffsets);
        QList<qint64> watched;
        for (int offset : watchedOffsets)
            watched << h + offset;
        // Requests and scripted replies are cleared, so the next head pass asks only about watched
        // heights. For example, "later" gives {h + 1} and "mempool" gives none.
        rig->node.clearRequests();
        rig->node.clearScripts();
        rig->headPass();
        QCOMPARE(rig->blockQueries(), watched);
    }

    void replacementAtTheSameHeightStaysWatched()
    {
        // The transfer is mined in the head block h.
        const QString hash = rig->minedTransfer();
        const qint64 h = rig->node.headHeight();
        QSignalSpy reorged(rig->monitor.get(), &TransactionMonitor::transactionReorged);
        // The first replacement keeps the transfer at h, and the row takes the new hash.
        rig->node.replaceBlock(h, LocalChain::ReorgFate::Reinclude);
        rig->headPass();
        QCOMPARE(rig->db.getTransaction(hash).blockHash, rig->blockHashAt(h));

        // Block h is still watched under its new hash, so a second replacement is also found.
        rig->node.replaceBlock(h, LocalChain::ReorgFate::Reinclude);
        rig->headPass();

        QCOMPARE(reorged.count(), 2);
        const WalletTx row = rig->db.getTransaction(hash);
        QCOMPARE(row.state, QStringLiteral("CONFIRMED"));
        QCOMPARE(row.blockHash, rig->blockHashAt(h));
    }

    void checkSeesTransferInAnotherBlock()
    {
        // The transfer is mined in the head block h.
        const QString hash = rig->minedTransfer();
        const qint64 h = rig->node.headHeight();
        QSignalSpy reorged(rig->monitor.get(), &TransactionMonitor::transactionReorged);
        QSignalSpy mined(rig->monitor.get(), &TransactionMonitor::transactionMined);
        // The block at h is replaced by one that holds the transfer again.
        rig->node.replaceBlock(h, LocalChain::ReorgFate::Reinclude);
        rig->node.clearRequests();

        // A full pass, not a head pass: its check finds the transfer in a block whose hash differs
        // from the row's.
        rig->pass();

        QCOMPARE(reorged.count(), 1);
        QCOMPARE(mined.count(), 1);
        const WalletTx row = rig->db.getTransaction(hash);
        QCOMPARE(row.state, QStringLiteral("CONFIRMED"));
        QCOMPARE(row.blockHash, rig->blockHashAt(h));
        QCOMPARE(rig->statusRequestsFor(hash), 2); // the check and the second look
        QCOMPARE(rig->blockQueries(), QList<qint64>({h})); // the new block is the one watched
    }

    void reorgedOutStatusGoesToReorgHandling()
    {
        // The transfer is mined in the head block.
        const QString hash = rig->minedTransfer();
        QSignalSpy reorged(rig->monitor.get(), &TransactionMonitor::transactionReorged);
        // Two single replies in order: reorganised out for the check, then pending for the second
        // look.
        rig->node.setResult(QStringLiteral("tx.getStatus"), QJsonObject{{"status", "reorged_out"}}, 1);
        rig->node.setResult(QStringLiteral("tx.getStatus"), json(kPending), 1);

        rig->pass();

        QCOMPARE(reorged.count(), 1);
        QCOMPARE(rig->db.getTransaction(hash).state, QStringLiteral("MEMPOOL"));
        // Back in the mempool, the outgoing transfer gets both reservations again.
        QCOMPARE(rig->entries(hash), QStringList({"acct-1:FEE_RESERVED:-21", "acct-1:PENDING_OUT:-250"}));
    }

    void incomingTransferReorganised()
    {
        const QString hash = rig->submit();
        // Recorded BROADCAST, so tracking posts the pending credit.
        rig->record(hash, QStringLiteral("BROADCAST"), QStringLiteral("in"), QStringLiteral("acct-1"), 250, 21, false);
        rig->monitor->trackTransaction(hash, QStringLiteral("in"));
        QCOMPARE(rig->entries(hash), QStringList({"acct-1:PENDING_IN:250"}));
        // The next block mines the transfer, and the pass after start records that block.
        rig->node.advanceBlocks(1);
        rig->monitor->start();
        rig->pass();
        const qint64 h = rig->node.headHeight();
        // Block h is replaced and the transfer returned to the mempool; the next block then mines
        // it at h + 1.
        rig->node.replaceBlock(h, LocalChain::ReorgFate::ReturnToMempool);
        rig->node.advanceBlocks(1);

        // A single head pass handles both the reorganisation and the new block.
        rig->headPass();

        // Undone at the reorganisation, credited again once mined elsewhere.
        QCOMPARE(rig->db.getTransaction(hash).blockHeight, h + 1);
        QCOMPARE(rig->entries(hash), QStringList({"acct-1:PENDING_IN:250"}));
    }

    // Once every row of its height is settled, a block is no longer asked
    // about: nothing in it is looked at again.
    void settledRowInAStaleBlockIsLeftAlone()
    {
        // The transfer is mined in the head block h.
        const QString hash = rig->minedTransfer();
        const qint64 h = rig->node.headHeight();
        // Nine more blocks give 10 confirmations, so the row is FINAL and its height leaves the
        // watch.
        rig->node.advanceBlocks(9);
        rig->pass();
        const WalletTx finalRow = rig->db.getTransaction(hash);
        QCOMPARE(finalRow.state, QStringLiteral("FINAL"));
        rig->node.replaceBlock(h, LocalChain::ReorgFate::ReturnToMempool);
        QSignalSpy reorged(rig->monitor.get(), &TransactionMonitor::transactionReorged);
        rig->node.clearRequests();

        // The replaced block goes unnoticed, because no settled row's height is asked about.
        rig->headPass();

        QCOMPARE(rig->blockQueries(), QList<qint64>());
        QCOMPARE(rig->statusRequestsFor(hash), 0);
        QCOMPARE(reorged.count(), 0);
        QCOMPARE(rig->db.getTransaction(hash).state, finalRow.state);
        QCOMPARE(rig->db.getTransaction(hash).lastUpdateAt, finalRow.lastUpdateAt);
        QCOMPARE(rig->entries(hash), QStringList());
    }

    // A reorganisation whose handling fails before it writes anything (here
    // the clock does) leaves the row and the watch as they were, and the
    // next pass handles it.
    void failedReorgHandlingKeepsTheBlockWatched()
    {
        // The transfer is mined in the head block h.
        const QString hash = rig->minedTransfer();
        const qint64 h = rig->node.headHeight();
        rig->node.replaceBlock(h, LocalChain::ReorgFate::ReturnToMempool);
        QSignalSpy reorged(rig->monitor.get(), &TransactionMonitor::transactionReorged);
        // With the clock failing, the handling stops before writing anything.
        rig->clockBroken = true;

        rig->headPass();

        // The row is untouched, and no reorganisation signal is sent.
        QCOMPARE(rig->db.getTransaction(hash).state, QStringLiteral("CONFIRMED"));
        QCOMPARE(reorged.count(), 0);
        rig->clockBroken = false;
        rig->node.clearRequests();
        rig->headPass();
        // Height h is still watched: the repaired head pass asks about it and this time makes the
        // move.
        QCOMPARE(rig->blockQueries(), QList<qint64>({h}));
        QCOMPARE(reorged.count(), 1);
        QCOMPARE(rig->db.getTransaction(hash).state, QStringLiteral("MEMPOOL"));
        QCOMPARE(rig->entries(hash), QStringList({"acct-1:FEE_RESERVED:-21", "acct-1:PENDING_OUT:-250"}));
    }

    void failedBlockQueryChangesNothing()
    {
        // The transfer is mined in the head block h.
        const QString hash = rig->minedTransfer();
        const qint64 h = rig->node.headHeight();
        const WalletTx before = rig->db.getTransaction(hash);
        rig->node.replaceBlock(h, LocalChain::ReorgFate::ReturnToMempool);
        // The block query fails once only, so the second head pass gets a real answer.
        rig->node.setError(QStringLiteral("chain.getBlockByNumber"), -32000, QStringLiteral("busy"), 1);
        rig->node.clearRequests();

        rig->headPass();

        QCOMPARE(rig->db.getTransaction(hash).state, before.state);
        QCOMPARE(rig->db.getTransaction(hash).blockHash, before.blockHash);
        // Without the block's hash, the change goes unseen and no status is asked for.
        QCOMPARE(rig->statusRequestsFor(hash), 0);
        // Still watched: the next pass asks again and now sees the change.
        rig->headPass();
        // The requests were not cleared, so both head passes' queries of h are listed.
        QCOMPARE(rig->blockQueries(), QList<qint64>({h, h}));
        QCOMPARE(rig->db.getTransaction(hash).state, QStringLiteral("MEMPOOL"));
    }

    void heldAnswerDoesNotReviveADroppedTransfer()
    {
        // A new transfer is recorded but not yet tracked.
        const QString hash = rig->submit();
        rig->record(hash);
        QSignalSpy seen(rig->monitor.get(), &TransactionMonitor::transactionSeen);
        QSignalSpy dropped(rig->monitor.get(), &TransactionMonitor::transactionDropped);

        // The first check's answer ("pending") waits; meanwhile the node drops
        // the transfer and a pass settles it.
        const auto interleaved = rig->interleaveOnHeldStatus(this, [&](const QString&) {
            rig->node.dropTransaction(hash);
            rig->monitor->start();
            rig->fastPass();
        });

        // Tracking starts the check whose answer is held.
        rig->monitor->trackTransaction(hash, QStringLiteral("out"));

        QVERIFY(*interleaved);
        const WalletTx row = rig->db.getTransaction(hash);
        QCOMPARE(row.state, QStringLiteral("DROPPED"));
        QCOMPARE(dropped.count(), 1);
        // The held pending answer, arriving after the drop, sends no seen signal.
        QCOMPARE(seen.count(), 0);
        QCOMPARE(rig->entries(hash), QStringList());
        QVERIFY(!rig->tracked(hash));
        // After the drop, neither kind of pass asks the node about the transfer.
        rig->node.clearRequests();
        rig->fastPass();
        rig->pass();
        QCOMPARE(rig->statusRequestsFor(hash), 0);
    }

    // A check's head call waits on the node while a pass records the block.
    // The check then leaves the row to the next check instead of writing its
    // stale copy back over the pass's.
    void rowRecordedWhileTheHeadIsReadIsLeftAlone()
    {
        // A new transfer is recorded as MEMPOOL.
        const QString hash = rig->submit();
        rig->record(hash, QStringLiteral("MEMPOOL"));
        // The next block mines the transfer at h.
        rig->node.advanceBlocks(1);
        const qint64 h = rig->node.headHeight();
        QSignalSpy mined(rig->monitor.get(), &TransactionMonitor::transactionMined);
        // The time the interleaved pass writes, so the row can show whose write stayed.
        const qint64 recordedAt = MonitorRig::StartClock + 1000;
        // The check's head call is held while a pass records the block at recordedAt; the clock
        // then moves on, so any later write would show recordedAt + 1000.
        const auto interleaved = rig->interleaveOnHeld(this, QStringLiteral("chain.getHead"), [&](const QString&) {
            rig->clockMs = recordedAt;
            rig->monitor->start();
            rig->pass();
            rig->clockMs = recordedAt + 1000;
        });

        rig->monitor->trackTransaction(hash, QStringLiteral("out"));

        QVERIFY(*interleaved);
        QCOMPARE(mined.count(), 1);
        const WalletTx row = rig->db.getTransaction(hash);
        QCOMPARE(row.state, QStringLiteral("CONFIRMED"));
        QCOMPARE(row.blockHeight, h);
        // recordedAt shows the pass's write stayed and the check wrote nothing over it.
        QCOMPARE(row.lastUpdateAt, recordedAt);
        // A mined outgoing transfer has no reservations left.
        QCOMPARE(rig->entries(hash), QStringList());
    }

    // The second look after a reorganisation waits on the node while a
    // check records the transfer in its new block. The second look's move
    // back to the mempool is then refused, and brings nothing with it: no
    // posting, no state version, and nothing in the log but the refusal.
    void secondLookRefusedAfterACheckRecordedTheBlock_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QStringList>("entries");
        // The incoming row keeps its pending credit through the refused move; the outgoing one has
        // no entries once mined.
        QTest::newRow("in") << "in" << QStringList{"acct-1:PENDING_IN:250"};
        QTest::newRow("out") << "out" << QStringList();
    }
    void secondLookRefusedAfterACheckRecordedTheBlock()
    {
        QFETCH(QString, direction);
        QFETCH(QStringList, entries);
        // The transfer is mined in the head block h.
        const QString hash = rig->minedTransfer(direction);
        const qint64 h = rig->node.headHeight();
        // Block h is replaced, and the transfer returned to the mempool.
        rig->node.replaceBlock(h, LocalChain::ReorgFate::ReturnToMempool);
        qint64 version = 0;
        LogCapture log;
        // While the second look's answer waits, a block mines the transfer at h + 1 and a pass
        // records it. The version and the log are then reset, so only the second look is measured.
        const auto interleaved = rig->interleaveOnHeldStatus(this, [&](const QString&) {
            rig->node.advanceBlocks(1);
            rig->pass();
            version = rig->db.nextStateVersion();
            log.clear();
        });

        // The head pass finds the replaced block and starts the second look that is held.
        rig->headPass();

        QVERIFY(*interleaved);
        const WalletTx row = rig->db.getTransaction(hash);
        QCOMPARE(row.state, QStringLiteral("CONFIRMED"));
        // The row keeps the block that the interleaved pass recorded.
        QCOMPARE(row.blockHeight, h + 1);
        QCOMPARE(rig->entries(hash), entries);
        QCOMPARE(rig->db.nextStateVersion(), version + 1);
        const QString extra = beyondTheRefusal(log, QStringLiteral("Invalid state transition: CONFIRMED -> MEMPOOL"));
        QVERIFY2(extra.isEmpty(), qPrintable(extra));
    }

    // The second look after a reorganisation waits on the node while the
    // row is deleted. Its answer, mined in the new block, then finds no row
    // to move: no postings are worked out for it ("Credit pending" is not
    // logged), nothing is written and nothing is signalled.
    void secondLookFindsTheRowGone()
    {
        // The incoming transfer is mined in the head block h.
        const QString hash = rig->minedTransfer(QStringLiteral("in"));
        const qint64 h = rig->node.headHeight();
        // The transfer is included again in the replacement block at h.
        rig->node.replaceBlock(h, LocalChain::ReorgFate::Reinclude);
        QSignalSpy mined(rig->monitor.get(), &TransactionMonitor::transactionMined);
        LogCapture log;
        bool deleted = false;
        // The row is deleted while the answer waits; the log is cleared so only what follows is
        // checked.
        const auto interleaved = rig->interleaveOnHeldStatus(this, [&](const QString&) {
            deleted = rig->db.deleteTransaction(hash);
            log.clear();
        });

        rig->headPass();

        QVERIFY(*interleaved);
        QVERIFY(deleted);
        // An empty txid shows that no row is left.
        QVERIFY(rig->db.getTransaction(hash).txid.isEmpty());
        QCOMPARE(rig->entries(hash), QStringList());
        QCOMPARE(mined.count(), 0);
        // The only problem logged is the warning that the row is missing.
        QCOMPARE(log.problems(), QStringList({"W: Transaction not found: " + hash}));
        QVERIFY2(!log.allText().contains(QLatin1String("Credit pending")), qPrintable(log.allText()));
    }

    void heldSecondLookFindsTheRowSettled()
    {
        // The transfer is mined in the head block h.
        const QString hash = rig->minedTransfer();
        const qint64 h = rig->node.headHeight();
        // Block h is replaced, and the transfer returned to the mempool.
        rig->node.replaceBlock(h, LocalChain::ReorgFate::ReturnToMempool);
        QSignalSpy dropped(rig->monitor.get(), &TransactionMonitor::transactionDropped);

        // The second look's answer ("pending") waits while a check drops it.
        const auto interleaved = rig->interleaveOnHeldStatus(this, [&](const QString&) {
            rig->node.dropTransaction(hash);
            rig->pass();
        });

        rig->headPass();

        QVERIFY(*interleaved);
        // The held pending answer does not bring the dropped row back.
        QCOMPARE(rig->db.getTransaction(hash).state, QStringLiteral("DROPPED"));
        QCOMPARE(dropped.count(), 1);
        QCOMPARE(rig->entries(hash), QStringList());
        QVERIFY(!rig->tracked(hash));
        // Even a fast pass leaves the settled transfer alone.
        rig->node.clearRequests();
        rig->fastPass();
        QCOMPARE(rig->statusRequestsFor(hash), 0);
    }

    void staleRowCopyDoesNotRestoreTheOldBlock()
    {
        // Two transfers in one block, both moved to a later block.
        const QString a = rig->submit();
        // Both transfers are recorded and tracked before one block mines them together at h.
        const QString b = rig->submit();
        rig->record(a);
        rig->record(b);
        rig->monitor->trackTransaction(a, QStringLiteral("out"));
        rig->monitor->trackTransaction(b, QStringLiteral("out"));
        rig->node.advanceBlocks(1);
        rig->monitor->start();
        rig->pass();
        const qint64 h = rig->node.headHeight();
        QCOMPARE(rig->db.getTransaction(a).blockHeight, h);
        QCOMPARE(rig->db.getTransaction(b).blockHeight, h);
        // Returning both to the mempool makes each one need a second look.
        rig->node.replaceBlock(h, LocalChain::ReorgFate::ReturnToMempool);
        QSignalSpy reorged(rig->monitor.get(), &TransactionMonitor::transactionReorged);

        // While the first row's second look waits, the transfers are mined
        // again and a pass records both; the node then stops answering.
        QString first;
        // The second look held first is whichever transfer the monitor takes first; its hash is
        // kept. While it waits, a block mines both at h + 1 and a pass records them, after which
        // lookups fail.
        rig->interleaveOnHeldStatus(this, [&](const QString& held) {
            first = held;
            rig->node.advanceBlocks(1);
            rig->pass();
            failStatusLookups();
        });

        rig->headPass();

        // The test does not fix which row is looked at first, so either one may be held.
        QVERIFY(first == a || first == b);
        const QString second = first == a ? b : a;
        // The other row was recorded at h + 1 by the interleaved pass and must keep that block.
        const WalletTx row = rig->db.getTransaction(second);
        QCOMPARE(row.state, QStringLiteral("CONFIRMED"));
        QCOMPARE(row.blockHeight, h + 1);
        QCOMPARE(row.blockHash, rig->blockHashAt(h + 1));
        int secondReorged = 0;
        // Counts the reorganisation signals sent for the other row.
        for (const QList<QVariant>& args : reorged)
            secondReorged += args.at(0).toString() == second ? 1 : 0;
        QCOMPARE(secondReorged, 1); // by the interleaved pass only
    }
};

VELMORA_TEST_GUILESS_MAIN(TransactionMonitorLedgerTest)
#include "TransactionMonitorLedgerTest.moc"
