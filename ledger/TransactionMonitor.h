#pragma once

#include "ledger/LedgerMove.h"
#include "ledger/WalletDatabase.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QTimer;
class VelmoraRpcClient;

// Follows the transfers recorded in the activity database through the node
// until they are final or dropped, keeping the ledger's reservations and
// credits in step with what the chain says about each of them.
//
// Everything runs on the GUI thread. Node calls wait in nested event loops, so
// passes interleave; every step therefore re-reads its row after the node has
// answered and leaves rows alone that another step has already settled.
class TransactionMonitor : public QObject
{
    Q_OBJECT

public:
    struct BlockInfo
    {
        qint64 height = -1;
        QString hash;
    };

    // Milliseconds since the Unix epoch. Replaceable so that tests can move
    // past the fast-polling window or break the clock without waiting.
    using Clock = std::function<qint64()>;

    TransactionMonitor(VelmoraRpcClient* client, WalletDatabase* db, QObject* parent = nullptr);
    ~TransactionMonitor() override;

    void start();
    void stop();
    bool isRunning() const;

    void trackTransaction(const QString& hash, const QString& direction);
    void stopTracking(const QString& hash);
    QList<QString> trackedTransactions() const;

    void setPollInterval(int ms);
    int pollInterval() const;
    void setFastPollInterval(int ms);
    void setConfirmationThreshold(int n);
    int confirmationThreshold() const;
    void enableWebSocket(bool enabled);
    bool isWebSocketEnabled() const;

    void setClock(Clock clock);

Q_SIGNALS:
    void transactionSeen(QString txHash);
    void transactionMined(QString txHash, qlonglong blockHeight, QString blockHash);
    void transactionConfirmed(QString txHash, int confirmations);
    void transactionFinalized(QString txHash);
    void transactionDropped(QString txHash, QString reason);
    void transactionReorged(QString txHash, qlonglong oldHeight, qlonglong newHeight);
    void error(QString message);
    void rpcConnectionLost();
    void rpcConnectionRestored();

private Q_SLOTS:
    void onPollTimer();
    void onFastPollTimer();
    void onNewHead(QJsonObject head);
    void onPendingTx(QJsonObject tx);

private:
    // The chain's block hash at each height the reorganisation watch asked
    // about in one pass; the confirmation step makes a row final only on one
    // of these.
    using CanonicalBlocks = QMap<qint64, QString>;

    // What one pass has read, handed from step to step in the order it was
    // read: the head, the open rows, then the chain's blocks at their
    // heights. The head that counts a row toward finality is read before the
    // block query that finds the row's block canonical, so any chain that
    // head reflects is the one the block query sees.
    struct PassReading
    {
        // The chain head: read by the first check that needs one, then once
        // more, after the checks, for the count and the steps after it. None
        // when the node gave no usable head.
        bool headRead = false;
        std::optional<qint64> head;
        // The rows not yet settled, listed once the checks are done. A step
        // that writes one after a node answer reads that row again first.
        QList<WalletTx> openRows;
        CanonicalBlocks canonical;
        // A block query the node did not answer; the pass is then no
        // successful contact, so the error run goes on.
        bool blockQueryFailed = false;
    };

    // The checks of `hashes`, the head, the open rows, the reorganisation
    // watch and the count, in that order: the body of every pass, from
    // either timer or a new head.
    void runPass(const QSet<QString>& hashes);
    // The hashes a timer pass checks; none while stopped or while another
    // timer pass waits on the node, and then no pass runs.
    std::optional<QSet<QString>> beginTimerPass(bool fast);
    // `pass` is the pass the step belongs to, null outside one (a hash just
    // tracked): then each head it needs is asked for.
    void checkTransaction(const QString& hash, PassReading* pass = nullptr);
    void detectReorgs(PassReading& pass);
    void updateConfirmations(const PassReading& pass);
    void switchToFastPolling(const QString& hash); // lock held
    void switchToNormalPolling();                  // lock held
    void updateTransactionState(const QString& hash, const QString& state);
    void handleRpcError(const QString& message);
    void subscribeToEvents();   // lock held
    void unsubscribeFromEvents(); // lock held

    // The postings that go with a move, computed from the ledger as it is
    // now; commitMove writes them together with the row.
    LedgerMove creditPending(const QString& hash, const QString& accountId, qint64 amount);
    LedgerMove creditConfirmed(const QString& hash, const QString& accountId, qint64 amount);
    LedgerMove ensureOutgoingReservation(const QString& hash, const QString& accountId, qint64 amount,
                                         qint64 fee);
    LedgerMove clearOutgoingReservation(const QString& hash, const QString& accountId);
    LedgerMove revertCredit(const QString& hash, const QString& accountId);
    // What goes with a row's recording in a block: an incoming transfer's
    // pending credit (once), an outgoing one's reservations released.
    LedgerMove blockPostings(const QString& hash, const WalletTx& row);
    void handleReorg(const QString& hash, const WalletTx& row, PassReading* pass = nullptr);
    // The hash of the chain's block at `height`, empty for a block that
    // carries none; nothing when the node has no block there or could not
    // be asked, and then no block at that height is judged. A height at or
    // below the pass's head (or any, without one) that the node cannot show
    // is a failed node call, counted as one.
    std::optional<QString> canonicalBlockHash(qint64 height, PassReading& pass);

    // Writes a row's move and its postings as one unit. False when the
    // database refused or failed it: then nothing was written, and the step
    // that asked sends no signal and leaves the tracking as it was.
    bool commitMove(const QString& hash, const WalletTx& row, const LedgerMove& move);
    // Whether a block the node named is above the chain's head, or the head
    // cannot be read: then the transfer is not mined yet as far as the
    // monitor can tell.
    bool isAboveHead(qint64 blockHeight, PassReading* pass);
    // The chain head's height, none when it cannot be read. Within a pass,
    // the pass's head, read when the first step needs it; outside one, asked
    // for at every call.
    std::optional<qint64> chainHead(PassReading* pass);
    std::optional<qint64> readHead();

    // A reply came back: the error count starts again and an outage ends.
    void noteSuccessfulContact();
    // A row that some other step has made FINAL, DROPPED or FAILED needs no
    // more checks; drops the hash from both sets.
    void forgetSettled(const QString& hash);
    qint64 now() const;

    VelmoraRpcClient* client;
    WalletDatabase* db;
    QTimer* pollTimer;
    QTimer* fastPollTimer;
    bool running = false;
    bool webSocketEnabled = false;
    int normalPollInterval = 10000;
    int fastPollInterval = 2000;
    int requiredConfirmations = 10;
    QSet<QString> tracked;
    QSet<QString> fastPoll;
    QMap<qint64, BlockInfo> blockCache;
    int consecutiveErrors = 0;
    bool connectionLost = false;
    qint64 fastPollStartedAt = 0;
    // A timer pass waits on the node in nested event loops, where either
    // timer can fire again; a pass that finds this set does nothing.
    bool passRunning = false;
    mutable QMutex mutex;
    Clock clock;
};
