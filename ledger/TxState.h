#pragma once

#include <QString>

// The words the activity database stores for a transaction's state, its
// direction and the type of a ledger entry. The schema's CHECK constraints
// and the balance queries spell the same words in their SQL text; a word
// changed here must change there too, or rows already stored stop matching.

// The states of a wallet_tx row.
namespace TxState {
inline const QString Created = QStringLiteral("CREATED");
inline const QString Signed = QStringLiteral("SIGNED");
inline const QString Broadcast = QStringLiteral("BROADCAST");
inline const QString Mempool = QStringLiteral("MEMPOOL");
inline const QString Confirmed = QStringLiteral("CONFIRMED");
inline const QString Final = QStringLiteral("FINAL");
inline const QString Dropped = QStringLiteral("DROPPED");
inline const QString Reorged = QStringLiteral("REORGED");
inline const QString Failed = QStringLiteral("FAILED");

// A row in one of these needs no more checks with the node.
inline bool isSettled(const QString& state)
{
    return state == Final || state == Dropped || state == Failed;
}
} // namespace TxState

// Whose side of a transfer a local account is on.
namespace TxDirection {
inline const QString In = QStringLiteral("in");
inline const QString Out = QStringLiteral("out");
inline const QString Self = QStringLiteral("self");
} // namespace TxDirection

// The types of a wallet_ledger_entry row.
namespace LedgerEntryType {
inline const QString Available = QStringLiteral("AVAILABLE");
inline const QString PendingIn = QStringLiteral("PENDING_IN");
inline const QString PendingOut = QStringLiteral("PENDING_OUT");
inline const QString FeeReserved = QStringLiteral("FEE_RESERVED");
} // namespace LedgerEntryType
