#pragma once

#include "rpc/Balance.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <optional>

class QJsonValue;
class RpcReply;
class VelmoraRpcClient;

// Keeps the last known balance of every tracked address and the node's sync
// state, polling the node on a timer. Main thread only.
class BalanceTracker : public QObject
{
    Q_OBJECT

public:
    BalanceTracker(VelmoraRpcClient* client, QObject* parent = nullptr);

    void startTracking(const QList<QString>& addresses);
    void stopTracking();
    // One poll now, while tracking. An address whose request is still out is
    // asked once more as soon as that answer lands, unless the request was
    // sent in this same turn of the event loop (it already reads the node as
    // it is now, as after startTracking).
    void refresh();
    void setPollingInterval(int ms);
    int pollingInterval() const { return pollTimer.interval(); }

    QMap<QString, Balance> getBalances() const;
    Balance getBalance(const QString& address) const;

    // Each sends its request only when the previous one for the same thing
    // has answered: a slow node must not collect a backlog of rounds.
    void fetchSyncStatus();
    void fetchBalance(const QString& address);

    // The amount a "state.getBalance" result stands for, or nothing when it
    // stands for none. Node values are untrusted: a number below zero gives
    // 0, one beyond the unsigned 64-bit range nothing.
    static std::optional<quint64> parseAmount(const QJsonValue& result);

Q_SIGNALS:
    void balanceUpdated(const QString& address, const Balance& balance);
    void syncStatusChanged(bool syncing);
    void error(const QString& message);

private Q_SLOTS:
    void pollBalances();
    void handleBalanceReply();
    void handleSyncStatusReply();

private:
    VelmoraRpcClient* client = nullptr;
    QTimer pollTimer;
    QList<QString> trackedAddresses;
    QMap<QString, Balance> balances;
    bool tracking = false;
    bool syncing = false;
    QHash<QString, QPointer<RpcReply>> balanceRequests; // the last request per address
    QSet<QString> refreshOwed; // addresses a refresh found with an older request out
    QSet<QString> sentThisTurn; // emptied by turnTimer once the event loop runs again
    QTimer turnTimer;
    QPointer<RpcReply> syncRequest;
};
