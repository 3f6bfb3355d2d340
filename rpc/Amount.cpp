#include "rpc/Amount.h"

namespace {

constexpr int kRoundedDecimals = 6;
// Below one VLM the trimmed form keeps two more decimals, so that small
// amounts still show their leading digits.
constexpr int kTrimmedDecimalsBelowOne = 8;

constexpr quint64 powerOfTen(int exponent)
{
    quint64 value = 1;
    for (int i = 0; i < exponent; ++i)
        value *= 10;
    return value;
}

quint64 magnitudeOf(qint64 baseUnits)
{
    // Negating in unsigned arithmetic also covers the smallest qint64.
    return baseUnits < 0 ? quint64(0) - quint64(baseUnits) : quint64(baseUnits);
}

// "whole.fraction" with the given number of decimals (1 to 9), the last one
// rounded half away from zero. The whole part cannot overflow: a quint64 of
// base units is below 2^64 / 10^9 VLM.
QString fixedMagnitude(quint64 magnitude, int decimals)
{
    const quint64 dropped = powerOfTen(Amount::Decimals - decimals);
    quint64 whole = magnitude / quint64(Amount::UnitsPerVlm);
    const quint64 rest = magnitude % quint64(Amount::UnitsPerVlm);
    quint64 fraction = rest / dropped;
    if (dropped > 1 && rest % dropped >= dropped / 2) {
        if (++fraction == powerOfTen(decimals)) {
            fraction = 0;
            ++whole;
        }
    }
    return QStringLiteral("%1.%2").arg(QString::number(whole)).arg(fraction, decimals, 10, QLatin1Char('0'));
}

QString withSign(bool negative, const QString& text)
{
    return negative ? QLatin1Char('-') + text : text;
}

// The digits before and after the first dot of a text (views into it).
struct DecimalParts
{
    QStringView whole;
    QStringView fraction;
};

DecimalParts splitAtDot(const QString& text)
{
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return {QStringView(text), QStringView()};
    return {QStringView(text).left(dot), QStringView(text).mid(dot + 1)};
}

// ASCII only: QChar::isDigit would also take other scripts' digits.
bool allAsciiDigits(QStringView text)
{
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace

bool Amount::isWellFormed(const QString& text)
{
    const QString t = text.trimmed();
    const DecimalParts parts = splitAtDot(t);
    return !parts.whole.isEmpty() && parts.fraction.size() <= Decimals && allAsciiDigits(parts.whole) &&
           allAsciiDigits(parts.fraction);
}

bool Amount::lacksDigitBeforeDot(const QString& text)
{
    const QString t = text.trimmed();
    return t.startsWith(QLatin1Char('.')) && isWellFormed(QLatin1Char('0') + t);
}

std::optional<qint64> Amount::parse(const QString& text)
{
    if (!isWellFormed(text))
        return std::nullopt;
    const QString t = text.trimmed();
    const DecimalParts parts = splitAtDot(t);

    qint64 units = 0;
    for (const QChar c : parts.whole) {
        if (__builtin_mul_overflow(units, qint64(10), &units) ||
            __builtin_add_overflow(units, qint64(c.unicode() - '0'), &units))
            return std::nullopt;
    }
    qint64 part = 0;
    for (int i = 0; i < Decimals; ++i)
        part = part * 10 + (i < parts.fraction.size() ? parts.fraction.at(i).unicode() - '0' : 0);
    if (__builtin_mul_overflow(units, UnitsPerVlm, &units) || __builtin_add_overflow(units, part, &units))
        return std::nullopt;
    return units;
}

QString Amount::exact(qint64 baseUnits)
{
    return withSign(baseUnits < 0, fixedMagnitude(magnitudeOf(baseUnits), Decimals));
}

QString Amount::exactUnsigned(quint64 baseUnits)
{
    return fixedMagnitude(baseUnits, Decimals);
}

QString Amount::rounded(quint64 baseUnits)
{
    return fixedMagnitude(baseUnits, kRoundedDecimals);
}

QString Amount::trimmed(quint64 baseUnits)
{
    if (baseUnits == 0)
        return QStringLiteral("0.0");
    const int decimals = baseUnits >= quint64(UnitsPerVlm) ? kRoundedDecimals : kTrimmedDecimalsBelowOne;
    QString text = fixedMagnitude(baseUnits, decimals);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

QString Amount::roundedInexact(double baseUnits)
{
    return QString::number(toVlm(baseUnits), 'f', kRoundedDecimals);
}

QString Amount::approximate(double vlm)
{
    return QString::number(vlm, 'f', 2);
}

double Amount::toVlm(double baseUnits)
{
    return baseUnits / double(UnitsPerVlm);
}

std::optional<qint64> Amount::fromVlm(double vlm)
{
    // Through the decimal text, so that 0.001 reads back as 1,000,000 base
    // units and not as the 999,999 that the double's binary value holds.
    return parse(QString::number(vlm, 'f', Decimals));
}

QString Amount::withUnit(const QString& number)
{
    return number + QStringLiteral(" VLM");
}
