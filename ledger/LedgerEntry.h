#pragma once

#include <QString>
#include <QtGlobal>

// One posting of the balance ledger. Balances are never stored: they are sums
// of these deltas per account, asset and type.
struct LedgerEntry
{
    qint64 entryId = 0; // assigned by SQLite; ignored on insert
    QString txid;       // must name a wallet_tx row while foreign keys are enforced
    QString accountId;  // the ledger is keyed by local account id, not by address
    QString asset;
    QString type;     // AVAILABLE, PENDING_IN, PENDING_OUT or FEE_RESERVED
    qint64 delta = 0; // credits positive, reservations negative
    qint64 stateVersion = 0;
    qint64 createdAt = 0; // ms since the epoch, UTC
};
