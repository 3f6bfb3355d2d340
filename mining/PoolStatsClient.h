#pragma once

#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QNetworkAccessManager;

// What the mining status reply says ("/api/mining/status").
struct PoolMiningStatus
{
    double poolHashrate = 0;
    double acceptedBlocks = 0;
    double acceptedShares = 0;
    double paidOutVlm = 0; // "paid_out_total" in VLM; the reply gives base units
    // Only when the reply's accounting holds "workers_with_balance".
    std::optional<double> workersWithBalance;
};

// One object of the miners reply's "items".
struct PoolMinerEntry
{
    QString address;  // empty unless the item's "address" is text
    QString workerId; // empty unless the item's "worker_id" is text
    double hashrate = 0; // "hashrate_1h", or "hashrate_15m" when that reads as 0
};

// The miners reply ("/api/miners").
struct PoolMiners
{
    int itemCount = 0; // every element of "items", objects or not
    QList<PoolMinerEntry> entries;
};

// The UVO statistics reply ("/api/uvo/stats").
struct PoolUvoStats
{
    double contributors = 0;
    double trainingRuns = 0;
    double verifiedJobs = 0;
};

// The mining pool's HTTP statistics service: GET requests of the pool's base
// URL plus a path, each answered through a callback with the reply read into
// a record. The static functions are the whole reading of the replies and
// touch no network.
class PoolStatsClient : public QObject
{
    Q_OBJECT

public:
    static const char* const StatusPath;
    static const char* const MinersPath;
    static const char* const UvoStatsPath;
    static const char* const PoolListPath;

    PoolStatsClient(const QString& baseUrl, QObject* parent);
    ~PoolStatsClient() override;

    // Without a trailing slash.
    QString baseUrl() const { return base; }
    QString host() const;
    // Replies sent and not yet handled.
    int outstandingReplies() const;

    // A failed exchange, an HTTP error or a body that is no JSON document gives ok = false
    // and an empty document. A reply still on its way when the client goes is never handled.
    void requestJson(const QString& path, std::function<void(const QJsonDocument&, bool ok)> callback);

    void fetchMiningStatus(std::function<void(std::optional<PoolMiningStatus>)> callback);
    void fetchMiners(std::function<void(std::optional<PoolMiners>)> callback);
    void fetchUvoStats(std::function<void(std::optional<PoolUvoStats>)> callback);
    // The training pool to join: empty when the list failed or names none that can be used.
    void fetchTrainingPoolId(std::function<void(const QString&)> callback);

    // --- the replies read, without a network ---

    // The success rule for a body: a JSON document that is not null.
    static std::optional<QJsonDocument> documentFromBody(const QByteArray& body);
    // A JSON number as it is, a JSON string read as a number (blanks around
    // ignored, 0 when it is none), anything else 0. A value that is not
    // finite ("nan", "inf") is no number either: 0.
    static double asNum(const QJsonValue& value);
    // An array document reads as an empty object.
    static PoolMiningStatus miningStatusFrom(const QJsonDocument& document);
    static PoolMiners minersFrom(const QJsonDocument& document);
    static PoolUvoStats uvoStatsFrom(const QJsonDocument& document);
    // The text "pool_id" of the first element of "pools", when it is a usable id.
    static QString trainingPoolIdFrom(const QJsonDocument& document);
    // The first entry whose address or worker id equals `miningAddress`
    // exactly; 0 without one (an empty address matches nothing).
    static double ownHashrate(const PoolMiners& miners, const QString& miningAddress);
    // The pool's reply names the pool the training worker joins, and it lands
    // on the worker's command line: an id that could pass for an option, or
    // that carries blanks or control characters, is no pool id.
    static bool acceptablePoolId(const QString& id);

private:
    QNetworkAccessManager* networkManager = nullptr;
    QString base;
};
