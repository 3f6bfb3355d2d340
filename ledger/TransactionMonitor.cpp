#include "ledger/TransactionMonitor.h"

#include "ledger/LedgerPostings.h"
#include "ledger/TxState.h"
#include "ledger/TxStatusReply.h"
#include "rpc/BoundedText.h"
#include "rpc/VelmoraRpcClient.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonValue>
#include <QMutexLocker>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>

namespace {

const qint64 kFastWindowMs = 60000;
const qint64 kMaxBackoffMs = 60000;

// Whether the database would take `row`, as read now, to `state`. Postings
// are worked out only for such a move, so that a refused one leaves nothing
// in the log but its refusal.
bool movable(const WalletTx& row, const QString& state)
{
    return !row.txid.isEmpty() && WalletDatabase::isValidStateTransition(row.state, state);
}

// Clears the pass flag however the pass ends.
class PassGuard
{
public:
    PassGuard(QMutex& mutex, bool& flag) : mutex(mutex), flag(flag) {}
    ~PassGuard()
    {
        QMutexLocker locker(&mutex);
        flag = false;
    }

private:
    QMutex& mutex;
    bool& flag;
};

// The confirmation count of a CONFIRMED row whose count is due to be
// written at this head: changed below the threshold, or at or past it. None
// for any other row, and for a block the head has not reached: at that head
// the block is not mined yet, and the row keeps its last count until the
// chain reaches it again or the reorganisation watch finds it gone.
std::optional<qint64> dueCount(const WalletTx& row, qint64 headHeight, int threshold)
{
    if (row.state != TxState::Confirmed || row.blockHeight < 0 || row.blockHeight > headHeight)
        return std::nullopt;
    const qint64 count = TxStatusReply::confirmationCount(headHeight, row.blockHeight);
    if (count < threshold && count == row.confirmations)
        return std::nullopt;
    return count;
}

int storedCount(qint64 count)
{
    return int(qBound(qint64(std::numeric_limits<int>::min()), count, qint64(std::numeric_limits<int>::max())));
}

// base x 2^(errors - 1), capped; doubling stops at the cap so no count overflows.
int backoffInterval(int base, int errors)
{
    qint64 interval = base;
    for (int i = 1; i < errors && interval > 0 && interval < kMaxBackoffMs; ++i)
        interval *= 2;
    return static_cast<int>(qMin(interval, kMaxBackoffMs));
}

} // namespace

TransactionMonitor::TransactionMonitor(VelmoraRpcClient* client, WalletDatabase* db, QObject* parent)
    : QObject(parent)
    , client(client)
    , db(db)
    , pollTimer(new QTimer(this))
    , fastPollTimer(new QTimer(this))
    , clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    pollTimer->setObjectName(QStringLiteral("pollTimer"));
    fastPollTimer->setObjectName(QStringLiteral("fastPollTimer"));
    connect(pollTimer, &QTimer::timeout, this, &TransactionMonitor::onPollTimer);
    connect(fastPollTimer, &QTimer::timeout, this, &TransactionMonitor::onFastPollTimer);
    qDebug() << "TransactionMonitor created";
}

TransactionMonitor::~TransactionMonitor()
{
    stop();
    qDebug() << "TransactionMonitor destroyed";
}

qint64 TransactionMonitor::now() const
{
    return clock();
}

void TransactionMonitor::setClock(Clock newClock)
{
    QMutexLocker locker(&mutex);
    clock = newClock ? std::move(newClock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); });
}

void TransactionMonitor::start()
{
    QMutexLocker locker(&mutex);
    if (running) {
        qWarning() << "TransactionMonitor already running";
        return;
    }
    qDebug() << "Starting TransactionMonitor";
    running = true;
    consecutiveErrors = 0;
    connectionLost = false;
    fastPollStartedAt = now();
    const QList<WalletTx> rows = db->listTransactions(QString());
    // The block cache lives in memory only. The blocks of the rows still
    // counting confirmations go back into it, or a reorganisation that
    // happens after a restart would go unseen; the most recently updated
    // row's block wins a height.
    QMap<qint64, BlockInfo> minedBlocks;
    for (const WalletTx& row : rows) {
        if (row.state == TxState::Final || row.state == TxState::Dropped)
            continue;
        tracked.insert(row.txid);
        if (row.state == TxState::Mempool || row.state == TxState::Confirmed)
            fastPoll.insert(row.txid);
        if (row.state == TxState::Confirmed && row.blockHeight >= 0 && !row.blockHash.isEmpty() &&
            !minedBlocks.contains(row.blockHeight))
            minedBlocks.insert(row.blockHeight, BlockInfo{row.blockHeight, row.blockHash});
    }
    for (auto it = minedBlocks.constBegin(); it != minedBlocks.constEnd(); ++it)
        blockCache.insert(it.key(), it.value());
    qDebug() << "Tracking" << tracked.size() << "transactions," << fastPoll.size() << "need fast polling";
    if (!fastPoll.isEmpty())
        fastPollTimer->start(fastPollInterval);
    else
        pollTimer->start(normalPollInterval);
    if (webSocketEnabled)
        subscribeToEvents();
}

void TransactionMonitor::stop()
{
    QMutexLocker locker(&mutex);
    if (!running)
        return;
    qDebug() << "Stopping TransactionMonitor";
    running = false;
    pollTimer->stop();
    fastPollTimer->stop();
    if (webSocketEnabled)
        unsubscribeFromEvents();
}

bool TransactionMonitor::isRunning() const
{
    QMutexLocker locker(&mutex);
    return running;
}

void TransactionMonitor::trackTransaction(const QString& hash, const QString& direction)
{
    {
        QMutexLocker locker(&mutex);
        qDebug() << "Tracking transaction:" << BoundedText::logged(hash) << "direction:" << direction;
        if (tracked.contains(hash)) {
            qDebug() << "Transaction already tracked";
            return;
        }
        tracked.insert(hash);
        switchToFastPolling(hash);
        fastPollStartedAt = now();
    }
    checkTransaction(hash);
}

void TransactionMonitor::stopTracking(const QString& hash)
{
    QMutexLocker locker(&mutex);
    qDebug() << "Stop tracking transaction:" << BoundedText::logged(hash);
    tracked.remove(hash);
    fastPoll.remove(hash);
}

QList<QString> TransactionMonitor::trackedTransactions() const
{
    QMutexLocker locker(&mutex);
    return tracked.values();
}

void TransactionMonitor::setPollInterval(int ms)
{
    QMutexLocker locker(&mutex);
    normalPollInterval = ms;
    if (running && pollTimer->isActive())
        pollTimer->setInterval(ms);
}

int TransactionMonitor::pollInterval() const
{
    QMutexLocker locker(&mutex);
    return normalPollInterval;
}

void TransactionMonitor::setFastPollInterval(int ms)
{
    QMutexLocker locker(&mutex);
    fastPollInterval = ms;
    if (running && fastPollTimer->isActive())
        fastPollTimer->setInterval(ms);
}

void TransactionMonitor::setConfirmationThreshold(int n)
{
    QMutexLocker locker(&mutex);
    qDebug() << "Setting confirmation threshold to" << n;
    requiredConfirmations = n;
}

int TransactionMonitor::confirmationThreshold() const
{
    QMutexLocker locker(&mutex);
    return requiredConfirmations;
}

void TransactionMonitor::enableWebSocket(bool enabled)
{
    QMutexLocker locker(&mutex);
    if (enabled == webSocketEnabled)
        return;
    qDebug() << "WebSocket support" << (enabled ? "enabled" : "disabled");
    webSocketEnabled = enabled;
    if (running) {
        if (enabled)
            subscribeToEvents();
        else
            unsubscribeFromEvents();
    }
}

bool TransactionMonitor::isWebSocketEnabled() const
{
    QMutexLocker locker(&mutex);
    return webSocketEnabled;
}

std::optional<QSet<QString>> TransactionMonitor::beginTimerPass(bool fast)
{
    QMutexLocker locker(&mutex);
    if (!running || passRunning)
        return std::nullopt;
    passRunning = true;
    const QSet<QString>& hashes = fast ? fastPoll : tracked;
    qDebug() << (fast ? "Fast poll timer fired - checking" : "Poll timer fired - checking") << hashes.size()
             << "transactions";
    return hashes;
}

void TransactionMonitor::onPollTimer()
{
    const std::optional<QSet<QString>> hashes = beginTimerPass(false);
    if (!hashes)
        return;
    const PassGuard guard(mutex, passRunning);
    runPass(*hashes);
}

void TransactionMonitor::onFastPollTimer()
{
    const std::optional<QSet<QString>> hashes = beginTimerPass(true);
    if (!hashes)
        return;
    const PassGuard guard(mutex, passRunning);
    runPass(*hashes);
    const qint64 current = now();
    QMutexLocker locker(&mutex);
    if (fastPoll.isEmpty() || current - fastPollStartedAt > kFastWindowMs)
        switchToNormalPolling();
}

void TransactionMonitor::onNewHead(QJsonObject head)
{
    qDebug() << "New head received:" << BoundedText::logged(head.value(QLatin1String("hash")).toString())
             << "height:" << BoundedText::logged(head.value(QLatin1String("height")).toVariant().toString());
    runPass({});
}

void TransactionMonitor::runPass(const QSet<QString>& hashes)
{
    PassReading pass;
    for (const QString& hash : hashes)
        checkTransaction(hash, &pass);
    // What counts before what is counted: this head, read after the checks,
    // is the one the count holds the rows against, and every block query
    // comes after it. A block the chain replaces before a query is seen
    // replaced; one replaced after the last query was in the chain at the
    // head that counts it. A head the checks read earlier may stand above a
    // chain that has fallen back since, so it is not the one that counts.
    pass.head = readHead();
    pass.headRead = true;
    const std::optional<QList<WalletTx>> open = db->listOpenTransactions();
    if (!open)
        return; // the database has said why; there is nothing to judge a block or count on
    pass.openRows = *open;
    detectReorgs(pass);
    updateConfirmations(pass);
}

void TransactionMonitor::onPendingTx(QJsonObject tx)
{
    const QString hash = tx.value(QLatin1String("hash")).toString();
    bool isTracked = false;
    {
        QMutexLocker locker(&mutex);
        isTracked = tracked.contains(hash);
    }
    if (!isTracked)
        return;
    qDebug() << "Tracked transaction seen in mempool:" << BoundedText::logged(hash);
    Q_EMIT transactionSeen(hash);
    updateTransactionState(hash, TxState::Mempool);
}

void TransactionMonitor::noteSuccessfulContact()
{
    bool restored = false;
    {
        QMutexLocker locker(&mutex);
        const bool hadErrors = consecutiveErrors > 0;
        consecutiveErrors = 0;
        if (connectionLost) {
            connectionLost = false;
            qDebug() << "RPC connection restored";
            restored = true;
        }
        // The back-off was for consecutive failures; once the node answers,
        // the active timer polls at its own pace again.
        if (hadErrors) {
            if (fastPollTimer->isActive())
                fastPollTimer->setInterval(fastPollInterval);
            else if (pollTimer->isActive())
                pollTimer->setInterval(normalPollInterval);
        }
    }
    if (restored)
        Q_EMIT rpcConnectionRestored();
}

void TransactionMonitor::forgetSettled(const QString& hash)
{
    QMutexLocker locker(&mutex);
    tracked.remove(hash);
    fastPoll.remove(hash);
}

void TransactionMonitor::checkTransaction(const QString& hash, PassReading* pass)
{
    try {
        const QJsonObject reply = client->getTransactionStatusByHash(hash);
        if (reply.isEmpty()) {
            qWarning() << "Transaction not found:" << BoundedText::logged(hash);
            return;
        }
        noteSuccessfulContact();

        // Read after the node answered: another pass may have run meanwhile.
        const WalletTx row = db->getTransaction(hash);
        if (row.txid.isEmpty()) {
            qWarning() << "Transaction not in database:" << BoundedText::logged(hash);
            return;
        }
        if (TxState::isSettled(row.state)) {
            // Settled while we waited (or before): an answer now would only
            // re-post reservations or revive polling for a finished transfer.
            qDebug() << "Transaction" << BoundedText::logged(hash) << "already settled as" << row.state;
            forgetSettled(hash);
            return;
        }

        const QString word = TxStatusReply::normalizedStatus(reply);
        qDebug() << "Transaction" << BoundedText::logged(hash) << "status:" << BoundedText::logged(word);
        const bool incoming = row.direction == TxDirection::In;
        const bool outgoing = row.direction == TxDirection::Out;

        if (word == TxStatusWord::Pending) {
            if (row.state != TxState::Mempool) {
                WalletTx copy = row;
                copy.state = TxState::Mempool;
                copy.lastUpdateAt = now();
                // A mined row is refused here, and keeps what it has: its
                // block is the reorganisation watch's to judge.
                LedgerMove move;
                if (movable(row, copy.state)) {
                    if (incoming)
                        move = creditPending(hash, row.fromAccountId, row.amount);
                    else if (outgoing)
                        move = ensureOutgoingReservation(hash, row.fromAccountId, row.amount, row.fee);
                }
                if (!commitMove(hash, copy, move))
                    return;
                qDebug() << "Updating transaction state:" << BoundedText::logged(hash) << "from" << row.state
                         << "to" << copy.state;
                Q_EMIT transactionSeen(hash);
                QMutexLocker locker(&mutex);
                switchToFastPolling(hash);
            } else if (outgoing) {
                const LedgerMove move =
                    ensureOutgoingReservation(hash, row.fromAccountId, row.amount, row.fee);
                if (!move.isEmpty())
                    db->applyLedgerMove(move);
            }
        } else if (TxStatusReply::isMinedWord(word)) {
            const TxStatusReply status = TxStatusReply::read(reply);
            const qint64 height = status.blockHeight;
            const QString blockHash = status.blockHash;
            if (!status.hasBlock()) {
                // Nothing says where it was mined: a recorded block stands,
                // and a row without one waits for a reply that names it.
                qDebug() << "Transaction" << BoundedText::logged(hash) << "reported" << word
                         << "without a block; row stays" << row.state;
                return;
            }
            bool record = row.state == TxState::Mempool || row.state == TxState::Broadcast
                          || row.state == TxState::Reorged;
            if (!record) {
                if (row.blockHash == blockHash && row.blockHeight == height)
                    return;
                record = row.blockHeight == -1;
            }
            // Asked only when the answer would change the row: a block the
            // chain's head has not reached is no block yet.
            if (isAboveHead(height, pass)) {
                qDebug() << "Transaction" << BoundedText::logged(hash) << "reported in block" << height
                         << "above the head; not mined yet";
                return;
            }
            // The head call waited on the node; the row read before it must still stand.
            const WalletTx current = db->getTransaction(hash);
            if (current.state != row.state || current.blockHash != row.blockHash ||
                current.blockHeight != row.blockHeight) {
                qDebug() << "Transaction" << BoundedText::logged(hash)
                         << "changed while the head was read; next check decides";
                return;
            }
            if (!record) {
                qWarning() << "Transaction moved blocks (reorg?):" << BoundedText::logged(hash) << "old:"
                           << BoundedText::logged(row.blockHash) << "@" << row.blockHeight << "new:"
                           << BoundedText::logged(blockHash) << "@" << height;
                handleReorg(hash, row, pass);
                return;
            }
            WalletTx copy = row;
            copy.state = TxState::Confirmed;
            copy.blockHash = blockHash;
            copy.blockHeight = height;
            copy.confirmations = status.confirmations;
            const qint64 recordedAt = now();
            copy.lastUpdateAt = recordedAt;
            if (!commitMove(hash, copy, blockPostings(hash, row)))
                return;
            Q_EMIT transactionMined(hash, height, blockHash);
            QMutexLocker locker(&mutex);
            blockCache[height] = BlockInfo{height, blockHash};
            switchToFastPolling(hash);
            fastPollStartedAt = recordedAt;
        } else if (word == TxStatusWord::ReorgedOut) {
            if (row.state != TxState::Reorged)
                handleReorg(hash, row, pass);
        } else if (word == TxStatusWord::Rejected) {
            if (row.state == TxState::Confirmed) {
                // A mined transfer cannot simply be dropped: the chain gave
                // up its block, and the reorganisation handling decides
                // what becomes of it and of its postings.
                qWarning() << "Mined transaction reported" << word << ":" << BoundedText::logged(hash);
                handleReorg(hash, row, pass);
            } else if (row.state != TxState::Dropped) {
                WalletTx copy = row;
                copy.state = TxState::Dropped;
                const QString reason = TxStatusReply::failureReasonOf(reply);
                copy.failureReason = reason.isEmpty() ? QStringLiteral("Transaction ") + word : reason;
                copy.lastUpdateAt = now();
                LedgerMove move;
                if (incoming)
                    move = revertCredit(hash, row.fromAccountId);
                else if (outgoing)
                    move = clearOutgoingReservation(hash, row.fromAccountId);
                if (!commitMove(hash, copy, move))
                    return;
                Q_EMIT transactionDropped(hash, copy.failureReason);
                forgetSettled(hash);
            }
        }
    } catch (const std::exception& e) {
        handleRpcError(QStringLiteral("Error checking transaction %1: %2").arg(hash, QString::fromUtf8(e.what())));
    } catch (...) {
        handleRpcError(QStringLiteral("Unknown error checking transaction %1").arg(hash));
    }
}

void TransactionMonitor::updateConfirmations(const PassReading& pass)
{
    try {
        // A height that is no whole count of blocks is no head either: a
        // huge one would make every mined row final at once.
        if (!pass.head) {
            qWarning() << "Failed to get chain head";
            return;
        }
        const qint64 headHeight = *pass.head;
        int threshold = 0;
        {
            QMutexLocker locker(&mutex);
            threshold = requiredConfirmations;
        }
        for (const WalletTx& listed : pass.openRows) {
            if (!dueCount(listed, headHeight, threshold))
                continue;
            // The watch waited on the node since the listing, and may have
            // moved the row itself; it is judged as it stands now.
            const WalletTx row = db->getTransaction(listed.txid);
            const std::optional<qint64> due = dueCount(row, headHeight, threshold);
            if (!due)
                continue;
            const qint64 count = *due;
            // The stored count is an int; the comparisons are not narrowed.
            const int stored = storedCount(count);
            WalletTx copy = row;
            copy.confirmations = stored;
            copy.lastUpdateAt = now();
            if (count < threshold) {
                if (!db->updateTransaction(row.txid, copy))
                    continue;
                if (count % 5 == 0) {
                    qDebug() << "Transaction" << BoundedText::logged(row.txid) << "confirmations:" << count;
                    Q_EMIT transactionConfirmed(row.txid, stored);
                }
            } else {
                // The count alone cannot tell a block the chain has replaced:
                // the row waits until a watch finds its block canonical, and
                // no count is written meanwhile. A row without a block hash
                // (an older database) names no block the chain could hold.
                if (row.blockHash.isEmpty() || pass.canonical.value(row.blockHeight) != row.blockHash) {
                    qDebug() << "Transaction" << BoundedText::logged(row.txid) << "waits for block"
                             << row.blockHeight << "to be found canonical";
                    continue;
                }
                copy.state = TxState::Final;
                LedgerMove move;
                if (row.direction == TxDirection::In)
                    move = creditConfirmed(row.txid, row.fromAccountId, row.amount);
                else if (row.direction == TxDirection::Out)
                    move = clearOutgoingReservation(row.txid, row.fromAccountId);
                if (!commitMove(row.txid, copy, move))
                    continue;
                qDebug() << "Transaction finalized:" << BoundedText::logged(row.txid) << "confirmations:"
                         << count;
                Q_EMIT transactionFinalized(row.txid);
                forgetSettled(row.txid);
            }
        }
        // A block the node could not show was counted as a failure; the pass
        // does not end the error run it is part of.
        if (!pass.blockQueryFailed)
            noteSuccessfulContact();
    } catch (const std::exception& e) {
        handleRpcError(QStringLiteral("Error updating confirmations: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        handleRpcError(QStringLiteral("Unknown error updating confirmations"));
    }
}

void TransactionMonitor::detectReorgs(PassReading& pass)
{
    // A height whose rows are all settled has nothing left to watch: FINAL
    // and DROPPED rows are never looked at again.
    QSet<qint64> openHeights;
    // The blocks that CONFIRMED rows count on are judged too, cached or not:
    // the cache keeps one block a height and nothing across a restart, and
    // a block it never held must not go unseen into finality.
    QMap<qint64, QSet<QString>> countedBlocks;
    for (const WalletTx& row : std::as_const(pass.openRows)) {
        if (row.blockHeight < 0)
            continue;
        openHeights.insert(row.blockHeight);
        if (row.state == TxState::Confirmed && !row.blockHash.isEmpty())
            countedBlocks[row.blockHeight].insert(row.blockHash);
    }
    QList<qint64> heights;
    {
        QMutexLocker locker(&mutex);
        for (auto it = blockCache.begin(); it != blockCache.end();)
            it = openHeights.contains(it.key()) ? std::next(it) : blockCache.erase(it);
        heights = blockCache.keys();
    }
    const QSet<qint64> cached(heights.cbegin(), heights.cend());
    for (auto it = countedBlocks.constBegin(); it != countedBlocks.constEnd(); ++it) {
        if (!cached.contains(it.key()))
            heights.append(it.key());
    }
    std::sort(heights.begin(), heights.end());

    // One question a height, however many rows and blocks stand on it; a
    // height the node does not answer for holds back none of the others.
    for (const qint64 height : std::as_const(heights)) {
        if (!countedBlocks.contains(height)) {
            // Only the cache stands here; a pass that ran meanwhile may have
            // judged the block and let it go.
            QMutexLocker locker(&mutex);
            if (!blockCache.contains(height))
                continue;
        }
        const std::optional<QString> chainHash = canonicalBlockHash(height, pass);
        if (!chainHash)
            continue;
        pass.canonical.insert(height, *chainHash);
        QSet<QString> stale = countedBlocks.value(height);
        stale.remove(*chainHash);
        {
            QMutexLocker locker(&mutex);
            const auto it = blockCache.constFind(height);
            if (it != blockCache.constEnd() && it.value().hash != *chainHash)
                stale.insert(it.value().hash);
        }
        for (const QString& staleHash : std::as_const(stale)) {
            qWarning() << "Reorg detected at height" << height << "block" << BoundedText::logged(staleHash)
                       << "is no longer canonical";
            for (const WalletTx& listed : std::as_const(pass.openRows)) {
                if (listed.blockHeight != height || listed.blockHash != staleHash)
                    continue;
                // An earlier row's reorganisation waited on the node; the
                // listed copy may be stale, and writing it back would restore
                // the old block. A row already marked REORGED was handled
                // when it was marked; its checks settle it.
                const WalletTx row = db->getTransaction(listed.txid);
                if (row.txid.isEmpty() || row.blockHeight != height || row.blockHash != staleHash ||
                    TxState::isSettled(row.state) || row.state == TxState::Reorged)
                    continue;
                qWarning() << "Transaction affected by reorg:" << BoundedText::logged(row.txid);
                // Nothing above this pass would catch it; the block stays
                // watched and the next pass tries again.
                try {
                    handleReorg(row.txid, row, &pass);
                } catch (const std::exception& e) {
                    qWarning() << "Error handling reorg for" << BoundedText::logged(row.txid) << ":"
                               << qUtf8Printable(BoundedText::loggedUtf8(e.what()));
                    return;
                } catch (...) {
                    qWarning() << "Unknown error handling reorg for" << BoundedText::logged(row.txid);
                    return;
                }
            }
            // The second looks above may have cached the replacement block at
            // this height; only the block that was found stale leaves.
            QMutexLocker locker(&mutex);
            const auto it = blockCache.find(height);
            if (it != blockCache.end() && it.value().hash == staleHash)
                blockCache.erase(it);
        }
    }
}

void TransactionMonitor::switchToFastPolling(const QString& hash)
{
    if (!fastPoll.contains(hash)) {
        qDebug() << "Switching to fast polling for:" << BoundedText::logged(hash);
        fastPoll.insert(hash);
        fastPollStartedAt = now();
    }
    if (running && !fastPollTimer->isActive()) {
        pollTimer->stop();
        fastPollTimer->start(fastPollInterval);
        qDebug() << "Started fast poll timer";
    }
}

void TransactionMonitor::switchToNormalPolling()
{
    if (!fastPollTimer->isActive())
        return;
    qDebug() << "Switching to normal polling";
    fastPollTimer->stop();
    if (running && !pollTimer->isActive())
        pollTimer->start(normalPollInterval);
}

void TransactionMonitor::updateTransactionState(const QString& hash, const QString& state)
{
    WalletTx row = db->getTransaction(hash);
    if (row.txid.isEmpty()) {
        qWarning() << "Transaction not found in database:" << BoundedText::logged(hash);
        return;
    }
    if (row.state == state)
        return;
    const QString from = row.state;
    row.state = state;
    row.lastUpdateAt = now();
    // Logged once written: a move the database refuses logs only its refusal.
    if (db->updateTransaction(hash, row))
        qDebug() << "Updating transaction state:" << BoundedText::logged(hash) << "from" << from << "to"
                 << state;
}

void TransactionMonitor::handleRpcError(const QString& message)
{
    bool lost = false;
    {
        QMutexLocker locker(&mutex);
        qWarning() << "RPC error:" << BoundedText::logged(message);
        if (consecutiveErrors < std::numeric_limits<int>::max())
            ++consecutiveErrors;
        if (consecutiveErrors >= 3 && !connectionLost) {
            qCritical() << "RPC connection lost after" << consecutiveErrors << "consecutive errors";
            connectionLost = true;
            lost = true;
        }
        const int interval = backoffInterval(normalPollInterval, consecutiveErrors);
        qDebug() << "Backing off for" << interval << "ms";
        if (fastPollTimer->isActive())
            fastPollTimer->setInterval(interval);
        else if (pollTimer->isActive())
            pollTimer->setInterval(interval);
    }
    // Emitted unlocked: a receiver may well ask the monitor what it tracks.
    Q_EMIT error(BoundedText::shown(message));
    if (lost)
        Q_EMIT rpcConnectionLost();
}

void TransactionMonitor::subscribeToEvents()
{
    qDebug() << "Subscribing to WebSocket events";
    qWarning() << "WebSocket subscription not yet implemented - using polling only";
}

void TransactionMonitor::unsubscribeFromEvents()
{
    qDebug() << "Unsubscribing from WebSocket events";
}

LedgerMove TransactionMonitor::creditPending(const QString& hash, const QString& accountId, qint64 amount)
{
    LedgerMove move;
    if (amount < 1 || accountId.isEmpty())
        return move;
    qDebug() << "Credit pending:" << BoundedText::logged(accountId) << "amount:" << amount << "tx:"
             << BoundedText::logged(hash);
    const QList<LedgerEntry> entries = db->getLedgerEntries(hash);
    for (const LedgerEntry& entry : entries) {
        if (entry.type == LedgerEntryType::PendingIn) {
            qDebug() << "Already credited as pending";
            return move;
        }
    }
    move.postings.append(LedgerPostings::entry(hash, accountId, LedgerEntryType::PendingIn, amount, 0, now()));
    return move;
}

LedgerMove TransactionMonitor::creditConfirmed(const QString& hash, const QString& accountId, qint64 amount)
{
    LedgerMove move;
    if (amount < 1 || accountId.isEmpty())
        return move;
    qDebug() << "Credit confirmed:" << BoundedText::logged(accountId) << "amount:" << amount << "tx:"
             << BoundedText::logged(hash);
    const QList<LedgerEntry> entries = db->getLedgerEntries(hash);
    for (const LedgerEntry& entry : entries) {
        if (entry.type == LedgerEntryType::PendingIn) {
            move.removals.append(entry.entryId);
            break;
        }
    }
    move.postings.append(LedgerPostings::entry(hash, accountId, LedgerEntryType::Available, amount, 0, now()));
    return move;
}

LedgerMove TransactionMonitor::ensureOutgoingReservation(const QString& hash, const QString& accountId,
                                                         qint64 amount, qint64 fee)
{
    return LedgerPostings::missingOutgoingReservation(*db, hash, accountId, amount, fee, now());
}

LedgerMove TransactionMonitor::clearOutgoingReservation(const QString& hash, const QString& accountId)
{
    return LedgerPostings::outgoingReservationRelease(*db, hash, accountId);
}

LedgerMove TransactionMonitor::blockPostings(const QString& hash, const WalletTx& row)
{
    // An incoming transfer first seen in its block has had no pending credit
    // yet; it gets it with the block, so that finality replaces it and
    // reconciliation counts it as the chain does.
    if (row.direction == TxDirection::In)
        return creditPending(hash, row.fromAccountId, row.amount);
    if (row.direction == TxDirection::Out)
        return clearOutgoingReservation(hash, row.fromAccountId);
    return {};
}

LedgerMove TransactionMonitor::revertCredit(const QString& hash, const QString& accountId)
{
    qDebug() << "Reverting credit for tx:" << BoundedText::logged(hash) << "account:"
             << BoundedText::logged(accountId);
    LedgerMove move;
    const QList<LedgerEntry> entries = db->getLedgerEntries(hash);
    for (const LedgerEntry& entry : entries) {
        if (!accountId.isEmpty() && entry.accountId != accountId)
            continue;
        qDebug() << "Removing ledger entry:" << entry.entryId << "type:" << entry.type << "delta:" << entry.delta;
        move.removals.append(entry.entryId);
    }
    return move;
}

bool TransactionMonitor::commitMove(const QString& hash, const WalletTx& row, const LedgerMove& move)
{
    const WalletDatabase::WriteResult result = db->moveTransaction(hash, row, move);
    if (result == WalletDatabase::WriteResult::Failed) {
        // The database has said what failed; these say which credit did not happen.
        if (move.posts(LedgerEntryType::PendingIn)) {
            qCritical() << "Failed to add pending ledger entry";
            Q_EMIT error(QStringLiteral("Failed to credit pending balance"));
        }
        if (move.posts(LedgerEntryType::Available)) {
            qCritical() << "Failed to add confirmed ledger entry";
            Q_EMIT error(QStringLiteral("Failed to credit confirmed balance"));
        }
    }
    return result == WalletDatabase::WriteResult::Written;
}

bool TransactionMonitor::isAboveHead(qint64 blockHeight, PassReading* pass)
{
    const std::optional<qint64> headHeight = chainHead(pass);
    return !headHeight || blockHeight > *headHeight;
}

std::optional<qint64> TransactionMonitor::chainHead(PassReading* pass)
{
    if (!pass)
        return readHead();
    if (!pass->headRead) {
        pass->head = readHead();
        pass->headRead = true;
    }
    return pass->head;
}

std::optional<qint64> TransactionMonitor::readHead()
{
    const QJsonObject head = client->getHeadJson();
    return head.isEmpty() ? std::nullopt : TxStatusReply::headHeight(head);
}

std::optional<QString> TransactionMonitor::canonicalBlockHash(qint64 height, PassReading& pass)
{
    QString failure;
    try {
        const QJsonObject block = client->getBlockByNumberJson(height, false);
        if (!block.isEmpty()) {
            // A hash that is no text matches no recorded block.
            return block.value(QLatin1String("hash")).toString();
        }
        qWarning() << "Block not found at height" << height;
        // A chain that has fallen back below the height holds no block there:
        // the node said so, and nothing failed.
        if (pass.head && height > *pass.head)
            return std::nullopt;
        failure = QStringLiteral("Failed to get block at height %1").arg(height);
    } catch (const std::exception& e) {
        qWarning() << "Error checking canonical block:" << qUtf8Printable(BoundedText::loggedUtf8(e.what()));
        failure = QStringLiteral("Error checking canonical block at height %1: %2")
                      .arg(QString::number(height), QString::fromUtf8(e.what()));
    } catch (...) {
        qWarning() << "Unknown error checking canonical block";
        failure = QStringLiteral("Unknown error checking canonical block at height %1").arg(height);
    }
    // The node could not show a block the head has reached: a failed call
    // like any other, so a node that shows no blocks is reported.
    pass.blockQueryFailed = true;
    handleRpcError(failure);
    return std::nullopt;
}

void TransactionMonitor::handleReorg(const QString& hash, const WalletTx& row, PassReading* pass)
{
    qWarning() << "Handling reorg for transaction:" << BoundedText::logged(hash);
    if (TxState::isSettled(row.state))
        return;

    const bool incoming = row.direction == TxDirection::In;
    const bool outgoing = row.direction == TxDirection::Out;
    WalletTx copy = row;
    copy.state = TxState::Reorged;
    copy.lastUpdateAt = now();
    // The postings are undone with the move: a row the database keeps in its
    // state (one never mined, or one moved meanwhile) keeps them too.
    LedgerMove undo;
    if (movable(row, copy.state)) {
        if (incoming)
            undo = revertCredit(hash, row.fromAccountId);
        else if (outgoing)
            undo = clearOutgoingReservation(hash, row.fromAccountId);
    }
    if (!commitMove(hash, copy, undo))
        return;
    Q_EMIT transactionReorged(hash, row.blockHeight, -1);

    try {
        const QJsonObject reply = client->getTransactionStatusByHash(hash);
        if (reply.isEmpty()) {
            qWarning() << "Transaction not found after reorg:" << BoundedText::logged(hash);
            return;
        }
        const QString word = TxStatusReply::normalizedStatus(reply);
        const TxStatusReply status = TxStatusReply::read(reply);
        // A block the head has not reached is no block yet; later checks
        // record it once a reply names one that is.
        const bool inBlock =
            TxStatusReply::isMinedWord(word) && status.hasBlock() && !isAboveHead(status.blockHeight, pass);
        // The second look waited on the node; a pass that ran meanwhile may
        // have settled the row, and then this answer is history.
        const WalletTx current = db->getTransaction(hash);
        if (!current.txid.isEmpty() && TxState::isSettled(current.state)) {
            qDebug() << "Transaction" << BoundedText::logged(hash) << "settled as" << current.state
                     << "during reorg handling";
            forgetSettled(hash);
            return;
        }

        if (word == TxStatusWord::Pending) {
            qDebug() << "Transaction back in mempool:" << BoundedText::logged(hash);
            copy.state = TxState::Mempool;
            copy.blockHash.clear();
            copy.blockHeight = -1;
            copy.confirmations = 0;
            LedgerMove move;
            if (movable(current, copy.state)) {
                if (incoming)
                    move = creditPending(hash, row.fromAccountId, row.amount);
                else if (outgoing)
                    move = ensureOutgoingReservation(hash, row.fromAccountId, row.amount, row.fee);
            }
            if (!commitMove(hash, copy, move))
                return;
            QMutexLocker locker(&mutex);
            switchToFastPolling(hash);
        } else if (TxStatusReply::isMinedWord(word)) {
            const qint64 height = status.blockHeight;
            const QString blockHash = status.blockHash;
            if (!inBlock) {
                // Its postings are undone; later checks record the block
                // once a reply names one.
                qWarning() << "Transaction" << BoundedText::logged(hash) << "reported" << word
                           << "after reorg without a block";
                return;
            }
            qDebug() << "Transaction mined in new block:" << BoundedText::logged(hash) << "height:" << height
                     << "hash:" << BoundedText::logged(blockHash);
            copy.state = TxState::Confirmed;
            copy.blockHash = blockHash;
            copy.blockHeight = height;
            copy.confirmations = status.confirmations;
            const LedgerMove move = movable(current, copy.state) ? blockPostings(hash, row) : LedgerMove();
            if (!commitMove(hash, copy, move))
                return;
            Q_EMIT transactionMined(hash, height, blockHash);
            QMutexLocker locker(&mutex);
            blockCache[height] = BlockInfo{height, blockHash};
            switchToFastPolling(hash);
        } else if (word == TxStatusWord::NotFound) {
            const QString reason = QStringLiteral("Reorg: transaction not in new chain");
            qWarning() << "Transaction not found after reorg:" << BoundedText::logged(hash);
            copy.state = TxState::Dropped;
            copy.failureReason = reason;
            if (!commitMove(hash, copy, LedgerMove()))
                return;
            Q_EMIT transactionDropped(hash, reason);
            forgetSettled(hash);
        }
    } catch (const std::exception& e) {
        qCritical() << "Error checking transaction after reorg:"
                    << qUtf8Printable(BoundedText::loggedUtf8(e.what()));
        Q_EMIT error(BoundedText::shown(QStringLiteral("Reorg handling error: %1").arg(QString::fromUtf8(e.what()))));
    }
}
