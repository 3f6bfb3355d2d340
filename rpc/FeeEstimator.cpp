/*
 * Keeps a base fee read from the node's chain parameters and derives tier prices and fees from it.
 * getBaseFee refreshes the cached value when it is unset or older than the cache duration,
 * blocking in a nested event loop until the node answers or RefreshTimeoutMs passes. A failure
 * stores 1 with a fresh timestamp, so the fallback is cached too. baseFee and lastUpdateSecs are
 * shared under the mutex, which is released while the node is asked. Products past 64 bits give
 * NoPrice rather than a clamped value.
 */
#include "rpc/FeeEstimator.h"

#include "rpc/Amount.h"
#include "rpc/BoundedText.h"
#include "rpc/NodeNumber.h"
#include "rpc/RpcReply.h"
#include "rpc/VelmoraRpcClient.h"

#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {

constexpr qint64 kMaxFee = std::numeric_limits<qint64>::max();

// A price or fee past 64 bits is no price: held at the largest value, it
// would pass for a real one (and could equal a balance held there too).
qint64 productOrNone(qint64 a, qint64 b)
{
    // Example: 10 × 5 gives 50; a product past the qint64 range, such as 2^62 × 5, gives NoPrice.
    qint64 product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return FeeEstimator::NoPrice;
    return product;
}

qint64 tierFactor(FeeEstimator::FeeTier tier)
{
    switch (tier) {
    case FeeEstimator::Slow:
        return 1;
    case FeeEstimator::Normal:
        return 2;
    case FeeEstimator::Fast:
        return 5;
    }
    return 1;
}

std::optional<qint64> priceValue(const QJsonValue& value)
{
    if (value.isDouble()) {
        // toInteger returns the given default when the double is no exact integer in range; the
        // default is qint64's minimum, so a real minimum is told apart by comparing the doubles.
        const qint64 exact = value.toInteger(std::numeric_limits<qint64>::min());
        if (exact != std::numeric_limits<qint64>::min() || value.toDouble() == double(exact))
            return exact;
        const double d = value.toDouble();
        if (std::isnan(d))
            return std::nullopt;
        // From 2^63 on the price is held at the top of the range, which priceIn accepts as
        // positive; below it a fraction truncates, 7.8 giving 7.
        if (d >= 9223372036854775808.0)
            return kMaxFee;
        if (d <= -9223372036854775808.0)
            return std::numeric_limits<qint64>::min();
        return qint64(d);
    }
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        const bool hex = text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X"));
        quint64 parsed = 0;
        // Text must be plain digits after an optional "0x" or "0X"; a value above qint64's maximum
        // is refused rather than held.
        if (!NodeNumber::parseDigits(hex ? text.mid(2) : text, hex ? 16 : 10, &parsed)
            || parsed > quint64(kMaxFee))
            return std::nullopt;
        return qint64(parsed);
    }
    return std::nullopt;
}

} // namespace

FeeEstimator::FeeEstimator(VelmoraRpcClient* client, QObject* parent) : QObject(parent), client(client) {}

qint64 FeeEstimator::getCurrentTimestamp() const
{
    return QDateTime::currentSecsSinceEpoch();
}

bool FeeEstimator::isCacheValid() const
{
    QMutexLocker lock(&mutex);
    // A zero fee means no value has been stored yet, so the cache is invalid whatever the time.
    return baseFee != 0 && getCurrentTimestamp() - lastUpdateSecs < cacheDurationSecs;
}

void FeeEstimator::setCacheDuration(int seconds)
{
    QMutexLocker lock(&mutex);
    cacheDurationSecs = seconds;
}

qint64 FeeEstimator::getBaseFee()
{
    QMutexLocker lock(&mutex);
    if (baseFee == 0 || getCurrentTimestamp() - lastUpdateSecs >= cacheDurationSecs) {
        // Never held while the node is asked.
        lock.unlock();
        refreshBaseFee();
        lock.relock();
    }
    return baseFee;
}

qint64 FeeEstimator::getGasPrice(FeeTier tier)
{
    // An unset fee counts as 1. Example: a base fee of 10 gives 20 at Normal and 50 at Fast.
    return productOrNone(qMax<qint64>(getBaseFee(), 1), tierFactor(tier));
}

qint64 FeeEstimator::cachedGasPrice(FeeTier tier) const
{
    // Never asks the node: whatever is cached is used, stale or unset.
    qint64 cached = 0;
    {
        QMutexLocker lock(&mutex);
        cached = baseFee;
    }
    return productOrNone(qMax<qint64>(cached, 1), tierFactor(tier));
}

qint64 FeeEstimator::calculateFee(FeeTier tier, qint64 gasUnits)
{
    const qint64 price = getGasPrice(tier);
    // Gas below 1 counts as 1. Example: base fee 10, Normal, 21000 gas gives 20 × 21000 = 420000.
    return price == NoPrice ? NoPrice : productOrNone(price, qMax<qint64>(gasUnits, 1));
}

std::optional<qint64> FeeEstimator::priceIn(const QJsonObject& object)
{
    // The snake-case key is tried first; a zero, negative or unreadable value falls through to the
    // next key.
    for (const QLatin1String key : {QLatin1String("min_gas_price"), QLatin1String("minGasPrice")}) {
        const std::optional<qint64> price = priceValue(object.value(key));
        if (price && *price > 0)
            return price;
    }
    return std::nullopt;
}

void FeeEstimator::failRefresh(const QString& message)
{
    lastError = BoundedText::shown(message);
    {
        QMutexLocker lock(&mutex);
        // The fallback of 1 is stamped as fresh, so getBaseFee does not ask the node again until
        // the cache duration passes.
        baseFee = 1;
        lastUpdateSecs = getCurrentTimestamp();
    }
    Q_EMIT error(lastError);
}

void FeeEstimator::refreshBaseFee()
{
    if (!client) {
        failRefresh(QStringLiteral("RPC client not available"));
        return;
    }
    QPointer<RpcReply> reply = client->getChainParams();
    if (!reply) {
        failRefresh(QStringLiteral("Failed to create RPC request"));
        return;
    }

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(reply.data(), &RpcReply::finished, &loop, &QEventLoop::quit);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(RefreshTimeoutMs);
    // The reply may already be done, its finished signal then gone; the loop runs only while it is
    // still out.
    if (!reply->done)
        loop.exec();

    // Either the timer ended the wait or the reply was deleted while the loop ran, which the
    // QPointer shows as null.
    if (!reply || !reply->done) {
        // Abandoned: deleting the reply cancels its remaining attempts.
        if (reply)
            reply->deleteLater();
        failRefresh(QStringLiteral("RPC request timed out"));
        return;
    }
    timer.stop();
    reply->deleteLater();

    if (reply->networkError != 0) {
        failRefresh(QStringLiteral("RPC error: ") + reply->errorMessage);
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply->responseBody);
    if (!document.isObject()) {
        failRefresh(QStringLiteral("Invalid JSON response"));
        return;
    }
    const QJsonObject object = document.object();
    if (object.contains(QStringLiteral("error"))) {
        failRefresh(
            QStringLiteral("RPC error: ") +
            object.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString());
        return;
    }

    // Stays 1 when the result holds no usable price; such a reply still counts as a successful
    // refresh and clears lastError.
    qint64 fee = 1;
    const QJsonValue result = object.value(QStringLiteral("result"));
    if (result.isObject()) {
        const QJsonObject params = result.toObject();
        std::optional<qint64> price = priceIn(params);
        // Top-level keys win; otherwise block, mempool and fees are searched in that order, the
        // first section with a positive price ending the search.
        for (const QLatin1String section :
             {QLatin1String("block"), QLatin1String("mempool"), QLatin1String("fees")}) {
            if (price)
                break;
            const QJsonValue inner = params.value(section);
            if (inner.isObject())
                price = priceIn(inner.toObject());
        }
        if (price)
            fee = *price;
    }

    qint64 stored = 0;
    {
        QMutexLocker lock(&mutex);
        baseFee = qMax<qint64>(fee, 1);
        lastUpdateSecs = getCurrentTimestamp();
        stored = baseFee;
        lastError.clear();
        qDebug() << "Base fee updated:" << stored << "wei";
    }
    // Emitted outside the lock, so a connected slot may call back into the estimator.
    Q_EMIT baseFeeUpdated(stored);
}

QString FeeEstimator::formatFee(qint64 wei)
{
    // Chosen by magnitude: 1500 reads "1.500 kwei", 2500000 "2.500 mwei"; negatives fall into this
    // first case.
    if (wei <= 999)
        return QStringLiteral("%1 wei").arg(wei);
    if (wei <= 999999)
        return QStringLiteral("%1 kwei").arg(QString::number(double(wei) / 1000.0, 'f', 3));
    if (wei <= 999999999)
        return QStringLiteral("%1 mwei").arg(QString::number(double(wei) / 1000000.0, 'f', 3));
    return QStringLiteral("%1 gwei").arg(QString::number(double(wei) / 1000000000.0, 'f', 6));
}

QString FeeEstimator::formatFeeVLM(qint64 baseUnits)
{
    // All nine decimals: 1500000000 base units give "1.500000000 VLM".
    return Amount::withUnit(Amount::exact(baseUnits));
}
