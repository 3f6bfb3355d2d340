#pragma once

#include <QJsonValue>
#include <QString>
#include <QtGlobal>

#include <optional>

// Reading of the numbers the node writes. Node values are untrusted, so the
// rule for text is strict: digits only, no sign, no blanks, no second prefix,
// nothing after the last digit, nothing that overflows 64 bits.
class NodeNumber
{
public:
    // `text` holds nothing but digits of `base` (10 or 16; a-f in either case).
    static bool parseDigits(const QString& text, int base, quint64* out);
    // A JSON number that is exactly a whole number from 0 up, as the node
    // wrote it: an integer keeps every digit (2^53 + 1 does not become 2^53);
    // a fraction, a value beyond 64 bits or anything but a number is none.
    static std::optional<qint64> wholeNumber(const QJsonValue& value);
};
