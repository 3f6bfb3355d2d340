// The reconciliation job against the local node, a database file and a wallet
// engine opened on the stand-in runtime with two accounts.
#include "ledger/ReconciliationJob.h"
#include "ledger/TransactionMonitor.h"

#include "LedgerFixtures.h"
#include "LogCapture.h"
#include "RuntimeKnobs.h"
#include "TestEnvironment.h"
#include "ledger/WalletDatabase.h"
#include "localnet/LocalNode.h"
#include "rpc/RpcReply.h"
#include "rpc/VelmoraRpcClient.h"
#include "wallet/WalletEngine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using namespace LedgerFixtures;

namespace {

// Marker row value for chainBalanceReading: when a row carries it, the script answers with a reply
// that has no "result" member at all, instead of sending the text as a result.
const QString kResultMissing = QStringLiteral("<no result>");

} // namespace

// Drives the job end to end. A run is started here, runs on a worker and reports back through
// signals. It writes a row to reconciliation_runs and, when it repairs, one wallet_tx row plus
// AVAILABLE ledger entries under "reconcile-<runId>".
class ReconciliationJobTest : public QObject
{
    Q_OBJECT

    // Made once: every account operation starts the runtime.
    std::unique_ptr<QTemporaryDir> storeDir;
    // Opened once in initTestCase with exactly two accounts. Every job built in init reads its
    // accounts from it. Tests that need other accounts give their own job another engine.
    std::unique_ptr<WalletEngine> engine;
    // Chain balances are set on the node by account address, while ledger sums and discrepancy
    // events use the account id.
    WalletAccount alpha;
    WalletAccount beta;

    // Fresh for every test.
    std::unique_ptr<LocalNode> node;
    // No retries and a 5 s time-out, so one failed balance query costs exactly one request.
    // shutdownWithAJobInFlight lengthens the time-out.
    std::unique_ptr<VelmoraRpcClient> client;
    std::unique_ptr<WalletDatabase> db;
    // Kept so FileInspector can open the same file beside WalletDatabase, to read rows or install
    // refusing triggers.
    QString dbPath;
    std::unique_ptr<ReconciliationJob> job;
    // Each signal the job sends, as text in arrival order, for example "60 Repairing 1
    // discrepancies..." or "completed <id>".
    QStringList events;
    // Payload of the last completed signal. A failed run leaves it as init reset it.
    QJsonObject summary;
    // One entry per ledgerUpdated signal, true when that signal was emitted on the test's own
    // thread.
    QList<bool> ledgerPostsOnMainThread;

    // Connects all five signals with the default connection type. The lambdas therefore run on the
    // test's thread and only once its event loop turns, which is why waitForRun polls.
    void watch(ReconciliationJob* j)
    {
        // Queued to this thread when the worker emits: the list is only
        // touched here.
        connect(j, &ReconciliationJob::started, this, [this](const QString& id) { events << "started " + id; });
        connect(j, &ReconciliationJob::progress, this,
                [this](int percentage, const QString& step) { events << QStringLiteral("%1 %2").arg(percentage).arg(step); });
        connect(j, &ReconciliationJob::discrepancyFound, this,
                [this](const QString& account, qlonglong expected, qlonglong actual) {
                    // Expected is the chain's value and actual the local one, as in "discrepancy
                    // <id> 1000 0" for a chain balance of 1000 against an empty ledger.
                    events << QStringLiteral("discrepancy %1 %2 %3").arg(account).arg(expected).arg(actual);
                });
        connect(j, &ReconciliationJob::completed, this, [this](const QString& id, const QJsonObject& s) {
            events << "completed " + id;
            // Kept so the tests can check runId, counts and changes after the run.
            summary = s;
        });
        connect(j, &ReconciliationJob::failed, this,
                [this](const QString& id, const QString& error) { events << QStringLiteral("failed %1 %2").arg(id, error); });
    }

    // Queued signals can still be on their way after the worker stops. A run counts as ended only
    // when its final completed or failed event has arrived.
    bool runEnded() const
    {
        return !events.isEmpty()
               && (events.last().startsWith(QLatin1String("completed")) || events.last().startsWith(QLatin1String("failed")));
    }

    // The owner's part: let the worker finish before anything goes.
    void waitForRun()
    {
        // The worker gets up to 30 s. The next check then spins the event loop until the queued
        // final signal is delivered.
        QTRY_VERIFY_WITH_TIMEOUT(!job->isRunning(), 30000);
        QTRY_VERIFY(runEnded());
    }

    // Local AVAILABLE and pending sums through a transaction row of their own.
    void seedLocal(const WalletAccount& account, qint64 available, qint64 pending = 0)
    {
        // The next state version makes the txid unique, so seeding the same account twice never
        // collides on the row.
        const QString txid = QStringLiteral("seed-") + account.accountId + QString::number(db->nextStateVersion());
        // An inbound FINAL row that the seeded entries hang on.
        WalletTx tx = makeTx(txid, QStringLiteral("FINAL"), account.accountId);
        tx.direction = QStringLiteral("in");
        QVERIFY(db->addTransaction(tx));
        // A zero amount posts nothing, so seedLocal(alpha, 0, -40) adds only the pending entry.
        // Each posted entry draws its own next state version.
        if (available != 0)
            QVERIFY(db->addLedgerEntry(makeEntry(txid, "AVAILABLE", available, account.accountId, "VLM",
                                                 db->nextStateVersion())));
        if (pending != 0)
            QVERIFY(db->addLedgerEntry(makeEntry(txid, "PENDING_OUT", pending, account.accountId, "VLM",
                                                 db->nextStateVersion())));
    }

    // Reads the run's record as "status|changes_applied|1 or 0", with the last column 1 once
    // completed_at is set, for example "completed|[]|1". It gives an empty string when the run has
    // no row.
    QString runRow(const QString& id)
    {
        FileInspector file(dbPath);
        return file.single(
            QStringLiteral("SELECT status, changes_applied, completed_at IS NOT NULL FROM reconciliation_runs "
                           "WHERE run_id = '%1'")
                .arg(id));
    }

    // The eighth column is 1 when the row has no block hash. A repair row therefore reads
    // "reconcile-<id>|self|||0|0|FINAL|1|-1|0": no account or address, zero amount and fee, height
    // -1, no confirmations.
    QStringList reconcileRows()
    {
        FileInspector file(dbPath);
        return file.rows(QStringLiteral("SELECT txid, direction, from_account_id, to_address, amount, fee, state, "
                                        "block_hash IS NULL OR block_hash = '', block_height, confirmations "
                                        "FROM wallet_tx WHERE txid LIKE 'reconcile-%'"));
    }

    // "started " is eight characters, so mid(8) leaves the run id. value() gives an empty string
    // when there is no such started event.
    QString runIdOf(int startedIndex = 0) const
    {
        const QStringList started = events.filter(QRegularExpression(QStringLiteral("^started ")));
        return started.value(startedIndex).mid(8);
    }

    // One expected element of the summary's "changes". Numbers are decimal strings and the
    // adjustment is after minus before, so change(alpha, 800, 300, 300) carries "-500".
    QJsonObject change(const WalletAccount& account, qint64 before, qint64 after, qint64 chain) const
    {
        return QJsonObject{{"accountId", account.accountId},
                           {"address", account.address},
                           {"beforeLocal", QString::number(before)},
                           {"afterLocal", QString::number(after)},
                           {"chainBalance", QString::number(chain)},
                           {"adjustment", QString::number(after - before)}};
    }

private Q_SLOTS:
    void initTestCase()
    {
        storeDir = std::make_unique<QTemporaryDir>(TestEnvironment::tempDir() + QStringLiteral("/store-XXXXXX"));
        QVERIFY(storeDir->isValid());
        engine = std::make_unique<WalletEngine>(nullptr);
        QVERIFY(engine->openWallet(storeDir->filePath(QStringLiteral("wallets.json"))));
        alpha = engine->createAccount(QStringLiteral("Alpha"), 4099);
        beta = engine->createAccount(QStringLiteral("Beta"), 4099);
        // Both accounts must exist, because several tests count on exactly two balance queries and
        // accountsChecked being 2.
        QVERIFY(!alpha.accountId.isEmpty() && !beta.accountId.isEmpty());
        QCOMPARE(engine->listAccounts().size(), 2);
    }

    // The engine goes last, after cleanup has destroyed the jobs that point at it.
    void cleanupTestCase() { engine.reset(); }

    // Node, client, file and job are new for every test, so requests, rows, events and signal
    // records never carry over between tests.
    void init()
    {
        node = std::make_unique<LocalNode>();
        QVERIFY(node->listen());
        client = std::make_unique<VelmoraRpcClient>();
        client->setEndpoint(node->url());
        client->setRetryPolicy(0, 0);
        client->timeoutMs = 5000;
        dbPath = freshDbPath();
        db = std::make_unique<WalletDatabase>(dbPath);
        QVERIFY(db->initialize());
        // The job keeps plain pointers to client, database and engine. cleanup therefore destroys
        // it before any of them.
        job = std::make_unique<ReconciliationJob>(client.get(), db.get(), engine.get());
        watch(job.get());
        events.clear();
        summary = QJsonObject();
        ledgerPostsOnMainThread.clear();
        // The direct connection runs the lambda in the thread that emits. The flag tells which
        // thread did the posting, not where the lambda was queued.
        connect(db.get(), &WalletDatabase::ledgerUpdated, this,
                [this] { ledgerPostsOnMainThread << (QThread::currentThread() == thread()); }, Qt::DirectConnection);
    }

    void cleanup()
    {
        // A run may still be going, for example after a failed check. It is cancelled and allowed
        // to stop before the objects it points at are freed.
        if (job) {
            job->cancel();
            QTRY_VERIFY_WITH_TIMEOUT(!job->isRunning(), 30000);
        }
        // Freed in reverse order of use: the job first, then the database, client and node it
        // talks to.
        job.reset();
        db.reset();
        client.reset();
        node.reset();
    }

    void chainBalanceReading_data()
    {
        // A value starting with '#' selects a reply of another kind (a JSON number, null, an error
        // or an HTTP status). Any other value is sent as the string result.
        QTest::addColumn<QString>("result"); // the "result" Alpha's balance query gets
        QTest::addColumn<bool>("read");

        // Only lower-case "0x" hex and plain decimal count as a reading. Each row that reads
        // yields 31.
        QTest::newRow("hex 0x1f") << "0x1f" << true;
        QTest::newRow("decimal 31") << "31" << true;
        QTest::newRow("upper-case 0X1F") << "0X1F" << false;
        QTest::newRow("not a number") << "thirty-one" << false;
        QTest::newRow("empty text") << "" << false;
        QTest::newRow("bare prefix") << "0x" << false;
        QTest::newRow("JSON number") << "#31" << false;
        QTest::newRow("no result member") << kResultMissing << false;
        QTest::newRow("null result") << "#null" << false;
        QTest::newRow("JSON-RPC error") << "#error" << false;
        QTest::newRow("HTTP 503") << "#503" << false;
    }

    void chainBalanceReading()
    {
        QFETCH(QString, result);
        QFETCH(bool, read);
        const QString alphaAddress = alpha.address;
        // Only Alpha's query is scripted. Beta always reads "0", which matches its empty ledger,
        // so Beta never adds a discrepancy.
        node->script(QStringLiteral("state.getBalance"), [result, alphaAddress](const LocalNode::Request& request) {
            LocalNode::Response response;
            if (request.params.toArray().at(0).toString() != alphaAddress) {
                response.body = LocalNode::resultBody(request.id, QStringLiteral("0"));
            } else if (result == kResultMissing) {
                response.body = QJsonDocument(QJsonObject{{"jsonrpc", "2.0"}, {"id", request.id}}).toJson();
            } else if (result == QLatin1String("#31")) {
                response.body = LocalNode::resultBody(request.id, 31);
            } else if (result == QLatin1String("#null")) {
                response.body = LocalNode::resultBody(request.id, QJsonValue());
            } else if (result == QLatin1String("#error")) {
                response.body = LocalNode::errorBody(request.id, -32000, QStringLiteral("unknown account"));
            } else if (result == QLatin1String("#503")) {
                response.status = 503;
                response.reason = "Service Unavailable";
                response.body = "busy\n";
            } else {
                response.body = LocalNode::resultBody(request.id, result);
            }
            return response;
        });
        LogCapture log;

        job->start();
        waitForRun();

        QCOMPARE(events.last(), "completed " + runIdOf());
        // One query per account and no retry, so even a failed reading costs a single request.
        QCOMPARE(node->requestCount(QStringLiteral("state.getBalance")), 2);
        const QStringList skipped = log.texts(QtWarningMsg).filter(QStringLiteral("Skipping account"));
        // A reading of 31 against a local 0 gives one discrepancy and a repair posting 31.
        // Anything unreadable gives one "Skipping account" warning that names the address, no
        // adjustment, and still a completed run.
        if (read) {
            QCOMPARE(skipped, QStringList());
            QVERIFY(events.contains(QStringLiteral("discrepancy %1 31 0").arg(alpha.accountId)));
            QCOMPARE(summary.value("changes").toArray(), QJsonArray({change(alpha, 0, 31, 31)}));
            QCOMPARE(db->getBalance(alpha.accountId, QStringLiteral("VLM")), qint64(31));
        } else {
            QCOMPARE(skipped.size(), 1);
            QVERIFY(skipped.first().contains(alphaAddress));
            QVERIFY(skipped.first().contains(QStringLiteral("due to RPC error")));
            QCOMPARE(summary.value("discrepanciesFound").toInt(), 0);
            QCOMPARE(db->getBalance(alpha.accountId, QStringLiteral("VLM")), qint64(0));
        }
        // A skipped account still counts as checked.
        QCOMPARE(summary.value("accountsChecked").toInt(), 2);
    }

    // The node's reason for a failed query can be of any length; the
    // warning carries an excerpt of it and its size.
    void failedQueryLogsAnExcerptOfTheReason()
    {
        const QString alphaAddress = alpha.address;
        // A 1 MiB HTTP reason phrase for Alpha's query.
        const QString reason(1024 * 1024, QLatin1Char('n'));
        node->script(QStringLiteral("state.getBalance"), [alphaAddress, reason](const LocalNode::Request& request) {
            LocalNode::Response response;
            if (request.params.toArray().at(0).toString() != alphaAddress) {
                response.body = LocalNode::resultBody(request.id, QStringLiteral("0"));
                return response;
            }
            response.status = 503;
            response.reason = reason.toLatin1();
            response.body = "busy\n";
            return response;
        });
        LogCapture log;

        job->start();
        waitForRun();

        QCOMPARE(events.last(), "completed " + runIdOf());
        const QStringList warnings = log.texts(QtWarningMsg);
        // No warning line may carry the whole reason; each must stay under 4096 characters.
        for (const QString& line : warnings)
            QVERIFY2(line.size() < 4096, qPrintable(line.left(200)));
        const QStringList failed = warnings.filter(QStringLiteral("Failed to query balance for"));
        QCOMPARE(failed.size(), 1);
        // The reason is quoted as exactly 300 characters followed by " [... N bytes]".
        const QRegularExpression shape(QStringLiteral("^Failed to query balance for \"%1\" : \"(.{300}) \\[\\.\\.\\. (\\d+) bytes\\]\"$")
                                           .arg(QRegularExpression::escape(alphaAddress)));
        const QRegularExpressionMatch match = shape.match(failed.first());
        QVERIFY2(match.hasMatch(), qPrintable(failed.first().left(200)));
        // N must cover at least the full reason, not just the excerpt.
        QVERIFY(match.captured(2).toLongLong() >= reason.size());
        QVERIFY(warnings.contains(QStringLiteral("Skipping account \"%1\" due to RPC error").arg(alphaAddress)));
    }

    // An account id comes from the runtime and can be of any length; the
    // discrepancy warning carries an excerpt of it and its size.
    void discrepancyLogsAnExcerptOfTheAccountId()
    {
        // A 1 MiB account id made only of 'a'.
        const QString longId(1024 * 1024, QLatin1Char('a'));
        RuntimeKnobs knobs;
        const QJsonObject listed{{"wallet_id", longId}, {"address", alpha.address}, {"label", "Long"}};
        // The runtime's list_wallets answer is planned to hold one wallet with that id and Alpha's
        // address. The engine opened below must list exactly that one account.
        knobs.plan(
            QStringLiteral("list_wallets"),
            QJsonObject{{"action", "real_with"},
                        {"members", QJsonObject{{"result", QJsonObject{{"wallets", QJsonArray{listed}}}}}}});
        QTemporaryDir store(TestEnvironment::tempDir() + QStringLiteral("/long-XXXXXX"));
        WalletEngine longEngine(nullptr);
        QVERIFY(longEngine.openWallet(store.filePath(QStringLiteral("wallets.json"))));
        QCOMPARE(longEngine.listAccounts().size(), 1);
        QCOMPARE(longEngine.listAccounts().first().accountId, longId);
        node->setBalance(alpha.address, 1000);
        // Assigning drops the job init built. The new job reads the long-id engine, and Alpha's
        // chain balance of 1000 against an empty ledger gives one discrepancy.
        job = std::make_unique<ReconciliationJob>(client.get(), db.get(), &longEngine);
        watch(job.get());
        LogCapture log;

        job->start();
        waitForRun();
        // The engine goes with this scope; the job must not outlive it.
        job.reset();

        QCOMPARE(events.last().left(10), QStringLiteral("completed "));
        const QStringList warnings = log.texts(QtWarningMsg);
        for (const QString& line : warnings)
            QVERIFY2(line.size() < 4096, qPrintable(line.left(200)));
        // 300 'a's, then " [... 1048576 bytes]", since the id has 1024 × 1024 characters.
        const QString excerpt =
            QString(300, QLatin1Char('a')) + QStringLiteral(" [... %1 bytes]").arg(longId.size());
        // Chain 1000 and local 0 give a difference of 1000.
        QVERIFY(warnings.contains(
            QStringLiteral("Discrepancy found for account \"%1\" - Chain: 1000 Local: 0 Diff: 1000")
                .arg(excerpt)));
    }

    void discrepancyIsRepaired()
    {
        node->setBalance(alpha.address, 1000);
        node->setBalance(beta.address, 500);
        // Beta's AVAILABLE sum of 500 matches its chain balance, so only Alpha (1000 against 0) is
        // a discrepancy.
        seedLocal(beta, 500, -200); // equal AVAILABLE sum; pending plays no part
        // Seeding posts on this thread too; clearing the list leaves only the repair's posts to be
        // counted.
        ledgerPostsOnMainThread.clear();

        job->start();
        waitForRun();

        const QString id = runIdOf();
        QVERIFY(!id.isEmpty());
        QCOMPARE(job->currentRunId(), id);
        // The whole sequence in order. The single discrepancy is reported between the 60 and 80
        // progress steps.
        QCOMPARE(events,
                 QStringList({"started " + id, "0 Starting reconciliation...", "10 Backup created",
                              "20 Querying chain state...", "40 Querying local ledger...", "50 Comparing balances...",
                              "60 Repairing 1 discrepancies...",
                              QStringLiteral("discrepancy %1 1000 0").arg(alpha.accountId), "80 Verifying repairs...",
                              "90 Building summary...", "100 Done", "completed " + id}));
        QCOMPARE(summary.value("runId").toString(), id);
        // A time in milliseconds since the epoch.
        QVERIFY(summary.value("timestamp").toDouble() > 1.6e12);
        QCOMPARE(summary.value("accountsChecked").toInt(), 2);
        QCOMPARE(summary.value("discrepanciesFound").toInt(), 1);
        const QJsonArray changes{change(alpha, 0, 1000, 1000)};
        QCOMPARE(summary.value("changes").toArray(), changes);
        // Exactly five members: runId, timestamp, accountsChecked, discrepanciesFound and changes.
        QCOMPARE(summary.size(), 5);

        QCOMPARE(db->getBalance(alpha.accountId, QStringLiteral("VLM")), qint64(1000));
        // The adjustment hangs on the run's own transaction id, "reconcile-" followed by the run
        // id.
        const QList<LedgerEntry> adjustments = db->getLedgerEntries("reconcile-" + id);
        QCOMPARE(adjustments.size(), 1);
        QCOMPARE(adjustments.first().type, QStringLiteral("AVAILABLE"));
        QCOMPARE(adjustments.first().delta, qint64(1000));
        QCOMPARE(adjustments.first().accountId, alpha.accountId);
        // The run itself is on a worker, yet the one ledger post it makes is signalled on the
        // test's thread.
        QCOMPARE(ledgerPostsOnMainThread, QList<bool>({true}));

        // changes_applied holds the summary's changes as compact JSON, and completed_at is set.
        QCOMPARE(runRow(id),
                 QStringLiteral("completed|%1|1").arg(QString::fromUtf8(QJsonDocument(changes).toJson(QJsonDocument::Compact))));
        QCOMPARE(reconcileRows(), QStringList({QStringLiteral("reconcile-%1|self|||0|0|FINAL|1|-1|0").arg(id)}));
        const WalletTx row = db->getTransaction("reconcile-" + id);
        QCOMPARE(row.state, QStringLiteral("FINAL"));
        QCOMPARE(row.blockHeight, qint64(-1));
    }

    void adjustmentsOfTwoAccountsShareOneRow()
    {
        // Alpha has 800 locally against 300 on chain, giving -500. Beta has 0 against 50, giving
        // +50.
        node->setBalance(alpha.address, 300);
        node->setBalance(beta.address, 50);
        seedLocal(alpha, 800);

        job->start();
        waitForRun();

        const QString id = runIdOf();
        QCOMPARE(events.last(), "completed " + id);
        QVERIFY(events.contains("60 Repairing 2 discrepancies..."));
        QCOMPARE(summary.value("changes").toArray(),
                 QJsonArray({change(alpha, 800, 300, 300), change(beta, 0, 50, 50)}));
        QCOMPARE(db->getBalance(alpha.accountId, QStringLiteral("VLM")), qint64(300));
        QCOMPARE(db->getBalance(beta.accountId, QStringLiteral("VLM")), qint64(50));
        QStringList postings;
        for (const LedgerEntry& e : db->getLedgerEntries("reconcile-" + id))
            postings << QStringLiteral("%1 %2").arg(e.accountId).arg(e.delta);
        // Both adjustments are entries of the same reconcile transaction, in account order alpha
        // then beta.
        QCOMPARE(postings, QStringList({alpha.accountId + " -500", beta.accountId + " 50"}));
        QCOMPARE(reconcileRows().size(), 1);
    }

    void runWithoutDiscrepancyLeavesNoRow()
    {
        // Only a pending entry is posted, so Alpha's AVAILABLE sum stays 0, like its chain
        // balance.
        seedLocal(alpha, 0, -40);
        job->start();
        waitForRun();

        const QString id = runIdOf();
        QVERIFY(events.contains("60 No discrepancies found"));
        QCOMPARE(events.filter("discrepancy ").size(), 0);
        QCOMPARE(summary.value("discrepanciesFound").toInt(), 0);
        QCOMPARE(summary.value("changes").toArray(), QJsonArray());
        // A clean run still stores its record, with an empty changes list and no reconcile row.
        QCOMPARE(runRow(id), QStringLiteral("completed|[]|1"));
        QCOMPARE(reconcileRows(), QStringList());
    }

    void noAccounts()
    {
        // With no store open, the job has nothing to check.
        WalletEngine closed(nullptr); // no store open: no accounts
        job = std::make_unique<ReconciliationJob>(client.get(), db.get(), &closed);
        watch(job.get());
        job->start();
        waitForRun();
        QCOMPARE(summary.value("accountsChecked").toInt(), 0);
        QVERIFY(events.contains("60 No discrepancies found"));
        // No account means no balance query reaches the node.
        QCOMPARE(node->requestCount(), 0);
        // Destroyed here, before the local engine it points at leaves scope.
        job.reset();
    }

    void failedRepair_data()
    {
        QTest::addColumn<QString>("fault");
        // A trigger refuses only the reconcile- row, while Alpha's chain balance of 100 asks for a
        // repair.
        QTest::newRow("the run's transaction row is refused") << "row";
        // Every balance query answers "-5", so the repair would post a negative AVAILABLE amount.
        QTest::newRow("the adjustment breaks the balance invariant") << "invariant";
    }

    void failedRepair()
    {
        QFETCH(QString, fault);
        if (fault == QLatin1String("row")) {
            FileInspector file(dbPath);
            QCOMPARE(file.exec(QStringLiteral("CREATE TRIGGER refuse_runs BEFORE INSERT ON wallet_tx "
                                              "WHEN NEW.txid LIKE 'reconcile-%' BEGIN SELECT RAISE(ABORT, 'refused'); END")),
                     QString());
            node->setBalance(alpha.address, 100);
        } else {
            node->setResult(QStringLiteral("state.getBalance"), QStringLiteral("-5"));
        }

        job->start();
        waitForRun();

        const QString id = runIdOf();
        // Both faults end the run as a failed repair, without the verify step.
        QCOMPARE(events.last(), QStringLiteral("failed %1 Failed to repair discrepancies").arg(id));
        QCOMPARE(events.filter("completed").size(), 0);
        QVERIFY(!events.contains("80 Verifying repairs..."));
        // The discrepancy is reported before the repair is attempted; the invariant case reports
        // one per account.
        QVERIFY(events.filter(QRegularExpression("^discrepancy ")).size() >= 1);
        QCOMPARE(runRow(id), QStringLiteral("failed|Failed to repair discrepancies|1"));
        // Nothing of the failed repair stays in Alpha's balance.
        QCOMPARE(db->getBalance(alpha.accountId, QStringLiteral("VLM")), qint64(0));
    }

    void backupStep_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("on by default") << true;
        QTest::newRow("switched off") << false;
    }

    void backupStep()
    {
        QFETCH(bool, enabled);
        // Backups are on for a new job.
        QVERIFY(job->createBackupEnabled());
        if (!enabled)
            job->setCreateBackup(false);
        QCOMPARE(job->createBackupEnabled(), enabled);
        LogCapture log;
        job->start();
        waitForRun();
        // The info message appears only when backups are on.
        QCOMPARE(log.texts(QtInfoMsg).filter(QStringLiteral("Backup creation not implemented")).size(), enabled ? 1 : 0);
        // The "10 Backup created" progress step is sent either way.
        QVERIFY(events.contains("10 Backup created"));
        QCOMPARE(events.last(), "completed " + runIdOf());
    }

    void runRecordRefusedRunGoesOn()
    {
        {
            FileInspector file(dbPath);
            // Every insert into reconciliation_runs is refused, so the run has no record at all.
            QCOMPARE(file.exec(QStringLiteral("CREATE TRIGGER refuse_run BEFORE INSERT ON reconciliation_runs "
                                              "BEGIN SELECT RAISE(ABORT, 'refused'); END")),
                     QString());
        }
        node->setBalance(alpha.address, 12);
        job->start();
        waitForRun();

        const QString id = runIdOf();
        // The run id has the 8-4-4-4-12 lower-case hex form.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(id)
                    .hasMatch());
        QCOMPARE(job->currentRunId(), id);
        QCOMPARE(events.last(), "completed " + id);
        QCOMPARE(summary.value("runId").toString(), id);
        // The refused record does not stop the repair: Alpha's 12 is still posted.
        QCOMPARE(db->getLedgerEntries("reconcile-" + id).size(), 1);
        // An empty string, because no row for the run exists.
        QCOMPARE(runRow(id), QString());
    }

    void cancelFromADirectSlotOnStarted()
    {
        node->setBalance(alpha.address, 100);
        // The direct connection makes cancel run inside the emit of started, before the job goes
        // on.
        connect(job.get(), &ReconciliationJob::started, this, [this] { job->cancel(); }, Qt::DirectConnection);

        job->start();
        waitForRun();

        const QString id = runIdOf();
        // The cancel is seen after the backup step and before any query, so the node gets no
        // request at all.
        QCOMPARE(events, QStringList({"started " + id, "0 Starting reconciliation...", "10 Backup created",
                                      QStringLiteral("failed %1 Cancelled by user").arg(id)}));
        QCOMPARE(node->requestCount(), 0);
        // A cancelled run is stored as failed, with the reason in changes_applied and completed_at
        // set.
        QCOMPARE(runRow(id), QStringLiteral("failed|Cancelled by user|1"));
    }

    // Cancelled once the ledger has moved: the run is a cancelled one and its
    // record lists what was posted, while it runs and after it ends.
    void cancelAfterAnAdjustmentKeepsItInTheRecord()
    {
        node->setBalance(alpha.address, 1000);
        node->setBalance(beta.address, 500);
        QStringList records;
        connect(
            job.get(), &ReconciliationJob::discrepancyFound, this,
            [this, &records] {
                // Read inside each discrepancyFound emit, so every entry shows the record as it
                // stood mid-run. The second emit asks for the cancel.
                records << runRow(job->currentRunId());
                if (records.size() == 2)
                    job->cancel();
            },
            Qt::DirectConnection);

        job->start();
        waitForRun();

        const QString id = runIdOf();
        QCOMPARE(events.last(), QStringLiteral("failed %1 Cancelled by user").arg(id));
        QCOMPARE(events.filter("completed").size(), 0);
        const QJsonArray first{change(alpha, 0, 1000, 1000)};
        // While running, completed_at is unset. The record starts with null changes and holds
        // Alpha's change by the second discrepancy.
        QCOMPARE(records, QStringList({QStringLiteral("running|<null>|0"),
                                       QStringLiteral("running|%1|0")
                                           .arg(QString::fromUtf8(QJsonDocument(first).toJson(QJsonDocument::Compact)))}));
        // The adjustment under way when the cancel came was still posted.
        const QJsonArray posted{change(alpha, 0, 1000, 1000), change(beta, 0, 500, 500)};
        // The final record keeps both the cancel reason and every change posted.
        const QJsonObject stored{{"error", "Cancelled by user"}, {"changes", posted}};
        QCOMPARE(runRow(id), QStringLiteral("failed|%1|1")
                                 .arg(QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact))));
        QCOMPARE(db->getBalance(alpha.accountId, QStringLiteral("VLM")), qint64(1000));
        QCOMPARE(db->getBalance(beta.accountId, QStringLiteral("VLM")), qint64(500));
    }

    void secondStartDuringARun()
    {
        node->setBalance(alpha.address, 70);
        // Holding keeps the first run waiting inside its balance query. heldCount of 1 shows the
        // worker is there.
        node->setHolding(QStringLiteral("state.getBalance"), true);
        job->start();
        QTRY_COMPARE(node->heldCount(), 1);
        const QString first = job->currentRunId();

        // A receiver that asks the job back would hang if the refusal came
        // while the job held its lock.
        QStringList refusals;
        // The direct connection records the refusal inside its emit, together with what the job
        // reports at that moment.
        const auto connection = connect(job.get(), &ReconciliationJob::failed, this,
                                        [&](const QString& id, const QString& error) {
                                            refusals << QStringLiteral("%1|%2|%3|%4").arg(id, error).arg(job->isRunning()).arg(job->currentRunId());
                                        },
                                        Qt::DirectConnection);
        job->start();
        disconnect(connection);
        // The refusal has an empty run id, and the first run stays running and current.
        QCOMPARE(refusals, QStringList({QStringLiteral("|Reconciliation already running|1|%1").arg(first)}));

        node->setHolding(QStringLiteral("state.getBalance"), false);
        node->releaseHeld();
        waitForRun();
        QCOMPARE(events.last(), "completed " + first);
        // Alpha's ledger reaches 70 once the held answer goes.
        QCOMPARE(db->getBalance(alpha.accountId, QStringLiteral("VLM")), qint64(70));

        // Cleared so that runIdOf finds the second run's started event first.
        events.clear();
        node->setBalance(alpha.address, 90);
        job->start();
        waitForRun();
        const QString second = runIdOf();
        QVERIFY(second != first);
        QCOMPARE(events.last(), "completed " + second);
        // The second run starts from the 70 the first one posted.
        QCOMPARE(summary.value("changes").toArray(), QJsonArray({change(alpha, 70, 90, 90)}));
    }

    void mainThreadPostsWhileTheJobRuns()
    {
        node->setBalance(alpha.address, 1000);
        node->setHolding(QStringLiteral("state.getBalance"), true);
        job->start();
        QTRY_COMPARE(node->heldCount(), 1);

        // Posted while the worker waits on the chain query. The local ledger is read after that
        // query, so the run sees 700, not 0.
        seedLocal(alpha, 700, -30);
        ledgerPostsOnMainThread.clear();
        node->setHolding(QStringLiteral("state.getBalance"), false);
        node->releaseHeld();
        waitForRun();

        const QString id = runIdOf();
        QCOMPARE(events.last(), "completed " + id);
        QVERIFY(events.contains(QStringLiteral("discrepancy %1 1000 700").arg(alpha.accountId)));
        QCOMPARE(summary.value("changes").toArray(), QJsonArray({change(alpha, 700, 1000, 1000)}));
        QCOMPARE(db->getBalance(alpha.accountId, QStringLiteral("VLM")), qint64(1000));
        // Only the repair's post is counted, and it is signalled on the test's thread.
        QCOMPARE(ledgerPostsOnMainThread, QList<bool>({true}));
    }

    // An incoming transfer in a block is in the chain's balance already,
    // while the ledger holds it as a pending credit until it is final. A run
    // in between adjusts nothing, and after finality ledger and chain agree,
    // also when the monitor's first look finds the transfer in a block.
    void minedIncomingCreditIsCountedOnce_data()
    {
        QTest::addColumn<bool>("minedBeforeFirstLook");
        QTest::newRow("seen pending first") << false;
        QTest::newRow("first seen in a block") << true;
    }
    void minedIncomingCreditIsCountedOnce()
    {
        QFETCH(bool, minedBeforeFirstLook);
        // The same sender address MonitorRig uses, funded so the transfer below is accepted.
        const QString sender = QStringLiteral("velm1senderqqqqqqqqqqqqqqqqqqqqqqqqqqqq");
        node->setBalance(sender, 1000000);
        node->setBalance(alpha.address, 1000);
        seedLocal(alpha, 1000);
        // A compact JSON transfer, hex-encoded and handed straight to the node's chain. Nonce 0 is
        // the sender's first.
        const QJsonObject raw{
            {"from", sender}, {"to", alpha.address}, {"amount", 250}, {"fee", 21}, {"nonce", 0}};
        const QString hash = node->chain()
                                 ->submitRawTransaction(QString::fromLatin1(
                                     QJsonDocument(raw).toJson(QJsonDocument::Compact).toHex()))
                                 .result.toString();
        QVERIFY(!hash.isEmpty());
        WalletTx incoming = makeTx(hash, QStringLiteral("BROADCAST"), alpha.accountId);
        incoming.direction = QStringLiteral("in");
        incoming.toAddress = alpha.address;
        QVERIFY(db->addTransaction(incoming));

        TransactionMonitor monitor(client.get(), db.get());
        // Passes run when the test says so, never from a timer.
        monitor.setPollInterval(24 * 3600 * 1000);
        // Both intervals are one day, so no pass starts during the test.
        monitor.setFastPollInterval(24 * 3600 * 1000);
        // The block comes either before the monitor starts tracking or right after, which sets
        // what the first pass sees.
        if (minedBeforeFirstLook)
            node->advanceBlocks(1);
        monitor.trackTransaction(hash, QStringLiteral("in"));
        if (!minedBeforeFirstLook)
            node->advanceBlocks(1);
        monitor.start();
        const auto pass = [&] { QMetaObject::invokeMethod(&monitor, "onPollTimer", Qt::DirectConnection); };
        pass();
        QCOMPARE(db->getTransaction(hash).state, QStringLiteral("CONFIRMED"));
        QCOMPARE(db->getPendingBalance(alpha.accountId, QStringLiteral("VLM")), qint64(250));
        // The chain holds 1000 + 250 = 1250, while the ledger keeps 1000 available and 250
        // pending.
        QCOMPARE(node->balance(alpha.address), quint64(1250));

        job->start();
        waitForRun();

        QCOMPARE(events.last(), "completed " + runIdOf());
        // With 1250 on chain against 1000 available plus 250 pending, the run finds nothing to
        // adjust.
        QVERIFY(events.contains("60 No discrepancies found"));
        QCOMPARE(summary.value("changes").toArray(), QJsonArray());
        QCOMPARE(db->getBalance(alpha.accountId, QStringLiteral("VLM")), qint64(1000));

        // Nine more blocks make ten since inclusion. After the next pass the transfer is FINAL,
        // AVAILABLE equals the chain's 1250 and nothing is pending.
        node->advanceBlocks(9);
        pass();
        QCOMPARE(db->getTransaction(hash).state, QStringLiteral("FINAL"));
        QCOMPARE(db->getBalance(alpha.accountId, QStringLiteral("VLM")),
                 qint64(node->balance(alpha.address)));
        QCOMPARE(db->getPendingBalance(alpha.accountId, QStringLiteral("VLM")), qint64(0));
        monitor.stop();
    }

    void shutdownWithAJobInFlight()
    {
        // Only the cancel may end the wait here, not the reply's time-out.
        client->timeoutMs = 3600 * 1000;
        // The run's balance query is held unanswered at the node.
        node->setHolding(QStringLiteral("state.getBalance"), true);
        job->start();
        QTRY_COMPARE(node->heldCount(), 1);
        const QString id = job->currentRunId();

        // The owner's shutdown: cancel, let the worker end, then let go of
        // everything; the balance reply is still unanswered.
        job->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(!job->isRunning(), 10000);
        QTRY_VERIFY(runEnded());
        QCOMPARE(events.last(), QStringLiteral("failed %1 Cancelled by user").arg(id));
        // The job is destroyed while its balance reply is still open.
        job.reset();
        // The cancelled run's record is complete even though the reply never came.
        QCOMPARE(runRow(id), QStringLiteral("failed|Cancelled by user|1"));

        // The late answer finds no job and cleans up after itself.
        node->setHolding(QStringLiteral("state.getBalance"), false);
        node->releaseHeld();
        // Once released, the late reply finds no job, and every RpcReply under the client is
        // deleted.
        QTRY_COMPARE(client->findChildren<RpcReply*>().size(), 0);
    }
};

VELMORA_TEST_GUILESS_MAIN(ReconciliationJobTest)
#include "ReconciliationJobTest.moc"
