#include "mining/MiningStatFormat.h"

#include "rpc/Amount.h"

#include <algorithm>
#include <cmath>

namespace {

// How much further than its landing tolerance a card still eases from.
constexpr double kLandAtOnceFactor = 1e30;

} // namespace

namespace MiningStatFormat {

QString fmtCompact(double x)
{
    const double a = std::fabs(x);
    if (a >= 1e9)
        return QString::number(x / 1e9, 'f', 2) + QStringLiteral("B");
    if (a >= 1e6)
        return QString::number(x / 1e6, 'f', 2) + QStringLiteral("M");
    if (a >= 1000)
        return QString::number(x / 1000, 'f', 1) + QStringLiteral("k");
    // A NaN fails every comparison above; no integer holds it.
    if (std::isnan(x))
        return QString::number(x);
    return QString::number(static_cast<long long>(x < 0 ? x - 0.5 : x + 0.5));
}

QString fmtVlm(double x)
{
    return Amount::withUnit(std::fabs(x) >= 1000 ? fmtCompact(x) : Amount::approximate(x));
}

QString fmtHashrate(double x)
{
    if (x >= 1e6)
        return QString::number(x / 1e6, 'f', 2) + QStringLiteral(" MH/s");
    if (x >= 1000)
        return QString::number(x / 1000, 'f', 2) + QStringLiteral(" kH/s");
    return QString::number(x, 'f', 2) + QStringLiteral(" H/s");
}

double easeStep(double shown, double target)
{
    const double d = target - shown;
    if (std::fabs(d) < 0.001)
        return target;
    const double tolerance = std::max(0.0001 * std::fabs(target), 0.5);
    // 18 % a tick closes a factor of 10^30 in about 350 ticks (12 s); a
    // swing further than that (one absurd figure from the pool, and the next
    // sane one) would show figures hundreds of digits long for minutes.
    if (std::fabs(d) > kLandAtOnceFactor * tolerance)
        return target;
    const double next = shown + 0.18 * d;
    // Between figures of opposite sign near the ends of the range the distance
    // is infinite: a card that took that step would show infinity, then NaN,
    // and never come back.
    if (!std::isfinite(next))
        return target;
    if (std::fabs(target - next) < tolerance)
        return target;
    return next;
}

} // namespace MiningStatFormat
