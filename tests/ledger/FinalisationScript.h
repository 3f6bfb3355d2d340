#pragma once

#include "ledger/LedgerPostings.h"
#include "ledger/TransactionMonitor.h"
#include "ledger/TxState.h"
#include "ledger/WalletDatabase.h"
#include "localnet/LocalNode.h"
#include "rpc/VelmoraRpcClient.h"

#include <QJsonObject>
#include <QMetaObject>
#include <QString>

// What the finalisation kill test shares with the process it kills: an
// incoming transfer mined in block 5 and held as a pending credit, and a
// node that answers for it with the head at 14, ten confirmations.
namespace FinalisationScript {

inline const QString Hash = QStringLiteral("0xf1a1");
inline const QString Account = QStringLiteral("acct-1");
inline constexpr qint64 Amount = 250;
inline constexpr qint64 BlockHeight = 5;
inline const QString BlockHash = QStringLiteral("0xb5");

// The row and its credit as the monitor leaves them once the transfer is mined.
inline bool seed(WalletDatabase& db)
{
    WalletTx tx;
    tx.txid = Hash;
    tx.direction = TxDirection::In;
    tx.fromAccountId = Account;
    tx.toAddress = QStringLiteral("velm1recipient");
    tx.amount = Amount;
    tx.fee = 21;
    tx.state = TxState::Confirmed;
    tx.firstSeenAt = tx.lastUpdateAt = 1000;
    tx.blockHeight = BlockHeight;
    tx.blockHash = BlockHash;
    tx.confirmations = 1;
    return db.addTransaction(tx) &&
           LedgerPostings::post(db, Hash, Account, LedgerEntryType::PendingIn, Amount, 1000);
}

inline void answer(LocalNode& node)
{
    node.setResult(QStringLiteral("tx.getStatus"), QJsonObject{{"status", "confirmed"},
                                                               {"included_height", BlockHeight},
                                                               {"included_in_block_hash", BlockHash}});
    node.setResult(QStringLiteral("chain.getHead"),
                   QJsonObject{{"height", BlockHeight + 9}, {"hash", "0xb14"}});
    node.setResult(QStringLiteral("chain.getBlockByNumber"), QJsonObject{{"hash", BlockHash}});
}

// One pass of a monitor started afresh on the database file, as after a restart.
inline bool runMonitorOn(const QString& path)
{
    LocalNode node;
    if (!node.listen())
        return false;
    answer(node);
    VelmoraRpcClient client;
    client.setEndpoint(node.url());
    client.setRetryPolicy(0, 0);
    WalletDatabase db(path);
    if (!db.initialize())
        return false;
    TransactionMonitor monitor(&client, &db);
    monitor.start();
    QMetaObject::invokeMethod(&monitor, "onPollTimer", Qt::DirectConnection);
    monitor.stop();
    return true;
}

} // namespace FinalisationScript
