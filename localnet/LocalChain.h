#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

// The simulated chain behind LocalNode: accounts with balances and nonces, a
// mempool, blocks with hashes, transaction statuses up to finality, and the
// controls tests use to move it (blocks, drops, evictions, reorganisations).
// Not a consensus engine: the sender of a raw transaction is taken at its
// word, because signing belongs to the runtime this stands in front of.
class LocalChain
{
public:
    static constexpr int FinalityDepth = 10;

    enum class ReorgFate
    {
        Reinclude,       // the replacement block holds the same transactions
        ReturnToMempool, // they are pending again
        Drop,            // they are gone
    };

    struct Transaction
    {
        enum class Status
        {
            Pending,
            Included,
            Dropped,
            Evicted,
            Failed
        };
        QString hash;
        QString from;
        QString to;
        quint64 amount = 0;
        quint64 fee = 0;
        qint64 nonce = 0;
        QString dataHex;
        qint64 submittedAt = 0; // seconds since the epoch
        Status status = Status::Pending;
        qint64 height = -1;
        QString reason;
    };

    struct Block
    {
        qint64 height = 0;
        QString hash;
        QString parentHash;
        qint64 timestamp = 0;
        quint64 salt = 0; // changed by a reorganisation, so the hash changes
        QStringList transactions;
    };

    // The answer to one JSON-RPC call: a result, or an error code and message.
    struct Outcome
    {
        bool known = true; // false: no such method
        QJsonValue result;
        int errorCode = 0;
        QString errorMessage;
        bool isError() const { return errorCode != 0; }
    };

    LocalChain();

    // Every method of the node and the localnet.* controls.
    Outcome dispatch(const QString& method, const QJsonValue& params);

    int chainId() const { return 1; }
    void setSyncStatus(const QJsonValue& status) { syncStatus = status; }
    void setMinGasPrice(qint64 price) { minGasPrice = price; }
    qint64 minimumGasPrice() const { return minGasPrice; }

    // Addresses never seen before hold this much; 0 unless set.
    void setStartingBalance(quint64 amount) { startingBalance = amount; }
    quint64 balance(const QString& address) const;
    void setBalance(const QString& address, quint64 amount);
    qint64 nonce(const QString& address, bool includePending) const;

    qint64 headHeight() const { return blocks.size() - 1; }
    Block head() const { return blocks.last(); }
    const Block* blockAt(qint64 height) const;
    const Block* blockByHash(const QString& hash) const;

    // Mines n blocks; the first takes every admitted pending transaction.
    void advanceBlocks(int count);
    // Submits the hex of a compact JSON object {from,to,amount,fee,nonce[,data]}.
    Outcome submitRawTransaction(const QString& rawHex);
    bool dropTransaction(const QString& hash);
    bool evictTransaction(const QString& hash);
    // Gives the block at height (and every block above it) a new hash.
    bool replaceBlock(qint64 height, ReorgFate fate = ReorgFate::Reinclude);

    const Transaction* transaction(const QString& hash) const;
    QStringList mempool() const { return pending; }

    QJsonObject statusJson(const QString& hash) const;
    QJsonObject transactionJson(const Transaction& tx) const;
    QJsonObject blockJson(const Block& block, bool fullTransactions) const;
    QJsonArray transfersOf(const QString& address) const;

    static QString hashOf(const QByteArray& bytes);

private:
    bool removeFromMempool(const QString& hash, Transaction::Status status, const QString& reason);
    quint64 pendingSpend(const QString& address) const;
    quint64& account(const QString& address);
    void rehashFrom(qint64 height);
    void applyTransaction(Transaction& tx, qint64 height);
    void revertTransaction(const Transaction& tx);
    QString blockHash(const Block& block) const;
    qint64 confirmations(const Transaction& tx) const;
    QString statusWord(const Transaction& tx) const;
    qint64 nextTimestamp() const;

    QJsonValue syncStatus = false;
    qint64 minGasPrice = 1;
    quint64 startingBalance = 0;
    QHash<QString, quint64> balances;
    QHash<QString, Transaction> transactions;
    QHash<QString, QStringList> byAddress; // hashes sent or received, in arrival order
    QStringList pending;                   // arrival order
    QList<Block> blocks;
    quint64 reorgSalt = 0;
};
