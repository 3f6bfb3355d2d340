#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

// One row of wallet_tx. A record with an empty txid stands for "no such row",
// which is what the reads hand back when nothing is stored under a hash.
struct WalletTx
{
    QString txid;
    QString direction; // "in", "out" or "self"
    QString fromAccountId;
    QString toAddress;
    qint64 amount = 0;       // base units
    qint64 fee = 0;          // fee reserve in base units
    QString state;           // one of the TxState words
    qint64 firstSeenAt = 0;  // ms since the epoch, UTC
    qint64 lastUpdateAt = 0; // ms since the epoch, UTC; always set by the caller
    QString blockHash;
    qint64 blockHeight = -1; // -1 while no block includes it
    int confirmations = 0;
    QByteArray rawTx;
    QString failureReason;
};

Q_DECLARE_METATYPE(WalletTx)
