#pragma once

#include <QString>
#include <QtGlobal>

// Reading of the numbers the node writes as text. Node values are untrusted,
// so the rule is strict: digits only, no sign, no blanks, no second prefix,
// nothing after the last digit, nothing that overflows 64 bits.
class NodeNumber
{
public:
    // `text` holds nothing but digits of `base` (10 or 16; a-f in either case).
    static bool parseDigits(const QString& text, int base, quint64* out);
};
