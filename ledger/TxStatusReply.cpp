/*
 * Turns a node's transaction-status reply into a TxStatusReply. Status words in many spellings are
 * folded onto a small set, and the block hash and height are taken from whichever of several key
 * spellings is present. Numbers that may be huge, non-finite or sent as strings are clamped rather
 * than trusted. read() is the entry point and combines the static, stateless helpers below.
 * headHeight and confirmationCount serve the head-based confirmation count: they refuse heights
 * out of range and saturate instead of overflowing.
 */
#include "ledger/TxStatusReply.h"

#include "rpc/NodeNumber.h"

#include <QHash>
#include <QtNumeric>

#include <cmath>
#include <initializer_list>
#include <limits>

namespace {

// Node values are untrusted: a JSON number may be far outside 64 bits or not
// finite at all, and converting such a double to an integer is undefined.
qint64 saturatedInteger(double value, qint64 fallback)
{
    // NaN fails every comparison below and would reach the cast, so it has to be caught first.
    if (std::isnan(value))
        return fallback;
    // 2^63 is exact as a double, but qint64's maximum is not, so >= catches every value that would
    // round out of range; infinities land on these bounds too.
    constexpr double twoTo63 = 9223372036854775808.0;
    if (value >= twoTo63)
        return std::numeric_limits<qint64>::max();
    if (value < -twoTo63)
        return std::numeric_limits<qint64>::min();
    // For example, 12.9 becomes 12 and -3.7 becomes -3.
    return static_cast<qint64>(value); // truncates toward zero
}

int saturatedInt(qint64 value)
{
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// A key whose value is missing, not a string or empty passes on to the next key, so the order of
// `keys` decides which one wins; the result is empty when no key qualifies.
QString firstNonEmptyString(const QJsonObject& reply, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const QJsonValue value = reply.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty())
            return value.toString();
    }
    return {};
}

} // namespace

QString TxStatusReply::normalizedWord(const QJsonValue& value)
{
    if (!value.isString())
        return {};
    // Matching ignores case and surrounding spaces: " Mined " becomes "mined", which maps to
    // Confirmed.
    const QString raw = value.toString().trimmed().toLower();
    if (raw.isEmpty())
        return {};
    static const QHash<QString, QString> words = {
        {QStringLiteral("pending"), TxStatusWord::Pending},
        {QStringLiteral("pending_mempool"), TxStatusWord::Pending},
        {QStringLiteral("mempool_accepted"), TxStatusWord::Pending},
        {QStringLiteral("broadcast"), TxStatusWord::Pending},
        {QStringLiteral("confirmed"), TxStatusWord::Confirmed},
        {QStringLiteral("included"), TxStatusWord::Confirmed},
        {QStringLiteral("included_block"), TxStatusWord::Confirmed},
        {QStringLiteral("in_block_pending_confirm"), TxStatusWord::Confirmed},
        {QStringLiteral("instant_confirmed"), TxStatusWord::Confirmed},
        {QStringLiteral("mined"), TxStatusWord::Confirmed},
        {QStringLiteral("finalized"), TxStatusWord::Finalized},
        {QStringLiteral("final"), TxStatusWord::Finalized},
        {QStringLiteral("success"), TxStatusWord::Finalized},
        {QStringLiteral("succeeded"), TxStatusWord::Finalized},
        {QStringLiteral("applied"), TxStatusWord::Finalized},
        {QStringLiteral("failed"), TxStatusWord::Rejected},
        {QStringLiteral("rejected"), TxStatusWord::Rejected},
        {QStringLiteral("dropped"), TxStatusWord::Rejected},
        {QStringLiteral("evicted"), TxStatusWord::Rejected},
        {QStringLiteral("reorged_out"), TxStatusWord::ReorgedOut},
        {QStringLiteral("reorged"), TxStatusWord::ReorgedOut},
        {QStringLiteral("not_found"), TxStatusWord::NotFound},
    };
    // A word not in the table passes through lowercased rather than becoming NotFound, so callers
    // can see words outside TxStatusWord.
    return words.value(raw, raw);
}

bool TxStatusReply::isMinedWord(const QString& normalized)
{
    return normalized == TxStatusWord::Confirmed || normalized == TxStatusWord::Finalized;
}

QString TxStatusReply::blockHashOf(const QJsonObject& reply)
{
    return firstNonEmptyString(reply, {"included_in_block_hash", "includedInBlockHash", "blockHash"});
}

QString TxStatusReply::failureReasonOf(const QJsonObject& reply)
{
    return firstNonEmptyString(reply, {"reason", "error", "details"});
}

qint64 TxStatusReply::intField(const QJsonObject& reply, const QString& key, qint64 fallback)
{
    const QJsonValue value = reply.value(key);
    switch (value.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null:
        return fallback;
    case QJsonValue::Double:
        return saturatedInteger(value.toDouble(), fallback);
    case QJsonValue::String: {
        const QString text = value.toString().trimmed();
        bool ok = false;
        // Only a lowercase "0x" prefix selects base 16: "0x1f" gives 31, while "0X1f" fails the
        // base-10 parse and yields the fallback.
        const qint64 parsed = text.startsWith(QLatin1String("0x")) ? text.mid(2).toLongLong(&ok, 16)
                                                                   : text.toLongLong(&ok, 10);
        return ok ? parsed : fallback;
    }
    // Booleans count as 1 and 0.
    case QJsonValue::Bool:
        return value.toBool() ? 1 : 0;
    case QJsonValue::Array:
    case QJsonValue::Object:
        return 0;
    }
    return fallback;
}

qint64 TxStatusReply::blockHeightOf(const QJsonObject& reply)
{
    // The first key with a height in 0..MaxBlockHeight wins, and a bad value under an earlier key
    // does not block a later one: included_height -5 with blockNumber 100 gives 100.
    for (const char* key : {"included_height", "includedHeight", "blockNumber"}) {
        const qint64 height = intField(reply, QLatin1String(key), -1);
        if (height >= 0 && height <= MaxBlockHeight)
            return height;
    }
    return -1;
}

int TxStatusReply::confirmationsOf(const QJsonObject& reply)
{
    // The result is never below 1: a missing, zero or negative count reads as 1.
    return qMax(1, saturatedInt(intField(reply, QStringLiteral("confirmations"), 0)));
}

QString TxStatusReply::normalizedStatus(const QJsonObject& reply)
{
    QString word = normalizedWord(reply.value(QLatin1String("status")));
    if (word.isEmpty())
        word = normalizedWord(reply.value(QLatin1String("state")));
    // A reply with no status word, or only a pending one, that names a block hash is promoted. It
    // becomes Finalized only when "finalized" is the JSON value true; a string "true" counts as
    // Confirmed.
    if (word.isEmpty() || word == TxStatusWord::Pending) {
        if (!blockHashOf(reply).isEmpty())
            word = reply.value(QLatin1String("finalized")) == QJsonValue(true) ? TxStatusWord::Finalized
                                                                                : TxStatusWord::Confirmed;
    }
    // With no usable word and no block hash, the reply reads as NotFound.
    if (word.isEmpty())
        word = TxStatusWord::NotFound;
    return word;
}

TxStatusReply TxStatusReply::read(const QJsonObject& reply)
{
    TxStatusReply status;
    status.word = normalizedStatus(reply);
    status.blockHeight = blockHeightOf(reply);
    status.blockHash = blockHashOf(reply);
    status.confirmations = confirmationsOf(reply);
    status.failureReason = failureReasonOf(reply);
    return status;
}

std::optional<qint64> TxStatusReply::headHeight(const QJsonObject& head)
{
    const QJsonValue value = head.value(QLatin1String("height"));
    qint64 height = -1;
    if (value.isDouble()) {
        // Read exactly: through a double, 2^53 + 1 would pass for 2^53.
        const std::optional<qint64> exact = NodeNumber::wholeNumber(value);
        if (!exact)
            return std::nullopt;
        height = *exact;
    } else if (value.isString()) {
        bool ok = false;
        height = value.toString().trimmed().toLongLong(&ok, 10);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // This range check applies after either parse path, so "-1" or a number above MaxHeadHeight
    // gives nothing.
    if (height < 0 || height > MaxHeadHeight)
        return std::nullopt;
    return height;
}

qint64 TxStatusReply::confirmationCount(qint64 headHeight, qint64 blockHeight)
{
    qint64 diff = 0;
    // Subtraction overflows only for heights of opposite sign far apart; then a negative head
    // saturates to the minimum and any other head to the maximum.
    if (qSubOverflow(headHeight, blockHeight, &diff))
        return headHeight < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    qint64 count = 0;
    // The added one makes a block at the head count once: head 100 and block 95 give 6.
    if (qAddOverflow(diff, qint64(1), &count))
        return std::numeric_limits<qint64>::max();
    return count;
}
