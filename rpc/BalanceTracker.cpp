/*
 * Polls a node for the balance of each tracked address and for its sync state, keeping the last
 * amounts in `balances` and signalling changes. startTracking or a timer tick runs pollBalances,
 * which sends at most one request per address and one sync request at a time. The reply handlers
 * parse the JSON, update the map and emit balanceUpdated, syncStatusChanged or error. refresh
 * marks addresses whose older request is still out in refreshOwed, and handleBalanceReply sends
 * their follow-up once that request answers.
 */
#include "rpc/BalanceTracker.h"

#include "rpc/BoundedText.h"
#include "rpc/NodeNumber.h"
#include "rpc/RpcReply.h"
#include "rpc/VelmoraRpcClient.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <cmath>

namespace {

// A reply is outstanding while its object lives and has not finished; once it is deleted the
// QPointer reads null and a new request may go out.
bool inFlight(const QPointer<RpcReply>& reply)
{
    return reply && !reply->done;
}

} // namespace

BalanceTracker::BalanceTracker(VelmoraRpcClient* client, QObject* parent) : QObject(parent), client(client)
{
    // Registered so a Balance can travel by value through queued signal connections.
    qRegisterMetaType<Balance>();
    pollTimer.setInterval(5000);
    pollTimer.setSingleShot(false);
    connect(&pollTimer, &QTimer::timeout, this, &BalanceTracker::pollBalances);
    // A zero-interval single shot fires once control returns to the event loop, so sentThisTurn
    // holds only addresses sent since the loop last ran; each fetchBalance restarts it.
    turnTimer.setSingleShot(true);
    turnTimer.setInterval(0);
    connect(&turnTimer, &QTimer::timeout, this, [this] { sentThisTurn.clear(); });
}

void BalanceTracker::startTracking(const QList<QString>& addresses)
{
    // Entries of addresses no longer tracked are kept; new addresses start at amount 0 until their
    // first reply.
    trackedAddresses = addresses;
    tracking = true;
    for (const QString& address : addresses) {
        if (!balances.contains(address)) {
            Balance entry;
            entry.address = address;
            balances.insert(address, entry);
        }
    }
    // Polls at once rather than after the first interval.
    pollBalances();
    pollTimer.start();
}

void BalanceTracker::stopTracking()
{
    tracking = false;
    pollTimer.stop();
    // Replies already out are still handled and stored; only their owed follow-ups are dropped,
    // and the guard in handleBalanceReply checks tracking as well.
    refreshOwed.clear();
}

void BalanceTracker::refresh()
{
    if (!tracking)
        return;
    // Asked for now, so not dropped like a timer round that finds the
    // request still out: kept until its answer lands.
    for (const QString& address : std::as_const(trackedAddresses)) {
        // Example: a timer round sent a request for A a second ago and it is still out, so A is
        // owed and asked again when that reply lands. Right after startTracking the request is
        // from this turn, so nothing is owed.
        if (inFlight(balanceRequests.value(address)) && !sentThisTurn.contains(address))
            refreshOwed.insert(address);
    }
    // pollBalances skips every in-flight address, so the owed set is what makes this refresh reach
    // those.
    pollBalances();
}

void BalanceTracker::setPollingInterval(int ms)
{
    // QTimer::setInterval restarts a running timer with the new interval.
    pollTimer.setInterval(ms);
}

QMap<QString, Balance> BalanceTracker::getBalances() const
{
    return balances;
}

Balance BalanceTracker::getBalance(const QString& address) const
{
    return balances.value(address, Balance());
}

void BalanceTracker::fetchSyncStatus()
{
    if (!client || inFlight(syncRequest))
        return;
    RpcReply* reply = client->getSyncStatus();
    syncRequest = reply;
    connect(reply, &RpcReply::finished, this, &BalanceTracker::handleSyncStatusReply);
}

void BalanceTracker::fetchBalance(const QString& address)
{
    if (!client || inFlight(balanceRequests.value(address)))
        return;
    // The address rides on the reply as a property, since the finished handler learns only the
    // sender.
    RpcReply* reply = client->getBalance(address, QStringLiteral("latest"));
    balanceRequests.insert(address, reply);
    sentThisTurn.insert(address);
    turnTimer.start();
    reply->setProperty("address", address);
    connect(reply, &RpcReply::finished, this, &BalanceTracker::handleBalanceReply);
}

void BalanceTracker::pollBalances()
{
    if (!client)
        return;
    fetchSyncStatus();
    for (const QString& address : trackedAddresses)
        fetchBalance(address);
}

std::optional<quint64> BalanceTracker::parseAmount(const QJsonValue& result)
{
    if (result.isString()) {
        const QString text = result.toString().trimmed();
        quint64 value = 0;
        // Only a lowercase "0x" prefix selects hex; any other text must be decimal digits as
        // NodeNumber reads them.
        const bool ok = text.startsWith(QLatin1String("0x")) ? NodeNumber::parseDigits(text.mid(2), 16, &value)
                                                             : NodeNumber::parseDigits(text, 10, &value);
        if (!ok)
            return std::nullopt;
        return value;
    }
    if (result.isDouble()) {
        // Integers that fit are exact; a fraction is truncated. A number
        // beyond the 64-bit range says no balance, like a text that does not
        // parse: clamped, it would show a figure the node never sent.
        if (const std::optional<qint64> exact = NodeNumber::wholeNumber(result))
            return quint64(*exact);
        // Reached for a number that was no whole number that fit: a fraction or a value past the
        // range.
        const double d = result.toDouble();
        if (std::isnan(d))
            return std::nullopt;
        if (d <= 0)
            return quint64(0);
        // 2^64, the first value a quint64 cannot hold; below it truncation keeps the whole part,
        // 2.9 giving 2.
        if (d >= 18446744073709551616.0)
            return std::nullopt;
        return quint64(d);
    }
    return std::nullopt;
}

void BalanceTracker::handleBalanceReply()
{
    auto* reply = qobject_cast<RpcReply*>(sender());
    if (!reply)
        return;
    // Deleted later, not now: its fields are still read below.
    reply->deleteLater();
    const QString address = reply->property("address").toString();
    // Removed only while this is still the address's latest request, so an older reply cannot
    // clear the record of a newer one that is out.
    if (balanceRequests.value(address) == reply)
        balanceRequests.remove(address);
    // After this answer is handled and its signals are out.
    const auto owed = qScopeGuard([this, address] {
        if (refreshOwed.remove(address) && tracking && trackedAddresses.contains(address))
            fetchBalance(address);
    });

    if (reply->networkError != 0) {
        qWarning() << "Balance fetch error for" << address << ":" << BoundedText::logged(reply->errorMessage);
        Q_EMIT error(BoundedText::shown(tr("Failed to fetch balance: %1").arg(reply->errorMessage)));
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply->responseBody);
    // A body that is no JSON object is only logged; the stored balance stays as it was.
    if (!document.isObject()) {
        qWarning() << "Invalid balance response for" << address;
        return;
    }
    const QJsonObject object = document.object();
    if (object.contains(QStringLiteral("error"))) {
        const QString message =
            object.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
        qWarning() << "RPC error:" << BoundedText::logged(message);
        Q_EMIT error(BoundedText::shown(message));
        return;
    }
    const std::optional<quint64> amount = parseAmount(object.value(QStringLiteral("result")));
    // A result that stands for no amount leaves the stored balance unchanged, without a signal.
    if (!amount)
        return;

    auto it = balances.find(address);
    if (it == balances.end()) {
        // A reply for an address never tracked: its entry still names it.
        Balance entry;
        entry.address = address;
        it = balances.insert(address, entry);
    }
    const quint64 previous = it->amount;
    it->amount = *amount;
    // The sync flag is stamped on every stored reply, but balanceUpdated goes out only when the
    // amount itself changed.
    it->syncing = syncing;
    if (*amount != previous)
        Q_EMIT balanceUpdated(address, *it);
}

void BalanceTracker::handleSyncStatusReply()
{
    auto* reply = qobject_cast<RpcReply*>(sender());
    if (!reply)
        return;
    reply->deleteLater();

    if (reply->networkError != 0) {
        qWarning() << "Sync status fetch error:" << BoundedText::logged(reply->errorMessage);
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply->responseBody);
    if (!document.isObject())
        return;
    const QJsonValue result = document.object().value(QStringLiteral("result"));
    // True or a progress object reads as syncing; false, null or anything else reads as not
    // syncing.
    const bool nowSyncing = (result.isBool() && result.toBool()) || result.isObject();
    if (nowSyncing == syncing)
        return;
    syncing = nowSyncing;
    Q_EMIT syncStatusChanged(syncing);
    // On a change each stored entry takes the new state, without a balanceUpdated per entry.
    for (Balance& entry : balances)
        entry.syncing = syncing;
}
