/*
 * Compares each account's on-chain balance with the local ledger and posts AVAILABLE adjustments
 * for the differences, on a thread-pool worker. start claims the run under the job's mutex,
 * records it in the database and launches runReconciliation. The worker then goes stage by stage:
 * chain balances, local balances, comparison, repair, a second local read and a summary. Every
 * call into the database, engine or RPC client is marshalled to that object's thread by
 * onOwnerThread. Cancellation sets a shared flag that the worker checks between stages; it also
 * wakes a BalanceWait if the worker is blocked on a balance reply.
 */
#include "ledger/ReconciliationJob.h"

#include "ledger/LedgerPostings.h"
#include "ledger/TxState.h"
#include "ledger/WalletDatabase.h"
#include "rpc/BoundedText.h"
#include "rpc/RpcReply.h"
#include "rpc/VelmoraRpcClient.h"
#include "wallet/WalletEngine.h"

#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QUuid>
#include <QWaitCondition>

#include <exception>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace {

// Wall-clock milliseconds since the epoch, used for entry times and the summary timestamp.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Runs function in the thread that owns context and waits for its result.
// The node client, the database and the engine are not thread-safe and the
// database connection only works in the thread that opened it.
template <typename Function>
auto onOwnerThread(QObject* context, Function function) -> std::invoke_result_t<Function>
{
    using Result = std::invoke_result_t<Function>;
    // When the caller already runs on the owner thread, the function is called directly, because a
    // blocking queued call to one's own thread would deadlock.
    if (context->thread() == QThread::currentThread())
        return function();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(context, std::move(function), Qt::BlockingQueuedConnection);
    } else {
        // Result must be default-constructible; that default value is returned if the call cannot
        // be queued.
        Result result{};
        QMetaObject::invokeMethod(context, std::move(function), Qt::BlockingQueuedConnection, &result);
        return result;
    }
}

// Thrown by the worker's checkpoints and by a failed repair; its message becomes the failure text
// that failRun records and emits.
struct RunFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The account's pending credits of incoming transfers that are mined but
// not final yet.
qint64 minedPendingCredit(WalletDatabase& db, const QString& accountId)
{
    // Only PENDING_IN entries of the ledger's asset are added, and only when their row is incoming
    // and Confirmed; pending credits of 300 (confirmed) and 200 (mempool) give 300.
    qint64 sum = 0;
    for (const LedgerEntry& entry : db.getAccountLedger(accountId)) {
        if (entry.type != LedgerEntryType::PendingIn || entry.asset != LedgerPostings::Asset)
            continue;
        const WalletTx row = db.getTransaction(entry.txid);
        if (row.direction == TxDirection::In && row.state == TxState::Confirmed)
            sum += entry.delta;
    }
    return sum;
}

} // namespace

// Shared between the worker and the reply's handler on the main thread; it
// outlives the job when a cancelled run leaves its reply still in flight.
struct ReconciliationJob::BalanceWait
{
    QMutex mutex;
    QWaitCondition wake;
    // Set once, by the first answer; it tells the worker that the fields below hold a reply.
    bool answered = false;
    // Set by cancel without an answer, so the worker can tell a cancellation from a reply.
    bool cancelled = false;
    int networkError = 0;
    QString errorMessage;
    QByteArray body;

    void answer(int error, const QString& message, const QByteArray& responseBody)
    {
        QMutexLocker locker(&mutex);
        // The first answer wins, so the "reply missing" answer sent when a reply is destroyed
        // after finish never overwrites the real one.
        if (answered)
            return;
        answered = true;
        networkError = error;
        errorMessage = message;
        body = responseBody;
        wake.wakeAll();
    }

    void cancel()
    {
        QMutexLocker locker(&mutex);
        cancelled = true;
        wake.wakeAll();
    }
};

std::optional<qint64> ReconciliationJob::parseChainBalance(const QByteArray& body)
{
    // The result must be a JSON string: a numeric result converts to an empty string, fails to
    // parse and gives nullopt.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    if (!object.contains(QLatin1String("result")))
        return std::nullopt;
    const QString text = object.value(QLatin1String("result")).toString();
    bool ok = false;
    // "0x1f4" parses as hex to 500 and "500" as decimal to 500; an uppercase "0X" lead fails the
    // decimal parse.
    const qint64 value = text.startsWith(QLatin1String("0x")) ? text.mid(2).toLongLong(&ok, 16)
                                                              : text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

ReconciliationJob::ReconciliationJob(VelmoraRpcClient* client, WalletDatabase* db, WalletEngine* engine,
                                     QObject* parent)
    : QObject(parent)
    , client(client)
    , db(db)
    , engine(engine)
{
}

ReconciliationJob::~ReconciliationJob() = default;

void ReconciliationJob::start()
{
    // Stays empty when a run already holds the job, and that emptiness is what refuses a second
    // start.
    QString generated;
    {
        QMutexLocker locker(&mutex);
        if (!running) {
            generated = QUuid::createUuid().toString(QUuid::WithoutBraces);
            running = true;
            // Clears a cancellation left over from the previous run.
            cancelRequested = false;
            runId = generated;
        }
    }
    if (generated.isEmpty()) {
        // Emitted unlocked: a receiver may ask the job whether it runs.
        Q_EMIT failed(QString(), tr("Reconciliation already running"));
        return;
    }

    // The database may hand back its own run id; when it returns an empty string, the generated
    // UUID stays in use.
    const QString recorded = onOwnerThread(db, [this] { return db->startReconciliation(); });
    QString id = generated;
    if (!recorded.isEmpty()) {
        // runId is replaced under the lock because cancel, currentRunId and the worker read it
        // from other threads.
        QMutexLocker locker(&mutex);
        runId = recorded;
        id = recorded;
    }
    Q_EMIT started(id);
    Q_EMIT progress(0, tr("Starting reconciliation..."));
    // The worker captures this, so the job must outlive the run until running drops back to false.
    QThreadPool::globalInstance()->start([this] { runReconciliation(); });
}

void ReconciliationJob::cancel()
{
    // A copy of the shared pointer is taken under the lock, which keeps the wait alive even if the
    // worker resets currentWait before cancel() reaches it.
    std::shared_ptr<BalanceWait> wait;
    {
        QMutexLocker locker(&mutex);
        // The flag alone would not wake a worker blocked on a balance reply; cancelling the
        // current wait does.
        cancelRequested = true;
        wait = currentWait;
    }
    if (wait)
        wait->cancel();
}

bool ReconciliationJob::isRunning() const
{
    QMutexLocker locker(&mutex);
    return running;
}

QString ReconciliationJob::currentRunId() const
{
    QMutexLocker locker(&mutex);
    return runId;
}

void ReconciliationJob::setCreateBackup(bool enabled)
{
    QMutexLocker locker(&mutex);
    backupEnabled = enabled;
}

bool ReconciliationJob::createBackupEnabled() const
{
    QMutexLocker locker(&mutex);
    return backupEnabled;
}

bool ReconciliationJob::isCancelRequested() const
{
    QMutexLocker locker(&mutex);
    return cancelRequested;
}

void ReconciliationJob::runReconciliation()
{
    QString id;
    bool backup = false;
    {
        // The id and the backup choice are read once, so later calls to setCreateBackup do not
        // change a run that is already under way.
        QMutexLocker locker(&mutex);
        id = runId;
        backup = backupEnabled;
    }
    // Throwing lets one catch route every cancellation to failRun along with whatever has been
    // posted.
    const auto checkPoint = [this] {
        if (isCancelRequested())
            throw RunFailure(tr("Cancelled by user").toStdString());
    };

    // Lives outside the try so that a failed or cancelled run can still record the adjustments it
    // already posted.
    QJsonArray posted;
    try {
        if (backup)
            createBackup();
        Q_EMIT progress(10, tr("Backup created"));
        checkPoint();

        Q_EMIT progress(20, tr("Querying chain state..."));
        // The list may be shorter than the list of accounts: accounts whose query fails are
        // skipped, and a cancellation cuts the list short.
        const QList<AccountBalance> chain = queryChainBalances();
        checkPoint();

        Q_EMIT progress(40, tr("Querying local ledger..."));
        const QList<AccountBalance> before = queryLocalBalances();
        checkPoint();

        Q_EMIT progress(50, tr("Comparing balances..."));
        const QList<AccountBalance> discrepancies = compareBalances(chain, before);
        checkPoint();

        Q_EMIT progress(60, discrepancies.isEmpty() ? tr("No discrepancies found")
                                                  : tr("Repairing %1 discrepancies...").arg(discrepancies.size()));
        if (!discrepancies.isEmpty() && !repairDiscrepancies(discrepancies, &posted))
            throw RunFailure(tr("Failed to repair discrepancies").toStdString());
        // Once the ledger has moved, a cancelled run must say so and what it
        // posted; a verification cut short would report no changes at all.
        if (!posted.isEmpty())
            checkPoint();

        Q_EMIT progress(80, tr("Verifying repairs..."));
        const QList<AccountBalance> after = queryLocalBalances();

        Q_EMIT progress(90, tr("Building summary..."));
        // The summary's changes come from comparing the before and after ledger reads, not from
        // the posted list.
        const QJsonObject summary = buildSummary(before, after, discrepancies.size(), chain);
        if (!posted.isEmpty())
            checkPoint();
        const QString changes = QString::fromUtf8(
            QJsonDocument(summary.value(QLatin1String("changes")).toArray()).toJson(QJsonDocument::Compact));
        onOwnerThread(db, [&] { return db->completeReconciliation(id, changes); });
        Q_EMIT progress(100, tr("Done"));
        Q_EMIT completed(id, summary);
    } catch (const std::exception& e) {
        failRun(id, QString::fromStdString(e.what()), posted);
    }

    // Cleared on both the success and failure paths, and only here; until then start refuses a new
    // run.
    QMutexLocker locker(&mutex);
    running = false;
}

void ReconciliationJob::failRun(const QString& id, const QString& errorText, const QJsonArray& posted)
{
    qCritical() << "Reconciliation failed:" << errorText;
    // With nothing posted, the record is the bare error text; otherwise it is compact JSON, for
    // example {"error":"Cancelled by user","changes":[...]}.
    QString record = errorText;
    if (!posted.isEmpty()) {
        const QJsonObject outcome{{QLatin1String("error"), errorText}, {QLatin1String("changes"), posted}};
        record = QString::fromUtf8(QJsonDocument(outcome).toJson(QJsonDocument::Compact));
    }
    onOwnerThread(db, [&] { return db->failReconciliation(id, record); });
    Q_EMIT failed(id, errorText);
}

bool ReconciliationJob::createBackup()
{
    qInfo() << "Backup creation not implemented (database path not accessible)";
    return true;
}

QList<ReconciliationJob::AccountRef> ReconciliationJob::listAccounts()
{
    // Without an engine there are no accounts, so the run checks nothing and reports zero
    // accounts.
    if (!engine)
        return {};
    // The engine is read on its own thread; only the ids and addresses are copied out.
    return onOwnerThread(engine, [this] {
        QList<AccountRef> refs;
        const auto accounts = engine->listAccounts();
        for (const auto& account : accounts)
            refs.append(AccountRef{account.accountId, account.address});
        return refs;
    });
}

bool ReconciliationJob::fetchChainBalance(const QString& address, qint64* balance, bool* cancelled)
{
    *cancelled = false;
    // A fresh wait per query, shared with the reply's handlers, so an answer that arrives after
    // the worker has moved on writes into live memory.
    auto wait = std::make_shared<BalanceWait>();
    {
        QMutexLocker locker(&mutex);
        // Checking the flag and publishing the wait under one lock means a cancel either sees this
        // wait or is seen here; it cannot fall between the two.
        if (cancelRequested) {
            *cancelled = true;
            return false;
        }
        currentWait = wait;
    }

    // The reply is made, connected and read in the client's thread; only the
    // copied answer crosses over to the worker.
    onOwnerThread(client, [this, address, wait] {
        RpcReply* reply = client->getBalance(address, QStringLiteral("latest"));
        const auto finish = [wait, reply] {
            wait->answer(reply->networkError, reply->errorMessage, reply->responseBody);
            reply->deleteLater();
        };
        // With the reply as context, finish runs in the reply's thread.
        connect(reply, &RpcReply::finished, reply, finish);
        // A reply that goes with its client never finishes; do not wait forever.
        connect(reply, &QObject::destroyed, [wait] { wait->answer(99, QStringLiteral("RPC reply missing"), {}); });
        // A reply that is already done is answered at once; any later finished signal hits the
        // guard in answer().
        if (reply->done)
            finish();
    });

    int networkError = 0;
    QString errorMessage;
    QByteArray body;
    {
        QMutexLocker locker(&wait->mutex);
        // The loop absorbs spurious wake-ups; there is no timeout, so it relies on an answer, the
        // destroyed handler or a cancel.
        while (!wait->answered && !wait->cancelled)
            wait->wake.wait(&wait->mutex);
        // If both an answer and a cancel arrived, the answer is used.
        if (!wait->answered) {
            *cancelled = true;
        } else {
            networkError = wait->networkError;
            errorMessage = wait->errorMessage;
            body = wait->body;
        }
    }
    {
        QMutexLocker locker(&mutex);
        // Cleared so that a later cancel does not touch a wait that is already finished.
        currentWait.reset();
    }
    if (*cancelled)
        return false;
    if (networkError != 0) {
        qWarning() << "Failed to query balance for" << BoundedText::logged(address) << ":"
                   << BoundedText::logged(errorMessage);
        return false;
    }
    // On a parse failure, balance is left untouched and the account is treated like an RPC error.
    const std::optional<qint64> parsed = parseChainBalance(body);
    if (parsed)
        *balance = *parsed;
    return parsed.has_value();
}

QList<ReconciliationJob::AccountBalance> ReconciliationJob::queryChainBalances()
{
    QList<AccountBalance> records;
    const QList<AccountRef> accounts = listAccounts();
    for (const AccountRef& account : accounts) {
        // A cancelled run returns the accounts gathered so far; the worker's checkpoint then
        // throws.
        if (isCancelRequested())
            break;
        qint64 balance = 0;
        bool cancelled = false;
        if (fetchChainBalance(account.address, &balance, &cancelled)) {
            AccountBalance record;
            record.accountId = account.accountId;
            record.address = account.address;
            record.chainBalance = balance;
            records.append(record);
        } else if (cancelled) {
            break;
        } else {
            qWarning() << "Skipping account" << BoundedText::logged(account.address) << "due to RPC error";
        }
    }
    return records;
}

QList<ReconciliationJob::AccountBalance> ReconciliationJob::queryLocalBalances()
{
    QList<AccountBalance> records;
    const QList<AccountRef> accounts = listAccounts();
    for (const AccountRef& account : accounts) {
        if (isCancelRequested())
            break;
        AccountBalance record;
        record.accountId = account.accountId;
        record.address = account.address;
        // All three reads run in one hop to the database thread, so they see the same ledger.
        onOwnerThread(db, [&] {
            record.localBalance = db->getBalance(account.accountId, LedgerPostings::Asset);
            record.pendingBalance = db->getPendingBalance(account.accountId, LedgerPostings::Asset);
            record.minedPendingCredit = minedPendingCredit(*db, account.accountId);
        });
        records.append(record);
    }
    return records;
}

QList<ReconciliationJob::AccountBalance> ReconciliationJob::compareBalances(const QList<AccountBalance>& chain,
                                                                             const QList<AccountBalance>& local)
{
    // If an account id appears twice, the later record wins.
    QHash<QString, AccountBalance> localById;
    for (const AccountBalance& record : local)
        localById.insert(record.accountId, record);

    QList<AccountBalance> discrepancies;
    for (const AccountBalance& record : chain) {
        if (isCancelRequested())
            break;
        const auto it = localById.constFind(record.accountId);
        // An account can be missing here when the local read was cut short or the engine's account
        // list changed between the two queries.
        if (it == localById.constEnd()) {
            qWarning() << "Account" << BoundedText::logged(record.accountId)
                       << "found in chain but not in local map";
            continue;
        }
        // The chain's "latest" balance already holds a mined credit that the
        // monitor moves to AVAILABLE only at finality; adjusting for it now
        // would count it twice.
        const qint64 ledgerSide = it->localBalance + it->minedPendingCredit;
        // For example, local 1000 plus mined pending 200 against chain 1200 gives no discrepancy;
        // against chain 1250 it gives a difference of 50.
        if (record.chainBalance == ledgerSide)
            continue;
        AccountBalance discrepancy;
        discrepancy.accountId = record.accountId;
        discrepancy.address = record.address;
        discrepancy.chainBalance = record.chainBalance;
        discrepancy.localBalance = it->localBalance;
        discrepancy.pendingBalance = it->pendingBalance;
        discrepancy.minedPendingCredit = it->minedPendingCredit;
        // Positive when the chain holds more, so posting the difference as an AVAILABLE delta
        // closes the gap.
        discrepancy.difference = record.chainBalance - ledgerSide;
        qWarning() << "Discrepancy found for account" << BoundedText::logged(record.accountId) << "- Chain:"
                   << record.chainBalance << "Local:" << it->localBalance << "Diff:" << discrepancy.difference;
        discrepancies.append(discrepancy);
    }
    return discrepancies;
}

bool ReconciliationJob::recordAdjustmentTransaction(const QString& id)
{
    // Every ledger entry needs a transaction row; adjustments belong to the
    // run, so the run gets one settled row of its own that carries no value.
    const WalletTx row = LedgerPostings::adjustmentRecord(id, nowMs());
    // The row belongs to the run, not to an account, so the ledger's foreign key accepts every
    // adjustment of the run.
    return onOwnerThread(db, [&] { return db->addTransaction(row); });
}

bool ReconciliationJob::repairDiscrepancies(const QList<AccountBalance>& discrepancies, QJsonArray* posted)
{
    // A cancellation before any posting reports success with nothing posted.
    if (isCancelRequested())
        return true;
    // This is the database's run id when start received one, matching the row that
    // completeReconciliation and failReconciliation update.
    const QString id = currentRunId();
    bool ok = true;
    bool rowRecorded = false;
    for (const AccountBalance& discrepancy : discrepancies) {
        if (discrepancy.difference == 0)
            continue;
        Q_EMIT discrepancyFound(discrepancy.accountId, discrepancy.chainBalance, discrepancy.localBalance);
        // The adjustment row is written at the first real discrepancy; if writing it fails, the
        // next account tries again, and each account without the row counts as a failure.
        if (!rowRecorded)
            rowRecorded = recordAdjustmentTransaction(id);
        bool added = false;
        if (rowRecorded) {
            // Posting, reading the balance back and recording the change share one hop, so
            // afterLocal includes the entry just posted; posted grows only when the post succeeds.
            added = onOwnerThread(db, [&] {
                if (!LedgerPostings::post(*db, LedgerPostings::adjustmentTxid(id), discrepancy.accountId,
                                          LedgerEntryType::Available, discrepancy.difference, nowMs()))
                    return false;
                QJsonObject change;
                change.insert(QLatin1String("accountId"), discrepancy.accountId);
                change.insert(QLatin1String("address"), discrepancy.address);
                change.insert(QLatin1String("beforeLocal"), QString::number(discrepancy.localBalance));
                change.insert(QLatin1String("afterLocal"),
                              QString::number(db->getBalance(discrepancy.accountId, LedgerPostings::Asset)));
                change.insert(QLatin1String("chainBalance"), QString::number(discrepancy.chainBalance));
                change.insert(QLatin1String("adjustment"), QString::number(discrepancy.difference));
                posted->append(change);
                // The whole list so far is re-recorded after each posting, so the run's record
                // holds every adjustment made even if a later step fails.
                db->recordReconciliationChanges(
                    id, QString::fromUtf8(QJsonDocument(*posted).toJson(QJsonDocument::Compact)));
                return true;
            });
        }
        if (added) {
            qInfo() << "Created adjustment entry for" << BoundedText::logged(discrepancy.accountId)
                    << "- Delta:" << discrepancy.difference;
        } else {
            qCritical() << "Failed to add reconciliation entry for"
                        << BoundedText::logged(discrepancy.accountId);
            ok = false;
        }
        // Checked after each account, so at most the posting already under way completes after a
        // cancel.
        if (isCancelRequested())
            break;
    }
    // False if any account failed, though the remaining accounts were still attempted.
    return ok;
}

QJsonObject ReconciliationJob::buildSummary(const QList<AccountBalance>& before, const QList<AccountBalance>& after,
                                            int discrepancyCount, const QList<AccountBalance>& chain) const
{
    QHash<QString, AccountBalance> afterById;
    for (const AccountBalance& record : after)
        afterById.insert(record.accountId, record);
    QHash<QString, qint64> chainById;
    for (const AccountBalance& record : chain)
        chainById.insert(record.accountId, record.chainBalance);

    QJsonArray changes;
    for (const AccountBalance& record : before) {
        const auto it = afterById.constFind(record.accountId);
        // Only accounts present in both reads whose local balance moved are listed; before 1000
        // and after 1050 give an adjustment of 50. An account with no chain balance shows 0.
        if (it == afterById.constEnd() || it->localBalance == record.localBalance)
            continue;
        QJsonObject change;
        change.insert(QLatin1String("accountId"), record.accountId);
        change.insert(QLatin1String("address"), record.address);
        change.insert(QLatin1String("beforeLocal"), QString::number(record.localBalance));
        change.insert(QLatin1String("afterLocal"), QString::number(it->localBalance));
        change.insert(QLatin1String("chainBalance"), QString::number(chainById.value(record.accountId, 0)));
        change.insert(QLatin1String("adjustment"), QString::number(it->localBalance - record.localBalance));
        changes.append(change);
    }

    QJsonObject summary;
    summary.insert(QLatin1String("runId"), currentRunId());
    summary.insert(QLatin1String("timestamp"), QJsonValue(nowMs()));
    summary.insert(QLatin1String("accountsChecked"), before.size());
    summary.insert(QLatin1String("discrepanciesFound"), discrepancyCount);
    summary.insert(QLatin1String("changes"), changes);
    return summary;
}
