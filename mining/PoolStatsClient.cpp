/*
 * Fetches pool statistics over HTTP GET from one base URL and turns the JSON replies into plain
 * structs handed to callbacks. Each fetch goes through requestJson, which sends the request and,
 * when it finishes, parses the body. A network error or an unparsable body reaches the fetch
 * wrapper as ok false, which passes on nullopt or an empty string. The parsing helpers are static
 * and lenient: a missing or malformed field reads as zero through asNum. Replies stay children of
 * the network manager until deleted, which is what outstandingReplies counts and what the
 * destructor disconnects.
 */
#include "mining/PoolStatsClient.h"

#include "rpc/Amount.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <cmath>

const char* const PoolStatsClient::StatusPath = "/api/mining/status";
const char* const PoolStatsClient::MinersPath = "/api/miners";
const char* const PoolStatsClient::UvoStatsPath = "/api/uvo/stats";
const char* const PoolStatsClient::PoolListPath = "/api/uvo/pool/list";

PoolStatsClient::PoolStatsClient(const QString& baseUrl, QObject* parent)
    : QObject(parent), networkManager(new QNetworkAccessManager(this)), base(baseUrl)
{
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
}

PoolStatsClient::~PoolStatsClient()
{
    // The manager aborts what is left when it goes; nobody may hear of those.
    for (QNetworkReply* reply : networkManager->findChildren<QNetworkReply*>())
        reply->disconnect(this);
}

QString PoolStatsClient::host() const
{
    return QUrl(base).host();
}

int PoolStatsClient::outstandingReplies() const
{
    // A finished reply is only deleted later by the event loop, so for a while the count still
    // includes replies whose callback has already run.
    return int(networkManager->findChildren<QNetworkReply*>().size());
}

void PoolStatsClient::requestJson(const QString& path, std::function<void(const QJsonDocument&, bool ok)> callback)
{
    QNetworkRequest request{QUrl(base + path)};
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("VelmoraMiner/1.0"));
    // Redirects are followed, except one that would go from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = networkManager->get(request);
    // The lambda captures only the reply and the callback, not this; with this as context, the
    // connection is dropped if the client is destroyed first.
    connect(reply, &QNetworkReply::finished, this, [reply, callback = std::move(callback)] {
        std::optional<QJsonDocument> document;
        if (reply->error() == QNetworkReply::NoError)
            document = documentFromBody(reply->readAll());
        // deleteLater, not delete, because this runs inside the reply's own finished signal.
        reply->deleteLater();
        // A failed request and an unparsable body look the same to the callback: an empty document
        // with ok false.
        callback(document.value_or(QJsonDocument()), document.has_value());
    });
}

void PoolStatsClient::fetchMiningStatus(std::function<void(std::optional<PoolMiningStatus>)> callback)
{
    requestJson(QString::fromLatin1(StatusPath), [callback = std::move(callback)](const QJsonDocument& d, bool ok) {
        callback(ok ? std::optional<PoolMiningStatus>(miningStatusFrom(d)) : std::nullopt);
    });
}

void PoolStatsClient::fetchMiners(std::function<void(std::optional<PoolMiners>)> callback)
{
    requestJson(QString::fromLatin1(MinersPath), [callback = std::move(callback)](const QJsonDocument& d, bool ok) {
        callback(ok ? std::optional<PoolMiners>(minersFrom(d)) : std::nullopt);
    });
}

void PoolStatsClient::fetchUvoStats(std::function<void(std::optional<PoolUvoStats>)> callback)
{
    requestJson(QString::fromLatin1(UvoStatsPath), [callback = std::move(callback)](const QJsonDocument& d, bool ok) {
        callback(ok ? std::optional<PoolUvoStats>(uvoStatsFrom(d)) : std::nullopt);
    });
}

void PoolStatsClient::fetchTrainingPoolId(std::function<void(const QString&)> callback)
{
    requestJson(QString::fromLatin1(PoolListPath), [callback = std::move(callback)](const QJsonDocument& d, bool ok) {
        callback(ok ? trainingPoolIdFrom(d) : QString());
    });
}

std::optional<QJsonDocument> PoolStatsClient::documentFromBody(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // Only a body that fails to parse is rejected; a valid JSON array passes, and the parsers'
    // document.object() then yields an empty object, so every field reads as zero.
    if (document.isNull())
        return std::nullopt;
    return document;
}

// Accepts JSON numbers and numeric strings with spaces trimmed; any other type, or missing, gives
// 0. " 12.5 " gives 12.5, "abc" gives 0.
double PoolStatsClient::asNum(const QJsonValue& value)
{
    double number = 0.0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        number = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            number = 0.0;
    }
    // The text conversion also reads "nan" and "inf": no number a card can
    // show or ease towards.
    return std::isfinite(number) ? number : 0.0;
}

PoolMiningStatus PoolStatsClient::miningStatusFrom(const QJsonDocument& document)
{
    const QJsonObject root = document.object();
    const QJsonObject accounting =
        root.value(QStringLiteral("health")).toObject().value(QStringLiteral("accounting")).toObject();
    PoolMiningStatus status;
    status.poolHashrate = asNum(root.value(QStringLiteral("pool_hashrate")));
    status.acceptedBlocks = asNum(accounting.value(QStringLiteral("accepted_blocks")));
    status.acceptedShares = asNum(accounting.value(QStringLiteral("accepted_shares")));
    status.paidOutVlm = Amount::toVlm(asNum(accounting.value(QStringLiteral("paid_out_total"))));
    // Left at its default unless the key is present, so a missing field stays distinguishable from
    // a reported zero.
    if (accounting.contains(QStringLiteral("workers_with_balance")))
        status.workersWithBalance = asNum(accounting.value(QStringLiteral("workers_with_balance")));
    return status;
}

PoolMiners PoolStatsClient::minersFrom(const QJsonDocument& document)
{
    const QJsonArray items = document.object().value(QStringLiteral("items")).toArray();
    PoolMiners miners;
    // Counts every array item, including the non-objects skipped below, so it can exceed the
    // number of entries.
    miners.itemCount = int(items.size());
    for (const QJsonValue& value : items) {
        if (!value.isObject())
            continue;
        const QJsonObject item = value.toObject();
        PoolMinerEntry entry;
        const QJsonValue address = item.value(QStringLiteral("address"));
        const QJsonValue workerId = item.value(QStringLiteral("worker_id"));
        if (address.isString())
            entry.address = address.toString();
        if (workerId.isString())
            entry.workerId = workerId.toString();
        entry.hashrate = asNum(item.value(QStringLiteral("hashrate_1h")));
        // A missing or zero one-hour rate falls back to the fifteen-minute rate.
        if (entry.hashrate == 0)
            entry.hashrate = asNum(item.value(QStringLiteral("hashrate_15m")));
        miners.entries.append(entry);
    }
    return miners;
}

PoolUvoStats PoolStatsClient::uvoStatsFrom(const QJsonDocument& document)
{
    const QJsonObject root = document.object();
    PoolUvoStats stats;
    stats.contributors = asNum(root.value(QStringLiteral("contributors")));
    stats.trainingRuns = asNum(root.value(QStringLiteral("training_runs_total")));
    stats.verifiedJobs = asNum(root.value(QStringLiteral("jobs_verified")));
    return stats;
}

QString PoolStatsClient::trainingPoolIdFrom(const QJsonDocument& document)
{
    const QJsonArray pools = document.object().value(QStringLiteral("pools")).toArray();
    if (pools.isEmpty())
        return QString();
    // Only the first pool is read; an id that fails acceptablePoolId gives the same empty string
    // as a failed request.
    const QString id = pools.first().toObject().value(QStringLiteral("pool_id")).toString();
    return acceptablePoolId(id) ? id : QString();
}

double PoolStatsClient::ownHashrate(const PoolMiners& miners, const QString& miningAddress)
{
    // An empty address would match entries whose address or worker id is also empty, so it returns
    // 0 at once.
    if (miningAddress.isEmpty())
        return 0;
    for (const PoolMinerEntry& entry : miners.entries) {
        // The first entry matching on either field wins; later duplicates are ignored.
        if (entry.address == miningAddress || entry.workerId == miningAddress)
            return entry.hashrate;
    }
    return 0;
}

bool PoolStatsClient::acceptablePoolId(const QString& id)
{
    // Rejects an empty id, one starting with '-', or one with a control or whitespace character
    // anywhere; "pool 1" and "-x" fail, "pool-1" passes.
    if (id.isEmpty() || id.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : id) {
        if (c.category() == QChar::Other_Control || c.isSpace())
            return false;
    }
    return true;
}
