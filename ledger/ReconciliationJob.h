#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class VelmoraRpcClient;
class WalletDatabase;
class WalletEngine;

// Compares every account's chain balance with the spendable sum of the local
// ledger and posts an adjustment where they differ. The run happens on a pool
// thread; the client, the database and the engine belong to the thread they
// live in (the main thread), so the worker reaches them only through blocking
// calls queued to that thread.
//
// The owner keeps the job, the client, the database and the engine alive until
// isRunning() is false: cancel(), then let the event loop run until the worker
// is done. The destructor does not wait.
class ReconciliationJob : public QObject
{
    Q_OBJECT

public:
    struct AccountBalance
    {
        QString accountId;
        QString address;
        qint64 chainBalance = 0;
        qint64 localBalance = 0;
        qint64 pendingBalance = 0;
        // PENDING_IN of incoming transfers already in a block: the chain's
        // balance holds them, the AVAILABLE sum not before they are final.
        qint64 minedPendingCredit = 0;
        qint64 difference = 0;
    };

    ReconciliationJob(VelmoraRpcClient* client, WalletDatabase* db, WalletEngine* engine, QObject* parent = nullptr);
    ~ReconciliationJob() override;

    void start();
    void cancel();
    bool isRunning() const;
    QString currentRunId() const;
    void setCreateBackup(bool enabled);
    bool createBackupEnabled() const;

Q_SIGNALS:
    void started(QString runId);
    void progress(int percentage, QString step);
    void completed(QString runId, QJsonObject summary);
    void failed(QString runId, QString error);
    void discrepancyFound(QString accountId, qlonglong expected, qlonglong actual);

public:
    // Reads one "state.getBalance" answer body: the balance, or nothing when
    // it holds none. Pure, so any input can be fed to it.
    static std::optional<qint64> parseChainBalance(const QByteArray& body);

private:
    struct BalanceWait;

    void runReconciliation();
    bool createBackup();
    QList<AccountBalance> queryChainBalances();
    QList<AccountBalance> queryLocalBalances();
    QList<AccountBalance> compareBalances(const QList<AccountBalance>& chain, const QList<AccountBalance>& local);
    // Every adjustment posted goes into `posted` (one "changes" object each)
    // and, at once, into the run's record.
    bool repairDiscrepancies(const QList<AccountBalance>& discrepancies, QJsonArray* posted);
    QJsonObject buildSummary(const QList<AccountBalance>& before, const QList<AccountBalance>& after,
                             int discrepancyCount, const QList<AccountBalance>& chain) const;

    bool isCancelRequested() const;
    // A run that posted adjustments keeps them in its record beside the error.
    void failRun(const QString& id, const QString& errorText, const QJsonArray& posted);
    struct AccountRef
    {
        QString accountId;
        QString address;
    };
    QList<AccountRef> listAccounts();
    // Asks the node for one balance and waits for the answer (or a cancel).
    // Returns false when there is no balance to use for the account.
    bool fetchChainBalance(const QString& address, qint64* balance, bool* cancelled);
    bool recordAdjustmentTransaction(const QString& id);

    VelmoraRpcClient* client;
    WalletDatabase* db;
    WalletEngine* engine;
    QString runId;
    bool running = false;
    bool cancelRequested = false;
    bool backupEnabled = true;
    mutable QMutex mutex;
    // The balance request the worker is waiting on, so cancel() can wake it.
    std::shared_ptr<BalanceWait> currentWait;
};
