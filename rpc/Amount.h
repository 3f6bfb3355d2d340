#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The VLM unit: how many base units make one VLM, how amounts are read from
// text and how they are written on screen. Amounts held as base units are
// parsed and formatted with integer arithmetic only: a double cannot hold
// every 9-decimal amount, nor large ones at all. The double forms are for
// values that never were exact, such as pool statistics.
class Amount
{
public:
    static constexpr qint64 UnitsPerVlm = 1000000000;
    // The smallest amount is one base unit, the ninth decimal of a VLM.
    static constexpr int Decimals = 9;

    // The one way an amount is written: ASCII digits, then optionally a dot
    // and at most 9 more digits ("12", "12.5", "12."), blanks around it
    // allowed. No sign, no exponent, no group separator and no decimal comma:
    // "1,5" and "1,000" mean different things to different readers, so a
    // comma is never guessed at. A dot needs a digit before it: ".5" is no
    // amount, as payment requests have always had it.
    static bool isWellFormed(const QString& text);
    // Text that would be well formed with a 0 before its dot (".5", "."):
    // refused for that alone, which its reason says.
    static bool lacksDigitBeforeDot(const QString& text);
    // A well-formed amount as base units; nothing for any other text or an
    // amount beyond the signed 64-bit range.
    static std::optional<qint64> parse(const QString& text);

    // Every decimal: 1.500000000, -0.000000001.
    static QString exact(qint64 baseUnits);
    // Every decimal of an unsigned amount, such as a balance: the whole
    // 64-bit range, 18446744073.709551615 at most.
    static QString exactUnsigned(quint64 baseUnits);
    // Six decimals, the last rounded half away from zero: 1.234568.
    static QString rounded(quint64 baseUnits);
    // Six decimals from 1 VLM on, eight below it (rounded half away from
    // zero), then trailing zeros and a bare point dropped: 1.5, 2, 0.00123457.
    // Zero reads 0.0. Unsigned, as balances are: the whole 64-bit range.
    static QString trimmed(quint64 baseUnits);

    // The six-decimal form of an amount that exists only as a double of base
    // units, such as a sum past the 64-bit range.
    static QString roundedInexact(double baseUnits);
    // Two decimals of a VLM value known only approximately: 12.35.
    static QString approximate(double vlm);

    // Base units as VLM, for values that are shown approximately or stored as
    // a double.
    static double toVlm(double baseUnits);
    // The nearest 9-decimal amount to a VLM value; nothing when it is
    // negative, not finite or beyond the signed 64-bit range.
    static std::optional<qint64> fromVlm(double vlm);

    // "1.5" becomes "1.5 VLM".
    static QString withUnit(const QString& number);
};
