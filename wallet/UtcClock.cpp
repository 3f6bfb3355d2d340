/*
 * Gives the current UTC time from the system clock, or from a stored replacement function whose
 * result is converted to UTC.
 */
#include "wallet/UtcClock.h"

namespace {

std::function<QDateTime()>& overrideClock()
{
    // Empty until setOverride stores a function.
    static std::function<QDateTime()> clock;
    return clock;
}

} // namespace

QDateTime UtcClock::now()
{
    if (overrideClock())
        return overrideClock()().toUTC();
    return QDateTime::currentDateTimeUtc();
}

void UtcClock::setOverride(std::function<QDateTime()> clock)
{
    overrideClock() = std::move(clock);
}
