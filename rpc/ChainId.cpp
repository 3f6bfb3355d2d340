/*
 * Reads a node's chain id from a JSON value: a number, decimal or hex text, or an object wrapping
 * one, refusing anything outside 0 to INT_MAX.
 */
#include "rpc/ChainId.h"

#include <QJsonObject>
#include <QString>

#include <limits>

bool ChainId::parse(const QJsonValue& value, int* chainId)
{
    if (!chainId)
        return false;
    constexpr qint64 kMaxId = std::numeric_limits<int>::max();
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Checked before the cast: 3.9 becomes 3, while -1 or 2^31 is refused.
        if (number < 0 || number > double(kMaxId))
            return false;
        *chainId = int(number); // truncates toward zero
        return true;
    }
    if (value.isString()) {
        QString text = value.toString().trimmed();
        if (text.isEmpty())
            return false;
        int base = 10;
        if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
            text = text.mid(2);
            base = 16;
        }
        bool ok = false;
        const qint64 parsed = text.toLongLong(&ok, base);
        // The range is checked on the 64-bit value, so a large id cannot wrap into int; "0x1F"
        // gives 31.
        if (!ok || parsed < 0 || parsed > kMaxId)
            return false;
        *chainId = int(parsed);
        return true;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // Recursive: a "chainId" that holds another object is followed down, and "chain_id" is
        // tried only when the first key yields no id.
        return parse(object.value(QStringLiteral("chainId")), chainId) ||
               parse(object.value(QStringLiteral("chain_id")), chainId);
    }
    return false;
}
