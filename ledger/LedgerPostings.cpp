/*
 * Builds the wallet_tx rows and ledger entries that record a transfer's life and a reconciliation
 * run. recordSubmission and post write to the database themselves. The reservation helpers only
 * return entries or a LedgerMove, which a caller writes together with its row. Reservations are
 * created with state version 0 so the database stamps them when it writes them, while stamped and
 * post take the next version at once.
 */
#include "ledger/LedgerPostings.h"

#include "ledger/TxState.h"
#include "ledger/TxStatusReply.h"
#include "ledger/WalletDatabase.h"

#include <QJsonValue>

namespace LedgerPostings {

namespace {

// A record status counts as confirmed only when its normalized word is one the node-status word
// table treats as mined, so both sources agree on what "in a block" means.
bool isConfirmedRecordStatus(const QString& recordStatus)
{
    return TxStatusReply::isMinedWord(TxStatusReply::normalizedWord(QJsonValue(recordStatus)));
}

// Confirmation outranks mempool admission; a transfer with neither is only Broadcast.
QString submittedState(bool confirmed, bool mempoolAdmitted)
{
    if (confirmed)
        return TxState::Confirmed;
    return mempoolAdmitted ? TxState::Mempool : TxState::Broadcast;
}

} // namespace

WalletTx submittedRecord(const Submission& submission, qint64 now)
{
    const bool confirmed = isConfirmedRecordStatus(submission.recordStatus);
    QString raw = submission.rawTransactionHex;
    // Only a lowercase "0x" lead is stripped, so that fromHex sees hex digits alone; for example
    // "0x0a1b" becomes "0a1b", which gives the bytes 0x0a 0x1b.
    if (raw.startsWith(QLatin1String("0x")))
        raw.remove(0, 2);

    WalletTx tx;
    tx.txid = submission.hash;
    tx.direction = TxDirection::Out;
    tx.fromAccountId = submission.accountId;
    tx.toAddress = submission.toAddress;
    tx.amount = submission.amount;
    // The row keeps the reserved fee, the same value the FEE_RESERVED entry holds back.
    tx.fee = submission.feeReserve;
    tx.state = submittedState(confirmed, submission.mempoolAdmitted);
    tx.firstSeenAt = now;
    tx.lastUpdateAt = now;
    // No block height is known at submission; a confirmed transfer starts at 1 confirmation, any
    // other at 0.
    tx.blockHeight = -1;
    tx.confirmations = confirmed ? 1 : 0;
    tx.rawTx = QByteArray::fromHex(raw.toLatin1());
    return tx;
}

bool recordSubmission(WalletDatabase& db, const Submission& submission, qint64 now)
{
    const WalletTx tx = submittedRecord(submission, now);
    // A transfer already in a block has nothing left to hold back.
    if (tx.state == TxState::Confirmed)
        return db.addTransaction(tx, {});
    // The reservations go in with state version 0, so the database stamps them as part of the same
    // write as the row.
    return db.addTransaction(tx, outgoingReservations(tx.txid, tx.fromAccountId, tx.amount, tx.fee, now));
}

LedgerEntry entry(const QString& txid, const QString& accountId, const QString& type, qint64 delta,
                  qint64 stateVersion, qint64 createdAt)
{
    LedgerEntry e;
    e.txid = txid;
    e.accountId = accountId;
    e.asset = Asset;
    e.type = type;
    e.delta = delta;
    e.stateVersion = stateVersion;
    e.createdAt = createdAt;
    return e;
}

LedgerEntry stamped(WalletDatabase& db, const QString& txid, const QString& accountId, const QString& type,
                    qint64 delta, qint64 createdAt)
{
    // Unlike the reservation helpers, the version is fetched here, before anything is written.
    return entry(txid, accountId, type, delta, db.nextStateVersion(), createdAt);
}

bool post(WalletDatabase& db, const QString& txid, const QString& accountId, const QString& type, qint64 delta,
          qint64 createdAt)
{
    return db.addLedgerEntry(stamped(db, txid, accountId, type, delta, createdAt));
}

QList<LedgerEntry> outgoingReservations(const QString& txid, const QString& accountId, qint64 amount, qint64 fee,
                                        qint64 createdAt)
{
    // Deltas are negative holds; an amount of 1500 and a fee of 20 give -1500 PENDING_OUT and -20
    // FEE_RESERVED.
    return {entry(txid, accountId, LedgerEntryType::PendingOut, -amount, 0, createdAt),
            entry(txid, accountId, LedgerEntryType::FeeReserved, -fee, 0, createdAt)};
}

LedgerMove missingOutgoingReservation(WalletDatabase& db, const QString& txid, const QString& accountId,
                                      qint64 amount, qint64 fee, qint64 createdAt)
{
    LedgerMove move;
    // Without an account, no reservation can be attributed, so the move stays empty.
    if (accountId.isEmpty())
        return move;
    bool hasPendingOut = false;
    bool hasFeeReserved = false;
    for (const LedgerEntry& held : db.getLedgerEntries(txid)) {
        // Other accounts' entries under the same transaction id do not count as this account's
        // holds.
        if (held.accountId != accountId)
            continue;
        if (held.type == LedgerEntryType::PendingOut)
            hasPendingOut = true;
        else if (held.type == LedgerEntryType::FeeReserved)
            hasFeeReserved = true;
    }
    // For example, an amount of 1000 with PENDING_OUT already held and a fee of 0 yields an empty
    // move; a reservation that already exists is never posted twice.
    if (amount > 0 && !hasPendingOut)
        move.postings.append(entry(txid, accountId, LedgerEntryType::PendingOut, -amount, 0, createdAt));
    if (fee > 0 && !hasFeeReserved)
        move.postings.append(entry(txid, accountId, LedgerEntryType::FeeReserved, -fee, 0, createdAt));
    return move;
}

LedgerMove outgoingReservationRelease(WalletDatabase& db, const QString& txid, const QString& accountId)
{
    LedgerMove move;
    for (const LedgerEntry& held : db.getLedgerEntries(txid)) {
        if (held.type != LedgerEntryType::PendingOut && held.type != LedgerEntryType::FeeReserved)
            continue;
        // An empty account id matches every holder; entries of other types are never removed.
        if (accountId.isEmpty() || held.accountId == accountId)
            move.removals.append(held.entryId);
    }
    return move;
}

QString adjustmentTxid(const QString& runId)
{
    // For example, run "abc" gives "reconcile-abc", so every adjustment of that run refers to one
    // row.
    return QStringLiteral("reconcile-") + runId;
}

WalletTx adjustmentRecord(const QString& runId, qint64 now)
{
    WalletTx row;
    row.txid = adjustmentTxid(runId);
    row.direction = TxDirection::Self;
    row.fromAccountId = QStringLiteral(""); // empty text, not NULL: the row belongs to no account
    row.toAddress = QStringLiteral("");
    // A Final row with zero amount and fee moves no balance by itself; only the adjustment entries
    // under it do.
    row.state = TxState::Final;
    row.amount = 0;
    row.fee = 0;
    row.firstSeenAt = now;
    row.lastUpdateAt = now;
    row.blockHeight = -1;
    row.confirmations = 0;
    return row;
}

} // namespace LedgerPostings
