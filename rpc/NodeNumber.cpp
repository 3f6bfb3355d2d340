#include "rpc/NodeNumber.h"

#include <limits>

bool NodeNumber::parseDigits(const QString& text, int base, quint64* out)
{
    if (text.isEmpty() || (base != 10 && base != 16))
        return false;
    quint64 value = 0;
    for (const QChar c : text) {
        int digit = -1;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digit = c.unicode() - '0';
        else if (base == 16 && c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            digit = c.unicode() - 'a' + 10;
        else if (base == 16 && c >= QLatin1Char('A') && c <= QLatin1Char('F'))
            digit = c.unicode() - 'A' + 10;
        if (digit < 0)
            return false;
        if (value > (std::numeric_limits<quint64>::max() - quint64(digit)) / quint64(base))
            return false;
        value = value * quint64(base) + quint64(digit);
    }
    *out = value;
    return true;
}

std::optional<qint64> NodeNumber::wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger() keeps every digit of a JSON integer and gives its default
    // for a fraction or a value beyond 64 bits; the round trip holds what it
    // gives to the number the value also reads as.
    const qint64 exact = value.toInteger(-1);
    if (exact >= 0 && double(exact) == value.toDouble())
        return exact;
    return std::nullopt;
}
