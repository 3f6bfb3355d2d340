#pragma once

#include <QDateTime>

#include <functional>

// The current UTC time as the wallet's file writers stamp it. Backup names
// and keystore times depend on it, so tests fix it instead of waiting for the
// wall clock to move.
class UtcClock
{
public:
    static QDateTime now();

    // Tests only: every later now() returns what the function gives; an empty
    // function restores the system clock. Not thread-safe.
    static void setOverride(std::function<QDateTime()> clock);
};
