#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

#include <optional>

class QJsonObject;
class VelmoraRpcClient;

// The gas price of a transfer: the node's minimum gas price (the base fee),
// cached for a while, 1 when the node cannot tell, scaled by a fee tier.
// Called on the main thread; the base fee is fetched in a short nested wait.
class FeeEstimator : public QObject
{
    Q_OBJECT

public:
    enum FeeTier
    {
        Slow = 0,
        Normal = 1,
        Fast = 2
    };
    Q_ENUM(FeeTier)

    FeeEstimator(VelmoraRpcClient* client, QObject* parent = nullptr);

    // What a price or fee that does not fit in 64 bits gives. Every real
    // price is at least 1, since the base fee is.
    static constexpr qint64 NoPrice = 0;

    // The base fee times the tier's factor; NoPrice past 64 bits.
    qint64 getGasPrice(FeeTier tier);
    // The tier's price from the cached base fee (1 when nothing is cached),
    // without asking the node: for callers that must not wait, such as a
    // screen being built before the event loop runs. NoPrice past 64 bits.
    qint64 cachedGasPrice(FeeTier tier) const;
    qint64 getBaseFee();
    bool isCacheValid() const;
    void refreshBaseFee();
    // The tier's price times the gas units (at least one); NoPrice past 64
    // bits.
    qint64 calculateFee(FeeTier tier, qint64 gasUnits);
    static QString formatFee(qint64 wei);
    static QString formatFeeVLM(qint64 baseUnits);
    void setCacheDuration(int seconds);
    qint64 getCurrentTimestamp() const;

    // How long a refresh waits for the node.
    static constexpr int RefreshTimeoutMs = 5000;

    // The price a node object holds under "min_gas_price" or "minGasPrice";
    // nothing unless it is above 0. Numbers are clamped to the signed 64-bit
    // range before conversion.
    static std::optional<qint64> priceIn(const QJsonObject& object);

Q_SIGNALS:
    void baseFeeUpdated(qlonglong newBaseFee);
    void error(const QString& message);

private:
    void failRefresh(const QString& message);

    VelmoraRpcClient* client = nullptr;
    qint64 baseFee = 0;
    qint64 lastUpdateSecs = 0;
    int cacheDurationSecs = 60;
    QString lastError;
    mutable QMutex mutex;
};
