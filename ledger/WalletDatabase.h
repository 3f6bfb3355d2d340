#pragma once

#include "ledger/LedgerEntry.h"
#include "ledger/LedgerMove.h"
#include "ledger/WalletTx.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

// The local activity database: transaction records moved through a fixed state
// machine, the balance ledger, idempotency keys and reconciliation runs, all in
// one SQLite file.
//
// Failures are reported by logging, never by throwing: failed reads give a
// default record, an empty list or 0; failed writes of transactions and ledger
// entries are logged at critical level and emitted as error(); refused requests
// log a warning and return false.
//
// Every public operation holds one non-recursive mutex for its whole duration,
// and every signal is emitted while it is held: a receiver connected directly
// must not call back into the database. The connection belongs to the thread
// that called initialize(); call the database from that thread only.
class WalletDatabase : public QObject
{
    Q_OBJECT

public:
    // What became of a write that is one unit.
    enum class WriteResult
    {
        Written,
        Refused, // an invalid record, a missing row or a forbidden state move: a warning only
        Failed,  // SQLite or the balance invariant said no: logged, and emitted as error()
    };

    explicit WalletDatabase(const QString& dbPath, QObject* parent = nullptr);
    ~WalletDatabase() override;

    WalletDatabase(const WalletDatabase&) = delete;
    WalletDatabase& operator=(const WalletDatabase&) = delete;

    // Opens the file, switches on foreign keys, creates the schema and seeds
    // the ledger state version. False when the file cannot be opened or a
    // table cannot be created; the object stays usable either way.
    bool initialize();

    // Transaction rows.
    bool addTransaction(const WalletTx& tx);
    bool updateTransaction(const QString& txid, const WalletTx& tx);
    WalletTx getTransaction(const QString& txid) const;
    QList<WalletTx> listTransactions(const QString& accountId) const;
    // The rows not yet FINAL, DROPPED or FAILED, the most recently updated
    // first; none when the query failed (logged), which an empty list, a
    // history with nothing open, cannot be told from otherwise.
    std::optional<QList<WalletTx>> listOpenTransactions() const;
    bool deleteTransaction(const QString& txid);

    // A row's writes together with the ledger postings that go with them, each
    // call one SQL transaction: all of it is stored, or nothing is, and the
    // signals are sent only once it is stored. A row is added or moved with
    // the same checks as addTransaction and updateTransaction.
    bool addTransaction(const WalletTx& tx, const QList<LedgerEntry>& postings);
    WriteResult moveTransaction(const QString& txid, const WalletTx& tx, const LedgerMove& move);
    WriteResult applyLedgerMove(const LedgerMove& move);
    // The transition table: whether a row in `from` may be moved to `to`.
    static bool isValidStateTransition(const QString& from, const QString& to);

    // SQL transaction control on the connection. The mutex is released between
    // these calls, so the other operations run inside a transaction opened here.
    bool beginTransaction();
    bool commit();
    bool rollback();

    // Balance ledger.
    bool addLedgerEntry(const LedgerEntry& entry);
    bool deleteLedgerEntry(qint64 entryId);
    QList<LedgerEntry> getLedgerEntries(const QString& txid) const;
    QList<LedgerEntry> getAccountLedger(const QString& accountId) const;
    QList<LedgerEntry> listLedgerEntries() const;
    qint64 getBalance(const QString& accountId, const QString& asset) const;
    qint64 getPendingBalance(const QString& accountId, const QString& asset) const;
    qint64 nextStateVersion();

    // Idempotency keys.
    bool checkIdempotency(const QString& key) const;
    bool markProcessed(const QString& key);

    // Reconciliation runs.
    QString startReconciliation();
    bool recordReconciliationSnapshot(const QString& runId, const QString& before, const QString& after);
    // The changes a running run has made so far; a run already ended keeps its record.
    bool recordReconciliationChanges(const QString& runId, const QString& changes);
    bool completeReconciliation(const QString& runId, const QString& changes);
    bool failReconciliation(const QString& runId, const QString& errorText);

Q_SIGNALS:
    void transactionAdded(WalletTx tx);
    void transactionUpdated(WalletTx tx);
    void ledgerUpdated(QString accountId);
    void error(QString message);

private:
    // The signals of an operation's writes, held back until they are stored.
    struct Notices
    {
        QList<WalletTx> added;
        QList<WalletTx> updated;
        QStringList ledgerAccounts; // one per entry added or deleted, in order
    };
    void emitNotices(const Notices& notices);

    // These run with the mutex already held (or need none) and never take it.
    bool createTables();
    WriteResult addTransactionUnlocked(const WalletTx& tx, Notices& notices);
    WriteResult updateTransactionUnlocked(const QString& txid, const WalletTx& tx, Notices& notices);
    WriteResult addLedgerEntryUnlocked(const LedgerEntry& entry, Notices& notices);
    WriteResult deleteLedgerEntryUnlocked(qint64 entryId, Notices& notices);
    WriteResult applyLedgerMoveUnlocked(const LedgerMove& move, Notices& notices);
    // Runs the writes inside one savepoint: kept when all of them are
    // written, rolled back otherwise; the notices go out after the release.
    // The two texts lead the warnings when the savepoint cannot be opened or
    // released.
    WriteResult inOneUnit(const std::function<WriteResult(Notices&)>& writes,
                          const char* beginFailure = "Failed to begin transaction:",
                          const char* commitFailure = "Failed to commit transaction:");
    WalletTx getTransactionUnlocked(const QString& txid) const;
    // The stored state of a row; empty when there is no such row or the read failed.
    std::optional<QString> storedStateUnlocked(const QString& txid) const;
    static qint64 getCurrentTimestamp();
    bool checkBalanceInvariant(const LedgerEntry& entry) const;
    qint64 getBalanceUnlocked(const QString& accountId, const QString& asset) const;

    // Statements are prepared once per connection and reused: preparing one
    // costs more than running most of them. A statement whose preparation
    // failed (connection not open, table missing) keeps that error and is
    // prepared again on its next use.
    struct Statement
    {
        // Absent until initialize() has registered the connection: a query
        // made on an invalid handle would run on the application's default
        // connection instead.
        std::optional<QSqlQuery> query;
        bool prepared = false;
    };
    using Bindings = QList<std::pair<QString, QVariant>>;
    // Const so that reads can prepare theirs: the cache is no part of the
    // database's observable state.
    Statement& statement(const char* sql) const;
    static bool run(Statement& s, const Bindings& bindings = {});
    static QString errorText(const Statement& s);
    static void finish(Statement& s);

    QString dbPath;
    QSqlDatabase db;
    qint64 stateVersion = 0;
    mutable QMutex mutex;
    QString connectionName;
    mutable std::unordered_map<const char*, std::unique_ptr<Statement>> statements; // keyed by the SQL text's address
};
