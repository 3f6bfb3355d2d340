#pragma once

#include "ledger/LedgerEntry.h"
#include "ledger/LedgerMove.h"
#include "ledger/WalletTx.h"

#include <QList>
#include <QString>
#include <QtGlobal>

class WalletDatabase;

// How an outcome reaches the activity database: the transaction records and
// ledger entries the send tab, the transaction monitor and the reconciliation
// job write. Each rule lives here once, so every writer stores the same rows.
namespace LedgerPostings {

// The only asset the ledger keeps.
inline const QString Asset = QStringLiteral("VLM");

// What the runtime answered for a transfer it submitted, together with what
// the send tab kept of the request when the user confirmed it.
struct Submission
{
    QString hash;
    QString accountId;
    QString toAddress;
    qint64 amount = 0;     // base units
    qint64 feeReserve = 0; // base units
    QString recordStatus;  // the runtime's wallet record status, as it came
    bool mempoolAdmitted = false;
    QString rawTransactionHex; // optionally led by "0x"
};

// The wallet_tx row of a submission, first seen and last updated at `now`.
// A record status that says the transfer is in a block already, read
// through the same word table as the node's status replies, confirms it.
WalletTx submittedRecord(const Submission& submission, qint64 now);
// Inserts the row of a submission and, unless it is confirmed already, the
// PENDING_OUT and FEE_RESERVED reservations, in one unit: the row and its
// reservations are stored together or not at all. The database reports its
// own failures.
bool recordSubmission(WalletDatabase& db, const Submission& submission, qint64 now);

// One entry of the ledger's asset.
LedgerEntry entry(const QString& txid, const QString& accountId, const QString& type, qint64 delta,
                  qint64 stateVersion, qint64 createdAt);
// One entry stamped with the database's next state version.
LedgerEntry stamped(WalletDatabase& db, const QString& txid, const QString& accountId, const QString& type,
                    qint64 delta, qint64 createdAt);
// Posts one entry stamped with the database's next state version.
bool post(WalletDatabase& db, const QString& txid, const QString& accountId, const QString& type, qint64 delta,
          qint64 createdAt);

// The postings below carry no state version: the database gives each its
// version when it writes them with their row.

// The reservations of a new outgoing transfer: PENDING_OUT (-amount), then
// FEE_RESERVED (-fee).
QList<LedgerEntry> outgoingReservations(const QString& txid, const QString& accountId, qint64 amount, qint64 fee,
                                        qint64 createdAt);
// Whichever of the two reservations this account does not hold for the
// transfer yet; an amount or fee of 0 gets none. Nothing for an empty account.
LedgerMove missingOutgoingReservation(WalletDatabase& db, const QString& txid, const QString& accountId,
                                      qint64 amount, qint64 fee, qint64 createdAt);
// The deletion of the transfer's reservations held by the account, or by
// every account when it is empty; other entries stay.
LedgerMove outgoingReservationRelease(WalletDatabase& db, const QString& txid, const QString& accountId);

// Reconciliation adjustments of one run share one transaction id, and a
// settled row under it that carries no value, so that the ledger's foreign
// key accepts them.
QString adjustmentTxid(const QString& runId);
WalletTx adjustmentRecord(const QString& runId, qint64 now);

} // namespace LedgerPostings
